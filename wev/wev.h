// The remote tape server: one local file or tape device served to a client
// over a line-based protocol.  Requests are read from wev_input (standard
// input by default) and replies written to wev_output (standard output by
// default); every reply is flushed before the next request is read.
//
// A reply is "A<number>\n" (success, then any data) or
// "E<errno>\n<text>\n" (failure).  Requests: O open, C close, R read,
// W write, L seek, I tape operation, S tape status.
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>

// The open device or file, -1 when none.
extern int device_fd;

// The data buffer of R and W requests: grown to the largest count needed so
// far, never shrunk.  Freed by wev_serve before it returns.
extern char *record_buffer_ptr;
extern size_t record_buffer_size;

// The debug stream (null for none) and the debug level (0 for none).  At
// level above 0 error replies are logged; above 9 every request and reply.
extern FILE *dbgout;
extern int dbglev;

// The request and reply streams; null means standard input and output.
extern FILE *wev_input;
extern FILE *wev_output;

// How the device is opened and controlled.  Default to open(2) and
// ioctl(2); tests and the fuzz target replace them (there is no tape drive
// to try MTIOCTOP and MTIOCGET on, and fuzzed names must not reach the
// file system).
extern int (*wev_open_call)(const char *name, int flags, mode_t mode);
extern int (*wev_ioctl_call)(int fd, unsigned long request, void *arg);

// One row of a keyword table: the keyword, its length and its value.
struct wev_kw {
  const char *name;
  size_t len;
  int value;
};
// Open-flag keywords (APPEND ... WRONLY) and seek directions (SET, CUR,
// END), each ended by a row with a null name.
extern const struct wev_kw open_flag_kw[];
extern const struct wev_kw seek_whence_kw[];

// The longest request line accepted, its newline included: far above the
// longest file name an open request can carry.
constexpr size_t WEV_MAX_REQUEST_LINE = 64 * 1024;

// Reads one request line; the trailing newline is removed when the line is
// longer than one character.  Returns the line (owned by the server, valid
// until the next call) or null at the end of the input.  A line longer than
// WEV_MAX_REQUEST_LINE is not read further: it gets the error reply
// "Request line too long" (EINVAL) and null, and wev_serve then ends the
// session with status 1.
char *wev_read(void);
// Writes reply text printf-style and flushes it.
void wev_write(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The success reply "A<number>\n".
void wev_reply(uintmax_t number);
// The error reply "E<code>\n<text>\n", logged at debug level above 0.
void wev_error_message(int code, const char *text);
// wev_error_message with strerror (CODE) as the text.
void wev_error(int code);

// Skips PREFIX when TEXT is longer than it and starts with it, then finds the
// first row of KW whose name TEXT starts with and that is not followed by a
// letter or digit.  Stores its value in *VALP and the rest of TEXT in
// *ENDP; returns 0, or nonzero when no row matches.
int xlat_kw(const char *text, const char *prefix, const struct wev_kw *kw,
            int *valp, const char **endp);
// TEXT after any spaces and tabs.
const char *skip_ws(const char *text);
// Decodes a flags line: numbers and open-flag keywords (optionally "O_"
// prefixed) joined by '|', a leading number optionally followed by blanks
// and keywords.  When keywords are present only they count.  Returns 0 with
// *PMODE set, or -1 after replying "invalid open mode" (EINVAL).
int decode_open_flag(const char *text, int *pmode);

// The request handlers, each given the request line after its letter.  Each
// sends exactly one reply.  A write takes exactly the announced count of
// data from the request stream, passing it to the device piece by piece as
// it arrives (a character device, such as a tape, gets one write of the
// whole request so that its records stay whole); when a write to the device
// fails, the rest of the data is still taken and the reply carries that
// failure.  Numbers are decimal: blanks, an optional sign, digits and
// nothing after them.  A bad number gets an EINVAL reply naming it
// ("Invalid byte count", "Byte count out of range", "Invalid seek offset",
// "Seek offset out of range", "Invalid operation code"), as do a bad seek
// direction ("Invalid seek direction", "Seek direction out of range"),
// open flags (see decode_open_flag) and a status request with arguments
// ("Unexpected arguments"); write data cut short gets EIO "Premature eof",
// and a failed call its errno.  Those that read a second line return false,
// without replying, when the input ends before it (the server must then end
// with status 1); otherwise they return true.
bool open_device(const char *text);
void close_device(const char *text);
bool lseek_device(const char *text);
void read_device(const char *text);
void write_device(const char *text);
bool iocop_device(const char *text);
void status_device(const char *text);

// Serves requests until the input ends or a close request; closes a device
// still open (replying as for a close) and frees the buffers.  Returns the
// exit status: 0, or 1 after an unknown request, a request line too long or
// an input that ended in the middle of a request (the device is then closed
// without a reply).
int wev_serve(void);

// The remote tape server's requests: parsing, the file or tape operation and the reply.
#include "wev/wev.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mtio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zub/c-ctype.h"
#include "zub/full-write.h"
#include "zub/safe-read.h"
#include "zub/umaxtostr.h"
#include "zub/xmalloc.h"

int device_fd = -1;
char *record_buffer_ptr;
size_t record_buffer_size;
FILE *dbgout;
int dbglev;
FILE *wev_input;
FILE *wev_output;

namespace {

int system_open(const char *name, int flags, mode_t mode) { return open(name, flags, mode); }
int system_ioctl(int fd, unsigned long request, void *arg) { return ioctl(fd, request, arg); }

}  // namespace

int (*wev_open_call)(const char *, int, mode_t) = system_open;
int (*wev_ioctl_call)(int, unsigned long, void *) = system_ioctl;

#define KW(name, value) {#name, sizeof #name - 1, value}
const struct wev_kw open_flag_kw[] = {
    KW(APPEND, O_APPEND),
    KW(CREAT, O_CREAT),
    KW(DSYNC, O_DSYNC),
    KW(EXCL, O_EXCL),
    KW(LARGEFILE, O_LARGEFILE),
    KW(NOCTTY, O_NOCTTY),
    KW(NONBLOCK, O_NONBLOCK),
    KW(RDONLY, O_RDONLY),
    KW(RDWR, O_RDWR),
    KW(RSYNC, O_RSYNC),
    KW(SYNC, O_SYNC),
    KW(TRUNC, O_TRUNC),
    KW(WRONLY, O_WRONLY),
    {nullptr, 0, 0},
};
const struct wev_kw seek_whence_kw[] = {
    KW(SET, SEEK_SET), KW(CUR, SEEK_CUR), KW(END, SEEK_END), {nullptr, 0, 0}};
#undef KW

namespace {

FILE *input() { return wev_input ? wev_input : stdin; }
FILE *output() { return wev_output ? wev_output : stdout; }

// The request line, grown as a line needs it up to WEV_MAX_REQUEST_LINE
// bytes and its NUL.
char *line_buffer;
size_t line_buffer_size;
// Set by wev_read when a line ran past the bound: the session is over.
bool line_too_long;

// A device that cannot say how much it holds still gets reads of at most
// this much at once, so that a count alone never sizes an allocation.
constexpr size_t max_device_read = 64 * 1024 * 1024;
// Write data goes to a file or pipe in pieces of at most this much, each
// written as soon as it has arrived, so a large count never holds more.
constexpr size_t write_chunk = 1024 * 1024;

void debug(const char *format, ...) __attribute__((format(printf, 1, 2)));
void debug(const char *format, ...) {
  if (!dbgout) return;
  va_list args;
  va_start(args, format);
  vfprintf(dbgout, format, args);
  va_end(args);
  fflush(dbgout);
}

// Grows the data buffer to at least SIZE bytes.
void prepare_record_buffer(size_t size) {
  if (size <= record_buffer_size) return;
  record_buffer_ptr = static_cast<char *>(xrealloc(record_buffer_ptr, size));
  record_buffer_size = size;
}

// A decimal number with optional leading white space and sign.
enum decimal_result { decimal_ok, decimal_invalid, decimal_overflow };
struct decimal {
  bool negative = false;
  uintmax_t magnitude = 0;
};

// Parses TEXT as a whole; text after the digits (or no digits) is invalid,
// a magnitude beyond 64 bits is an overflow.
decimal_result parse_decimal(const char *text, decimal *out) {
  const char *p = text;
  while (c_isspace(*p)) p++;
  if (*p == '-' || *p == '+') out->negative = *p++ == '-';
  if (!c_isdigit(*p)) return decimal_invalid;
  bool overflow = false;
  for (; c_isdigit(*p); p++) {
    unsigned digit = *p - '0';
    if (out->magnitude > (UINTMAX_MAX - digit) / 10) overflow = true;
    else out->magnitude = out->magnitude * 10 + digit;
  }
  if (*p) return decimal_invalid;
  return overflow ? decimal_overflow : decimal_ok;
}

// A byte count of R and W: no minus sign, and it must fit size_t.  Replies
// and returns false when it is bad.
bool parse_byte_count(const char *text, size_t *count) {
  decimal d;
  switch (parse_decimal(text, &d)) {
    case decimal_invalid:
      wev_error_message(EINVAL, "Invalid byte count");
      return false;
    case decimal_overflow:
      wev_error_message(EINVAL, "Byte count out of range");
      return false;
    case decimal_ok:
      break;
  }
  if ((d.negative && d.magnitude != 0) || d.magnitude > SIZE_MAX) {
    wev_error_message(EINVAL, "Byte count out of range");
    return false;
  }
  *count = d.magnitude;
  return true;
}

// A signed value of D within [MIN, MAX].
bool signed_value(const decimal &d, intmax_t min, intmax_t max, intmax_t *value) {
  if (d.negative) {
    if (d.magnitude > static_cast<uintmax_t>(-(min + 1)) + 1) return false;
    *value = d.magnitude == 0 ? 0 : -static_cast<intmax_t>(d.magnitude - 1) - 1;
  } else {
    if (d.magnitude > static_cast<uintmax_t>(max)) return false;
    *value = static_cast<intmax_t>(d.magnitude);
  }
  return true;
}

// A signed decimal of TEXT within [MIN, MAX] into *VALUE.  Replies EINVAL
// with INVALID when TEXT is no number, with OUT_OF_RANGE when it lies
// outside, and returns false then.
bool signed_argument(const char *text, intmax_t min, intmax_t max, const char *invalid,
                     const char *out_of_range, intmax_t *value) {
  decimal d;
  switch (parse_decimal(text, &d)) {
    case decimal_invalid:
      wev_error_message(EINVAL, invalid);
      return false;
    case decimal_overflow:
      wev_error_message(EINVAL, out_of_range);
      return false;
    case decimal_ok:
      break;
  }
  if (!signed_value(d, min, max, value)) {
    wev_error_message(EINVAL, out_of_range);
    return false;
  }
  return true;
}

// Reads the second line of a two-line request; logs the end of the input.
char *read_second_line() {
  char *line = wev_read();
  if (!line && !line_too_long && dbglev > 0) debug("unexpected EOF\n");
  return line;
}

// Forgets the device without a reply: the server is ending abnormally.
void drop_device() {
  if (device_fd >= 0) close(device_fd);
  device_fd = -1;
}

}  // namespace

char *wev_read(void) {
  FILE *in = input();
  size_t length = 0;
  for (int c; (c = getc(in)) != EOF;) {
    if (length == WEV_MAX_REQUEST_LINE) {
      // No request is this long; a stream without newlines must not grow
      // the buffer without end.
      line_too_long = true;
      wev_error_message(EINVAL, "Request line too long");
      return nullptr;
    }
    if (length + 2 > line_buffer_size) {
      size_t size = line_buffer_size < 128 ? 256 : 2 * line_buffer_size;
      if (size > WEV_MAX_REQUEST_LINE + 1) size = WEV_MAX_REQUEST_LINE + 1;
      line_buffer = static_cast<char *>(xrealloc(line_buffer, size));
      line_buffer_size = size;
    }
    line_buffer[length++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  if (length == 0) {
    if (dbglev > 9) debug("reached EOF\n");
    return nullptr;
  }
  line_buffer[length] = '\0';
  if (dbglev > 9) debug("C: %s", line_buffer);
  if (length > 1 && line_buffer[length - 1] == '\n') line_buffer[length - 1] = '\0';
  return line_buffer;
}

void wev_write(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(output(), format, args);
  va_end(args);
  fflush(output());
  if (dbglev > 9 && dbgout) {
    fputs("S: ", dbgout);
    va_start(args, format);
    vfprintf(dbgout, format, args);
    va_end(args);
    fflush(dbgout);
  }
}

void wev_reply(uintmax_t number) {
  char text[INT_BUFSIZE_BOUND_64];
  wev_write("A%s\n", umaxtostr(number, text));
}

void wev_error_message(int code, const char *text) {
  if (dbglev > 9) debug("S: E%d\nS: %s\n", code, text);
  if (dbglev > 0) debug("error: %s\n", text);
  fprintf(output(), "E%d\n%s\n", code, text);
  fflush(output());
}

void wev_error(int code) { wev_error_message(code, strerror(code)); }

int xlat_kw(const char *text, const char *prefix, const struct wev_kw *kw,
            int *valp, const char **endp) {
  size_t prefix_length = prefix ? strlen(prefix) : 0;
  if (prefix_length && strlen(text) > prefix_length &&
      strncmp(text, prefix, prefix_length) == 0)
    text += prefix_length;
  for (; kw->name; kw++) {
    if (strncmp(text, kw->name, kw->len) == 0 && !c_isalnum(text[kw->len])) {
      *valp = kw->value;
      *endp = text + kw->len;
      return 0;
    }
  }
  return 1;
}

const char *skip_ws(const char *text) {
  while (*text == ' ' || *text == '\t') text++;
  return text;
}

int decode_open_flag(const char *text, int *pmode) {
  int numeric = 0;
  int symbolic = 0;
  bool named = false;
  const char *p = skip_ws(text);
  for (bool first = true;; first = false) {
    bool number = c_isdigit(*p);
    if (number) {
      uintmax_t value = 0;
      for (; c_isdigit(*p); p++) {
        value = value * 10 + (*p - '0');
        if (value > INT_MAX) goto invalid;
      }
      numeric |= static_cast<int>(value);
    } else {
      int value;
      if (xlat_kw(p, "O_", open_flag_kw, &value, &p) != 0) goto invalid;
      symbolic |= value;
      named = true;
    }
    const char *token_end = p;
    p = skip_ws(p);
    if (!*p) break;
    if (*p == '|') {
      p = skip_ws(p + 1);
      continue;
    }
    // The client's form: its own flags value, blanks, then the names.
    if (!(first && number && p != token_end && !c_isdigit(*p))) goto invalid;
  }
  // A number is the sender's own encoding; names, when given, are portable.
  *pmode = named ? symbolic : numeric;
  return 0;

invalid:
  wev_error_message(EINVAL, "invalid open mode");
  return -1;
}

bool open_device(const char *text) {
  std::string name = text;
  const char *flags_line = read_second_line();
  if (!flags_line) return false;
  int flags;
  if (decode_open_flag(flags_line, &flags) == 0) {
    if (device_fd >= 0) close(device_fd);
    device_fd = wev_open_call(name.c_str(), flags, 0666);
    if (device_fd < 0) wev_error(errno);
    else wev_reply(0);
  }
  return true;
}

void close_device(const char *) {
  // The descriptor is released even when close reports an error, so the
  // device is no longer open either way.
  int status = close(device_fd);
  device_fd = -1;
  if (status < 0) wev_error(errno);
  else wev_reply(0);
}

bool lseek_device(const char *request) {
  // The second line reuses the line buffer REQUEST points into.
  std::string text = request;
  const char *whence_line = read_second_line();
  if (!whence_line) return false;

  int whence;
  if (whence_line[0] && !whence_line[1]) {
    switch (whence_line[0]) {
      case '0': whence = SEEK_SET; break;
      case '1': whence = SEEK_CUR; break;
      case '2': whence = SEEK_END; break;
      default:
        wev_error_message(EINVAL, "Seek direction out of range");
        return true;
    }
  } else {
    const char *rest;
    if (xlat_kw(whence_line, "SEEK_", seek_whence_kw, &whence, &rest) != 0 || *skip_ws(rest)) {
      wev_error_message(EINVAL, "Invalid seek direction");
      return true;
    }
  }

  intmax_t offset;
  if (!signed_argument(text.c_str(), INT64_MIN, INT64_MAX, "Invalid seek offset",
                       "Seek offset out of range", &offset))
    return true;

  off_t position = lseek(device_fd, offset, whence);
  if (position < 0) wev_error(errno);
  else wev_reply(position);
  return true;
}

void read_device(const char *text) {
  size_t count;
  if (!parse_byte_count(text, &count)) return;

  // A regular file cannot deliver more than it holds past the current
  // offset; nothing else delivers more than max_device_read at once.
  size_t limit = max_device_read;
  struct stat st;
  if (device_fd >= 0 && fstat(device_fd, &st) == 0 && S_ISREG(st.st_mode)) {
    off_t position = lseek(device_fd, 0, SEEK_CUR);
    off_t left = position >= 0 && st.st_size > position ? st.st_size - position : 0;
    if (static_cast<uintmax_t>(left) < limit) limit = left;
  }
  if (count > limit) count = limit;

  prepare_record_buffer(count ? count : 1);
  size_t status = safe_read(device_fd, record_buffer_ptr, count);
  if (status == SAFE_READ_ERROR) {
    wev_error(errno);
    return;
  }
  wev_reply(status);
  full_write(fileno(output()), record_buffer_ptr, status);
}

void write_device(const char *text) {
  size_t count;
  if (!parse_byte_count(text, &count)) return;

  // Each piece goes to the device as soon as it has arrived.  A tape keeps
  // its records only when one request is one write, so a character device
  // gets the whole request at once, up to the bound of reads.
  size_t piece_limit = write_chunk;
  struct stat st;
  if (device_fd >= 0 && fstat(device_fd, &st) == 0 && S_ISCHR(st.st_mode))
    piece_limit = max_device_read;

  // After a failed write the rest of the data is still read, so that the
  // next request is read where it starts; the reply then reports the
  // failure.
  int write_errno = 0;
  for (size_t received = 0; received < count;) {
    size_t piece = count - received < piece_limit ? count - received : piece_limit;
    prepare_record_buffer(piece);
    errno = 0;
    size_t got = fread(record_buffer_ptr, 1, piece, input());
    if (got < piece) {
      // An incomplete piece is not written: the request never completed.
      if (ferror(input())) wev_error(errno ? errno : EIO);
      else wev_error_message(EIO, "Premature eof");
      return;
    }
    received += piece;
    if (!write_errno && full_write(device_fd, record_buffer_ptr, piece) != piece)
      write_errno = errno ? errno : EIO;
  }
  if (write_errno) wev_error(write_errno);
  else wev_reply(count);
}

bool iocop_device(const char *request) {
  std::string text = request;
  const char *count_line = read_second_line();
  if (!count_line) return false;

  decimal d;
  intmax_t operation;
  if (parse_decimal(text.c_str(), &d) != decimal_ok ||
      !signed_value(d, SHRT_MIN, SHRT_MAX, &operation)) {
    wev_error_message(EINVAL, "Invalid operation code");
    return true;
  }
  intmax_t count;
  if (!signed_argument(count_line, INT32_MIN, INT32_MAX, "Invalid byte count",
                       "Byte count out of range", &count))
    return true;

  struct mtop mtop;
  mtop.mt_op = static_cast<short>(operation);
  mtop.mt_count = static_cast<int>(count);
  if (wev_ioctl_call(device_fd, MTIOCTOP, &mtop) < 0) wev_error(errno);
  else wev_reply(0);
  return true;
}

void status_device(const char *text) {
  if (*text) {
    wev_error_message(EINVAL, "Unexpected arguments");
    return;
  }
  struct mtget status;
  memset(&status, 0, sizeof status);
  if (wev_ioctl_call(device_fd, MTIOCGET, &status) < 0) {
    wev_error(errno);
    return;
  }
  wev_reply(sizeof status);
  full_write(fileno(output()), &status, sizeof status);
}

int wev_serve(void) {
  int status = 0;
  line_too_long = false;
  for (;;) {
    char *line = wev_read();
    if (!line) {
      if (!line_too_long) break;
      // Refused by wev_read; where the next request starts is unknown.
      status = 1;
      drop_device();
      goto done;
    }
    const char *rest = line + 1;
    bool complete = true;
    switch (line[0]) {
      case 'C':
        close_device(rest);
        goto done;
      case 'I': complete = iocop_device(rest); break;
      case 'L': complete = lseek_device(rest); break;
      case 'O': complete = open_device(rest); break;
      case 'R': read_device(rest); break;
      case 'S': status_device(rest); break;
      case 'W': write_device(rest); break;
      default:
        if (dbglev > 0) debug("garbage input %s\n", line);
        wev_error_message(EINVAL, "Garbage command");
        status = 1;
        drop_device();
        goto done;
    }
    if (!complete) {
      status = 1;
      drop_device();
      goto done;
    }
  }
  if (device_fd >= 0) close_device("");
done:
  free(record_buffer_ptr);
  record_buffer_ptr = nullptr;
  record_buffer_size = 0;
  free(line_buffer);
  line_buffer = nullptr;
  line_buffer_size = 0;
  return status;
}

void xalloc_die(void) {
  wev_error(ENOMEM);
  exit(1);
}

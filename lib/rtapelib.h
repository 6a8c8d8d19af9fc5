// The remote-tape client: an archive named host:file or user@host:file is
// served by the remote tape server (wev_command) that a remote shell starts
// on that host; this unit speaks the server's protocol over a pair of pipes.
// Up to WEV_MAXUNIT connections are open at once; each is a slot number,
// and the record buffer hands out the slot plus a bias as the descriptor.
// Slots below are the caller's descriptor minus that bias.
//
// Every reply is checked before it is believed.  "A" and a decimal number
// is success (a negative count fails with EIO, the connection kept); "E" or
// "F", a number and a message line set errno to that number (EIO when it
// is not positive), "E" keeping the connection and "F" shutting it down.  A
// status line that is missing, too long, of another kind or with a
// malformed number shuts the slot down with EIO, so that nothing is read
// out of step.
#pragma once

#include <sys/types.h>
#include <cstddef>

// Simultaneous remote connections.
enum { WEV_MAXUNIT = 4 };

// Set by wev_remote_name_p to the first ':' of the name it tested, or null.
extern const char *wev_dev_name__;

// True when NAME is remote: --force-local is off, NAME has a ':' that is
// not its first character and no '/' stands before that ':'.  Sets
// wev_dev_name__.
bool wev_remote_name_p(const char *name);

// Opens the remote NAME ([user@]host:file) with open FLAGS through the
// remote shell REMOTE_SHELL (null: "/usr/bin/rsh").  Returns BIAS plus the
// slot, or -1 with errno (EMFILE: no free slot; ENOENT: a newline in the
// name; the server's errno when it refuses).  An unresolvable host is
// reported and ends the archiver with status 128.
int wev_open__(const char *name, int flags, int bias, const char *remote_shell);
// Takes REPLY_FD (replies are read from it) and REQUEST_FD (requests are
// written to it) as a connection already open, without any open request;
// for tests that play the server.  Returns the slot (the slot owns both
// descriptors from then on), or -1 with errno EMFILE.
int wev_adopt__(int reply_fd, int request_fd);
// Closes the remote file of SLOT and frees the slot.  Returns 0, or -1
// with errno.
int wev_close__(int slot);
// Reads up to SIZE bytes.  Returns the count (0 at the end of the data) or
// SAFE_READ_ERROR with errno.
size_t wev_read__(int slot, void *buffer, size_t size);
// Writes SIZE bytes.  Returns SIZE when the server confirmed them; 0 when
// the request could not be sent or the server refused (errno set; after a
// refusal the connection stays up); otherwise only what the server
// confirmed (0 when the data could not all be sent or the reply claims
// more than SIZE), with the slot shut down (errno EIO).
size_t wev_write__(int slot, const void *buffer, size_t size);
// Repositions the remote file (WHENCE: SEEK_SET, SEEK_CUR, SEEK_END).
// Returns the new offset, or -1 with errno.
off_t wev_lseek__(int slot, off_t offset, int whence);
// Performs the tape operation ARG (a struct mtop) for REQUEST MTIOCTOP.
// Returns 0, or -1 with errno; any other REQUEST fails with EOPNOTSUPP.
int wev_ioctl__(int slot, unsigned long request, void *arg);

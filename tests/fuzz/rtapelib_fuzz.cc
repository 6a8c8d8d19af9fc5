// Feeds arbitrary server replies to the remote-tape client: a connection is
// adopted whose reply pipe holds the input, and requests of every kind are
// made until the client gives the connection up.
#include <fcntl.h>
#include <sys/mtio.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/rtapelib.h"
#include "zub/full-write.h"
#include "zub/safe-read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The whole input must fit the pipe, so that writing it cannot block.
  if (size > 60000) return 0;
  int replies[2], requests[2];
  if (pipe(replies) != 0 || pipe(requests) != 0) abort();
  fcntl(requests[0], F_SETFL, O_NONBLOCK);
  fcntl(requests[1], F_SETFL, O_NONBLOCK);
  if (full_write(replies[1], data, size) != size) abort();
  close(replies[1]);

  int slot = wev_adopt__(replies[0], requests[1]);
  if (slot < 0) abort();
  static char buffer[10240];
  // Every request consumes reply bytes or ends the connection, so the
  // input's end ends the loop.
  for (int round = 0;; round++) {
    errno = 0;
    switch (round % 4) {
      case 0: {
        size_t n = wev_read__(slot, buffer, sizeof buffer);
        if (n != SAFE_READ_ERROR && n > sizeof buffer) abort();
        break;
      }
      case 1:
        if (wev_write__(slot, buffer, 512) > 512) abort();
        break;
      case 2:
        wev_lseek__(slot, -512, SEEK_CUR);
        break;
      case 3: {
        struct mtop op = {MTFSR, 1};
        wev_ioctl__(slot, MTIOCTOP, &op);
        break;
      }
    }
    // Drain what the client sent, so that its next request fits; the end
    // of the pipe shows that the client gave the connection up.
    char sink[4096];
    ssize_t n;
    while ((n = read(requests[0], sink, sizeof sink)) > 0) continue;
    if (n == 0) break;
  }
  close(requests[0]);
  return 0;
}

// Feeds arbitrary request streams to the remote tape server's loop.  Every
// open reaches one scratch file whatever name it gives, and tape requests
// reach a stand-in that accepts them, so no input touches anything else.
#include <fcntl.h>
#include <sys/mtio.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wev/wev.h"

namespace {

std::string scratch_dir;
std::string device;

void remove_scratch() {
  unlink(device.c_str());
  rmdir(scratch_dir.c_str());
}

int open_scratch(const char *, int flags, mode_t mode) {
  return open(device.c_str(), flags & (O_ACCMODE | O_CREAT | O_TRUNC | O_APPEND), mode);
}

int fake_tape(int fd, unsigned long request, void *arg) {
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  if (request == MTIOCGET) memset(arg, 0x5a, sizeof(struct mtget));
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = [] {
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/wevfuzz.XXXXXX";
    if (!mkdtemp(templ.data())) abort();
    scratch_dir = templ;
    device = scratch_dir + "/device";
    atexit(remove_scratch);
    wev_open_call = open_scratch;
    wev_ioctl_call = fake_tape;
    return true;
  }();
  (void)ready;

  unlink(device.c_str());
  FILE *in = tmpfile();
  FILE *out = fopen("/dev/null", "w");
  FILE *log = fopen("/dev/null", "w");
  if (!in || !out || !log) abort();
  fwrite(data, 1, size, in);
  rewind(in);
  wev_input = in;
  wev_output = out;
  dbgout = log;
  // Both logging paths are exercised: the input's length picks the level.
  dbglev = size % 2 ? 10 : 0;

  int status = wev_serve();
  if (status != 0 && status != 1) abort();
  if (device_fd >= 0) abort();   // every ending forgets the device

  wev_input = wev_output = dbgout = nullptr;
  fclose(in);
  fclose(out);
  fclose(log);
  return 0;
}

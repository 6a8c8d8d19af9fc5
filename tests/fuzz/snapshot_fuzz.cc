// Snapshot files come from disk and may be damaged: whatever the file
// holds, reading it must stay inside its fields and end either normally,
// through the fatal path, or through the status-1 end of a bad header,
// which this target takes over (exit is wrapped) to come back here.  The
// table read is then written out and the new file read back clean.
#include <fcntl.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/paxexit.h"
#include "src/exit.h"
#include "src/incremen.h"
#include "src/zor.h"
#include "zub/full-write.h"

namespace {

std::jmp_buf back;
std::string scratch_dir, snapshot_path;

[[noreturn]] void back_to_harness(void) { std::longjmp(back, 1); }

void remove_scratch(void) {
  unlink(snapshot_path.c_str());
  rmdir(scratch_dir.c_str());
}

void set_up(void) {
  static bool done;
  if (done) return;
  done = true;
  const char *tmp = getenv("TMPDIR");
  std::string dir_template = std::string(tmp && *tmp ? tmp : "/tmp") + "/zor-snap-fuzz-XXXXXX";
  if (!mkdtemp(dir_template.data())) abort();
  scratch_dir = dir_template;
  snapshot_path = scratch_dir + "/snap";
  atexit(remove_scratch);
  if (!freopen("/dev/null", "w", stderr)) abort();
}

// Reads the snapshot; false when it ended through the fatal path or the
// bad-header end.
bool read_snapshot(void) {
  listed_incremental_option = snapshot_path.c_str();
  subcommand_option = CREATE_SUBCOMMAND;
  volatile bool clean = true;
  if (setjmp(back) == 0) {
    fatal_exit_hook = back_to_harness;
    read_directory_file();
  } else {
    clean = false;
  }
  fatal_exit_hook = nullptr;
  return clean;
}

}  // namespace

extern "C" [[noreturn]] void __wrap_exit(int) { back_to_harness(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  set_up();
  int fd = open(snapshot_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || full_write(fd, data, size) != size || close(fd) != 0) abort();

  exit_status = ZOREXIT_SUCCESS;
  read_snapshot();
  write_directory_file();
  // What was written reads back without a complaint.
  exit_status = ZOREXIT_SUCCESS;
  if (!read_snapshot() || exit_status != ZOREXIT_SUCCESS) abort();
  write_directory_file();
  return 0;
}

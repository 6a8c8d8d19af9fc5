// Compares arbitrary bytes as an archive file with a scratch directory, as
// "zor -dvf a.zor" does there: the input is written to a file and read
// through open_archive and the member loop, each member compared by its
// type with whatever its name finds (the archive itself, or nothing).
// Comparing only reads the file system.  The same bytes, split in two,
// are also compared as two directory listings.  Fatal ends come back here
// through the fatal-exit hook.
#include <fcntl.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/paxexit.h"
#include "src/buffer.h"
#include "src/compare.h"
#include "src/exit.h"
#include "src/list.h"
#include "src/names.h"
#include "src/xheader.h"
#include "src/zor.h"
#include "zub/full-write.h"

namespace {

std::jmp_buf fatal_return;
std::string archive_path;
const char *archive_names_given[1];

[[noreturn]] void back_to_harness(void) { std::longjmp(fatal_return, 1); }

std::string scratch_dir;

void remove_scratch(void) {
  unlink(archive_path.c_str());
  rmdir(scratch_dir.c_str());
}

// The scratch directory (the working directory from then on), the listing
// stream and the comparison buffer, once per process.
void set_up(void) {
  static bool done;
  if (done) return;
  done = true;
  const char *tmp = getenv("TMPDIR");
  std::string dir_template = std::string(tmp && *tmp ? tmp : "/tmp") + "/zor-compare-fuzz-XXXXXX";
  if (!mkdtemp(dir_template.data())) abort();
  scratch_dir = dir_template;
  archive_path = scratch_dir + "/a.zor";
  atexit(remove_scratch);
  if (chdir(scratch_dir.c_str()) != 0) abort();
  archive_names_given[0] = archive_path.c_str();
  stdlis = fopen("/dev/null", "w");
  if (!stdlis) abort();
  name_init();
  record_size = 10240;
  diff_init();
}

void write_archive(const uint8_t *data, size_t size) {
  int fd = open(archive_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || full_write(fd, data, size) != size || close(fd) != 0) abort();
}

// Both halves of the input as listings, each ended as a listing is.
void compare_listings(const uint8_t *data, size_t size) {
  std::string a(reinterpret_cast<const char *>(data), size / 2);
  std::string b(reinterpret_cast<const char *>(data) + size / 2, size - size / 2);
  a.append(2, '\0');
  b.append(2, '\0');
  dumpdir_cmp(a.c_str(), b.c_str());
  dumpdir_cmp(b.c_str(), a.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  set_up();
  compare_listings(data, size);
  write_archive(data, size);

  subcommand_option = DIFF_SUBCOMMAND;
  archive_name_array = archive_names_given;
  archive_names = 1;
  archive_name_cursor = nullptr;
  verbose_option = 1;
  exit_status = ZOREXIT_SUCCESS;

  if (setjmp(fatal_return) == 0) {
    fatal_exit_hook = back_to_harness;
    read_and(diff_archive);
  } else if (setjmp(fatal_return) == 0) {
    // The fatal end left the archive open.
    fatal_exit_hook = back_to_harness;
    close_archive();
  }
  fatal_exit_hook = nullptr;
  // A global header of one input does not reach the next.
  xheader_list_destroy(&global_header_override_list);
  return 0;
}

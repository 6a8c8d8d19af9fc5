// Compares arbitrary bytes as an archive file with a scratch directory, as
// "zor -dvf a.zor" does there: the input is written to a file and read
// through open_archive and the member loop, each member compared by its
// type with whatever its name finds (the archive itself, or nothing).
// Comparing only reads the file system.  The same bytes, split in two,
// are also compared as two directory listings.  Fatal ends come back here
// through the fatal-exit hook.
#include <string>

#include "src/compare.h"
#include "tests/fuzz/archive_file.h"

namespace {

// The scratch directory (the working directory from then on) and the
// comparison buffer, once per process.
void set_up(void) {
  static bool done;
  if (done) return;
  done = true;
  fuzz_archive::make_scratch_in_tmpdir("zor-compare-fuzz");
  if (chdir(fuzz_archive::scratch_dir.c_str()) != 0) abort();
  record_size = 10240;
  diff_init();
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
  fuzz_archive::use_archive(data, size, DIFF_SUBCOMMAND);
  verbose_option = 1;
  fuzz_archive::read_archive(diff_archive);
  return 0;
}

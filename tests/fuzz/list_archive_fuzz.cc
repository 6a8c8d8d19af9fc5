// Lists arbitrary bytes as an archive file opened the normal way, as
// "zor -tvRf a.zor" does: the input is written to a file in a scratch
// directory and read through open_archive and the member loop, so the
// record buffer's own reading and its seeking over member data are
// exercised.  Fatal ends come back here through the fatal-exit hook.
#include "tests/fuzz/archive_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool set_up;
  if (!set_up) {
    set_up = true;
    fuzz_archive::make_scratch_in_tmpdir("zor-list-fuzz");
  }
  fuzz_archive::use_archive(data, size, LIST_SUBCOMMAND);
  verbose_option = 2;
  block_number_option = true;
  fuzz_archive::read_archive(list_archive);
  return 0;
}

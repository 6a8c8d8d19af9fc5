// Dumpdirs come from archives: whatever a listing holds, its checks, index,
// walk and listing stay inside it, and the purge it drives in a scratch
// tree never reaches outside that tree, not even through the symbolic
// link the tree holds, through rename names that climb out, or when it
// removes what stands at a rename's target.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "src/buffer.h"
#include "src/compare.h"
#include "src/exit.h"
#include "src/incremen.h"
#include "src/list.h"
#include "src/misc.h"
#include "src/zor.h"

namespace {

std::string scratch_dir;

void remove_scratch(void) {
  if (chdir("/") == 0) remove_any_file(scratch_dir.c_str(), RECURSIVE_REMOVE_OPTION);
}

void touch(const char *name) {
  FILE *f = fopen(name, "w");
  if (!f) abort();
  fclose(f);
}

void set_up(void) {
  static bool done;
  if (done) return;
  done = true;
  const char *tmp = getenv("TMPDIR");
  std::string dir_template = std::string(tmp && *tmp ? tmp : "/tmp") + "/zor-dumpdir-fuzz-XXXXXX";
  if (!mkdtemp(dir_template.data())) abort();
  scratch_dir = dir_template;
  atexit(remove_scratch);
  if (!freopen("/dev/null", "w", stderr)) abort();
  stdlis = fopen("/dev/null", "w");
  if (!stdlis || chdir(scratch_dir.c_str()) != 0) abort();
  if (mkdir("outside", 0755) != 0) abort();
  touch("outside/keep");
}

// work/d holds a file, a directory and a link to the outside.
void make_tree(void) {
  remove_any_file("work", RECURSIVE_REMOVE_OPTION);
  if (mkdir("work", 0755) != 0 || mkdir("work/d", 0755) != 0 || mkdir("work/d/b", 0755) != 0 ||
      mkdir("work/e", 0755) != 0)
    abort();
  touch("work/d/a");
  touch("work/d/b/x");
  if (symlink("../../outside", "work/d/c") != 0 || symlink("../outside", "work/l") != 0) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  set_up();
  std::string listing(reinterpret_cast<const char *>(data), size);
  listing.append(2, '\0');
  const char *p = listing.c_str();

  exit_status = ZOREXIT_SUCCESS;
  // The raw data as an archive holds it, then the listing as kept.  The
  // data is taken exactly when its entries end with the empty one and
  // nothing follows: then the listing kept is the data itself.
  bool data_ok = dumpdir_data_ok(reinterpret_cast<const char *>(data), size);
  bool ok = dumpdir_ok(p);
  size_t total = dumpdir_size(p);
  if (total > listing.size()) abort();
  if (data_ok != (total == size)) abort();
  list_dumpdir(p, total);
  struct dumpdir *dump = dumpdir_create0(p, nullptr);
  struct dumpdir_iter *itr;
  size_t walked = 0;
  for (char *e = dumpdir_first(dump, 1, &itr); e; e = dumpdir_next(itr)) {
    if (e < dump->contents || e >= dump->contents + total) abort();
    if (!dumpdir_locate(dump, e + 1)) abort();
    walked++;
  }
  free(itr);
  if (walked != dump->total) abort();
  dumpdir_free(dump);
  dumpdir_cmp(p, p);

  // The purge, in the tree's own working directory.
  (void)ok;
  make_tree();
  if (chdir("work") != 0) abort();
  zor_stat_init(&current_stat_info);
  current_stat_info.is_dumpdir = true;
  current_stat_info.skipped = true;
  current_stat_info.dumpdir = static_cast<char *>(malloc(listing.size()));
  memcpy(current_stat_info.dumpdir, listing.data(), listing.size());
  incremental_option = true;
  purge_directory("d");
  zor_stat_destroy(&current_stat_info);
  if (chdir(scratch_dir.c_str()) != 0) abort();
  struct stat st;
  if (lstat("outside/keep", &st) != 0 || lstat("outside", &st) != 0 || !S_ISDIR(st.st_mode))
    abort();
  return 0;
}

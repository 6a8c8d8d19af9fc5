// What the fuzz targets that read their input as an archive file share: a
// scratch directory holding the archive a.zor, made once per process and
// removed at its end, the archive name pointed at it, and a run of the
// member loop from which a fatal end comes back to the target.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lib/paxexit.h"
#include "src/buffer.h"
#include "src/exit.h"
#include "src/list.h"
#include "src/names.h"
#include "src/xheader.h"
#include "src/zor.h"
#include "zub/full-write.h"

namespace fuzz_archive {

// The scratch directory and the archive in it.
inline std::string scratch_dir;
inline std::string archive_path;
inline const char *archive_names_given[1];

// Where a fatal end of the member loop returns to.
inline std::jmp_buf fatal_return;

[[noreturn]] inline void back_to_harness(void) { std::longjmp(fatal_return, 1); }

inline void remove_scratch(void) {
  unlink(archive_path.c_str());
  rmdir(scratch_dir.c_str());
}

// Makes the scratch directory DIR_TEMPLATE (ending in XXXXXX) with the
// archive name a.zor in it, sends listings to /dev/null and starts the
// name list.  Unless the caller removes the directory itself (KEEP), it is
// removed at exit with the archive.  Any failure aborts.
inline void make_scratch(std::string dir_template, bool keep = false) {
  if (!mkdtemp(dir_template.data())) abort();
  scratch_dir = dir_template;
  archive_path = scratch_dir + "/a.zor";
  archive_names_given[0] = archive_path.c_str();
  if (!keep) atexit(remove_scratch);
  stdlis = fopen("/dev/null", "w");
  if (!stdlis) abort();
  name_init();
}

// The same below TMPDIR (or /tmp), the directory named after NAME.
inline void make_scratch_in_tmpdir(const char *name) {
  const char *tmp = getenv("TMPDIR");
  make_scratch(std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + "-XXXXXX");
}

// Writes the SIZE bytes of DATA as the archive, and makes it the only
// archive name of operation SUB with exit status 0 so far.
inline void use_archive(const uint8_t *data, size_t size, enum subcommand sub) {
  int fd = open(archive_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || full_write(fd, data, size) != size || close(fd) != 0) abort();
  subcommand_option = sub;
  archive_name_array = archive_names_given;
  archive_names = 1;
  archive_name_cursor = nullptr;
  exit_status = ZOREXIT_SUCCESS;
}

// Runs the member loop with DO_SOMETHING; a fatal end comes back here and
// closes the archive it left open.  A global header of one input does not
// reach the next.
inline void read_archive(void (*do_something)(void)) {
  if (setjmp(fatal_return) == 0) {
    fatal_exit_hook = back_to_harness;
    read_and(do_something);
  } else if (setjmp(fatal_return) == 0) {
    fatal_exit_hook = back_to_harness;
    close_archive();
  }
  fatal_exit_hook = nullptr;
  xheader_list_destroy(&global_header_override_list);
}

}  // namespace fuzz_archive

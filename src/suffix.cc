// Compression programs chosen by the archive name's suffix.
#include "src/suffix.h"

#include <cstring>

#include "src/zor.h"

namespace {

struct compression_suffix {
  const char *suffix;
  size_t length;
  const char *program;
};

// Stringizes both arguments; sizeof counts the terminating null, hence the - 1: S(gz, gzip) gives
// {"gz", 2, "gzip"}.
#define S(s, p) {#s, sizeof #s - 1, #p}
const struct compression_suffix compression_suffixes[] = {
    S(gz, gzip),   S(tgz, gzip),   S(taz, gzip),  S(Z, compress),   S(taZ, compress),
    S(bz2, bzip2), S(tbz, bzip2),  S(tbz2, bzip2), S(tz2, bzip2),   S(lz, lzip),
    S(lzma, lzma), S(tlz, lzma),   S(lzo, lzop),  S(xz, xz),
};
#undef S

}  // namespace

const char *find_compression_program(const char *name, const char *defprog) {
  // A dot in a directory name counts too: "dir.gz/file" yields "gz/file", which matches no row.
  const char *dot = strrchr(name, '.');
  if (!dot) return defprog;
  const char *suffix = dot + 1;
  size_t length = strlen(suffix);
  // Equal lengths are required first, so memcmp stays within both strings.
  for (const struct compression_suffix &row : compression_suffixes)
    if (row.length == length && memcmp(row.suffix, suffix, length) == 0) return row.program;
  return defprog;
}

void set_comression_program_by_suffix(const char *name, const char *defprog) {
  const char *program = find_compression_program(name, defprog);
  // Only the pointer is kept, so a DEFPROG passed in must outlive the option's use.
  if (program) use_compress_program_option = program;
}

// Exclude files are outside input: any bytes must read and match without
// fault, under each of the option combinations the archiver uses.
#include <sys/mman.h>
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fnmatch.h>
#include <string>

#include "zub/exclude.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  // The first byte picks the options and the separator.
  static int const option_sets[] = {
      EXCL_WILDCARDS | FNM_LEADING_DIR,
      EXCL_WILDCARDS | FNM_LEADING_DIR | EXCL_ANCHORED,
      FNM_LEADING_DIR,
      EXCL_WILDCARDS | FNM_LEADING_DIR | FNM_CASEFOLD,
      FNM_LEADING_DIR | FNM_CASEFOLD | EXCL_ANCHORED,
      EXCL_WILDCARDS | FNM_FILE_NAME,
  };
  int options = option_sets[data[0] % (sizeof option_sets / sizeof option_sets[0])];
  char line_end = data[0] & 0x80 ? '\0' : '\n';
  data++;
  size--;

  int fd = memfd_create("exclude", 0);
  if (fd < 0) return 0;
  if (write(fd, data, size) != (ssize_t)size) {
    close(fd);
    return 0;
  }
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  struct exclude *ex = new_exclude();
  add_exclude_file(add_exclude, ex, path.c_str(), options, line_end);
  close(fd);

  // Every piece of the input is also tried as a name.
  std::string text(reinterpret_cast<const char *>(data), size);
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find_first_of(std::string("\n\0", 2), start);
    if (end == std::string::npos) end = text.size();
    std::string name = text.substr(start, end - start);
    excluded_file_name(ex, name.c_str());
    start = end + 1;
  }
  free_exclude(ex);
  return 0;
}

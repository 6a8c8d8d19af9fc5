// Member names read from an archive are outside input: run them through a
// fixed set of --transform expressions (empty matches under g, anchors,
// case conversion, group references) and through escape removal.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "src/misc.h"
#include "src/transform.h"
#include "zub/xmalloc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool initialized;
  if (!initialized) {
    initialized = true;
    set_transform_expr("s/x*/-/g;s,^,p/,;s/\\(.\\)\\(.*\\)/\\u\\1\\L\\2\\E/;s/a/\\U&/3g");
    set_transform_expr("flags=h;s/[[:digit:]]\\+/<&>/g;flags=rs;s/$/./x;s|/\\||_|g");
  }
  std::string text(reinterpret_cast<const char *>(data), size);
  text.resize(strlen(text.c_str()));

  char *name = xstrdup(text.c_str());
  for (int kind : {XFORM_KIND_REGULAR, XFORM_KIND_HARDLINK, XFORM_KIND_SYMLINK})
    transform_name(&name, kind);
  free(name);

  std::string copy = text;
  unquote_string(copy.data());
  return 0;
}

#include <cstdio>
#include <cstdlib>

#include "zub/xmalloc.h"

void xalloc_die(void) {
  fputs("zor: memory exhausted\n", stderr);
  exit(2);
}

#include <cstdlib>
#include "zub/xmalloc.h"

void xalloc_die(void) { exit(1); }

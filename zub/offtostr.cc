// Decimal text of file offsets.
#include "zub/offtostr.h"

#include "zub/imaxtostr.h"

static_assert(sizeof(off_t) <= sizeof(intmax_t), "off_t wider than intmax_t");

char *offtostr(off_t i, char *buf) { return imaxtostr(i, buf); }

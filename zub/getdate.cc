#include "zub/getdate.h"

bool get_date(struct timespec *, char const *, struct timespec const *) {
  return false;
}

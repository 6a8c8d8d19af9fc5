// Feeds arbitrary text to the date parser with a fixed reference time.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "zub/getdate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool zone_set = [] {
    setenv("TZ", "UTC", 1);
    tzset();
    return true;
  }();
  (void)zone_set;

  std::string text(reinterpret_cast<const char *>(data), size);
  // A zone rule naming a file outside the zone database (an absolute path,
  // or one climbing out with ..) would have the platform read that file,
  // which may be a device that never ends; such inputs test nothing of ours.
  if (text.find("TZ=\"/") != std::string::npos || text.find("TZ=\":") != std::string::npos ||
      text.find("..") != std::string::npos)
    return 0;

  const struct timespec now = {1268230000, 123456789};
  struct timespec result = {0, 0};
  if (get_date(&result, text.c_str(), &now) &&
      (result.tv_nsec < 0 || result.tv_nsec > 999999999))
    abort();
  const char *tz = getenv("TZ");
  if (!tz || strcmp(tz, "UTC") != 0) abort();
  return 0;
}

/*
 * Feeds date texts to get_date and compares the result with times worked out independently by utc.
 * Most tests fix the zone with ZoneScope and the current time with kNow, then pass tables to
 * ExpectDates or ExpectRejected. TZ and the C library's zone state are shared by the whole
 * process, so tests that change them must leave them at UTC for the next one.
 */
#include "zub/getdate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Seconds since the epoch of a UTC date in the proleptic Gregorian calendar,
// worked out here rather than by the library under test.
time_t utc(long y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= mo <= 2;
  // Division truncates toward zero, so 399 is taken off a negative year to round down: year -1
  // gives era -1, not 0. That keeps yoe within 0 to 399.
  long era = (y >= 0 ? y : y - 399) / 400;
  long yoe = y - era * 400;
  // Days since March 1. The fraction spreads the 30 and 31 day months: April 1 gives (153 + 2) / 5
  // = 31, and March 10 gives 0 + 10 - 1 = 9.
  long doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 years, and 719468 makes 1970-01-01 day 0. For 2010-03-10
  // the era is 5 and doe is 3650 + 2 - 0 + 9 = 3661, so days is 730485 + 3661 - 719468 = 14678.
  long days = era * 146097 + doe - 719468;
  return days * 86400 + h * 3600 + mi * 60 + s;
}

constexpr time_t kHour = 3600;
constexpr time_t kDay = 86400;

// Wednesday 2010-03-10 14:06:40.123456789 UTC.
const struct timespec kNow = {1268230000, 123456789};

// Sets the local zone for one test. tzset follows each setenv so that the C library takes up the
// new value at once. The destructor goes to UTC rather than to the former value, so the scopes
// aren't meant to be nested.
class ZoneScope {
 public:
  explicit ZoneScope(const char *zone) {
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

// sec and nsec are the expected tv_sec and tv_nsec. For times before the epoch nsec still counts
// forward from sec.
struct Case {
  const char *text;
  time_t sec;
  long nsec;
};

void ExpectDates(const std::vector<Case> &cases, const struct timespec &now) {
  for (const Case &c : cases) {
    // -7 is a value that no table expects, so a success that leaves a field unset fails the
    // comparison.
    struct timespec r = {-7, -7};
    bool ok = get_date(&r, c.text, &now);
    EXPECT_TRUE(ok) << "'" << c.text << "'";
    // After a rejection the fields mean nothing, so the one failure above is enough.
    if (ok) {
      EXPECT_EQ(r.tv_sec, c.sec) << "'" << c.text << "' is off by " << r.tv_sec - c.sec << " s";
      EXPECT_EQ(r.tv_nsec, c.nsec) << "'" << c.text << "'";
    }
  }
}

// A rejected text must also leave the caller's timespec alone, which the two -7 marks check.
void ExpectRejected(const std::vector<const char *> &texts, const struct timespec &now) {
  for (const char *text : texts) {
    struct timespec r = {-7, -7};
    EXPECT_FALSE(get_date(&r, text, &now)) << "'" << text << "' gave " << r.tv_sec;
    EXPECT_EQ(r.tv_sec, -7) << "'" << text << "' changed the result";
    EXPECT_EQ(r.tv_nsec, -7) << "'" << text << "' changed the result";
  }
}

// kMidnight is the expected result when a text gives neither a time nor a relative item; kNowSec
// and kNowNs are for texts that keep the current time of day.
const time_t kMidnight = utc(2010, 3, 10);
const time_t kNowSec = kNow.tv_sec;
const long kNowNs = kNow.tv_nsec;

// A missing date comes from kNow, while a missing time is midnight with zero nanoseconds. Lone
// digits are read by their count: 8 make a date, 4 an hour and minute, 2 an hour. Two-digit years
// turn at 69, so 68 is 2068 and 69 is 1969. What is already known decides the rest: in "Mar 10 14"
// the 14 is an hour, but in "Mar 10 10:00 14" the time is taken and it becomes the year 2014.
TEST(GetDate, AbsoluteDatesAndTimes) {
  ZoneScope zone("UTC");
  ExpectDates(
      {
          {"", kMidnight, 0},
          {"   ", kMidnight, 0},
          {"2010-03-10", kMidnight, 0},
          {"2010-03-10 14:30", utc(2010, 3, 10, 14, 30), 0},
          {"2010-03-10 14:30:15.25", utc(2010, 3, 10, 14, 30, 15), 250000000},
          {"2010-03-10 14:30:15,000000001", utc(2010, 3, 10, 14, 30, 15), 1},
          {"20100310", kMidnight, 0},
          {"1430", utc(2010, 3, 10, 14, 30), 0},
          {"14", utc(2010, 3, 10, 14), 0},
          {"03/10/2010", kMidnight, 0},
          {"2010/03/10", kMidnight, 0},
          {"3/10", kMidnight, 0},
          {"10 March 2010", kMidnight, 0},
          {"March 10, 2010", kMidnight, 0},
          {"10-Mar-2010", kMidnight, 0},
          {"Mar-10-2010", kMidnight, 0},
          {"10 Mar 10", kMidnight, 0},
          {"10 mar", kMidnight, 0},
          {"10-03-10", kMidnight, 0},
          {"Sept 1", utc(2010, 9, 1), 0},
          {"sep. 1", utc(2010, 9, 1), 0},
          {"1 JANUARY 1969", utc(1969, 1, 1), 0},
          {"1 jan 69", utc(1969, 1, 1), 0},
          {"1 jan 68", utc(2068, 1, 1), 0},
          {"1 jan 05", utc(2005, 1, 1), 0},
          {"2038-01-19 03:14:08", 2147483648, 0},
          {"2500-01-01", utc(2500, 1, 1), 0},
          {"12:00 am", kMidnight, 0},
          {"12:00 pm", utc(2010, 3, 10, 12), 0},
          {"12 a.m.", kMidnight, 0},
          {"1 pm", utc(2010, 3, 10, 13), 0},
          {"11:59:59 PM", utc(2010, 3, 10, 23, 59, 59), 0},
          {"(comment (nested)) 10:00", utc(2010, 3, 10, 10), 0},
          {"10:00 (unclosed", utc(2010, 3, 10, 10), 0},
          // A number after a date without a written year.
          {"Mar 10 2010", kMidnight, 0},
          {"Mar 10 1430", utc(1430, 3, 10), 0},
          {"Mar 10 14", utc(2010, 3, 10, 14), 0},
          {"Mar 10 10:00 14", utc(2014, 3, 10, 10), 0},
          // A date plus a weekday: the weekday is ignored.
          {"2010-03-10 friday", kMidnight, 0},
      },
      kNow);
}

// Directly between a date and a time, T only separates them and shifts nothing. A zone may still
// follow: 14:30:00.5+01:00 is 13:30:00.5 UTC.
TEST(GetDate, IsoDateTimeSeparator) {
  ZoneScope zone("UTC");
  ExpectDates(
      {
          {"2010-03-10T14:30", utc(2010, 3, 10, 14, 30), 0},
          {"2010-03-10t14:30:05", utc(2010, 3, 10, 14, 30, 5), 0},
          {"2010-03-10T14:30:00Z", utc(2010, 3, 10, 14, 30), 0},
          {"2010-03-10T14:30:00.5+01:00", utc(2010, 3, 10, 13, 30), 500000000},
          {"20100310T1430", utc(2010, 3, 10, 14, 30), 0},
          // Apart from the date, T is still the military zone (+7 hours).
          {"2010-03-10 14:30 T", utc(2010, 3, 10, 7, 30), 0},
      },
      kNow);
}

// Relative items move the current time and keep its nanoseconds; a weekday goes to midnight unless
// a time is given. A plain weekday may be today, "next" may not, and a count adds weeks: from
// Wednesday the 10th, "friday" is the 12th, "2 friday" the 19th and "third friday" the 26th.
TEST(GetDate, RelativeItems) {
  ZoneScope zone("UTC");
  // Fractions carry into the seconds. With .123456789 as the current fraction, adding 1.9 gives 2
  // seconds and 23456789 ns, and taking away 1.5 gives -2 seconds and 623456789 ns.
  ExpectDates(
      {
          {"now", kNowSec, kNowNs},
          {"today", kNowSec, kNowNs},
          {"tomorrow", kNowSec + kDay, kNowNs},
          {"yesterday", kNowSec - kDay, kNowNs},
          {"3 days ago", kNowSec - 3 * kDay, kNowNs},
          {"-3 days", kNowSec - 3 * kDay, kNowNs},
          {"3 DAY", kNowSec + 3 * kDay, kNowNs},
          {"- 5 days", kNowSec - 5 * kDay, kNowNs},
          {"+ friday", utc(2010, 3, 12), 0},
          {"next week", kNowSec + 7 * kDay, kNowNs},
          {"last week", kNowSec - 7 * kDay, kNowNs},
          {"2 fortnights", kNowSec + 28 * kDay, kNowNs},
          {"+2 hours", kNowSec + 2 * kHour, kNowNs},
          {"hour", kNowSec + kHour, kNowNs},
          {"90 minutes ago", kNowSec - 90 * 60, kNowNs},
          {"1 min 1 sec", kNowSec + 61, kNowNs},
          {"1.5 seconds", kNowSec + 1, kNowNs + 500000000},
          {"1.9 secs", kNowSec + 2, kNowNs + 900000000 - 1000000000},
          {"-1.5 sec", kNowSec - 2, kNowNs + 500000000},
          {"1.5 sec ago", kNowSec - 2, kNowNs + 500000000},
          {"last month", utc(2010, 2, 10, 14, 6, 40), kNowNs},
          {"next year", utc(2011, 3, 10, 14, 6, 40), kNowNs},
          {"1 year 2 months 3 days", utc(2011, 5, 13, 14, 6, 40), kNowNs},
          {"2010-03-10 14:30 2 hours", utc(2010, 3, 10, 16, 30), 0},
          {"2010-03-10 +1 day", utc(2010, 3, 11), 0},
          {"1430 -2 hours", utc(2010, 3, 10, 12, 30), 0},
          // Weekdays: today is a Wednesday.
          {"wednesday", kMidnight, 0},
          {"next wednesday", kMidnight + 7 * kDay, 0},
          {"last wednesday", kMidnight - 7 * kDay, 0},
          {"friday", utc(2010, 3, 12), 0},
          {"Fri,", utc(2010, 3, 12), 0},
          {"next friday", utc(2010, 3, 12), 0},
          {"last friday", utc(2010, 3, 5), 0},
          {"last friday 14:00", utc(2010, 3, 5, 14), 0},
          {"2 friday", utc(2010, 3, 19), 0},
          {"third friday", utc(2010, 3, 26), 0},
          {"TUESDAY", utc(2010, 3, 16), 0},
          {"Tues", utc(2010, 3, 16), 0},
          {"tue.", utc(2010, 3, 16), 0},
          {"THURS", utc(2010, 3, 11), 0},
          {"friday next week", utc(2010, 3, 19), 0},
      },
      kNow);

  // One month back from March 31 asks for February 31, which becomes March 3.
  ExpectDates({{"1 month ago", utc(2010, 3, 3, 12), 0}}, {utc(2010, 3, 31, 12), 0});
  // A weekday when today is that day: next is a week on.
  ExpectDates({{"next friday", utc(2010, 3, 19), 0}, {"friday", utc(2010, 3, 12), 0}},
              {utc(2010, 3, 12, 9), 0});
}

// An offset is how far the zone is ahead of UTC, so it is subtracted: 14:30 +0100 is 13:30 UTC and
// 14:30 EST is 19:30 UTC. One or two digits are hours, and +530 is 5 hours 30 minutes. In -00:30
// the sign counts although the hours are zero. The single letters run the other way round from A
// to N: 14:30 A is 15:30 UTC, 14:30 N is 13:30 UTC.
TEST(GetDate, ZonesAndOffsets) {
  ZoneScope zone("UTC");
  const time_t t1430 = utc(2010, 3, 10, 14, 30);
  ExpectDates(
      {
          {"2010-03-10 14:30 UTC", t1430, 0},
          {"2010-03-10 14:30 +0000", t1430, 0},
          {"2010-03-10 14:30 u.t.c.", t1430, 0},
          {"2010-03-10 14:30 EDT", t1430 + 4 * kHour, 0},
          {"2010-03-10 14:30 EST", t1430 + 5 * kHour, 0},
          {"2010-03-10 14:30 e.s.t.", t1430 + 5 * kHour, 0},
          {"2010-03-10 14:30 EST DST", t1430 + 4 * kHour, 0},
          {"14:30 PST", t1430 + 8 * kHour, 0},
          {"14:30 PDT", t1430 + 7 * kHour, 0},
          {"14:30 CEST", t1430 - 2 * kHour, 0},
          {"14:30 IST", t1430 - 330 * 60, 0},
          {"2010-03-10 14:30 +0100", t1430 - kHour, 0},
          {"2010-03-10 14:30 -0530", t1430 + 330 * 60, 0},
          {"2010-03-10 14:30 +05:30", t1430 - 330 * 60, 0},
          {"2010-03-10 14:30 -05:30", t1430 + 330 * 60, 0},
          {"2010-03-10 14:30 +5", t1430 - 5 * kHour, 0},
          {"2010-03-10 14:30 +530", t1430 - 330 * 60, 0},
          {"2010-03-10 14:30:00 -00:30", t1430 + 30 * 60, 0},
          {"2010-03-10 14:30 UTC+2", t1430 - 2 * kHour, 0},
          {"2010-03-10 14:30 GMT-05:30", t1430 + 330 * 60, 0},
          {"2010-03-10 14:30 Z", t1430, 0},
          {"2010-03-10 14:30 A", t1430 + kHour, 0},
          {"2010-03-10 14:30 N", t1430 - kHour, 0},
          {"2010-03-10 14:30 Y", t1430 - 12 * kHour, 0},
          // A signed number after a clock time is its zone, so the unit word
          // that follows stands alone: 00:00 at +01:00, plus one day.
          {"2010-03-10 00:00 +1 day", utc(2010, 3, 10, 23), 0},
          // After a zone word, a signed number with a unit is a relative offset.
          {"2010-03-10 14:30 UTC +1 day", t1430 + kDay, 0},
          {"2010-03-10 14:30 UTC +1 hour", t1430 + kHour, 0},
          // Clock offsets apply after the zone.
          {"2010-03-10 14:30 EST +10 minutes", t1430 + 5 * kHour + 600, 0},
      },
      kNow);
}

// tv_nsec can't be negative, so values round down: -1.5 is -2 seconds plus 500000000 ns. Digits
// beyond the ninth still count for a negative number, which is why -0.0000000001 becomes -1 and
// 999999999. Both ends of the 64-bit range are accepted.
TEST(GetDate, EpochSeconds) {
  ZoneScope zone("UTC");
  ExpectDates(
      {
          {"@1268230000", 1268230000, 0},
          {"@ 0", 0, 0},
          {"@-1.5", -2, 500000000},
          {"@-0.0000000001", -1, 999999999},
          {"@-0.9999999999", -1, 0},
          {"@1.5", 1, 500000000},
          {"@+12,25", 12, 250000000},
          {"@2147483648", 2147483648, 0},
          {"@-2147483649", -2147483649, 0},
          {"@9223372036854775807", INT64_MAX, 0},
          {"@-9223372036854775808", INT64_MIN, 0},
          {"  @00000000000000000000000000001", 1, 0},
      },
      kNow);
}

// The prefix replaces the local zone for this one text, including its daylight saving rules: 09:00
// in Paris is 08:00 UTC in March and 07:00 UTC in July. A zone written after the time wins over
// the prefix, and an @ value doesn't depend on either. The prefix alone means midnight there,
// which is 23:00 UTC on the 9th.
TEST(GetDate, TimeZonePrefix) {
  ZoneScope zone("UTC");
  ExpectDates(
      {
          {"TZ=\"Europe/Paris\" 2010-03-10 09:00", utc(2010, 3, 10, 8), 0},
          {"TZ=\"Europe/Paris\" 2010-07-01 09:00", utc(2010, 7, 1, 7), 0},
          {"TZ=\"Europe/Paris\" 2010-07-01 09:00 CEST", utc(2010, 7, 1, 7), 0},
          {"  TZ=\"America/New_York\" 2010-03-10 14:30", utc(2010, 3, 10, 19, 30), 0},
          {"TZ=\"America/New_York\" 2010-03-10 14:30 UTC", utc(2010, 3, 10, 14, 30), 0},
          {"TZ=\"Europe/Paris\"", utc(2010, 3, 9, 23), 0},
          {"TZ=\"Europe/Paris\" @5", 5, 0},
          {"TZ=\"\\\\\" 12:00", utc(2010, 3, 10, 12), 0},
          {"TZ=\"UTC0\" 12:00", utc(2010, 3, 10, 12), 0},
          {"TZ=\"EST5EDT,M3.2.0,M11.1.0\" 2010-07-01 12:00", utc(2010, 7, 1, 16), 0},
      },
      kNow);

  // The day the fields default to is the prefix zone's: at 23:30 UTC it is
  // already the next day in Paris.
  ExpectDates({{"TZ=\"Europe/Paris\" 10:00", utc(2010, 3, 11, 9), 0},
               {"10:00", utc(2010, 3, 10, 10), 0}},
              {utc(2010, 3, 10, 23, 30), 0});

  ExpectRejected(
      {
          "TZ=\"Europe/Paris",              // no closing quote
          "TZ=\"Europe\\/Paris\" 10:00",    // a backslash escapes only \ and "
          "TZ=\"UTC\" 10:00 \"",            // the prefix ends at its own quote
          "10:00 TZ=\"UTC\"",
      },
      kNow);
}

// get_date may change TZ while it works, so the variable is checked after a prefix, after a gap
// retry and after a failed parse. The test sets TZ by hand because it also needs the unset state.
TEST(GetDate, TimeZoneVariableIsRestored) {
  struct timespec r;
  setenv("TZ", "America/New_York", 1);
  tzset();
  EXPECT_TRUE(get_date(&r, "TZ=\"Europe/Paris\" 2010-03-10 09:00", &kNow));
  EXPECT_STREQ(getenv("TZ"), "America/New_York");
  // The gap retry sets TZ to a temporary zone of the given offset.
  EXPECT_TRUE(get_date(&r, "2010-03-14 02:30 -0500", &kNow));
  EXPECT_STREQ(getenv("TZ"), "America/New_York");
  // The prefix is read before the text fails, so the error path has to restore TZ as well.
  EXPECT_FALSE(get_date(&r, "TZ=\"Europe/Paris\" garbage", &kNow));
  EXPECT_STREQ(getenv("TZ"), "America/New_York");

  // An unset variable must come back as unset; an empty one would make getenv return a non-null
  // pointer.
  unsetenv("TZ");
  tzset();
  EXPECT_TRUE(get_date(&r, "TZ=\"Europe/Paris\" 2010-03-10 09:00", &kNow));
  EXPECT_EQ(r.tv_sec, utc(2010, 3, 10, 8));
  EXPECT_EQ(getenv("TZ"), nullptr);
  // An unknown zone means whatever the platform makes of it, and the
  // variable is still removed afterwards.
  EXPECT_TRUE(get_date(&r, "TZ=\"Nowhere/Zone\" 2010-03-10 09:00", &kNow));
  EXPECT_EQ(getenv("TZ"), nullptr);

  // Puts back the UTC state that ZoneScope also leaves behind.
  setenv("TZ", "UTC", 1);
  tzset();
}

TEST(GetDate, DaylightSavingGapsAndOverlaps) {
  // New York: 2010-03-14 02:00 EST jumps to 03:00 EDT; 2010-11-07 02:00 EDT
  // falls back to 01:00 EST.
  ZoneScope zone("America/New_York");
  // 12:00 EST on the 13th is 17:00 UTC, and "tomorrow" keeps the clock at 12:00, now EDT, which is
  // 16:00 UTC, 23 hours later. In the overlap 01:30 EDT is 05:30 UTC and 01:30 EST is an hour
  // after it.
  ExpectDates(
      {
          {"2010-03-10 14:30", utc(2010, 3, 10, 19, 30), 0},
          {"2010-07-01 12:00", utc(2010, 7, 1, 16), 0},
          {"2010-03-14 03:30", utc(2010, 3, 14, 7, 30), 0},
          {"2010-03-14 01:59:59", utc(2010, 3, 14, 6, 59, 59), 0},
          // A time missing from the local zone is found with an explicit zone.
          {"2010-03-14 02:30 -0500", utc(2010, 3, 14, 7, 30), 0},
          {"2010-03-14 02:30 UTC", utc(2010, 3, 14, 2, 30), 0},
          // The local zone names choose between the two 01:30s.
          {"2010-11-07 01:30 EDT", utc(2010, 11, 7, 5, 30), 0},
          {"2010-11-07 01:30 EST", utc(2010, 11, 7, 6, 30), 0},
          {"2010-11-07 01:30 -0400", utc(2010, 11, 7, 5, 30), 0},
          {"2010-11-07 01:30 -0500", utc(2010, 11, 7, 6, 30), 0},
          // A calendar day across the change is 23 hours here.
          {"2010-03-13 12:00 tomorrow", utc(2010, 3, 14, 16), 0},
          {"TZ=\"UTC\" 2010-03-14 02:30", utc(2010, 3, 14, 2, 30), 0},
      },
      kNow);
  // Without a zone a time inside the gap names no moment. 02:00:00 is the first missing second;
  // 01:59:59 is accepted above.
  ExpectRejected({"2010-03-14 02:30", "2010-03-14 02:00:00"}, kNow);
}

// Fields are refused rather than normalized, so February 30 doesn't become March 2. That differs
// from month arithmetic, where "1 month ago" may run over into the next month. A fraction is
// allowed on seconds but not on days.
TEST(GetDate, Rejections) {
  ZoneScope zone("UTC");
  // Several of the large numbers would look valid if cut to fewer bits: 4294967299 is 2^32 + 3 and
  // would pass as March, 4294967306 as day 10, 4294967296 as hour 0, and 18446744073709551616 is
  // 2^64, which would wrap to 0 days. The last text is one second past the largest 64-bit time.
  ExpectRejected(
      {
          // Dates and times that do not exist.
          "2010-02-30", "2009-02-29", "2010-13-01", "2010-00-10", "2010-03-00",
          "24:00", "10:60", "10:00:60", "13:00 pm", "0:00 am", "13 am",
          // Syntax.
          "last 3 days", "Janu 10", "March", "-5", "2010-03", "yesterday ago",
          "10 -2 hours ago", "UTC +1 day ago", "2010-03-10 #", "\xff", "TZ=UTC 10:00",
          "10:", "10:00:", "3/", "1.5", "1.5 days", "DST", "ago", "pm", "J",
          "fridayfridayfridayfriday", "2010-03-10 14:30 A.",
          // More than one item of a kind.
          "2010-03-10 2010-03-11", "10:00 11:00", "UTC EST", "14:30 +0100 UTC",
          "2010-03-10 14:30 1430", "friday monday", "EST DST DST",
          // The epoch form stands alone.
          "@", "@1 day", "@1268230000 UTC", "1 @5", "@x",
          // An offset beyond 24 hours.
          "14:30 +2500", "14:30 -24:01", "UTC+25",
          // Numbers that do not fit.
          "@9223372036854775808", "@-9223372036854775809", "@-9223372036854775808.5",
          "99999999999999999999", "18446744073709551616 days",
          "2010-4294967299-01", "2010-03-4294967306", "99999999999-01-01",
          "2010-03--9223372036854775808", "Mar-10--9223372036854775808",
          "2147483648 years", "9223372036854775807 days", "9223372036854775807 weeks",
          "-9223372036854775808 years ago", "9223372036854775807 hours",
          "9223372036854775807 seconds", "9223372036854775807 minutes",
          "4294967296:00", "10:4294967296", "10:00:4294967296",
          "10:00 +9223372036854775807:00", "UTC -9223372036854775808:00",
          "9223372036854775807 friday", "292277026596-12-04 15:30:08 UTC",
      },
      kNow);
}

// A null now makes get_date read the clock. The two readings around the call bound the result, and
// whole seconds are compared with <= because the calls may fall within one second or cross into
// the next.
TEST(GetDate, CurrentTimeByDefault) {
  ZoneScope zone("UTC");
  struct timespec before, r, after;
  clock_gettime(CLOCK_REALTIME, &before);
  ASSERT_TRUE(get_date(&r, "now", nullptr));
  clock_gettime(CLOCK_REALTIME, &after);
  EXPECT_LE(before.tv_sec, r.tv_sec);
  EXPECT_LE(r.tv_sec, after.tv_sec);
  // An @ value gives the same result whatever the clock says.
  ASSERT_TRUE(get_date(&r, "@17", nullptr));
  EXPECT_EQ(r.tv_sec, 17);
}

}  // namespace

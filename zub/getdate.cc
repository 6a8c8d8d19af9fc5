// Free-form date parser.  The scanner cuts the text into numbers, words of
// fixed tables and single characters; a hand-written parser with one token
// of look-ahead reads the items, always letting a token extend the current
// item when it could also begin the next one; the items are then assembled
// into a time stamp with mktime.  All arithmetic on values taken from the
// text is checked, so an out-of-range number makes the date invalid instead
// of wrapping.
#include "zub/getdate.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "zub/c-ctype.h"
#include "zub/gettime.h"

namespace {

// Token kinds; single characters are tokens of their own code, and 0 ends
// the text.
enum token_kind {
  TK_AGO = 258,
  TK_DST,
  TK_YEAR_UNIT,
  TK_MONTH_UNIT,
  TK_HOUR_UNIT,
  TK_MINUTE_UNIT,
  TK_SEC_UNIT,
  TK_DAY_UNIT,
  TK_DAY_SHIFT,
  TK_WEEKDAY,
  TK_DST_ZONE,
  TK_LOCAL_ZONE,
  TK_MERIDIAN,
  TK_MONTH,
  TK_ORDINAL,
  TK_ZONE,
  TK_SIGNED_NUMBER,
  TK_UNSIGNED_NUMBER,
  TK_SIGNED_DECIMAL,
  TK_UNSIGNED_DECIMAL,
};

enum { MERIDIAN_AM, MERIDIAN_PM, MERIDIAN_24H };

// A number as written: the digit count tells 2010 from 10 and 0930 from 930.
struct textint {
  bool negative;
  long value;
  size_t digits;
};

// The value of a token.
struct token_value {
  long intval;
  textint textintval;
  struct timespec timespec;
};

struct table {
  char const *name;
  int type;
  int value;
};

struct relative_time {
  long year, month, day, hour, minutes;
  time_t seconds;
  long ns;
};

struct parser_control {
  char const *input;
  char const *text;  // start of the date text, for the ISO 'T' separator
  long day_ordinal;
  int day_number;
  int local_isdst;
  long time_zone;
  int meridian;
  textint year;
  long month, day, hour, minutes;
  struct timespec seconds;
  relative_time rel;
  bool timespec_seen;
  bool rels_seen;
  size_t dates_seen, days_seen, local_zones_seen, dsts_seen, times_seen, zones_seen;
  table local_time_zone_table[3];
};

table const meridian_table[] = {
  {"AM", TK_MERIDIAN, MERIDIAN_AM},
  {"A.M.", TK_MERIDIAN, MERIDIAN_AM},
  {"PM", TK_MERIDIAN, MERIDIAN_PM},
  {"P.M.", TK_MERIDIAN, MERIDIAN_PM},
  {nullptr, 0, 0},
};

table const dst_table[] = {
  {"DST", TK_DST, 0},
};

table const month_and_day_table[] = {
  {"JANUARY", TK_MONTH, 1},
  {"FEBRUARY", TK_MONTH, 2},
  {"MARCH", TK_MONTH, 3},
  {"APRIL", TK_MONTH, 4},
  {"MAY", TK_MONTH, 5},
  {"JUNE", TK_MONTH, 6},
  {"JULY", TK_MONTH, 7},
  {"AUGUST", TK_MONTH, 8},
  {"SEPTEMBER", TK_MONTH, 9},
  {"SEPT", TK_MONTH, 9},
  {"OCTOBER", TK_MONTH, 10},
  {"NOVEMBER", TK_MONTH, 11},
  {"DECEMBER", TK_MONTH, 12},
  {"SUNDAY", TK_WEEKDAY, 0},
  {"MONDAY", TK_WEEKDAY, 1},
  {"TUESDAY", TK_WEEKDAY, 2},
  {"TUES", TK_WEEKDAY, 2},
  {"WEDNESDAY", TK_WEEKDAY, 3},
  {"WEDNES", TK_WEEKDAY, 3},
  {"THURSDAY", TK_WEEKDAY, 4},
  {"THUR", TK_WEEKDAY, 4},
  {"THURS", TK_WEEKDAY, 4},
  {"FRIDAY", TK_WEEKDAY, 5},
  {"SATURDAY", TK_WEEKDAY, 6},
  {nullptr, 0, 0},
};

table const time_units_table[] = {
  {"YEAR", TK_YEAR_UNIT, 1},
  {"MONTH", TK_MONTH_UNIT, 1},
  {"FORTNIGHT", TK_DAY_UNIT, 14},
  {"WEEK", TK_DAY_UNIT, 7},
  {"DAY", TK_DAY_UNIT, 1},
  {"HOUR", TK_HOUR_UNIT, 1},
  {"MINUTE", TK_MINUTE_UNIT, 1},
  {"MIN", TK_MINUTE_UNIT, 1},
  {"SECOND", TK_SEC_UNIT, 1},
  {"SEC", TK_SEC_UNIT, 1},
  {nullptr, 0, 0},
};

// There is no ordinal for 2: SECOND is the time unit.
table const relative_time_table[] = {
  {"TOMORROW", TK_DAY_SHIFT, 1},
  {"YESTERDAY", TK_DAY_SHIFT, -1},
  {"TODAY", TK_DAY_SHIFT, 0},
  {"NOW", TK_DAY_SHIFT, 0},
  {"LAST", TK_ORDINAL, -1},
  {"THIS", TK_ORDINAL, 0},
  {"NEXT", TK_ORDINAL, 1},
  {"FIRST", TK_ORDINAL, 1},
  {"THIRD", TK_ORDINAL, 3},
  {"FOURTH", TK_ORDINAL, 4},
  {"FIFTH", TK_ORDINAL, 5},
  {"SIXTH", TK_ORDINAL, 6},
  {"SEVENTH", TK_ORDINAL, 7},
  {"EIGHTH", TK_ORDINAL, 8},
  {"NINTH", TK_ORDINAL, 9},
  {"TENTH", TK_ORDINAL, 10},
  {"ELEVENTH", TK_ORDINAL, 11},
  {"TWELFTH", TK_ORDINAL, 12},
  {"AGO", TK_AGO, 1},
  {nullptr, 0, 0},
};

table const universal_time_zone_table[] = {
  {"GMT", TK_ZONE, 0},
  {"UT", TK_ZONE, 0},
  {"UTC", TK_ZONE, 0},
  {nullptr, 0, 0},
};

// Minutes east of UTC; a daylight-saving zone carries its standard offset
// and the grammar adds the hour.
table const time_zone_table[] = {
  {"WET", TK_ZONE, 0},       {"WEST", TK_DST_ZONE, 0},  {"BST", TK_DST_ZONE, 0},
  {"ART", TK_ZONE, -180},    {"BRT", TK_ZONE, -180},    {"BRST", TK_DST_ZONE, -180},
  {"NST", TK_ZONE, -210},    {"NDT", TK_DST_ZONE, -210}, {"AST", TK_ZONE, -240},
  {"ADT", TK_DST_ZONE, -240}, {"CLT", TK_ZONE, -240},   {"CLST", TK_DST_ZONE, -240},
  {"EST", TK_ZONE, -300},    {"EDT", TK_DST_ZONE, -300}, {"CST", TK_ZONE, -360},
  {"CDT", TK_DST_ZONE, -360}, {"MST", TK_ZONE, -420},   {"MDT", TK_DST_ZONE, -420},
  {"PST", TK_ZONE, -480},    {"PDT", TK_DST_ZONE, -480}, {"AKST", TK_ZONE, -540},
  {"AKDT", TK_DST_ZONE, -540}, {"HST", TK_ZONE, -600},  {"HAST", TK_ZONE, -600},
  {"HADT", TK_DST_ZONE, -600}, {"SST", TK_ZONE, -720},  {"WAT", TK_ZONE, 60},
  {"CET", TK_ZONE, 60},      {"CEST", TK_DST_ZONE, 60}, {"MET", TK_ZONE, 60},
  {"MEZ", TK_ZONE, 60},      {"MEST", TK_DST_ZONE, 60}, {"MESZ", TK_DST_ZONE, 60},
  {"EET", TK_ZONE, 120},     {"EEST", TK_DST_ZONE, 120}, {"CAT", TK_ZONE, 120},
  {"SAST", TK_ZONE, 120},    {"EAT", TK_ZONE, 180},     {"MSK", TK_ZONE, 180},
  {"MSD", TK_DST_ZONE, 180}, {"IST", TK_ZONE, 330},     {"SGT", TK_ZONE, 480},
  {"KST", TK_ZONE, 540},     {"JST", TK_ZONE, 540},     {"GST", TK_ZONE, 600},
  {"NZST", TK_ZONE, 720},    {"NZDT", TK_DST_ZONE, 720},
  {nullptr, 0, 0},
};

// One-letter zones: A to M west of UTC (no J), N to Y east, Z is UTC.
table const military_table[] = {
  {"A", TK_ZONE, -60},  {"B", TK_ZONE, -120}, {"C", TK_ZONE, -180}, {"D", TK_ZONE, -240},
  {"E", TK_ZONE, -300}, {"F", TK_ZONE, -360}, {"G", TK_ZONE, -420}, {"H", TK_ZONE, -480},
  {"I", TK_ZONE, -540}, {"K", TK_ZONE, -600}, {"L", TK_ZONE, -660}, {"M", TK_ZONE, -720},
  {"N", TK_ZONE, 60},   {"O", TK_ZONE, 120},  {"P", TK_ZONE, 180},  {"Q", TK_ZONE, 240},
  {"R", TK_ZONE, 300},  {"S", TK_ZONE, 360},  {"T", TK_ZONE, 420},  {"U", TK_ZONE, 480},
  {"V", TK_ZONE, 540},  {"W", TK_ZONE, 600},  {"X", TK_ZONE, 660},  {"Y", TK_ZONE, 720},
  {"Z", TK_ZONE, 0},
  {nullptr, 0, 0},
};

table const *find_exact(table const *tp, char const *word) {
  for (; tp->name; tp++)
    if (strcmp(tp->name, word) == 0) return tp;
  return nullptr;
}

// A local zone name wins over a same-named entry of the general table.
table const *lookup_zone(parser_control const &pc, char const *name) {
  if (table const *tp = find_exact(universal_time_zone_table, name)) return tp;
  if (table const *tp = find_exact(pc.local_time_zone_table, name)) return tp;
  return find_exact(time_zone_table, name);
}

// Upper-cases word in place (it may also lose its periods).
table const *lookup_word(parser_control const &pc, char *word) {
  for (char *p = word; *p; p++) *p = static_cast<char>(c_toupper(static_cast<unsigned char>(*p)));

  if (table const *tp = find_exact(meridian_table, word)) return tp;

  size_t len = strlen(word);
  bool abbrev = len == 3 || (len == 4 && word[3] == '.');
  for (table const *tp = month_and_day_table; tp->name; tp++)
    if (abbrev ? strncmp(tp->name, word, 3) == 0 : strcmp(tp->name, word) == 0) return tp;

  if (table const *tp = lookup_zone(pc, word)) return tp;
  if (strcmp(word, dst_table[0].name) == 0) return dst_table;
  if (table const *tp = find_exact(time_units_table, word)) return tp;

  // Plurals: YEARS, DAYS, MINS, SECS ...
  if (len > 0 && word[len - 1] == 'S') {
    word[len - 1] = '\0';
    table const *tp = find_exact(time_units_table, word);
    word[len - 1] = 'S';
    if (tp) return tp;
  }

  if (table const *tp = find_exact(relative_time_table, word)) return tp;
  if (len == 1)
    if (table const *tp = find_exact(military_table, word)) return tp;

  // U.T.C. and E.S.T.
  char *out = word;
  bool had_period = false;
  for (char const *in = word; *in; in++) {
    if (*in == '.')
      had_period = true;
    else
      *out++ = *in;
  }
  *out = '\0';
  return had_period ? lookup_zone(pc, word) : nullptr;
}

// The next token kind, its value through *lvalp; pc.input moves past it.
// What the grammar cannot use (a word in no table, a number that does not
// fit) comes out as '?', which no production accepts.
int yylex(token_value *lvalp, parser_control &pc) {
  for (;;) {
    unsigned char c;
    while (c_isspace(c = static_cast<unsigned char>(*pc.input))) pc.input++;

    if (c_isdigit(c) || c == '-' || c == '+') {
      int sign = 0;
      if (c == '-' || c == '+') {
        sign = c == '-' ? -1 : 1;
        do c = static_cast<unsigned char>(*++pc.input);
        while (c_isspace(c));
        if (!c_isdigit(c)) continue;  // a sign without digits is ignored
      }

      char const *p = pc.input;
      unsigned long value = 0;
      for (;;) {
        if (__builtin_add_overflow(value, static_cast<unsigned long>(c - '0'), &value)) return '?';
        c = static_cast<unsigned char>(*++p);
        if (!c_isdigit(c)) break;
        if (__builtin_mul_overflow(value, 10UL, &value)) return '?';
      }

      if ((c == '.' || c == ',') && c_isdigit(static_cast<unsigned char>(p[1]))) {
        // Seconds with a fraction: the nanoseconds are kept as a positive
        // offset, so -1.5 is {-2, 500000000}.
        time_t s;
        if (sign < 0) {
          if (value > static_cast<unsigned long>(LONG_MAX) + 1) return '?';
          s = value == 0 ? 0 : -static_cast<time_t>(value - 1) - 1;
        } else {
          if (value > static_cast<unsigned long>(LONG_MAX)) return '?';
          s = static_cast<time_t>(value);
        }
        p++;
        long ns = 0;
        for (int place = 0; place < 9; place++) {
          ns *= 10;
          if (c_isdigit(static_cast<unsigned char>(*p))) ns += *p++ - '0';
        }
        bool nonzero_rest = false;
        for (; c_isdigit(static_cast<unsigned char>(*p)); p++)
          if (*p != '0') nonzero_rest = true;
        // Truncate toward minus infinity.
        if (sign < 0 && nonzero_rest) ns++;
        if (sign < 0 && ns != 0) {
          if (__builtin_sub_overflow(s, 1, &s)) return '?';
          ns = 1000000000 - ns;
        }
        lvalp->timespec.tv_sec = s;
        lvalp->timespec.tv_nsec = ns;
        pc.input = p;
        return sign ? TK_SIGNED_DECIMAL : TK_UNSIGNED_DECIMAL;
      }

      long v;
      if (sign < 0) {
        if (value > static_cast<unsigned long>(LONG_MAX) + 1) return '?';
        v = value == 0 ? 0 : -static_cast<long>(value - 1) - 1;
      } else {
        if (value > static_cast<unsigned long>(LONG_MAX)) return '?';
        v = static_cast<long>(value);
      }
      lvalp->textintval.negative = sign < 0;
      lvalp->textintval.value = v;
      lvalp->textintval.digits = static_cast<size_t>(p - pc.input);
      pc.input = p;
      return sign ? TK_SIGNED_NUMBER : TK_UNSIGNED_NUMBER;
    }

    if (c_isalpha(c)) {
      char buff[20];
      char *bp = buff;
      char const *start = pc.input;
      do {
        if (bp < buff + sizeof buff - 1) *bp++ = static_cast<char>(c);
        c = static_cast<unsigned char>(*++pc.input);
      } while (c_isalpha(c) || c == '.');
      *bp = '\0';

      // In an ISO 8601 date-time such as 2010-03-10T14:30 the T separates
      // the date from the time; it is not the military zone T.
      if (pc.input - start == 1 && c_toupper(static_cast<unsigned char>(*start)) == 'T' &&
          start > pc.text && c_isdigit(static_cast<unsigned char>(start[-1])) && c_isdigit(c))
        continue;

      table const *tp = lookup_word(pc, buff);
      if (!tp) return '?';
      lvalp->intval = tp->value;
      return tp->type;
    }

    if (c == '(') {
      // Comments nest; an unclosed one runs to the end of the text.
      size_t depth = 0;
      do {
        c = static_cast<unsigned char>(*pc.input);
        if (c == '\0') return 0;
        pc.input++;
        if (c == '(')
          depth++;
        else if (c == ')')
          depth--;
      } while (depth != 0);
      continue;
    }

    // The terminating NUL is not consumed, so the end can be read again.
    if (c != '\0') pc.input++;
    return c;
  }
}

bool is_unit(int kind) {
  switch (kind) {
    case TK_YEAR_UNIT:
    case TK_MONTH_UNIT:
    case TK_DAY_UNIT:
    case TK_HOUR_UNIT:
    case TK_MINUTE_UNIT:
    case TK_SEC_UNIT:
      return true;
    default:
      return false;
  }
}

bool negate(long v, long *result) { return !__builtin_sub_overflow(0L, v, result); }

// The zone offset in minutes of a numeric zone s with minutes mm (-1 when
// none were written).  An offset beyond 24 hours counts as a second zone,
// which makes the date invalid.  False on overflow.
bool time_zone_hhmm(parser_control &pc, textint s, long mm, long *minutes) {
  long n = s.value;
  long result;
  if (mm < 0) {
    if (s.digits <= 2) n *= 100;  // a bare hour count; at most 99
    result = (n / 100) * 60 + n % 100;
  } else {
    long m = s.negative ? -mm : mm;
    if (__builtin_mul_overflow(n, 60L, &result) || __builtin_add_overflow(result, m, &result))
      return false;
  }
  if (result < -24 * 60 || result > 24 * 60) pc.zones_seen++;
  *minutes = result;
  return true;
}

// The hour 0 to 23, or -1 when the hour is impossible for the meridian.
int to_hour(long hours, int meridian) {
  switch (meridian) {
    case MERIDIAN_AM:
      return 0 < hours && hours < 12 ? static_cast<int>(hours) : hours == 12 ? 0 : -1;
    case MERIDIAN_PM:
      return 0 < hours && hours < 12 ? static_cast<int>(hours) + 12 : hours == 12 ? 12 : -1;
    default:
      return 0 <= hours && hours < 24 ? static_cast<int>(hours) : -1;
  }
}

// The full year: two digits mean 1969 to 2068.  False on overflow.
bool to_year(textint textyear, long *year) {
  long y = textyear.value;
  if (y < 0) return negate(y, year);
  if (textyear.digits == 2) y += y < 69 ? 2000 : 1900;
  *year = y;
  return true;
}

// Adds factor (1 or -1) times rel to the parser's relative offset.
bool apply_relative_time(parser_control &pc, relative_time rel, int factor) {
  pc.rels_seen = true;
  relative_time &r = pc.rel;
  long f = factor;
  long t;
  return !(__builtin_mul_overflow(rel.year, f, &t) || __builtin_add_overflow(r.year, t, &r.year) ||
           __builtin_mul_overflow(rel.month, f, &t) || __builtin_add_overflow(r.month, t, &r.month) ||
           __builtin_mul_overflow(rel.day, f, &t) || __builtin_add_overflow(r.day, t, &r.day) ||
           __builtin_mul_overflow(rel.hour, f, &t) || __builtin_add_overflow(r.hour, t, &r.hour) ||
           __builtin_mul_overflow(rel.minutes, f, &t) ||
           __builtin_add_overflow(r.minutes, t, &r.minutes) ||
           __builtin_mul_overflow(rel.seconds, f, &t) ||
           __builtin_add_overflow(r.seconds, t, &r.seconds) ||
           __builtin_mul_overflow(rel.ns, f, &t) || __builtin_add_overflow(r.ns, t, &r.ns));
}

void set_hhmmss(parser_control &pc, long hour, long minutes, time_t sec, long nsec) {
  pc.hour = hour;
  pc.minutes = minutes;
  pc.seconds.tv_sec = sec;
  pc.seconds.tv_nsec = nsec;
}

// A bare number: the year of a date that had none, a date YYYYMMDD, or a
// time HH or HHMM.
void digits_to_date_time(parser_control &pc, textint text_int) {
  if (pc.dates_seen && !pc.year.digits && !pc.rels_seen &&
      (pc.times_seen || 2 < text_int.digits)) {
    pc.year = text_int;
  } else if (4 < text_int.digits) {
    pc.dates_seen++;
    pc.day = text_int.value % 100;
    pc.month = (text_int.value / 100) % 100;
    pc.year.value = text_int.value / 10000;
    pc.year.digits = text_int.digits - 4;
  } else {
    pc.times_seen++;
    if (text_int.digits <= 2)
      set_hhmmss(pc, text_int.value, 0, 0, 0);
    else
      set_hhmmss(pc, text_int.value / 100, text_int.value % 100, 0, 0);
    pc.meridian = MERIDIAN_24H;
  }
}

// Reads the items of the text.  Where a token could either extend the
// current item or begin the next one, it extends the current item: a signed
// number after a zone word or a clock time is that item's offset, a unit
// word after a zone's signed number makes it a relative offset, and a
// number after an unsigned number plus month name is that date's year.
class date_parser {
 public:
  explicit date_parser(parser_control &pc) : pc_(pc) {}

  // False on a syntax error or an overflow.
  bool parse() {
    shift();
    if (kind_ == '@') {
      shift();
      if (!seconds_value(&pc_.seconds)) return false;
      pc_.timespec_seen = true;
      return kind_ == 0;
    }
    while (kind_ != 0)
      if (!item()) return false;
    return true;
  }

 private:
  void shift() { kind_ = yylex(&val_, pc_); }

  bool seconds_value(struct timespec *ts) {
    if (kind_ == TK_SIGNED_DECIMAL || kind_ == TK_UNSIGNED_DECIMAL) {
      *ts = val_.timespec;
    } else if (kind_ == TK_SIGNED_NUMBER || kind_ == TK_UNSIGNED_NUMBER) {
      ts->tv_sec = val_.textintval.value;
      ts->tv_nsec = 0;
    } else {
      return false;
    }
    shift();
    return true;
  }

  // The look-ahead is a unit word: count of it, then past it.
  bool unit(long count, relative_time *r) {
    *r = relative_time{};
    bool ok = true;
    switch (kind_) {
      case TK_YEAR_UNIT: r->year = count; break;
      case TK_MONTH_UNIT: r->month = count; break;
      case TK_DAY_UNIT: ok = !__builtin_mul_overflow(count, val_.intval, &r->day); break;
      case TK_HOUR_UNIT: r->hour = count; break;
      case TK_MINUTE_UNIT: r->minutes = count; break;
      case TK_SEC_UNIT: r->seconds = count; break;
    }
    shift();
    return ok;
  }

  // A relative unit, perhaps followed by AGO.
  bool relative_item(relative_time r) {
    int factor = 1;
    if (kind_ == TK_AGO) {
      factor = -1;
      shift();
    }
    return apply_relative_time(pc_, r, factor);
  }

  // ':' and an unsigned number, or nothing (-1).
  bool optional_minutes(long *mm) {
    *mm = -1;
    if (kind_ != ':') return true;
    shift();
    if (kind_ != TK_UNSIGNED_NUMBER) return false;
    *mm = val_.textintval.value;
    shift();
    return true;
  }

  bool numeric_zone(textint offset, long *minutes) {
    long mm;
    return optional_minutes(&mm) && time_zone_hhmm(pc_, offset, mm, minutes);
  }

  bool item() {
    relative_time r;
    switch (kind_) {
      case TK_UNSIGNED_NUMBER:
        return number_item();

      case TK_SIGNED_NUMBER: {
        long count = val_.textintval.value;
        shift();
        return is_unit(kind_) && unit(count, &r) && relative_item(r);
      }

      case TK_SIGNED_DECIMAL:
      case TK_UNSIGNED_DECIMAL: {
        struct timespec ts = val_.timespec;
        shift();
        if (kind_ != TK_SEC_UNIT) return false;
        shift();
        r = relative_time{};
        r.seconds = ts.tv_sec;
        r.ns = ts.tv_nsec;
        return relative_item(r);
      }

      case TK_ORDINAL: {
        long ordinal = val_.intval;
        shift();
        if (kind_ == TK_WEEKDAY) {
          pc_.day_ordinal = ordinal;
          pc_.day_number = static_cast<int>(val_.intval);
          shift();
          pc_.days_seen++;
          return true;
        }
        return is_unit(kind_) && unit(ordinal, &r) && relative_item(r);
      }

      case TK_YEAR_UNIT:
      case TK_MONTH_UNIT:
      case TK_DAY_UNIT:
      case TK_HOUR_UNIT:
      case TK_MINUTE_UNIT:
      case TK_SEC_UNIT:
        return unit(1, &r) && relative_item(r);

      case TK_DAY_SHIFT:
        r = relative_time{};
        r.day = val_.intval;
        shift();
        return apply_relative_time(pc_, r, 1);

      case TK_WEEKDAY:
        pc_.day_ordinal = 0;
        pc_.day_number = static_cast<int>(val_.intval);
        shift();
        if (kind_ == ',') shift();
        pc_.days_seen++;
        return true;

      case TK_MONTH:
        return month_date();

      case TK_LOCAL_ZONE: {
        long isdst = val_.intval;
        shift();
        if (kind_ == TK_DST) {
          shift();
          pc_.local_isdst = 1;
          pc_.dsts_seen += (isdst > 0) + 1;
        } else {
          pc_.local_isdst = static_cast<int>(isdst);
          pc_.dsts_seen += isdst > 0;
        }
        pc_.local_zones_seen++;
        return true;
      }

      case TK_DST_ZONE:
        pc_.time_zone = val_.intval + 60;
        shift();
        pc_.zones_seen++;
        return true;

      case TK_ZONE:
        return zone_item();

      default:
        return false;
    }
  }

  bool zone_item() {
    long zone = val_.intval;
    shift();
    pc_.zones_seen++;
    pc_.time_zone = zone;
    if (kind_ == TK_DST) {
      shift();
      pc_.time_zone = zone + 60;
      return true;
    }
    if (kind_ != TK_SIGNED_NUMBER) return true;
    textint offset = val_.textintval;
    shift();
    if (is_unit(kind_)) {
      relative_time r;
      return unit(offset.value, &r) && apply_relative_time(pc_, r, 1);
    }
    long minutes;
    return numeric_zone(offset, &minutes) && !__builtin_add_overflow(zone, minutes, &pc_.time_zone);
  }

  // A month name: month-day-year with hyphens, month day, or month day,
  // year.  A month name alone is not a date.
  bool month_date() {
    long month = val_.intval;
    shift();
    if (kind_ == TK_SIGNED_NUMBER) {
      long day = val_.textintval.value;
      shift();
      if (kind_ != TK_SIGNED_NUMBER) return false;
      textint year = val_.textintval;
      shift();
      if (!negate(day, &pc_.day) || !negate(year.value, &pc_.year.value)) return false;
      pc_.year.digits = year.digits;
    } else if (kind_ == TK_UNSIGNED_NUMBER) {
      pc_.day = val_.textintval.value;
      shift();
      if (kind_ == ',') {
        shift();
        if (kind_ != TK_UNSIGNED_NUMBER) return false;
        pc_.year = val_.textintval;
        shift();
      }
    } else {
      return false;
    }
    pc_.month = month;
    pc_.dates_seen++;
    return true;
  }

  // Items that begin with an unsigned number.
  bool number_item() {
    textint n = val_.textintval;
    shift();
    relative_time r;
    switch (kind_) {
      case TK_MERIDIAN:
        set_hhmmss(pc_, n.value, 0, 0, 0);
        pc_.meridian = static_cast<int>(val_.intval);
        shift();
        pc_.times_seen++;
        return true;

      case ':':
        return clock_time(n);

      case '/': {
        shift();
        if (kind_ != TK_UNSIGNED_NUMBER) return false;
        textint second = val_.textintval;
        shift();
        if (kind_ == '/') {
          shift();
          if (kind_ != TK_UNSIGNED_NUMBER) return false;
          textint third = val_.textintval;
          shift();
          if (4 <= n.digits) {
            pc_.year = n;
            pc_.month = second.value;
            pc_.day = third.value;
          } else {
            pc_.month = n.value;
            pc_.day = second.value;
            pc_.year = third;
          }
        } else {
          pc_.month = n.value;
          pc_.day = second.value;
        }
        pc_.dates_seen++;
        return true;
      }

      case TK_SIGNED_NUMBER: {
        // The ISO year-month-day, whose hyphens read as minus signs, or a
        // bare number with a signed relative offset.
        textint second = val_.textintval;
        shift();
        if (kind_ == TK_SIGNED_NUMBER) {
          pc_.year = n;
          if (!negate(second.value, &pc_.month) || !negate(val_.textintval.value, &pc_.day))
            return false;
          shift();
          pc_.dates_seen++;
          return true;
        }
        if (!is_unit(kind_)) return false;
        digits_to_date_time(pc_, n);
        return unit(second.value, &r) && apply_relative_time(pc_, r, 1);
      }

      case TK_MONTH:
        pc_.day = n.value;
        pc_.month = val_.intval;
        shift();
        if (kind_ == TK_SIGNED_NUMBER) {
          if (!negate(val_.textintval.value, &pc_.year.value)) return false;
          pc_.year.digits = val_.textintval.digits;
          shift();
        } else if (kind_ == TK_UNSIGNED_NUMBER) {
          pc_.year = val_.textintval;
          shift();
        }
        pc_.dates_seen++;
        return true;

      case TK_WEEKDAY:
        pc_.day_ordinal = n.value;
        pc_.day_number = static_cast<int>(val_.intval);
        shift();
        pc_.days_seen++;
        return true;

      case TK_YEAR_UNIT:
      case TK_MONTH_UNIT:
      case TK_DAY_UNIT:
      case TK_HOUR_UNIT:
      case TK_MINUTE_UNIT:
      case TK_SEC_UNIT:
        return unit(n.value, &r) && relative_item(r);

      default:
        digits_to_date_time(pc_, n);
        return true;
    }
  }

  // hours ':' minutes [':' seconds], then a meridian or a numeric zone.
  bool clock_time(textint hours) {
    shift();
    if (kind_ != TK_UNSIGNED_NUMBER) return false;
    long minutes = val_.textintval.value;
    shift();
    struct timespec sec = {0, 0};
    if (kind_ == ':') {
      shift();
      if (kind_ != TK_UNSIGNED_NUMBER && kind_ != TK_UNSIGNED_DECIMAL) return false;
      seconds_value(&sec);
    }
    set_hhmmss(pc_, hours.value, minutes, sec.tv_sec, sec.tv_nsec);
    pc_.times_seen++;
    pc_.meridian = MERIDIAN_24H;
    if (kind_ == TK_MERIDIAN) {
      pc_.meridian = static_cast<int>(val_.intval);
      shift();
    } else if (kind_ == TK_SIGNED_NUMBER) {
      textint offset = val_.textintval;
      shift();
      pc_.zones_seen++;
      return numeric_zone(offset, &pc_.time_zone);
    }
    return true;
  }

  parser_control &pc_;
  int kind_ = 0;
  token_value val_{};
};

// The TZ variable as it was before the call, and whether it was changed.
class tz_state {
 public:
  // Sets TZ to value, saving the old value first.  False if setenv fails.
  bool set(char const *value) {
    if (!saved_) {
      char const *old = getenv("TZ");
      if (old) old_ = old;
      saved_ = true;
    }
    if (setenv("TZ", value, 1) != 0) return false;
    changed_ = true;
    tzset();
    return true;
  }

  // Puts TZ back (or removes it when it was not set).  False on failure.
  bool restore() {
    if (!changed_) return true;
    int status = old_ ? setenv("TZ", old_->c_str(), 1) : unsetenv("TZ");
    tzset();
    changed_ = false;
    return status == 0;
  }

 private:
  std::optional<std::string> old_;
  bool saved_ = false;
  bool changed_ = false;
};

// The date text after a TZ="..." prefix, with TZ set to the prefix's rule;
// the text itself when it has no well-formed prefix; null when setenv failed.
char const *apply_tz_prefix(char const *p, tz_state &tz) {
  if (strncmp(p, "TZ=\"", 4) != 0) return p;
  std::string rule;
  for (char const *s = p + 4; *s; s++) {
    if (*s == '\\') {
      s++;
      if (*s != '\\' && *s != '"') return p;
    } else if (*s == '"') {
      return tz.set(rule.c_str()) ? s + 1 : nullptr;
    }
    rule += *s;
  }
  return p;
}

// True when mktime kept the fields asked for in tm0 (a date such as
// February 30 is normalised, and so rejected).  t of -1 may be a valid time.
bool mktime_ok(struct tm const &tm0, struct tm &tm1, time_t t) {
  if (t == static_cast<time_t>(-1) && !localtime_r(&t, &tm1)) return false;
  return tm0.tm_sec == tm1.tm_sec && tm0.tm_min == tm1.tm_min && tm0.tm_hour == tm1.tm_hour &&
         tm0.tm_mday == tm1.tm_mday && tm0.tm_mon == tm1.tm_mon && tm0.tm_year == tm1.tm_year;
}

// mktime, telling a failure from the valid time -1.
bool convert(struct tm &tm, time_t *t) {
  errno = 0;
  *t = mktime(&tm);
  return !(*t == static_cast<time_t>(-1) && errno != 0);
}

bool store_int(long value, int *field) { return !__builtin_add_overflow(value, 0L, field); }

// Parses p in the zone now in force and assembles the time stamp.
bool parse_date(struct timespec *result, char const *p, struct timespec now, tz_state &tz) {
  tzset();
  if (!*p) p = "0";  // an empty date means 00:00 today

  struct tm tm;
  if (!localtime_r(&now.tv_sec, &tm)) return false;

  parser_control pc{};
  pc.input = p;
  pc.text = p;
  pc.year.value = tm.tm_year + 1900L;
  pc.year.digits = 0;
  pc.month = tm.tm_mon + 1;
  pc.day = tm.tm_mday;
  pc.hour = tm.tm_hour;
  pc.minutes = tm.tm_min;
  pc.seconds.tv_sec = tm.tm_sec;
  pc.seconds.tv_nsec = now.tv_nsec;
  pc.meridian = MERIDIAN_24H;

  // The local zone names; equal names say nothing about daylight time.
  table *local = pc.local_time_zone_table;
  for (int i = 0; i < 2; i++)
    if (tzname[i] && tzname[i][0]) *local++ = table{tzname[i], TK_LOCAL_ZONE, i};
  if (local - pc.local_time_zone_table == 2 &&
      strcmp(pc.local_time_zone_table[0].name, pc.local_time_zone_table[1].name) == 0) {
    pc.local_time_zone_table[0].value = -1;
    local--;
  }
  *local = table{nullptr, 0, 0};

  if (!date_parser(pc).parse()) return false;

  if (pc.timespec_seen) {
    *result = pc.seconds;
    return true;
  }

  if (1 < pc.times_seen || 1 < pc.dates_seen || 1 < pc.days_seen || 1 < pc.dsts_seen ||
      1 < pc.local_zones_seen + pc.zones_seen)
    return false;

  long year;
  if (!to_year(pc.year, &year) || __builtin_sub_overflow(year, 1900L, &tm.tm_year) ||
      __builtin_sub_overflow(pc.month, 1L, &tm.tm_mon) || !store_int(pc.day, &tm.tm_mday))
    return false;

  if (pc.times_seen || (pc.rels_seen && !pc.dates_seen && !pc.days_seen)) {
    int hour = to_hour(pc.hour, pc.meridian);
    if (hour < 0 || !store_int(pc.minutes, &tm.tm_min) || !store_int(pc.seconds.tv_sec, &tm.tm_sec))
      return false;
    tm.tm_hour = hour;
  } else {
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    pc.seconds.tv_nsec = 0;
  }

  if (pc.dates_seen || pc.days_seen || pc.times_seen) tm.tm_isdst = -1;
  if (pc.local_zones_seen) tm.tm_isdst = pc.local_isdst;

  struct tm const tm0 = tm;
  time_t start = mktime(&tm);
  if (!mktime_ok(tm0, tm, start)) {
    if (!pc.zones_seen) return false;
    // Convert again in a zone of the given offset, so that a time that is
    // missing from the local zone (or out of its range) is still found.
    long abs_zone = pc.time_zone < 0 ? -pc.time_zone : pc.time_zone;
    char rule[64];
    snprintf(rule, sizeof rule, "XXX%s%ld:%02d", pc.time_zone >= 0 ? "-" : "", abs_zone / 60,
             static_cast<int>(abs_zone % 60));
    if (!tz.set(rule)) return false;
    tm = tm0;
    start = mktime(&tm);
    if (!mktime_ok(tm0, tm, start)) return false;
  }

  if (pc.days_seen && !pc.dates_seen) {
    // The next such weekday counting today; NEXT skips today, LAST goes a
    // week before the bare weekday.
    long ordinal, days;
    if (__builtin_sub_overflow(pc.day_ordinal, pc.day_ordinal > 0 && tm.tm_wday != pc.day_number,
                               &ordinal) ||
        __builtin_mul_overflow(ordinal, 7L, &days) ||
        __builtin_add_overflow(days, (pc.day_number - tm.tm_wday + 7) % 7, &days) ||
        __builtin_add_overflow(tm.tm_mday, days, &tm.tm_mday))
      return false;
    tm.tm_isdst = -1;
    if (!convert(tm, &start)) return false;
  }

  if (pc.rel.year || pc.rel.month || pc.rel.day) {
    if (__builtin_add_overflow(tm.tm_year, pc.rel.year, &tm.tm_year) ||
        __builtin_add_overflow(tm.tm_mon, pc.rel.month, &tm.tm_mon) ||
        __builtin_add_overflow(tm.tm_mday, pc.rel.day, &tm.tm_mday))
      return false;
    tm.tm_hour = tm0.tm_hour;
    tm.tm_min = tm0.tm_min;
    tm.tm_sec = tm0.tm_sec;
    tm.tm_isdst = tm0.tm_isdst;
    if (!convert(tm, &start)) return false;
  }

  if (pc.zones_seen) {
    // tm_gmtoff is the local zone's offset at the converted moment.
    long delta;
    if (__builtin_mul_overflow(pc.time_zone, 60L, &delta) ||
        __builtin_sub_overflow(delta, tm.tm_gmtoff, &delta) ||
        __builtin_sub_overflow(start, delta, &start))
      return false;
  }

  // Clock offsets are applied after the zone; leap seconds are ignored, so
  // +10 minutes is always 600 seconds.
  long sum_ns;
  if (__builtin_add_overflow(pc.seconds.tv_nsec, pc.rel.ns, &sum_ns)) return false;
  long normalized = ((sum_ns % 1000000000) + 1000000000) % 1000000000;
  time_t t;
  if (__builtin_mul_overflow(pc.rel.hour, 3600L, &t) || __builtin_add_overflow(start, t, &start) ||
      __builtin_mul_overflow(pc.rel.minutes, 60L, &t) || __builtin_add_overflow(start, t, &start) ||
      __builtin_add_overflow(start, pc.rel.seconds, &start) ||
      __builtin_add_overflow(start, (sum_ns - normalized) / 1000000000, &start))
    return false;

  result->tv_sec = start;
  result->tv_nsec = normalized;
  return true;
}

}  // namespace

bool get_date(struct timespec *result, char const *p, struct timespec const *now) {
  struct timespec start;
  if (now)
    start = *now;
  else
    gettime(&start);

  while (c_isspace(static_cast<unsigned char>(*p))) p++;

  // A TZ="..." prefix is in force for the whole call, the default fields
  // and the local zone names included.
  tz_state tz;
  struct timespec value;
  bool ok = false;
  if (char const *text = apply_tz_prefix(p, tz)) ok = parse_date(&value, text, start, tz);
  if (ok) *result = value;
  if (!tz.restore()) ok = false;
  return ok;
}

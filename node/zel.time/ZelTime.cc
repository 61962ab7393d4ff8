/*
 * Converts, formats, parses, compares and rounds times held as a double of seconds since
 * 2001-01-01 UTC, with NaN for a failed parse or rounding. Calendar work goes through struct tm:
 * split takes a time apart, ZelTime_make joins local components, and ZelTime_round uses both.
 * ZelTime_stringForFormat supplies the patterns for output and for guessing an unknown input
 * format. Components are in the local zone, but times of day count from midnight UTC. Locales from
 * makeLocale belong to the caller; the one from cLocale is shared and must not be freed.
 */
#include "ZelTime.h"

#include "ZelList_ZelTime.h"
#include <ctype.h>
#include <langinfo.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/time.h>
#include <time.h>

#include <mutex>
#include <string>
#include <vector>

#include "ZelCfLocale.h"
#include "ZelHeap.h"
#include "ZelJsonUtil.h"

namespace {

// Seconds from 1970-01-01 to 2001-01-01, both UTC.
constexpr double unixOffset = 978307200;
constexpr double secondsPerDay = 86400;

// Splits `time` in the local zone (or in UTC). The whole second is taken with floor, so that a
// time with a fraction before 1970 falls in the second that holds it.
bool split(ZelTime time, bool utc, struct tm *out) {
  // Half a second before 1970 gives -0.5, which floor turns into -1, or 23:59:59 on 1969-12-31
  // UTC; truncation would give 0 and so the wrong day.
  double unix = floor(time + unixOffset);
  // Converting a double that does not fit time_t is undefined, and the 64-bit limit is near
  // 9.22e18. The negated form lets NaN fail as well.
  if (!(unix >= -9.2e18 && unix <= 9.2e18)) return false;  // also NaN
  time_t t = static_cast<time_t>(unix);
  // These return null when the year does not fit tm_year, which counts as a failed split too.
  return (utc ? gmtime_r(&t, out) : localtime_r(&t, out)) != nullptr;
}

// The seconds within the minute, from the value itself so that they keep their fraction.
double secondsOf(ZelTime time) { return time >= 0 ? fmod(time, 60) : fmod(60 + fmod(time, 60), 60); }

// The time of day in seconds since midnight UTC, in [0, 86400), also for times before 2001.
double timeOfDay(ZelTime time) {
  // fmod keeps the sign of its first argument: an hour before 2001 gives -3600, and adding a day
  // makes it 82800, or 23:00.
  double d = fmod(time, secondsPerDay);
  if (d < 0) d += secondsPerDay;
  // A tiny negative remainder plus 86400 can round to exactly 86400, which lies outside the range;
  // it becomes 0.
  if (d >= secondsPerDay) d -= secondsPerDay;
  return d;
}

// Integer division in C++ rounds toward zero, so -1 / 12 is 0. The remainder is not zero and the
// signs differ, so the result here is -1, the year before.
template <typename T>
T floorDiv(T a, T b) {
  T q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

using Wide = __int128;

// Leap years of the proleptic Gregorian calendar from year 1 to `year` (shifted consistently for
// years below 1, so that differences count the leap years between two years).
Wide leapYearsThrough(Wide year) {
  return floorDiv<Wide>(year, 4) - floorDiv<Wide>(year, 100) + floorDiv<Wide>(year, 400);
}

// A negative year gives a remainder of zero or below, and the tests compare with zero only, so
// they hold for such years too.
bool isLeap(Wide year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// Unix time of local components computed by calendar arithmetic, for components that the platform's
// conversion cannot take. The zone's offset is that of the present moment.
double arithmeticUnixTime(ZelInteger year, ZelInteger month, ZelInteger day, ZelInteger hour, ZelInteger minute) {
  // Days before each month in a common year; the leap day is added separately below.
  static const int daysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  Wide m0 = static_cast<Wide>(month) - 1;
  // Months outside 1 to 12 carry into the year. Month 14 gives m0 = 13, so the next year and m = 1
  // (February); month 0 gives the previous year and m = 11 (December).
  Wide y = static_cast<Wide>(year) + floorDiv<Wide>(m0, 12);
  int m = static_cast<int>(m0 - floorDiv<Wide>(m0, 12) * 12);
  // Adds whole years, the leap days of completed years, completed months, this year's leap day
  // once February is over, and the day from 0. For 2001-01-01: 31 × 365 + 8 = 11323 days, and
  // 11323 × 86400 = 978307200.
  Wide days = (y - 1970) * 365 + (leapYearsThrough(y - 1) - leapYearsThrough(1969)) + daysBeforeMonth[m] +
              (m >= 2 && isLeap(y) ? 1 : 0) + day - 1;
  // A 64-bit year turned into seconds would overflow 64 bits, hence the 128-bit type.
  Wide seconds = days * 86400 + static_cast<Wide>(hour) * 3600 + static_cast<Wide>(minute) * 60;

  time_t now = time(nullptr);
  struct tm local;
  long offset = localtime_r(&now, &local) ? local.tm_gmtoff : 0;
  return static_cast<double>(seconds) - static_cast<double>(offset);
}

// The fields of struct tm are ints, and a plain cast would silently change a larger value.
bool fitsInt(Wide value) { return value >= INT_MIN && value <= INT_MAX; }

// Unix time of local components through mktime; false if mktime cannot take them.
bool localUnixTime(ZelInteger year, ZelInteger month, ZelInteger day, ZelInteger hour, ZelInteger minute,
                   double *unix) {
  // Shifted to what struct tm expects, years from 1900 and months from 0, before the range check,
  // since the shifted values are what gets stored.
  Wide fields[] = {static_cast<Wide>(year) - 1900, static_cast<Wide>(month) - 1, day, hour, minute};
  for (Wide f : fields)
    if (!fitsInt(f)) return false;
  struct tm tm = {};
  tm.tm_year = static_cast<int>(fields[0]);
  tm.tm_mon = static_cast<int>(fields[1]);
  tm.tm_mday = static_cast<int>(fields[2]);
  tm.tm_hour = static_cast<int>(fields[3]);
  tm.tm_min = static_cast<int>(fields[4]);
  // Lets mktime decide whether daylight saving applies on that date. It also carries values
  // outside their range, such as month 13, day 0 or hour 24, which ZelTime_round depends on.
  tm.tm_isdst = -1;
  tm.tm_wday = -1;  // mktime sets it on success; -1 is also a valid result (1969-12-31 23:59:59 UTC)
  time_t t = mktime(&tm);
  if (t == -1 && tm.tm_wday == -1) return false;
  *unix = static_cast<double>(t);
  return true;
}

// --- Locales ---

// A locale object for every category from a locale identifier such as "de_DE". Identifiers name
// no encoding, and the texts made here are UTF-8, so the UTF-8 form of the locale comes first; an
// identifier with a variant ("ca_ES_VALENCIA") also tries the variant as a modifier. A locale that
// this system does not have gives the C locale. Never null.
locale_t makeLocale(const char *identifier) {
  // Tried in order. "ca_ES_VALENCIA" gives "ca_ES_VALENCIA.UTF-8", "ca_ES.UTF-8@valencia",
  // "ca_ES_VALENCIA" and finally "C".
  std::vector<std::string> candidates;
  if (identifier && *identifier) {
    std::string id = identifier;
    // An identifier that already has an encoding or a modifier is used as it stands, because a
    // second suffix would make it invalid.
    if (id.find_first_of(".@") != std::string::npos) {
      candidates.push_back(id);
    } else {
      candidates.push_back(id + ".UTF-8");
      size_t first = id.find('_');
      // The text after a second underscore is taken as the variant; with one underscore or none
      // there is no such candidate.
      size_t second = first == std::string::npos ? std::string::npos : id.find('_', first + 1);
      if (second != std::string::npos) {
        std::string variant = id.substr(second + 1);
        for (char &c : variant) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        candidates.push_back(id.substr(0, second) + ".UTF-8@" + variant);
      }
      candidates.push_back(id);
    }
  }
  candidates.push_back("C");
  // The first name the system accepts wins. The result is a new object that the caller frees with
  // freelocale.
  for (const std::string &name : candidates) {
    if (locale_t locale = newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(0))) return locale;
  }
  return newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
}

locale_t cLocale() {
  static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

// Calls f(conversion character, start, end) for each conversion of a strftime/strptime pattern in
// order ('%' for "%%"); start points at its '%', end just past it.
template <typename F>
void forEachConversion(const char *pattern, F &&f) {
  for (const char *p = pattern; *p; ++p) {
    if (*p != '%') continue;
    // p moves on to the conversion character, so the second '%' of "%%" is not taken for the start
    // of another conversion.
    const char *start = p++;
    // Skips the E and O modifiers: "%Ey" is reported as 'y', with start at its '%' and end after
    // the 'y'.
    if (*p == 'E' || *p == 'O') ++p;
    // A lone '%' at the end of the pattern ends the scan without a call.
    if (!*p) return;
    f(*p, start, p + 1);
  }
}

bool usesTwelveHourClock(const char *pattern) {
  bool twelve = false;
  forEachConversion(pattern, [&](char c, const char *, const char *) {
    // These conversions print a 12-hour hour or an am/pm mark. Plain letters in the pattern do not
    // count, since only conversions are reported.
    if (strchr("rIlpP", c)) twelve = true;
  });
  return twelve;
}

// The locale's 24-hour time pattern. Some locales give their 12-hour pattern as their default time
// pattern; those get the plain 24-hour clock.
std::string timePattern24(locale_t locale) {
  const char *pattern = nl_langinfo_l(T_FMT, locale);
  if (!*pattern || usesTwelveHourClock(pattern)) return "%H:%M:%S";
  return pattern;
}

// The locale's 12-hour time pattern; a locale without a 12-hour clock gives its 24-hour pattern.
std::string timePattern12(locale_t locale) {
  const char *pattern = nl_langinfo_l(T_FMT_AMPM, locale);
  return *pattern ? std::string(pattern) : timePattern24(locale);
}

// --- Parsing ---

// Runs the calling thread in `locale` until destroyed; nothing for a null locale.
class ThreadLocale {
 public:
  // When nothing was switched, previous_ is null and the destructor leaves the thread alone.
  explicit ThreadLocale(locale_t locale) : previous_(locale ? uselocale(locale) : static_cast<locale_t>(0)) {}
  ~ThreadLocale() {
    if (previous_) uselocale(previous_);
  }
  ThreadLocale(const ThreadLocale &) = delete;
  ThreadLocale &operator=(const ThreadLocale &) = delete;

 private:
  locale_t previous_;
};

// The cast matters for bytes above 127, as in UTF-8 text: isspace is undefined for negative values
// other than EOF.
const char *skipSpace(const char *p) {
  while (*p && isspace(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// How a pattern says which zone its text is in.
enum class Zone { local, utc, numericOffset, name };

Zone zoneOfPattern(const char *pattern) {
  Zone zone = Zone::local;
  const char *afterLastConversion = pattern;
  forEachConversion(pattern, [&](char c, const char *, const char *end) {
    // A numeric offset takes precedence over a name, in whichever order the two stand in the
    // pattern.
    if (c == 'z') zone = Zone::numericOffset;
    if (c == 'Z' && zone == Zone::local) zone = Zone::name;
    // What follows the last conversion is literal text, so a 'Z' found there cannot be the letter
    // of "%Z". In "%H:%M:%SZ" the tail is "Z", which means UTC.
    afterLastConversion = end;
  });
  if (zone != Zone::local) return zone;
  // A pattern whose text ends with the designator of UTC.
  std::string tail = afterLastConversion;
  while (!tail.empty() && isspace(static_cast<unsigned char>(tail.back()))) tail.pop_back();
  auto endsWith = [&](const char *s) {
    size_t n = strlen(s);
    return tail.size() >= n && tail.compare(tail.size() - n, n, s) == 0;
  };
  return endsWith("Z") || endsWith("+00:00") ? Zone::utc : Zone::local;
}

// The zone name that the pattern's "%Z" matched in `text`, found by parsing the pattern up to it.
std::string zoneNameInText(const char *text, const char *pattern) {
  // strptime does not report the name it matched. So the pattern before "%Z" is parsed again into
  // a scratch record, and the name starts where that stops: for "10:15 GMT" with "%R %Z", after
  // "10:15 ".
  const char *zoneAt = nullptr;
  forEachConversion(pattern, [&](char c, const char *start, const char *) {
    if (c == 'Z' && !zoneAt) zoneAt = start;
  });
  if (!zoneAt) return "";
  std::string prefix(pattern, static_cast<size_t>(zoneAt - pattern));
  struct tm scratch = {};
  const char *p = strptime(text, prefix.c_str(), &scratch);
  if (!p) return "";
  p = skipSpace(p);
  const char *end = p;
  while (*end && !isspace(static_cast<unsigned char>(*end))) ++end;
  return std::string(p, static_cast<size_t>(end - p));
}

// Rejects the empty match and things like "+0100", which are not names.
bool isZoneName(const std::string &name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!isalpha(static_cast<unsigned char>(c))) return false;
  return true;
}

// The offset from UTC in seconds of a zone name that names one fixed offset (UTC and the North
// American zones that mail headers use); false for any other name.
bool offsetOfZoneName(const std::string &name, long *offset) {
  static const struct {
    const char *name;
    int hours;
  } zones[] = {{"UT", 0},   {"UTC", 0},  {"GMT", 0},  {"Z", 0},    {"EST", -5}, {"EDT", -4},
               {"CST", -6}, {"CDT", -5}, {"MST", -7}, {"MDT", -6}, {"PST", -8}, {"PDT", -7}};
  for (const auto &zone : zones) {
    // Ignores case, so "est" matches and gives -5 × 3600 = -18000.
    if (strcasecmp(name.c_str(), zone.name) == 0) {
      *offset = zone.hours * 3600L;
      return true;
    }
  }
  return false;
}

// Converts a parsed record with `timegm` or `mktime`; false when the conversion fails.
bool convert(struct tm *tm, bool utc, time_t *out) {
  // A result of -1 is both the error value and a valid second. A successful conversion overwrites
  // the weekday with 0 to 6, so -1 in both places means failure.
  tm->tm_wday = -1;
  time_t t = utc ? timegm(tm) : mktime(tm);
  if (t == -1 && tm->tm_wday == -1) return false;
  *out = t;
  return true;
}

// The pattern as strptime reads it: the platform's strptime lacks "%P" (lower-case am/pm, which some
// locales' 12-hour patterns use), and its "%p" matches either case.
std::string readablePattern(const char *pattern) {
  std::string readable = pattern;
  forEachConversion(pattern, [&](char c, const char *, const char *end) {
    // Swaps one character for another in the copy, so positions found in the original pattern stay
    // right.
    if (c == 'P') readable[static_cast<size_t>(end - 1 - pattern)] = 'p';
  });
  return readable;
}

// Parses with the patterns in the calling thread's locale, or in `locale` when it is not null.
ZelTime parseWithPatterns(const char *text, const char *const *patterns, size_t count, locale_t locale) {
  if (!text || !*text || !patterns) return NAN;
  // Covers the whole loop and is undone on each return below.
  ThreadLocale inLocale(locale);
  for (size_t i = 0; i < count; ++i) {
    if (!patterns[i]) continue;
    const std::string readable = readablePattern(patterns[i]);
    const char *pattern = readable.c_str();
    struct tm tm = {};
    const char *rest = strptime(text, pattern, &tm);
    // The text must be used up apart from trailing white space. Otherwise a date pattern would
    // accept a text with a time after it and drop the time.
    if (!rest || *skipSpace(rest)) continue;

    if (tm.tm_year == 0) tm.tm_year = 100;  // no year (or 1900): 2000

    time_t unix;
    bool converted;
    // Stays 0 for UTC, and for local times, where mktime has already applied the zone.
    long offset = 0;
    switch (zoneOfPattern(pattern)) {
      case Zone::utc:
        converted = convert(&tm, true, &unix);
        break;
      case Zone::numericOffset:
        // Saved first, because the conversion rewrites the record. The components are then
        // converted as if they were UTC and the offset is subtracted below: 12:00 with an offset
        // of 7200 is 10:00 UTC.
        offset = tm.tm_gmtoff;
        converted = convert(&tm, true, &unix);
        break;
      case Zone::name: {
        // The platform's "%Z" takes any run of non-blank characters, even none; only a name counts.
        std::string name = zoneNameInText(text, pattern);
        // Goes on to the next pattern instead of giving up, since this is a failed match.
        if (!isZoneName(name)) continue;
        if (offsetOfZoneName(name, &offset)) {
          converted = convert(&tm, true, &unix);
        } else {
          // A name that is not in the table is read as local time, with daylight saving worked out
          // by mktime.
          tm.tm_isdst = -1;
          converted = convert(&tm, false, &unix);
        }
        break;
      }
      case Zone::local:
      default:
        tm.tm_isdst = -1;
        converted = convert(&tm, false, &unix);
        break;
    }
    // Unlike a failed match, a failed conversion ends the search; later patterns are not tried.
    if (!converted) return NAN;
    return static_cast<double>(unix) - static_cast<double>(offset) - unixOffset;
  }
  return NAN;
}

}  // namespace

extern "C" {

// json-c gives 0 for a null object, which here means 2001-01-01 00:00 UTC and not NaN.
ZelTime ZelTime_makeFromJson(struct json_object *js) { return json_object_get_double(js); }

struct json_object *ZelTime_getJson(ZelTime value) {
  return json_object_new_double(value);
}

ZelTime ZelTime_makeFromString(const char *text) { return ZelJson_makeFromString(text, ZelTime_makeFromJson); }

char *ZelTime_getString(ZelTime value) { return ZelJson_takeCompactString(ZelTime_getJson(value)); }

char *ZelTime_getSummary(ZelTime value) {
  ZelInteger year, month, day, hour, minute;
  ZelReal seconds;
  // NaN and times outside the calendar's range cannot be split and give "Unknown", duplicated so
  // that it is heap memory like the formatted text.
  if (!ZelTime_getComponents(value, &year, nullptr, &month, &day, nullptr, nullptr, &hour, &minute, &seconds))
    return strdup("Unknown");
  return ZelText_format("%04lld-%02lld-%02lld %02lld:%02lld:%05.02f", static_cast<long long>(year),
                        static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(hour),
                        static_cast<long long>(minute), seconds);
}

// A time is a plain number without a reference count, so retain and release have nothing to do.
void ZelTime_retain(ZelTime) {}

void ZelTime_release(ZelTime) {}

// Exact comparison, under which NaN differs even from itself; the tolerance functions below allow
// for rounding.
bool ZelTime_areEqual(ZelTime a, ZelTime b) { return a == b; }

bool ZelTime_isLessThan(ZelTime a, ZelTime b) { return a < b; }

ZelTime ZelTime_getCurrent(void) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  // The whole seconds are subtracted as integers, and the smaller number leaves the double more
  // digits for the microseconds.
  return static_cast<double>(now.tv_sec - 978307200) + static_cast<double>(now.tv_usec) / 1000000.0;
}

bool ZelTime_getComponents(ZelTime time, ZelInteger *year, ZelInteger *dayOfYear, ZelInteger *month,
                           ZelInteger *dayOfMonth, ZelInteger *week, uint32_t *dayOfWeek, ZelInteger *hour,
                           ZelInteger *minute, ZelReal *seconds) {
  struct tm tm;
  // On failure no output has been written, so callers must not read them. Outputs passed as null
  // are skipped.
  if (!split(time, false, &tm)) return false;
  if (year) *year = static_cast<ZelInteger>(tm.tm_year) + 1900;
  // struct tm counts days of the year and months from 0, but days of the month from 1.
  if (dayOfYear) *dayOfYear = tm.tm_yday + 1;
  if (month) *month = tm.tm_mon + 1;
  if (dayOfMonth) *dayOfMonth = tm.tm_mday;
  // "%V" is the ISO week, 01 to 53, so early January can belong to the old year's last week:
  // 2021-01-01 is in week 53. The buffer holds two digits and the terminator.
  if (week) {
    char text[3] = "";
    if (strftime(text, sizeof text, "%V", &tm) == 0) text[0] = 0;
    *week = atoi(text);
  }
  // 0 is Sunday and 6 is Saturday; the week units in ZelTime_round build on this.
  if (dayOfWeek) *dayOfWeek = static_cast<uint32_t>(tm.tm_wday);
  if (hour) *hour = tm.tm_hour;
  if (minute) *minute = tm.tm_min;
  if (seconds) *seconds = secondsOf(time);
  return true;
}

ZelTime ZelTime_make(ZelInteger year, ZelInteger month, ZelInteger dayOfMonth, ZelInteger hour, ZelInteger minute,
                     ZelReal seconds) {
  double unix;
  // The fallback covers components beyond an int or beyond mktime, such as a year in the billions.
  if (!localUnixTime(year, month, dayOfMonth, hour, minute, &unix))
    unix = arithmeticUnixTime(year, month, dayOfMonth, hour, minute);
  // Seconds are added last as a plain number, so they may have a fraction, be negative or exceed
  // 59.
  return unix - unixOffset + seconds;
}

bool ZelTime_isLeapYear(ZelInteger year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// Keeps the sign, so an hour before 2001 gives -3600, where timeOfDay gives 82800.
ZelTime ZelTime_removeDate(ZelTime time) { return fmod(time, secondsPerDay); }

bool ZelTime_isTimeOfDayLessThan(ZelTime a, ZelTime b, ZelTime startOfDay) {
  double start = timeOfDay(startOfDay);
  // Measures both times from the start of the day. With a start at 6:00, 5:00 becomes 23 hours and
  // 23:00 becomes 17, so 5:00 is the later one. The added day keeps fmod's argument from going
  // negative.
  return fmod(secondsPerDay + timeOfDay(a) - start, secondsPerDay) <
         fmod(secondsPerDay + timeOfDay(b) - start, secondsPerDay);
}

bool ZelTime_areEqualWithinToleranceArray(const ZelTime *times, size_t count, ZelReal tolerance, ZelTimeUnit unit) {
  // If each time lies within the limit of the smallest, so does each pair. An empty array leaves
  // nothing to compare and counts as equal.
  double smallest = INFINITY;
  for (size_t i = 0; i < count; ++i) {
    if (isnan(times[i])) return false;
    if (times[i] < smallest) smallest = times[i];
  }
  // The tolerance is given in units and turned into seconds here. The negated comparison below
  // also rejects a NaN difference, as between two infinite times.
  double limit = tolerance * static_cast<double>(ZelTimeUnit_getSeconds(unit));
  for (size_t i = 0; i < count; ++i)
    if (!(fabs(times[i] - smallest) <= limit)) return false;
  return true;
}

bool ZelTime_areTimesOfDayEqualWithinToleranceArray(const ZelTime *times, size_t count, ZelReal tolerance,
                                                    ZelTimeUnit unit) {
  std::vector<double> days(count);
  double smallest = INFINITY;
  for (size_t i = 0; i < count; ++i) {
    days[i] = timeOfDay(times[i]);
    if (isnan(days[i])) return false;
    if (days[i] < smallest) smallest = days[i];
  }
  // The second test below handles midnight. 23:59:50 is 86390 and 00:00:10 is 10: they differ by
  // 86380 directly, but by 20 once a day is subtracted from the first.
  double limit = tolerance * static_cast<double>(ZelTimeUnit_getSeconds(unit));
  for (double d : days)
    if (!(fabs(d - smallest) <= limit) && !(fabs(d - secondsPerDay - smallest) <= limit)) return false;
  return true;
}

// Works out the start of the unit that holds the time and the start of the next one, then picks
// one of them by the rounding method. Both are local components that may be out of range, since
// ZelTime_make carries them over. A time that cannot be split gives NaN.
ZelTime ZelTime_round(ZelTime time, ZelTimeUnit unit, int roundingMethod) {
  ZelInteger year, month, day, hour, minute;
  uint32_t dayOfWeek;
  ZelReal seconds;
  if (!ZelTime_getComponents(time, &year, nullptr, &month, &day, nullptr, &dayOfWeek, &hour, &minute, &seconds))
    return NAN;
  // An unknown unit or method returns the time unchanged. The range test depends on the units
  // being numbered in order from millennium to second.
  if (unit < ZelTimeUnit_Millennium || unit > ZelTimeUnit_Second || roundingMethod < ZelTimeRounding_Nearest ||
      roundingMethod > ZelTimeRounding_Up)
    return time;

  // Seconds need no calendar, so the number itself is rounded.
  if (unit == ZelTimeUnit_Second) {
    switch (roundingMethod) {
      case ZelTimeRounding_Nearest:
        return round(time);  // halves away from zero
      case ZelTimeRounding_Down:
        return floor(time);
      default:
        return ceil(time);
    }
  }

  struct Parts {
    ZelInteger year, month, day, hour, minute;
  };
  Parts down = {year, month, day, hour, minute};
  Parts next = down;
  bool nearestGoesUp = false;
  ZelInteger sumBelow = 0;  // the components below the unit, each from its first value; seconds apart

  // For 1987 and a span of 100, r is 87, so the choices are 1900 and 2000, and nearest takes 2000.
  // Only the year counts for nearest: 1950 has r = 50, not above half, and goes down in whatever
  // month.
  auto startOfYears = [&](ZelInteger span) {
    ZelInteger r = year % span;
    down = {year - r, 1, 1, 0, 0};
    next = down;
    next.year += span;
    nearestGoesUp = r > span / 2;
    sumBelow = r + (month - 1) + (day - 1) + hour + minute;
  };
  // The halfway point is passed separately because half of 15 is not whole. With 7, minute 22 (r =
  // 7) goes down to 15 and minute 23 (r = 8) goes up to 30.
  auto startOfMinutes = [&](ZelInteger span, ZelInteger halfway) {
    ZelInteger r = minute % span;
    down = {year, month, day, hour, minute - r};
    next = down;
    next.minute += span;
    nearestGoesUp = r > halfway;
    sumBelow = r;
  };

  switch (unit) {
    case ZelTimeUnit_Millennium:
      startOfYears(1000);
      break;
    case ZelTimeUnit_Century:
      startOfYears(100);
      break;
    case ZelTimeUnit_Decade:
      startOfYears(10);
      break;
    case ZelTimeUnit_Year:
      down = {year, 1, 1, 0, 0};
      next = {year + 1, 1, 1, 0, 0};
      // January to June go down, July to December go up.
      nearestGoesUp = month > 6;
      sumBelow = (month - 1) + (day - 1) + hour + minute;
      break;
    case ZelTimeUnit_Quarter: {
      // The month's place in its quarter, 0 to 2. May gives 1, with April and July as the choices,
      // and nearest goes down; June gives 2 and goes up.
      ZelInteger r = (month - 1) % 3;
      down = {year, ((month - 1) / 3) * 3 + 1, 1, 0, 0};
      next = down;
      next.month += 3;
      nearestGoesUp = r > 1;
      sumBelow = r + (day - 1) + hour + minute;
      break;
    }
    case ZelTimeUnit_Month:
      down = {year, month, 1, 0, 0};
      // In December this is month 13, which becomes January of the next year.
      next = {year, month + 1, 1, 0, 0};
      nearestGoesUp = day > 15;
      sumBelow = (day - 1) + hour + minute;
      break;
    case ZelTimeUnit_WeekSunday: {
      ZelInteger w = dayOfWeek;
      // The day can drop to zero or below, which reaches into the previous month. For Wednesday
      // the 2nd, w is 3, so the start is day -1, two days before the 1st, and the next week starts
      // on the 6th.
      down = {year, month, day - w, 0, 0};
      next = {year, month, day + 7 - w, 0, 0};
      nearestGoesUp = w > 3;
      sumBelow = w + hour + minute;
      break;
    }
    case ZelTimeUnit_WeekMonday: {
      // Sunday ends a week that starts on Monday, so it counts as 7. Sunday the 8th lies between
      // Monday the 2nd and Monday the 9th.
      ZelInteger w = dayOfWeek == 0 ? 7 : dayOfWeek;
      down = {year, month, day - w + 1, 0, 0};
      next = {year, month, day + 8 - w, 0, 0};
      nearestGoesUp = w > 4;
      sumBelow = (w - 1) + hour + minute;
      break;
    }
    case ZelTimeUnit_Day:
      down = {year, month, day, 0, 0};
      next = {year, month, day + 1, 0, 0};
      // Hour 12 still goes down as a whole, so 12:59 rounds to the same day and 13:00 to the next.
      nearestGoesUp = hour > 12;
      sumBelow = hour + minute;
      break;
    case ZelTimeUnit_Hour:
      down = {year, month, day, hour, 0};
      next = {year, month, day, hour + 1, 0};
      // Exactly half past goes down, and so do its seconds; minute 31 is the first to go up.
      nearestGoesUp = minute > 30;
      sumBelow = minute;
      break;
    case ZelTimeUnit_HalfHour:
      startOfMinutes(30, 15);
      break;
    case ZelTimeUnit_QuarterHour:
      startOfMinutes(15, 7);
      break;
    case ZelTimeUnit_Minute:
      // down already holds the time without its seconds, so only the next minute has to be set.
      next.minute += 1;
      nearestGoesUp = seconds > 30;
      sumBelow = 0;
      break;
  }

  // Rounding up moves only when something lies below the unit: for hours, 10:00:00 stays, while
  // 10:00:00.5 becomes 11:00. Rounding down takes the unit's start.
  bool goUp = roundingMethod == ZelTimeRounding_Nearest ? nearestGoesUp
              : roundingMethod == ZelTimeRounding_Up    ? static_cast<double>(sumBelow) + seconds > 0
                                                        : false;
  const Parts &to = goUp ? next : down;
  return ZelTime_make(to.year, to.month, to.day, to.hour, to.minute, 0);
}

// Returns a heap string that the caller frees, or null for an unknown format. A null locale stands
// for the C locale.
char *ZelTime_stringForFormat(int format, locale_t locale) {
  if (!locale) locale = cLocale();
  const char *date = nl_langinfo_l(D_FMT, locale);
  switch (format) {
    case ZelTimeFormat_Utc:
      // The literal Z at the end is what zoneOfPattern recognizes as UTC when the same pattern is
      // used for parsing.
      return strdup("%Y-%m-%d %H:%M:%SZ");
    case ZelTimeFormat_DateTime12:
      return ZelText_format("%s %s", date, timePattern12(locale).c_str());
    case ZelTimeFormat_DateTime24:
      return ZelText_format("%s %s", date, timePattern24(locale).c_str());
    case ZelTimeFormat_MediumDateTime12:
      // The doubled percent signs pass through the formatting call as single ones, leaving a
      // pattern such as "%b %e, %Y %H:%M:%S".
      return ZelText_format("%%b %%e, %%Y %s", timePattern12(locale).c_str());
    case ZelTimeFormat_MediumDateTime24:
      return ZelText_format("%%b %%e, %%Y %s", timePattern24(locale).c_str());
    case ZelTimeFormat_LongDateTime12:
      return ZelText_format("%%A, %%B %%e, %%Y %s", timePattern12(locale).c_str());
    case ZelTimeFormat_LongDateTime24:
      return ZelText_format("%%A, %%B %%e, %%Y %s", timePattern24(locale).c_str());
    case ZelTimeFormat_Date:
      return strdup(date);
    case ZelTimeFormat_MediumDate:
      return strdup("%b %e, %Y");
    case ZelTimeFormat_LongDate:
      return strdup("%A, %B %e, %Y");
    case ZelTimeFormat_Time12:
      return strdup(timePattern12(locale).c_str());
    case ZelTimeFormat_Time24:
      return strdup(timePattern24(locale).c_str());
    default:
      return nullptr;
  }
}

ZelText ZelTime_format(ZelTime time, int format) {
  char *current = ZelCfLocale_copyCurrentIdentifier();
  ZelText identifier = ZelText_make(current);
  free(current);
  // Holds the identifier while the call below reads it.
  ZelText_retain(identifier);
  ZelText result = ZelTime_formatWithLocale(time, format, identifier);
  ZelText_release(identifier);
  return result;
}

ZelText ZelTime_formatWithLocale(ZelTime time, int format, ZelText localeIdentifier) {
  locale_t locale = makeLocale(localeIdentifier);
  static std::once_flag logged;
  // Logs the locale of the first call in the process; later calls with other locales log nothing.
  std::call_once(logged, [&] {
    ZEL_LOG("macOS Locale: %s", localeIdentifier ? localeIdentifier : "(null)");
    ZEL_LOG("    C Locale: %s", nl_langinfo_l(NL_LOCALE_NAME(LC_TIME), locale));
  });

  // Stays null when the format is unknown or the time cannot be split.
  ZelText result = nullptr;
  if (char *pattern = ZelTime_stringForFormat(format, locale)) {
    struct tm tm;
    // The UTC format is the one that splits in UTC; the others show local time.
    if (split(time, format == ZelTimeFormat_Utc, &tm)) {
      char text[1024];
      // strftime_l returns 0 when the text does not fit, and the buffer's contents are then
      // unspecified, so the result becomes an empty text.
      if (strftime_l(text, sizeof text, pattern, &tm, locale) == 0) text[0] = 0;
      result = ZelText_make(text);
    }
    free(pattern);
  }
  freelocale(locale);
  return result;
}

ZelTime ZelTime_makeFromFormats(const char *text, const char *const *patterns, size_t patternCount) {
  // A null locale leaves the thread's current one in force.
  return parseWithPatterns(text, patterns, patternCount, static_cast<locale_t>(0));
}

ZelTime ZelTime_makeFromRFC822(const char *text) {
  static const char *const patterns[] = {"%a, %d %b %Y %T %z", "%a, %d %b %Y %R %Z"};
  // The C locale makes the English day and month names match whatever the user's language is.
  return parseWithPatterns(text, patterns, 2, cLocale());
}

ZelTime ZelTime_makeFromISO8601(const char *text) {
  // The literal zone at the end makes these patterns UTC. A text with another offset, such as
  // +02:00, matches none of them and gives NaN.
  static const char *const patterns[] = {"%Y-%m-%dT%H:%M:%SZ", "%Y-%m-%d %H:%M:%SZ", "%Y-%m-%dT%H:%M:%S+00:00",
                                         "%Y-%m-%d %H:%M:%S+00:00"};
  return parseWithPatterns(text, patterns, 4, cLocale());
}

ZelTime ZelTime_makeFromUnknownFormat(const char *text) {
  char *identifier = ZelCfLocale_copyCurrentIdentifier();
  locale_t locale = makeLocale(identifier);
  auto pattern = [&](int format) { return ZelTime_stringForFormat(format, locale); };
  // The pattern is changed in place and the same pointer comes back, so each array entry still
  // owns one string.
  auto twoDigitYear = [&](int format) { return ZelTime_changeTo2DigitYear(pattern(format)); };
  // The first match wins, so the order matters. "%Y" would read "3/5/24" as the year 24, so "%y"
  // goes first; on "3/5/2024" it takes just "20", the leftover "24" fails the match, and the
  // four-digit pattern gets its turn.
  char *patterns[] = {
      pattern(ZelTimeFormat_Utc),
      twoDigitYear(ZelTimeFormat_DateTime12),
      pattern(ZelTimeFormat_DateTime12),
      twoDigitYear(ZelTimeFormat_DateTime24),
      pattern(ZelTimeFormat_DateTime24),
      pattern(ZelTimeFormat_MediumDateTime12),
      pattern(ZelTimeFormat_MediumDateTime24),
      pattern(ZelTimeFormat_LongDateTime12),
      pattern(ZelTimeFormat_LongDateTime24),
      twoDigitYear(ZelTimeFormat_Date),
      pattern(ZelTimeFormat_Date),
      pattern(ZelTimeFormat_MediumDate),
      pattern(ZelTimeFormat_LongDate),
      pattern(ZelTimeFormat_Time12),
      pattern(ZelTimeFormat_Time24),
  };
  constexpr size_t count = sizeof(patterns) / sizeof(patterns[0]);
  ZelTime result = ZelTime_makeFromFormats(text, patterns, count);
  free(identifier);
  freelocale(locale);
  for (char *p : patterns) free(p);
  return result;
}

char *ZelTime_changeTo2DigitYear(char *pattern) {
  // Replaces each capital Y, so "%m/%d/%Y" becomes "%m/%d/%y". A null pattern is returned as null.
  for (char *p = pattern; p && *p; ++p)
    if (*p == 'Y') *p = 'y';
  return pattern;
}

// Hands the list's data and count to the array form, which holds the rules for NaN and for an
// empty list.
bool ZelTime_areEqualWithinTolerance(ZelList_ZelTime times, ZelReal tolerance, ZelTimeUnit unit) {
  return ZelTime_areEqualWithinToleranceArray(ZelListGetData_ZelTime(times), ZelListGetCount_ZelTime(times),
                                              tolerance, unit);
}

// Same unwrapping for times of day, where the array form also handles times on both sides of
// midnight.
bool ZelTime_areTimesOfDayEqualWithinTolerance(ZelList_ZelTime times, ZelReal tolerance, ZelTimeUnit unit) {
  return ZelTime_areTimesOfDayEqualWithinToleranceArray(ZelListGetData_ZelTime(times),
                                                        ZelListGetCount_ZelTime(times), tolerance, unit);
}

}  // extern "C"

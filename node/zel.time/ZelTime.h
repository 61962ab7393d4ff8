// Date-times: seconds since 2001-01-01 00:00:00 UTC, with a fraction, as a double. NaN stands for
// no date-time. Calendar components are read and written in the process's local time zone (TZ).
#pragma once

#include "ZelListFamily.h"

#include <json-c/json.h>
#include <locale.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "ZelInteger.h"
#include "ZelReal.h"
#include "ZelText.h"
#include "ZelTimeUnit.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef double ZelTime;

// The ways ZelTime_round moves a date-time to a unit boundary.
enum {
  ZelTimeRounding_Nearest = 0,
  ZelTimeRounding_Down = 1,
  ZelTimeRounding_Up = 2,
};

// Date-time formats 0 to 11 for ZelTime_format and ZelTime_stringForFormat: 0 is
// "%Y-%m-%d %H:%M:%SZ" in UTC; the others combine the locale's date pattern, a written-out date and
// the locale's 12-hour or 24-hour time pattern.
enum {
  ZelTimeFormat_Utc = 0,
  ZelTimeFormat_DateTime12 = 1,
  ZelTimeFormat_DateTime24 = 2,
  ZelTimeFormat_MediumDateTime12 = 3,
  ZelTimeFormat_MediumDateTime24 = 4,
  ZelTimeFormat_LongDateTime12 = 5,
  ZelTimeFormat_LongDateTime24 = 6,
  ZelTimeFormat_Date = 7,
  ZelTimeFormat_MediumDate = 8,
  ZelTimeFormat_LongDate = 9,
  ZelTimeFormat_Time12 = 10,
  ZelTimeFormat_Time24 = 11,
};

// JSON form: a JSON number (null and other values through json-c's double conversion).
ZelTime ZelTime_makeFromJson(struct json_object *js);
struct json_object *ZelTime_getJson(ZelTime value);
ZelTime ZelTime_makeFromString(const char *text);
char *ZelTime_getString(ZelTime value);
// "YYYY-MM-DD hh:mm:ss.ss" in local time, or "Unknown"; newly allocated, the caller frees it.
char *ZelTime_getSummary(ZelTime value);
void ZelTime_retain(ZelTime value);
void ZelTime_release(ZelTime value);

bool ZelTime_areEqual(ZelTime a, ZelTime b);
bool ZelTime_isLessThan(ZelTime a, ZelTime b);

// The system clock.
ZelTime ZelTime_getCurrent(void);

// Splits `time` into local calendar components; any out-pointer may be null. False, with nothing
// written, when the time cannot be split (NaN, or beyond the years the platform can represent).
bool ZelTime_getComponents(ZelTime time, ZelInteger *year, ZelInteger *dayOfYear, ZelInteger *month,
                           ZelInteger *dayOfMonth, ZelInteger *week, uint32_t *dayOfWeek, ZelInteger *hour,
                           ZelInteger *minute, ZelReal *seconds);
// The date-time of local components; out-of-range components carry over (month 13 is January of
// the next year, day 0 the last day of the previous month).
ZelTime ZelTime_make(ZelInteger year, ZelInteger month, ZelInteger dayOfMonth, ZelInteger hour, ZelInteger minute,
                     ZelReal seconds);
bool ZelTime_isLeapYear(ZelInteger year);

// Seconds since the last midnight UTC (negative before 2001).
ZelTime ZelTime_removeDate(ZelTime time);
// Compares times of day on a clock that starts at the time of day of `startOfDay`.
bool ZelTime_isTimeOfDayLessThan(ZelTime a, ZelTime b, ZelTime startOfDay);

// Tolerance tests over `count` date-times: true when every one lies within tolerance × the unit's
// length of the earliest (for times of day, on either side of midnight). The list forms of these
// tests hand the list's elements to these.
bool ZelTime_areEqualWithinToleranceArray(const ZelTime *times, size_t count, ZelReal tolerance, ZelTimeUnit unit);
bool ZelTime_areTimesOfDayEqualWithinToleranceArray(const ZelTime *times, size_t count, ZelReal tolerance,
                                                    ZelTimeUnit unit);

// Rounds to the start of a calendar unit in local time (ZelTimeRounding_*). NaN if the time
// cannot be split; an unknown unit or method gives the time unchanged.
ZelTime ZelTime_round(ZelTime time, ZelTimeUnit unit, int roundingMethod);

// The date-time in format 0 to 11 (ZelTimeFormat_*) in the user's current locale, or in the locale
// with the given identifier (such as "de_DE"). A registered text, or null for an unknown format or a
// time that cannot be split.
ZelText ZelTime_format(ZelTime time, int format);
ZelText ZelTime_formatWithLocale(ZelTime time, int format, ZelText localeIdentifier);
// The strftime pattern of a format in a locale (null means the C locale); newly allocated, the
// caller frees it. Null for an unknown format.
char *ZelTime_stringForFormat(int format, locale_t locale);

// Parses `text` with each strptime pattern in turn; the first that matches the whole text (trailing
// white space allowed) gives the result in whole seconds. NaN when none matches.
ZelTime ZelTime_makeFromFormats(const char *text, const char *const *patterns, size_t patternCount);
ZelTime ZelTime_makeFromRFC822(const char *text);
ZelTime ZelTime_makeFromISO8601(const char *text);
// Tries the fixed format 0 and then the formats of the user's current locale.
ZelTime ZelTime_makeFromUnknownFormat(const char *text);
// Replaces every "Y" in `pattern` with "y", in place; returns `pattern`.
char *ZelTime_changeTo2DigitYear(char *pattern);

// The tolerance tests over a list of date-times (type/list/ZelList_ZelTime.h): true when every item
// lies within tolerance × the unit's length of the earliest; an empty list is true, a NaN item false.
ZEL_LIST_TYPEDEF(ZelTime)
bool ZelTime_areEqualWithinTolerance(ZelList_ZelTime times, ZelReal tolerance, ZelTimeUnit unit);
bool ZelTime_areTimesOfDayEqualWithinTolerance(ZelList_ZelTime times, ZelReal tolerance, ZelTimeUnit unit);

#ifdef __cplusplus
}
#endif

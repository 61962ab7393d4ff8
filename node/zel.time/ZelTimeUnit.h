// Calendar units for rounding date-times and measuring tolerances.
#pragma once

#include "ZelListFamily.h"

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>

#include "ZelInteger.h"

#ifdef __cplusplus
extern "C" {
#endif

// Stored as a 32-bit integer; any value outside 0 to 13 behaves as a millennium of 1 second.
typedef int32_t ZelTimeUnit;

enum {
  ZelTimeUnit_Millennium = 0,
  ZelTimeUnit_Century = 1,
  ZelTimeUnit_Decade = 2,
  ZelTimeUnit_Year = 3,
  ZelTimeUnit_Quarter = 4,
  ZelTimeUnit_Month = 5,
  ZelTimeUnit_WeekSunday = 6,
  ZelTimeUnit_WeekMonday = 7,
  ZelTimeUnit_Day = 8,
  ZelTimeUnit_Hour = 9,
  ZelTimeUnit_HalfHour = 10,
  ZelTimeUnit_QuarterHour = 11,
  ZelTimeUnit_Minute = 12,
  ZelTimeUnit_Second = 13,
};

// A JSON string holding a key from "century" to "second" gives its unit; anything else gives 0.
ZelTimeUnit ZelTimeUnit_makeFromJson(struct json_object *js);
struct json_object *ZelTimeUnit_getJson(ZelTimeUnit value);
ZelTimeUnit ZelTimeUnit_makeFromString(const char *text);
char *ZelTimeUnit_getString(ZelTimeUnit value);
// A newly allocated copy of the unit's readable name.
char *ZelTimeUnit_getSummary(ZelTimeUnit value);
void ZelTimeUnit_retain(ZelTimeUnit value);
void ZelTimeUnit_release(ZelTimeUnit value);

// The unit's length in seconds, counting a year as 365 days and a month as 30.
ZelInteger ZelTimeUnit_getSeconds(ZelTimeUnit value);

bool ZelTimeUnit_areEqual(ZelTimeUnit a, ZelTimeUnit b);
// Orders by descending value, so shorter units come first ("second" is the least).
bool ZelTimeUnit_isLessThan(ZelTimeUnit a, ZelTimeUnit b);

// A new list of the units 0 to 13 in order (type/list/ZelList_ZelTimeUnit.h).
ZEL_LIST_TYPEDEF(ZelTimeUnit)
ZelList_ZelTimeUnit ZelTimeUnit_getAllowedValues(void);

#ifdef __cplusplus
}
#endif

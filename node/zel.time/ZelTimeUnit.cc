/*
 * Translates calendar unit numbers to and from their JSON keys, and gives their readable names and
 * lengths. One table indexed by unit number holds the data. The getters reach it through infoFor,
 * so a number outside it yields a fallback entry instead of an out-of-bounds read. The JSON reader
 * searches the same table by key, and the plain-text reader and writer build on the JSON pair.
 */
#include "ZelTimeUnit.h"

#include "ZelList_ZelTimeUnit.h"
#include <string.h>

#include "ZelJsonUtil.h"

namespace {

struct UnitInfo {
  const char *key;
  const char *summary;
  ZelInteger seconds;
};

// An entry's position is its unit number, so the order must match the enum in the header. The
// first length does not fit in 32 bits.
const UnitInfo units[] = {
    {"millennium", "Millennium", 31536000000},
    {"century", "Century", 3153600000},
    {"decade", "Decade", 315360000},
    {"year", "Year", 31536000},
    {"quarter", "Quarter", 10454400},
    {"month", "Month", 2592000},
    {"week-sunday", "Week (Sunday\u2013Saturday)", 604800},
    {"week-monday", "Week (Monday\u2013Sunday)", 604800},
    {"day", "Day", 86400},
    {"hour", "Hour", 3600},
    {"half-hour", "Half Hour", 1800},
    {"quarter-hour", "Quarter Hour", 900},
    {"minute", "Minute", 60},
    {"second", "Second", 1},
};
constexpr int unitCount = sizeof(units) / sizeof(units[0]);

// Values outside the table share the first entry's names and last one second.
const UnitInfo outOfRange = {"millennium", "Millennium", 1};

const UnitInfo &infoFor(ZelTimeUnit value) { return value >= 0 && value < unitCount ? units[value] : outOfRange; }

}  // namespace

extern "C" {

ZelTimeUnit ZelTimeUnit_makeFromJson(struct json_object *js) {
  if (json_object_get_type(js) != json_type_string) return ZelTimeUnit_Millennium;
  const char *text = json_object_get_string(js);
  // Entry 0 is skipped because an unmatched key gives that unit anyway. The match is
  // case-sensitive: "day" gives 8 but "Day" gives 0.
  for (int i = 1; i < unitCount; ++i)
    if (strcmp(text, units[i].key) == 0) return i;
  return ZelTimeUnit_Millennium;
}

struct json_object *ZelTimeUnit_getJson(ZelTimeUnit value) {
  return json_object_new_string(infoFor(value).key);
}

ZelTimeUnit ZelTimeUnit_makeFromString(const char *text) {
  return ZelJson_makeFromString(text, ZelTimeUnit_makeFromJson);
}

char *ZelTimeUnit_getString(ZelTimeUnit value) { return ZelJson_takeCompactString(ZelTimeUnit_getJson(value)); }

char *ZelTimeUnit_getSummary(ZelTimeUnit value) { return strdup(infoFor(value).summary); }

void ZelTimeUnit_retain(ZelTimeUnit) {}

void ZelTimeUnit_release(ZelTimeUnit) {}

ZelInteger ZelTimeUnit_getSeconds(ZelTimeUnit value) { return infoFor(value).seconds; }

bool ZelTimeUnit_areEqual(ZelTimeUnit a, ZelTimeUnit b) { return a == b; }

bool ZelTimeUnit_isLessThan(ZelTimeUnit a, ZelTimeUnit b) {
  // The casts make negative values large: -1 becomes 4294967295, so it sorts before "second" (13).
  return static_cast<uint32_t>(a) > static_cast<uint32_t>(b);
}

ZelList_ZelTimeUnit ZelTimeUnit_getAllowedValues(void) {
  ZelList_ZelTimeUnit list = ZelListCreate_ZelTimeUnit();
  // The bound is a literal, so a unit added to the table needs it raised as well.
  for (ZelTimeUnit unit = 0; unit <= 13; ++unit) ZelListAppendValue_ZelTimeUnit(list, unit);
  return list;
}

}  // extern "C"

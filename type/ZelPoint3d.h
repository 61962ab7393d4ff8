// 3D points: single-precision components x, y, z.
#pragma once

#include <json-c/json.h>
#include <stdbool.h>

#include "ZelListFamily.h"

#ifdef __cplusplus
extern "C" {
#endif

// The shared templates copy this struct byte for byte into an array of three floats and assert
// that the sizes match. The field order is therefore the component order for JSON keys, comparison
// and random draws, and another field would stop the build.
typedef struct {
  float x, y, z;
} ZelPoint3d;

ZelPoint3d ZelPoint3d_makeFromJson(struct json_object *js);
struct json_object *ZelPoint3d_getJson(ZelPoint3d value);
ZelPoint3d ZelPoint3d_makeFromString(const char *text);
char *ZelPoint3d_getString(ZelPoint3d value);
// Prints six significant digits per component, so it does not restore the value: 1234567 shows as
// 1.23457e+06. Use getString where the value must be read back.
char *ZelPoint3d_getSummary(ZelPoint3d value);
void ZelPoint3d_retain(ZelPoint3d value);
void ZelPoint3d_release(ZelPoint3d value);
bool ZelPoint3d_areEqual(ZelPoint3d a, ZelPoint3d b);
bool ZelPoint3d_isLessThan(ZelPoint3d a, ZelPoint3d b);
bool ZelPoint3d_isWithinRange(ZelPoint3d value, ZelPoint3d minimum, ZelPoint3d maximum);
ZelPoint3d ZelPoint3d_random(ZelPoint3d minimum, ZelPoint3d maximum);
ZelPoint3d ZelPoint3d_randomWithState(unsigned short state[3], ZelPoint3d minimum, ZelPoint3d maximum);

// Over lists of points (type/list/ZelList_ZelPoint3d.h). Indices are 1-based; 0 for an empty list.
ZEL_LIST_TYPEDEF(ZelPoint3d)
bool ZelPoint3d_areEqualListWithinTolerance(ZelList_ZelPoint3d list, ZelPoint3d tolerance);
ZelPoint3d ZelPoint3d_minList(ZelList_ZelPoint3d list, unsigned long *index);
ZelPoint3d ZelPoint3d_maxList(ZelList_ZelPoint3d list, unsigned long *index);
ZelPoint3d ZelPoint3d_average(ZelList_ZelPoint3d list);

#ifdef __cplusplus
}
#endif

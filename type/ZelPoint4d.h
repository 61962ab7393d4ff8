// 4D points: single-precision components x, y, z, w.
#pragma once

#include <json-c/json.h>
#include <stdbool.h>

#include "ZelListFamily.h"

#ifdef __cplusplus
extern "C" {
#endif

// Copied as raw bytes to and from an array of four floats, so the fields must stay four floats
// without padding, in the order x, y, z, w that the JSON keys follow.
typedef struct {
  float x, y, z, w;
} ZelPoint4d;

ZelPoint4d ZelPoint4d_makeFromJson(struct json_object *js);
struct json_object *ZelPoint4d_getJson(ZelPoint4d value);
ZelPoint4d ZelPoint4d_makeFromString(const char *text);
char *ZelPoint4d_getString(ZelPoint4d value);
char *ZelPoint4d_getSummary(ZelPoint4d value);
void ZelPoint4d_retain(ZelPoint4d value);
void ZelPoint4d_release(ZelPoint4d value);
// Equality has a tolerance of about 0.00001 per component while isLessThan compares exactly, so
// two points can be equal and still be ordered. Do not combine the two as if exactly one of less,
// equal or greater held.
bool ZelPoint4d_areEqual(ZelPoint4d a, ZelPoint4d b);
bool ZelPoint4d_isLessThan(ZelPoint4d a, ZelPoint4d b);
bool ZelPoint4d_isWithinRange(ZelPoint4d value, ZelPoint4d minimum, ZelPoint4d maximum);
ZelPoint4d ZelPoint4d_random(ZelPoint4d minimum, ZelPoint4d maximum);
ZelPoint4d ZelPoint4d_randomWithState(unsigned short state[3], ZelPoint4d minimum, ZelPoint4d maximum);

// Over lists of points (type/list/ZelList_ZelPoint4d.h). Indices are 1-based; 0 for an empty list.
ZEL_LIST_TYPEDEF(ZelPoint4d)
bool ZelPoint4d_areEqualListWithinTolerance(ZelList_ZelPoint4d list, ZelPoint4d tolerance);
ZelPoint4d ZelPoint4d_minList(ZelList_ZelPoint4d list, unsigned long *index);
ZelPoint4d ZelPoint4d_maxList(ZelList_ZelPoint4d list, unsigned long *index);
ZelPoint4d ZelPoint4d_average(ZelList_ZelPoint4d list);

#ifdef __cplusplus
}
#endif

// 2D points: single-precision components x, y.
#pragma once

#include <json-c/json.h>
#include <stdbool.h>

#include "ZelListFamily.h"

#ifdef __cplusplus
extern "C" {
#endif

// Must stay at two floats: the mesh code tells 2D from 3D points by size, and a third float would
// make it read a `z` member.
typedef struct {
  float x, y;
} ZelPoint2d;

ZelPoint2d ZelPoint2d_makeFromJson(struct json_object *js);
struct json_object *ZelPoint2d_getJson(ZelPoint2d value);
ZelPoint2d ZelPoint2d_makeFromString(const char *text);
char *ZelPoint2d_getString(ZelPoint2d value);
char *ZelPoint2d_getSummary(ZelPoint2d value);
// Retain and release do nothing, since a point is passed by value and holds no references.
void ZelPoint2d_retain(ZelPoint2d value);
void ZelPoint2d_release(ZelPoint2d value);
// Allows a difference below 0.00001 in each component, so equal points need not have identical
// bits.
bool ZelPoint2d_areEqual(ZelPoint2d a, ZelPoint2d b);
bool ZelPoint2d_isLessThan(ZelPoint2d a, ZelPoint2d b);
bool ZelPoint2d_isWithinRange(ZelPoint2d value, ZelPoint2d minimum, ZelPoint2d maximum);
ZelPoint2d ZelPoint2d_random(ZelPoint2d minimum, ZelPoint2d maximum);
ZelPoint2d ZelPoint2d_randomWithState(unsigned short state[3], ZelPoint2d minimum, ZelPoint2d maximum);

// Over lists of points (type/list/ZelList_ZelPoint2d.h). Indices are 1-based; 0 for an empty list.
ZEL_LIST_TYPEDEF(ZelPoint2d)
bool ZelPoint2d_areEqualListWithinTolerance(ZelList_ZelPoint2d list, ZelPoint2d tolerance);
// Both extremes follow the ordering of ZelPoint2d_isLessThan.
ZelPoint2d ZelPoint2d_minList(ZelList_ZelPoint2d list, unsigned long *index);
ZelPoint2d ZelPoint2d_maxList(ZelList_ZelPoint2d list, unsigned long *index);
ZelPoint2d ZelPoint2d_average(ZelList_ZelPoint2d list);

#ifdef __cplusplus
}
#endif

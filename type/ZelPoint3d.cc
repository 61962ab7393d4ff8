/*
 * Three-component points as plain values, served through C functions that pass the component count
 * 3 to the shared point templates. Text travels through JSON both ways: makeFromString hands the
 * parsed value to makeFromJson, and getString prints what getJson builds. The list functions pass
 * the list's item array and count on to the same templates, with isLessThan deciding the smallest
 * and largest point.
 */
#include "ZelPoint3d.h"

#include <math.h>

#include "ZelJsonUtil.h"
#include "ZelList_ZelPoint3d.h"
#include "ZelPointImpl.h"

// 3D points read members with json-c's double conversion and write plain JSON doubles.
extern "C" {

// Components that the input lacks stay 0, so {"x": 1, "Z": 3} gives (1, 0, 3).
ZelPoint3d ZelPoint3d_makeFromJson(struct json_object *js) {
  return zel::point::makeFromJson<ZelPoint3d, 3>(js, json_object_get_double);
}

struct json_object *ZelPoint3d_getJson(ZelPoint3d value) {
  return zel::point::getJson<ZelPoint3d, 3>(value, json_object_new_double);
}

ZelPoint3d ZelPoint3d_makeFromString(const char *text) { return ZelJson_makeFromString(text, ZelPoint3d_makeFromJson); }

char *ZelPoint3d_getString(ZelPoint3d value) { return ZelJson_takeCompactString(ZelPoint3d_getJson(value)); }

char *ZelPoint3d_getSummary(ZelPoint3d value) { return zel::point::getSummary<ZelPoint3d, 3>(value); }

// A point holds no references, so there is nothing to count here or in release.
void ZelPoint3d_retain(ZelPoint3d) {}

void ZelPoint3d_release(ZelPoint3d) {}

bool ZelPoint3d_areEqual(ZelPoint3d a, ZelPoint3d b) { return zel::point::areEqual<ZelPoint3d, 3>(a, b); }

// Compares x first and goes on to y, then z, only while neither side is smaller: (1, 9, 9) comes
// before (2, 0, 0).
bool ZelPoint3d_isLessThan(ZelPoint3d a, ZelPoint3d b) { return zel::point::isLessThan<ZelPoint3d, 3>(a, b); }

bool ZelPoint3d_isWithinRange(ZelPoint3d value, ZelPoint3d minimum, ZelPoint3d maximum) {
  return zel::point::isWithinRange<ZelPoint3d, 3>(value, minimum, maximum);
}

ZelPoint3d ZelPoint3d_random(ZelPoint3d minimum, ZelPoint3d maximum) {
  return zel::point::random<ZelPoint3d, 3>(minimum, maximum, ZelReal_random);
}

// The lambda captures the state pointer, so the three draws work on the caller's own array.
ZelPoint3d ZelPoint3d_randomWithState(unsigned short state[3], ZelPoint3d minimum, ZelPoint3d maximum) {
  return zel::point::random<ZelPoint3d, 3>(
      minimum, maximum, [state](double lo, double hi) { return ZelReal_randomWithState(state, lo, hi); });
}

bool ZelPoint3d_areEqualListWithinTolerance(ZelList_ZelPoint3d list, ZelPoint3d tolerance) {
  return zel::point::areEqualListWithinTolerance<ZelPoint3d, 3>(ZelListGetData_ZelPoint3d(list), ZelListGetCount_ZelPoint3d(list),
                                                             tolerance);
}

ZelPoint3d ZelPoint3d_minList(ZelList_ZelPoint3d list, unsigned long *index) {
  return zel::point::extremeOfList<ZelPoint3d, 3>(ZelListGetData_ZelPoint3d(list), ZelListGetCount_ZelPoint3d(list),
                                               ZelPoint3d_isLessThan, false, index);
}

ZelPoint3d ZelPoint3d_maxList(ZelList_ZelPoint3d list, unsigned long *index) {
  return zel::point::extremeOfList<ZelPoint3d, 3>(ZelListGetData_ZelPoint3d(list), ZelListGetCount_ZelPoint3d(list),
                                               ZelPoint3d_isLessThan, true, index);
}

// The sums are floats, so long lists of large values lose small parts: 16777216 + 1 stays
// 16777216.
ZelPoint3d ZelPoint3d_average(ZelList_ZelPoint3d list) {
  return zel::point::average<ZelPoint3d, 3>(ZelListGetData_ZelPoint3d(list), ZelListGetCount_ZelPoint3d(list));
}

}  // extern "C"

/*
 * Four-component points over the same shared templates as the 3D ones, with one difference: object
 * members are converted by ZelReal's JSON functions instead of json-c's. Infinities and NaN are
 * therefore written as strings and read back from them. Text again passes through JSON in both
 * directions, and the list functions work on the list's item array and count.
 */
#include "ZelPoint4d.h"

#include <math.h>

#include "ZelJsonUtil.h"
#include "ZelList_ZelPoint4d.h"
#include "ZelPointImpl.h"

namespace {

// Adapts ZelReal_makeFromJson, which takes a non-const pointer, to the const signature that the
// template expects of a member converter.
double readReal(const struct json_object *js) { return ZelReal_makeFromJson(const_cast<struct json_object *>(js)); }

}  // namespace

extern "C" {

// readReal serves object members; array items and "x, y, z, w" strings are converted by the
// template itself. A short string fills the leading components: "1, 2" gives (1, 2, 0, 0).
ZelPoint4d ZelPoint4d_makeFromJson(struct json_object *js) {
  return zel::point::makeFromJson<ZelPoint4d, 4>(js, readReal);
}

struct json_object *ZelPoint4d_getJson(ZelPoint4d value) {
  return zel::point::getJson<ZelPoint4d, 4>(value, ZelReal_getJson);
}

ZelPoint4d ZelPoint4d_makeFromString(const char *text) { return ZelJson_makeFromString(text, ZelPoint4d_makeFromJson); }

char *ZelPoint4d_getString(ZelPoint4d value) { return ZelJson_takeCompactString(ZelPoint4d_getJson(value)); }

char *ZelPoint4d_getSummary(ZelPoint4d value) { return zel::point::getSummary<ZelPoint4d, 4>(value); }

void ZelPoint4d_retain(ZelPoint4d) {}

void ZelPoint4d_release(ZelPoint4d) {}

bool ZelPoint4d_areEqual(ZelPoint4d a, ZelPoint4d b) { return zel::point::areEqual<ZelPoint4d, 4>(a, b); }

bool ZelPoint4d_isLessThan(ZelPoint4d a, ZelPoint4d b) { return zel::point::isLessThan<ZelPoint4d, 4>(a, b); }

// Both bounds are included. A NaN component fails the test, as does a minimum above its maximum.
bool ZelPoint4d_isWithinRange(ZelPoint4d value, ZelPoint4d minimum, ZelPoint4d maximum) {
  return zel::point::isWithinRange<ZelPoint4d, 4>(value, minimum, maximum);
}

ZelPoint4d ZelPoint4d_random(ZelPoint4d minimum, ZelPoint4d maximum) {
  return zel::point::random<ZelPoint4d, 4>(minimum, maximum, ZelReal_random);
}

ZelPoint4d ZelPoint4d_randomWithState(unsigned short state[3], ZelPoint4d minimum, ZelPoint4d maximum) {
  return zel::point::random<ZelPoint4d, 4>(
      minimum, maximum, [state](double lo, double hi) { return ZelReal_randomWithState(state, lo, hi); });
}

// Lists of fewer than two points pass whatever the tolerance; from two points on, a negative or
// NaN tolerance component gives false.
bool ZelPoint4d_areEqualListWithinTolerance(ZelList_ZelPoint4d list, ZelPoint4d tolerance) {
  return zel::point::areEqualListWithinTolerance<ZelPoint4d, 4>(ZelListGetData_ZelPoint4d(list), ZelListGetCount_ZelPoint4d(list),
                                                             tolerance);
}

ZelPoint4d ZelPoint4d_minList(ZelList_ZelPoint4d list, unsigned long *index) {
  return zel::point::extremeOfList<ZelPoint4d, 4>(ZelListGetData_ZelPoint4d(list), ZelListGetCount_ZelPoint4d(list),
                                               ZelPoint4d_isLessThan, false, index);
}

// Passing true swaps the arguments of isLessThan. The order is by x first, so (2, 0, 0, 0) ranks
// above (1, 9, 9, 9).
ZelPoint4d ZelPoint4d_maxList(ZelList_ZelPoint4d list, unsigned long *index) {
  return zel::point::extremeOfList<ZelPoint4d, 4>(ZelListGetData_ZelPoint4d(list), ZelListGetCount_ZelPoint4d(list),
                                               ZelPoint4d_isLessThan, true, index);
}

ZelPoint4d ZelPoint4d_average(ZelList_ZelPoint4d list) {
  return zel::point::average<ZelPoint4d, 4>(ZelListGetData_ZelPoint4d(list), ZelListGetCount_ZelPoint4d(list));
}

}  // extern "C"

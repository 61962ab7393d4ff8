/*
 * Implements the operations of the 2D point, mostly by instantiating the shared point templates
 * with this type and a component count of 2. Text conversion goes through JSON: reading a string
 * ends in ZelPoint2d_makeFromJson, and writing one starts from ZelPoint2d_getJson. The list
 * functions pass the list's data pointer and count to the templates. Equality is worked out here,
 * component by component.
 */
#include "ZelPoint2d.h"

#include <math.h>

#include "ZelJsonUtil.h"
#include "ZelList_ZelPoint2d.h"
#include "ZelPointImpl.h"

namespace {

// Gives ZelReal_makeFromJson, which takes a non-const pointer, the const signature used for the
// component reader.
double readReal(const struct json_object *js) { return ZelReal_makeFromJson(const_cast<struct json_object *>(js)); }

}  // namespace

extern "C" {

ZelPoint2d ZelPoint2d_makeFromJson(struct json_object *js) {
  return zel::point::makeFromJson<ZelPoint2d, 2>(js, readReal);
}

struct json_object *ZelPoint2d_getJson(ZelPoint2d value) {
  return zel::point::getJson<ZelPoint2d, 2>(value, ZelReal_getJson);
}

ZelPoint2d ZelPoint2d_makeFromString(const char *text) { return ZelJson_makeFromString(text, ZelPoint2d_makeFromJson); }

char *ZelPoint2d_getString(ZelPoint2d value) { return ZelJson_takeCompactString(ZelPoint2d_getJson(value)); }

char *ZelPoint2d_getSummary(ZelPoint2d value) { return zel::point::getSummary<ZelPoint2d, 2>(value); }

void ZelPoint2d_retain(ZelPoint2d) {}

void ZelPoint2d_release(ZelPoint2d) {}

// Not transitive because of the tolerance: x values 0, 0.000006 and 0.000012 are equal pairwise in
// sequence, yet the first and last differ. A NaN component makes the points unequal.
bool ZelPoint2d_areEqual(ZelPoint2d a, ZelPoint2d b) {
  // Differences are taken in single precision and compared in double, strictly.
  float dx = a.x - b.x, dy = a.y - b.y;
  return static_cast<double>(fabsf(dx)) < 0.00001 && static_cast<double>(fabsf(dy)) < 0.00001;
}

bool ZelPoint2d_isLessThan(ZelPoint2d a, ZelPoint2d b) { return zel::point::isLessThan<ZelPoint2d, 2>(a, b); }

bool ZelPoint2d_isWithinRange(ZelPoint2d value, ZelPoint2d minimum, ZelPoint2d maximum) {
  return zel::point::isWithinRange<ZelPoint2d, 2>(value, minimum, maximum);
}

ZelPoint2d ZelPoint2d_random(ZelPoint2d minimum, ZelPoint2d maximum) {
  return zel::point::random<ZelPoint2d, 2>(minimum, maximum, ZelReal_random);
}

ZelPoint2d ZelPoint2d_randomWithState(unsigned short state[3], ZelPoint2d minimum, ZelPoint2d maximum) {
  // The lambda captures the pointer, not the three values, so the draws work on the caller's own
  // array.
  return zel::point::random<ZelPoint2d, 2>(
      minimum, maximum, [state](double lo, double hi) { return ZelReal_randomWithState(state, lo, hi); });
}

bool ZelPoint2d_areEqualListWithinTolerance(ZelList_ZelPoint2d list, ZelPoint2d tolerance) {
  return zel::point::areEqualListWithinTolerance<ZelPoint2d, 2>(ZelListGetData_ZelPoint2d(list), ZelListGetCount_ZelPoint2d(list),
                                                             tolerance);
}

// Minimum and maximum share one template and one ordering, ZelPoint2d_isLessThan; only the flag
// differs.
ZelPoint2d ZelPoint2d_minList(ZelList_ZelPoint2d list, unsigned long *index) {
  return zel::point::extremeOfList<ZelPoint2d, 2>(ZelListGetData_ZelPoint2d(list), ZelListGetCount_ZelPoint2d(list),
                                               ZelPoint2d_isLessThan, false, index);
}

ZelPoint2d ZelPoint2d_maxList(ZelList_ZelPoint2d list, unsigned long *index) {
  return zel::point::extremeOfList<ZelPoint2d, 2>(ZelListGetData_ZelPoint2d(list), ZelListGetCount_ZelPoint2d(list),
                                               ZelPoint2d_isLessThan, true, index);
}

ZelPoint2d ZelPoint2d_average(ZelList_ZelPoint2d list) {
  return zel::point::average<ZelPoint2d, 2>(ZelListGetData_ZelPoint2d(list), ZelListGetCount_ZelPoint2d(list));
}

}  // extern "C"

/*
 * Converts doubles to and from JSON and text, and compares, wraps, draws and aggregates them.
 * Values that JSON numbers cannot express leave getJson as strings, which makeFromJson parses
 * again. Equality allows a tolerance, while ordering and range tests are exact. Random reals are
 * scaled from ZelInteger's draws.
 */
#include "ZelReal.h"

#include <float.h>
#include <math.h>
#include <stdlib.h>

#include <utility>

#include "ZelInteger.h"
#include "ZelJsonUtil.h"
#include "ZelListAggregates.h"
#include "ZelList_ZelReal.h"
#include "ZelText.h"

extern "C" {

ZelReal ZelReal_makeFromJson(struct json_object *js) {
  switch (json_object_get_type(js)) {
    // json-c reports a null pointer as this type too, so a missing value reads as 0.
    case json_type_null:
      return 0;
    // Integers beyond 2^53 round to a nearby double: 9007199254740993 becomes 9007199254740992.
    case json_type_int:
      return static_cast<double>(json_object_get_int64(js));
    case json_type_double:
      return json_object_get_double(js);
    // Text that does not start with a number gives 0, as true and [5] do; "2.5kg" gives 2.5, and
    // "-inf" gives negative infinity.
    default:
      // A string's content; the JSON text of anything else.
      return atof(json_object_get_string(js));
  }
}

struct json_object *ZelReal_getJson(ZelReal value) {
  if (isnan(value)) return json_object_new_string("nan");
  if (isinf(value)) return json_object_new_string(value < 0 ? "-inf" : "inf");
  return json_object_new_double(value);
}

ZelReal ZelReal_makeFromString(const char *text) { return ZelJson_makeFromString(text, ZelReal_makeFromJson); }

char *ZelReal_getString(ZelReal value) { return ZelJson_takeCompactString(ZelReal_getJson(value)); }

char *ZelReal_getSummary(ZelReal value) { return ZelText_format("%.11g", value); }

void ZelReal_retain(ZelReal) {}

void ZelReal_release(ZelReal) {}

bool ZelReal_areEqual(ZelReal a, ZelReal b) {
  if (isnan(a) || isnan(b)) return false;
  // Without this exit, 5 and infinity would compare equal: the difference and the scaled allowance
  // would both be infinite.
  if (isinf(a) || isinf(b)) return a == b;
  // The tolerance is 0.00001; the small allowance for rounding makes values written as b + 0.00001
  // compare equal to b, as a reader of the decimal texts would expect.
  double scale = fmax(fabs(a), fabs(b));
  // The allowance overtakes the fixed tolerance at magnitudes of about 1.1e10; at 1e12 it is
  // roughly 0.0009.
  return fabs(a - b) <= 0.00001 + 4 * DBL_EPSILON * scale;
}

bool ZelReal_isLessThan(ZelReal a, ZelReal b) { return a < b; }

bool ZelReal_isWithinRange(ZelReal value, ZelReal minimum, ZelReal maximum) {
  return minimum <= value && value <= maximum;
}

ZelReal ZelReal_wrap(ZelReal value, ZelReal minimum, ZelReal maximum) {
  // Bounds given the wrong way round are swapped, as for integers; an empty range holds only its bound.
  if (minimum > maximum) std::swap(minimum, maximum);
  // A size of 0 would make fmod return NaN. Negative zero is turned into plain zero here and at
  // the end.
  if (minimum == maximum) return minimum == 0 ? +0.0 : minimum;
  double size = maximum - minimum;
  double r = fmod(value - minimum, size);
  // fmod keeps the sign of its first argument. For 0 to 360, -30 leaves -30 and becomes 330; 370
  // gives 10, and 360 itself gives 0.
  if (r < 0) r += size;
  double result = r + minimum;
  return result == 0 ? +0.0 : result;
}

// The integer becomes a fraction: 0 gives the minimum, 2147483647 the maximum, and values between
// lie on evenly spaced steps.
ZelReal ZelReal_random(ZelReal minimum, ZelReal maximum) {
  return static_cast<double>(ZelInteger_random(0, 2147483647)) / 2147483647.0 * (maximum - minimum) + minimum;
}

ZelReal ZelReal_randomWithState(unsigned short state[3], ZelReal minimum, ZelReal maximum) {
  return static_cast<double>(ZelInteger_randomWithState(state, 0, 2147483647)) / 2147483647.0 *
             (maximum - minimum) +
         minimum;
}

bool ZelReal_areEqualListWithinTolerance(ZelList_ZelReal list, ZelReal tolerance) {
  unsigned long count = ZelListGetCount_ZelReal(list);
  if (count < 2) return true;
  double smallest, largest;
  zel::list::range(ZelListGetData_ZelReal(list), count, [](double v) { return v; }, smallest, largest);
  return largest - smallest <= tolerance;
}

ZelReal ZelReal_minList(ZelList_ZelReal list, unsigned long *index) {
  return zel::list::pickExtreme(ZelListGetData_ZelReal(list), ZelListGetCount_ZelReal(list), DBL_MAX, 0.0,
                                [](double a, double b) { return a < b; }, index);
}

ZelReal ZelReal_maxList(ZelList_ZelReal list, unsigned long *index) {
  return zel::list::pickExtreme(ZelListGetData_ZelReal(list), ZelListGetCount_ZelReal(list), -DBL_MAX, 0.0,
                                [](double a, double b) { return a > b; }, index);
}

ZelReal ZelReal_average(ZelList_ZelReal list) {
  unsigned long count = ZelListGetCount_ZelReal(list);
  // Avoids 0 / 0, which would give NaN.
  if (count == 0) return 0;
  const double *items = ZelListGetData_ZelReal(list);
  double sum = 0;
  for (unsigned long i = 0; i < count; ++i) sum += items[i];
  return sum / static_cast<double>(count);
}

}  // extern "C"

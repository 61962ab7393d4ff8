// Real numbers: 64-bit IEEE doubles.
#pragma once

#include <json-c/json.h>
#include <stdbool.h>

#include "ZelListFamily.h"

#ifdef __cplusplus
extern "C" {
#endif

// A plain double, passed by value; retain and release do nothing and exist beside the functions
// that the other types have.
typedef double ZelReal;

ZelReal ZelReal_makeFromJson(struct json_object *js);
struct json_object *ZelReal_getJson(ZelReal value);
ZelReal ZelReal_makeFromString(const char *text);
char *ZelReal_getString(ZelReal value);
char *ZelReal_getSummary(ZelReal value);
void ZelReal_retain(ZelReal value);
void ZelReal_release(ZelReal value);

// Not transitive: 0 equals 0.000008 and that equals 0.000016, but 0 does not equal 0.000016. NaN
// equals nothing, itself included.
bool ZelReal_areEqual(ZelReal a, ZelReal b);
bool ZelReal_isLessThan(ZelReal a, ZelReal b);
bool ZelReal_isWithinRange(ZelReal value, ZelReal minimum, ZelReal maximum);
// The bounds may come in either order: 370 wrapped to 360 and 0 gives 10.
ZelReal ZelReal_wrap(ZelReal value, ZelReal minimum, ZelReal maximum);
ZelReal ZelReal_random(ZelReal minimum, ZelReal maximum);
ZelReal ZelReal_randomWithState(unsigned short state[3], ZelReal minimum, ZelReal maximum);

// Over lists of reals (type/list/ZelList_ZelReal.h). Indices are 1-based; 0 for an empty list.
ZEL_LIST_TYPEDEF(ZelReal)
bool ZelReal_areEqualListWithinTolerance(ZelList_ZelReal list, ZelReal tolerance);
ZelReal ZelReal_minList(ZelList_ZelReal list, unsigned long *index);
ZelReal ZelReal_maxList(ZelList_ZelReal list, unsigned long *index);
ZelReal ZelReal_average(ZelList_ZelReal list);

#ifdef __cplusplus
}
#endif

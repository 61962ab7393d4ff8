// Integers: signed 64-bit.
#pragma once

#include <json-c/json.h>
#include <stdbool.h>
#include <stdint.h>

#include "ZelListFamily.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int64_t ZelInteger;

ZelInteger ZelInteger_makeFromJson(struct json_object *js);
struct json_object *ZelInteger_getJson(ZelInteger value);
ZelInteger ZelInteger_makeFromString(const char *text);
// Returns newly allocated text that the caller frees, as does the summary, which is the same text.
char *ZelInteger_getString(ZelInteger value);
char *ZelInteger_getSummary(ZelInteger value);
void ZelInteger_retain(ZelInteger value);
void ZelInteger_release(ZelInteger value);

bool ZelInteger_areEqual(ZelInteger a, ZelInteger b);
bool ZelInteger_isLessThan(ZelInteger a, ZelInteger b);
bool ZelInteger_isWithinRange(ZelInteger value, ZelInteger minimum, ZelInteger maximum);
// The value held within [minimum, maximum]: minimum below it, maximum above it.
ZelInteger ZelInteger_clamp(ZelInteger value, ZelInteger minimum, ZelInteger maximum);
ZelInteger ZelInteger_wrap(ZelInteger value, ZelInteger minimum, ZelInteger maximum);
ZelInteger ZelInteger_random(ZelInteger minimum, ZelInteger maximum);
void ZelInteger_setRandomState(unsigned short state[3], ZelInteger seed);
ZelInteger ZelInteger_randomWithState(unsigned short state[3], ZelInteger minimum, ZelInteger maximum);
ZelInteger ZelInteger_makeFromHexByte(unsigned char byte);

// Over lists of integers (type/list/ZelList_ZelInteger.h). Indices are 1-based; 0 for an empty list.
ZEL_LIST_TYPEDEF(ZelInteger)
bool ZelInteger_areEqualListWithinTolerance(ZelList_ZelInteger list, ZelInteger tolerance);
ZelInteger ZelInteger_minList(ZelList_ZelInteger list, unsigned long *index);
ZelInteger ZelInteger_maxList(ZelList_ZelInteger list, unsigned long *index);
// An empty list gives 0, which a caller cannot tell from a true average of 0.
ZelInteger ZelInteger_average(ZelList_ZelInteger list);

#ifdef __cplusplus
}
#endif

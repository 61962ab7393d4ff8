// Booleans.
#pragma once

#include <json-c/json.h>
#include <stdbool.h>

#include "ZelListFamily.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef bool ZelBoolean;

// Null gives false.
ZelBoolean ZelBoolean_makeFromJson(struct json_object *js);
struct json_object *ZelBoolean_getJson(ZelBoolean value);
ZelBoolean ZelBoolean_makeFromString(const char *text);
// Lower case, so the text is also valid JSON; the caller frees it.
char *ZelBoolean_getString(ZelBoolean value);
// Capitalized for display; the caller frees it.
char *ZelBoolean_getSummary(ZelBoolean value);
// Does nothing, as does the release, since a boolean owns no memory.
void ZelBoolean_retain(ZelBoolean value);
void ZelBoolean_release(ZelBoolean value);
bool ZelBoolean_areEqual(ZelBoolean a, ZelBoolean b);
// True just for false against true.
bool ZelBoolean_isLessThan(ZelBoolean a, ZelBoolean b);

// A new list holding false, then true (type/list/ZelList_ZelBoolean.h).
ZEL_LIST_TYPEDEF(ZelBoolean)
ZelList_ZelBoolean ZelBoolean_getAllowedValues(void);

#ifdef __cplusplus
}
#endif

// Booleans.
#pragma once

#include <json-c/json.h>
#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef bool ZelBoolean;

ZelBoolean ZelBoolean_makeFromJson(struct json_object *js);
struct json_object *ZelBoolean_getJson(ZelBoolean value);
ZelBoolean ZelBoolean_makeFromString(const char *text);
char *ZelBoolean_getString(ZelBoolean value);
char *ZelBoolean_getSummary(ZelBoolean value);
void ZelBoolean_retain(ZelBoolean value);
void ZelBoolean_release(ZelBoolean value);
bool ZelBoolean_areEqual(ZelBoolean a, ZelBoolean b);
bool ZelBoolean_isLessThan(ZelBoolean a, ZelBoolean b);

#ifdef __cplusplus
}
#endif

/*
 * Converts booleans to and from JSON and text, with strings judged by their first letter before
 * json-c's own rules apply.
 */
#include "ZelBoolean.h"

#include <ctype.h>
#include <string.h>

#include "ZelJsonUtil.h"
#include "ZelList_ZelBoolean.h"

extern "C" {

// "false", "No" and other strings starting with f or n in either case give false. json-c then
// decides by length, so "0" is true and an empty string false. Numbers are true unless zero, and
// null is false.
ZelBoolean ZelBoolean_makeFromJson(struct json_object *js) {
  if (json_object_get_type(js) == json_type_string) {
    int first = tolower(static_cast<unsigned char>(json_object_get_string(js)[0]));
    if (first == 'f' || first == 'n') return false;
  }
  return json_object_get_boolean(js);
}

struct json_object *ZelBoolean_getJson(ZelBoolean value) { return json_object_new_boolean(value); }

ZelBoolean ZelBoolean_makeFromString(const char *text) {
  return ZelJson_makeFromString(text, ZelBoolean_makeFromJson);
}

char *ZelBoolean_getString(ZelBoolean value) { return strdup(value ? "true" : "false"); }

char *ZelBoolean_getSummary(ZelBoolean value) { return strdup(value ? "True" : "False"); }

void ZelBoolean_retain(ZelBoolean) {}

void ZelBoolean_release(ZelBoolean) {}

bool ZelBoolean_areEqual(ZelBoolean a, ZelBoolean b) { return a == b; }

// Orders false before true; equal values are not less.
bool ZelBoolean_isLessThan(ZelBoolean a, ZelBoolean b) { return !a && b; }

ZelList_ZelBoolean ZelBoolean_getAllowedValues(void) {
  ZelList_ZelBoolean list = ZelListCreate_ZelBoolean();
  ZelListAppendValue_ZelBoolean(list, false);
  ZelListAppendValue_ZelBoolean(list, true);
  return list;
}

}  // extern "C"

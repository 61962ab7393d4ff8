// Small json-c helpers shared by the value types.
#pragma once

#include <json-c/json.h>
#include <stdlib.h>
#include <string.h>

// Parses `text` with json-c's tokener; null for null text, for text that is not JSON and for "null".
inline struct json_object *ZelJson_parse(const char *text) { return text ? json_tokener_parse(text) : nullptr; }

// The compact serialisation of `js` as a newly allocated C text ("null" for null); frees `js`.
inline char *ZelJson_takeCompactString(struct json_object *js) {
  char *out = strdup(js ? json_object_to_json_string_ext(js, JSON_C_TO_STRING_PLAIN) : "null");
  json_object_put(js);
  return out;
}

// Converts `text` with a value type's makeFromJson, as every makeFromString does.
template <typename F>
inline auto ZelJson_makeFromString(const char *text, F makeFromJson) {
  struct json_object *js = ZelJson_parse(text);
  auto value = makeFromJson(js);
  json_object_put(js);
  return value;
}

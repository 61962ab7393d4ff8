/*
 * Converts text-case values to and from their JSON words and gives their summaries, all through
 * one table indexed by the enum value, with sentence case as the fallback for an unknown word or
 * an out-of-range value.
 */
#include "ZelTextCase.h"

#include "ZelList_ZelTextCase.h"
#include <string.h>

#include "ZelJsonUtil.h"

namespace {

struct CaseName {
  const char *json;
  const char *summary;
};

// The order must match the enum: nameOf indexes by value, and ZelTextCase_makeFromJson casts an
// index back to a value.
constexpr CaseName kNames[] = {
    {"lower", "Lowercase all"},
    {"upper", "Uppercase all"},
    {"word", "Uppercase first letter of each word"},
    {"sentence", "Uppercase first letter of each sentence"},
};

const CaseName &nameOf(ZelTextCase value) {
  int index = static_cast<int>(value);
  return kNames[index >= 0 && index < 4 ? index : ZelTextCase_UppercaseFirstLetterSentence];
}

}  // namespace

extern "C" {

ZelTextCase ZelTextCase_makeFromJson(struct json_object *js) {
  if (json_object_get_type(js) == json_type_string) {
    const char *s = json_object_get_string(js);
    // Stops before "sentence", since a miss falls through to that same value.
    for (int i = 0; i < 3; ++i)
      if (strcmp(s, kNames[i].json) == 0) return static_cast<ZelTextCase>(i);
  }
  return ZelTextCase_UppercaseFirstLetterSentence;
}

struct json_object *ZelTextCase_getJson(ZelTextCase value) {
  return json_object_new_string(nameOf(value).json);
}

ZelTextCase ZelTextCase_makeFromString(const char *text) {
  return ZelJson_makeFromString(text, ZelTextCase_makeFromJson);
}

char *ZelTextCase_getString(ZelTextCase value) { return ZelJson_takeCompactString(ZelTextCase_getJson(value)); }

char *ZelTextCase_getSummary(ZelTextCase value) { return strdup(nameOf(value).summary); }

void ZelTextCase_retain(ZelTextCase) {}

void ZelTextCase_release(ZelTextCase) {}

ZelList_ZelTextCase ZelTextCase_getAllowedValues(void) {
  ZelList_ZelTextCase list = ZelListCreate_ZelTextCase();
  // Relies on the enum running from 0 to 3 without gaps.
  for (int value = 0; value <= 3; ++value) ZelListAppendValue_ZelTextCase(list, static_cast<ZelTextCase>(value));
  return list;
}

}  // extern "C"

/*
 * Converts an image wrap mode to and from JSON and text, and gives its display name. One table
 * holds both names of each mode, indexed by the enumerator's value, and it serves reading as well
 * as writing. The string functions go through the JSON ones, so a name changed in the table
 * changes every form.
 */
#include "ZelImageWrapMode.h"

#include <string.h>

#include "ZelJsonUtil.h"
#include "ZelList_ZelImageWrapMode.h"

extern "C" const char ZelImageWrapMode_moduleDetails[] =
    "{\"title\":\"Image Wrap Mode\",\"description\":\"Controls what an image displays when the pixels requested are "
    "out of range.\",\"keywords\":[\"overlap\",\"repeat\",\"clamp\",\"tile\"],\"version\":\"1.0.0\"}";

namespace {

struct ModeName {
  const char *json;
  const char *summary;
};

// The order must follow the enumeration: a row's position is the value that reading its JSON name
// gives.
constexpr ModeName kNames[] = {
    {"none", "None"},
    {"clamp", "Clamp Edge"},
    {"repeat", "Repeat"},
    {"mirror", "Mirror Repeat"},
};

// The names of `value`, or empty names for a value above 3.
ModeName nameOf(ZelImageWrapMode value) {
  // As unsigned, a negative value lands above 3 as well and gets the empty names.
  unsigned index = static_cast<unsigned>(value);
  return index <= ZelImageWrapMode_MirroredRepeat ? kNames[index] : ModeName{"", ""};
}

}  // namespace

extern "C" {

ZelImageWrapMode ZelImageWrapMode_makeFromJson(struct json_object *js) {
  // Null and values that aren't strings skip the search and end as ZelImageWrapMode_None, as does
  // an unknown name.
  if (json_object_get_type(js) == json_type_string) {
    const char *s = json_object_get_string(js);
    // The match is exact and case-sensitive: "mirror" stops at i = 3, while "Mirror" matches
    // nothing.
    for (int i = 0; i <= ZelImageWrapMode_MirroredRepeat; ++i)
      if (strcmp(s, kNames[i].json) == 0) return static_cast<ZelImageWrapMode>(i);
  }
  return ZelImageWrapMode_None;
}

struct json_object *ZelImageWrapMode_getJson(ZelImageWrapMode value) {
  return json_object_new_string(nameOf(value).json);
}

ZelImageWrapMode ZelImageWrapMode_makeFromString(const char *text) {
  return ZelJson_makeFromString(text, ZelImageWrapMode_makeFromJson);
}

char *ZelImageWrapMode_getString(ZelImageWrapMode value) {
  return ZelJson_takeCompactString(ZelImageWrapMode_getJson(value));
}

// The copy lets the caller free the result, which the table's literals would not allow.
char *ZelImageWrapMode_getSummary(ZelImageWrapMode value) { return strdup(nameOf(value).summary); }

void ZelImageWrapMode_retain(ZelImageWrapMode) {}

void ZelImageWrapMode_release(ZelImageWrapMode) {}

ZelList_ZelImageWrapMode ZelImageWrapMode_getAllowedValues(void) {
  ZelList_ZelImageWrapMode list = ZelListCreate_ZelImageWrapMode();
  for (int value = ZelImageWrapMode_None; value <= ZelImageWrapMode_MirroredRepeat; ++value)
    ZelListAppendValue_ZelImageWrapMode(list, static_cast<ZelImageWrapMode>(value));
  return list;
}

}  // extern "C"

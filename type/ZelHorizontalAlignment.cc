/*
 * Maps the alignment to and from lower-case JSON strings and gives a capitalized summary, with
 * left as the answer for anything unrecognized in either direction. The string functions wrap the
 * JSON ones.
 */
#include "ZelHorizontalAlignment.h"

#include <string.h>

#include "ZelJsonUtil.h"
#include "ZelList_ZelHorizontalAlignment.h"

extern "C" const char ZelHorizontalAlignment_moduleDetails[] =
    "{\"title\":\"Horizontal Alignment\",\"description\":\"Horizontal alignment.\",\"keywords\":[]}";

extern "C" {

ZelHorizontalAlignment ZelHorizontalAlignment_makeFromJson(struct json_object *js) {
  // This also catches a null `js`, which json-c reports as the null type; without it the string
  // below could be null and strcmp would read through it.
  if (json_object_get_type(js) != json_type_string) return ZelHorizontalAlignment_Left;
  const char *key = json_object_get_string(js);
  // The match is exact, so "Center" with a capital reads as left.
  if (strcmp(key, "center") == 0) return ZelHorizontalAlignment_Center;
  if (strcmp(key, "right") == 0) return ZelHorizontalAlignment_Right;
  return ZelHorizontalAlignment_Left;
}

struct json_object *ZelHorizontalAlignment_getJson(ZelHorizontalAlignment value) {
  switch (value) {
    case ZelHorizontalAlignment_Center:
      return json_object_new_string("center");
    case ZelHorizontalAlignment_Right:
      return json_object_new_string("right");
    default:
      return json_object_new_string("left");
  }
}

ZelHorizontalAlignment ZelHorizontalAlignment_makeFromString(const char *text) {
  return ZelJson_makeFromString(text, ZelHorizontalAlignment_makeFromJson);
}

char *ZelHorizontalAlignment_getString(ZelHorizontalAlignment value) {
  return ZelJson_takeCompactString(ZelHorizontalAlignment_getJson(value));
}

char *ZelHorizontalAlignment_getSummary(ZelHorizontalAlignment value) {
  switch (value) {
    case ZelHorizontalAlignment_Center:
      // The result is copied to the heap because callers free it, as ZelFont_getSummary does.
      return strdup("Center");
    case ZelHorizontalAlignment_Right:
      return strdup("Right");
    default:
      return strdup("Left");
  }
}

// The value is a plain number, so there is nothing to count.
void ZelHorizontalAlignment_retain(ZelHorizontalAlignment) {}

void ZelHorizontalAlignment_release(ZelHorizontalAlignment) {}

bool ZelHorizontalAlignment_areEqual(ZelHorizontalAlignment a, ZelHorizontalAlignment b) { return a == b; }

bool ZelHorizontalAlignment_isLessThan(ZelHorizontalAlignment a, ZelHorizontalAlignment b) {
  // Orders by enumerator value: left 0, center 1, right 2.
  return static_cast<uint32_t>(a) < static_cast<uint32_t>(b);
}

ZelList_ZelHorizontalAlignment ZelHorizontalAlignment_getAllowedValues(void) {
  ZelList_ZelHorizontalAlignment list = ZelListCreate_ZelHorizontalAlignment();
  for (ZelHorizontalAlignment a :
       {ZelHorizontalAlignment_Left, ZelHorizontalAlignment_Center, ZelHorizontalAlignment_Right})
    ZelListAppendValue_ZelHorizontalAlignment(list, a);
  return list;
}

}  // extern "C"

/*
 * Builds fonts and converts them to and from JSON, compact text and an HTML summary, and compares
 * and orders them. JSON is the hub: the string functions only wrap the two JSON functions, so what
 * those read and write decides the text form as well. Each conversion and comparison walks the
 * fields by hand, so a new field has to be added to every one of them. Just the name is
 * reference-counted; the other fields are copied as plain values.
 */
#include "ZelFont.h"

#include <stdlib.h>
#include <string.h>

#include "ZelHeap.h"
#include "ZelJsonUtil.h"

extern "C" const char ZelFont_moduleDetails[] =
    "{\"title\":\"Font\",\"description\":\"A font description: family, style, point size, "
    "underline.\",\"keywords\":[\"text\",\"style\",\"bold\",\"italic\",\"sans\",\"serif\",\"monospace\",\"kerning\","
    "\"spacing\",\"double-space\",\"alignment\",\"left\",\"center\",\"right\"]}";

namespace {

// The member `key` of `js` read with `read`, or `fallback` when it is absent.
template <typename T, typename Read>
T member(struct json_object *js, const char *key, Read read, T fallback) {
  // The lookup lends the value without adding a reference, so nothing is put here. A member that
  // is present as JSON null still counts as found and reaches `read` as a null pointer; the
  // fallback covers absence only.
  struct json_object *value = nullptr;
  return json_object_object_get_ex(js, key, &value) ? read(value) : fallback;
}

// The lexicographic step: decided (true or false) when a and b differ under `less`, else undecided.
template <typename T>
int order(T a, T b, bool (*less)(T, T)) {
  // With plain numbers, 12 against 18 gives 1, 18 against 12 gives 0, and 12 against 12 gives -1,
  // which tells the caller to go on to the next field.
  if (less(a, b)) return 1;
  if (less(b, a)) return 0;
  return -1;
}

}  // namespace

extern "C" {

ZelFont ZelFont_make(ZelText fontName, ZelReal pointSize, ZelBoolean underline, ZelColor color,
                     ZelHorizontalAlignment alignment, ZelReal characterSpacing, ZelReal lineSpacing) {
  return ZelFont{fontName, pointSize, underline, color, alignment, characterSpacing, lineSpacing};
}

ZelFont ZelFont_makeDefault(void) {
  return ZelFont_make(nullptr, 18, false, ZelColor{1, 1, 1, 1}, ZelHorizontalAlignment_Center, 1, 1);
}

ZelFont ZelFont_makeFromJson(struct json_object *js) {
  ZelFont font;
  // The fallbacks are not those of ZelFont_makeDefault: an absent size gives 0 rather than 18, and
  // an absent alignment gives left rather than center.
  font.fontName = member<ZelText>(js, "fontName", ZelText_makeFromJson, nullptr);
  font.pointSize = member<ZelReal>(js, "pointSize", ZelReal_makeFromJson, 0);
  font.underline = member<ZelBoolean>(js, "underline", ZelBoolean_makeFromJson, false);
  font.color = member<ZelColor>(js, "color", ZelColor_makeFromJson, ZelColor{1, 1, 1, 1});
  font.alignment = member<ZelHorizontalAlignment>(js, "alignment", ZelHorizontalAlignment_makeFromJson,
                                                  ZelHorizontalAlignment_Left);
  font.characterSpacing = member<ZelReal>(js, "characterSpacing", ZelReal_makeFromJson, 1);
  font.lineSpacing = member<ZelReal>(js, "lineSpacing", ZelReal_makeFromJson, 1);
  return font;
}

struct json_object *ZelFont_getJson(ZelFont value) {
  // Adding a member hands its reference to the object, so the values need no put of their own;
  // putting the returned object releases them all.
  struct json_object *js = json_object_new_object();
  json_object_object_add(js, "fontName", ZelText_getJson(value.fontName));
  json_object_object_add(js, "pointSize", ZelReal_getJson(value.pointSize));
  json_object_object_add(js, "underline", ZelBoolean_getJson(value.underline));
  json_object_object_add(js, "color", ZelColor_getJson(value.color));
  json_object_object_add(js, "alignment", ZelHorizontalAlignment_getJson(value.alignment));
  json_object_object_add(js, "characterSpacing", ZelReal_getJson(value.characterSpacing));
  json_object_object_add(js, "lineSpacing", ZelReal_getJson(value.lineSpacing));
  return js;
}

ZelFont ZelFont_makeFromString(const char *text) { return ZelJson_makeFromString(text, ZelFont_makeFromJson); }

char *ZelFont_getString(ZelFont value) { return ZelJson_takeCompactString(ZelFont_getJson(value)); }

char *ZelFont_getSummary(ZelFont value) {
  // Both pieces are heap strings owned here, and they can be freed only after the format call has
  // read them.
  char *color = ZelColor_getShortSummary(value.color);
  char *alignment = ZelHorizontalAlignment_getSummary(value.alignment);
  char *summary = ZelText_format(
      "%s %gpt<ul><li>color %s</li>%s<li>%s-aligned</li><li>character spacing: %g</li><li>line spacing: "
      "%g</li></ul>",
      value.fontName ? value.fontName : "No font", value.pointSize, color,
      value.underline ? "<li>underlined</li>" : "", alignment, value.characterSpacing, value.lineSpacing);
  free(color);
  free(alignment);
  return summary;
}

bool ZelFont_areEqual(ZelFont a, ZelFont b) {
  return ZelText_areEqual(a.fontName, b.fontName) && ZelReal_areEqual(a.pointSize, b.pointSize) &&
         a.underline == b.underline && ZelColor_areEqual(a.color, b.color) && a.alignment == b.alignment &&
         ZelReal_areEqual(a.characterSpacing, b.characterSpacing) && ZelReal_areEqual(a.lineSpacing, b.lineSpacing);
}

bool ZelFont_isLessThan(ZelFont a, ZelFont b) {
  int decided;
  // The order of these steps is the sort order. Two fonts with the same name and sizes 12 and 18
  // tie on the first step and are decided by the second, which returns true.
  if ((decided = order(a.fontName, b.fontName, ZelText_isLessThan)) >= 0) return decided;
  if ((decided = order(a.pointSize, b.pointSize, ZelReal_isLessThan)) >= 0) return decided;
  if ((decided = order(a.underline, b.underline, ZelBoolean_isLessThan)) >= 0) return decided;
  if ((decided = order(a.color, b.color, ZelColor_isLessThan)) >= 0) return decided;
  if ((decided = order(a.alignment, b.alignment, ZelHorizontalAlignment_isLessThan)) >= 0) return decided;
  if ((decided = order(a.characterSpacing, b.characterSpacing, ZelReal_isLessThan)) >= 0) return decided;
  if ((decided = order(a.lineSpacing, b.lineSpacing, ZelReal_isLessThan)) >= 0) return decided;
  // Fonts that tie on every field are not less than each other, as sorting requires.
  return false;
}

void ZelFont_retain(ZelFont value) { ZelRetain(value.fontName); }

void ZelFont_release(ZelFont value) { ZelRelease(value.fontName); }

}  // extern "C"

/*
 * Holds 2D transforms and converts them to and from JSON, strings and summaries. It has no matrix
 * arithmetic of its own: points are mapped by widening the transform to a 3D one and using the 3D
 * code, so both share the same order of operations and direction of rotation.
 */
#include "ZelTransform2d.h"

#include <math.h>

#include "ZelJsonUtil.h"
#include "ZelText.h"
#include "ZelTransform.h"

extern "C" const char ZelTransform2d_moduleDetails[] =
    "{\"title\":\"2D Transform\",\"description\":\"A 2D transformation (scale, rotation, translation).\","
    "\"keywords\":[],\"version\":\"1.0.0\"}";

namespace {

// Compares with a tolerance of 1e-5 per component. The rotation is not reduced by full turns, so
// 2π is not identity.
bool isIdentity(const ZelTransform2d &t) {
  return fabs(t.translation.x) < 1e-5 && fabs(t.translation.y) < 1e-5 && fabs(t.scale.x - 1.0) < 1e-5 &&
         fabs(t.scale.y - 1.0) < 1e-5 && fabs(t.rotation) < 1e-5;
}

struct json_object *jsonArray(ZelPoint2d p) {
  struct json_object *array = json_object_new_array_ext(2);
  json_object_array_add(array, json_object_new_double(p.x));
  json_object_array_add(array, json_object_new_double(p.y));
  return array;
}

void readPoint(struct json_object *js, const char *key, ZelPoint2d *p) {
  struct json_object *member = nullptr;
  // An absent key leaves `p` as it was, so the identity defaults set by
  // ZelTransform2d_makeFromJson survive.
  if (!json_object_object_get_ex(js, key, &member)) return;
  // A missing element or a non-array value reads as 0.
  size_t length = json_object_is_type(member, json_type_array) ? json_object_array_length(member) : 0;
  p->x = length > 0 ? (float)json_object_get_double(json_object_array_get_idx(member, 0)) : 0;
  p->y = length > 1 ? (float)json_object_get_double(json_object_array_get_idx(member, 1)) : 0;
}

}  // namespace

extern "C" {

ZelTransform2d ZelTransform2d_makeIdentity(void) { return {{0, 0}, 0, {1, 1}}; }

ZelTransform2d ZelTransform2d_make(ZelPoint2d translation, ZelReal rotation, ZelPoint2d scale) {
  return {translation, rotation, scale};
}

// Example: with scale (2, 1), rotation π/2 and translation (5, 0), the point (1, 0) becomes (2,
// 0), then (0, 2), then (5, 2).
ZelPoint2d ZelTransform2d_transform_ZelPoint2d(ZelTransform2d t, ZelPoint2d p) {
  return ZelTransform_transform_ZelPoint2d(ZelTransform_makeFrom2d(t), p);
}

ZelPoint3d ZelTransform2d_transform_ZelPoint3d(ZelTransform2d t, ZelPoint3d p) {
  return ZelTransform_transform_ZelPoint3d(ZelTransform_makeFrom2d(t), p);
}

ZelTransform2d ZelTransform2d_makeFromJson(struct json_object *js) {
  // Starts from identity so that each absent member has a neutral value: an object with just a
  // rotation keeps scale (1, 1). The string "identity" is not an object and returns here
  // unchanged.
  ZelTransform2d t = ZelTransform2d_makeIdentity();
  if (!json_object_is_type(js, json_type_object)) return t;
  struct json_object *rotation = nullptr;
  if (json_object_object_get_ex(js, "rotation", &rotation)) t.rotation = json_object_get_double(rotation);
  readPoint(js, "translation", &t.translation);
  readPoint(js, "scale", &t.scale);
  return t;
}

struct json_object *ZelTransform2d_getJson(ZelTransform2d t) {
  // Values within the tolerance are written as this one word, so tiny offsets do not survive a
  // round trip.
  if (isIdentity(t)) return json_object_new_string("identity");
  struct json_object *js = json_object_new_object();
  json_object_object_add(js, "translation", jsonArray(t.translation));
  // Written in radians, as stored; the summary is what converts to degrees.
  json_object_object_add(js, "rotation", json_object_new_double(t.rotation));
  json_object_object_add(js, "scale", jsonArray(t.scale));
  return js;
}

char *ZelTransform2d_getSummary(ZelTransform2d t) {
  if (isIdentity(t)) return ZelText_format("identity transform (no change)");
  // A rotation of π/2 prints as 90°. The text is newly allocated and the caller frees it.
  return ZelText_format("<div>translation (%g, %g)</div><div>rotation %g°</div><div>scale (%g, %g)</div>",
                        t.translation.x, t.translation.y, t.rotation * 180.0 / M_PI, t.scale.x, t.scale.y);
}

ZelTransform2d ZelTransform2d_makeFromString(const char *text) {
  return ZelJson_makeFromString(text, ZelTransform2d_makeFromJson);
}

char *ZelTransform2d_getString(ZelTransform2d value) {
  return ZelJson_takeCompactString(ZelTransform2d_getJson(value));
}

void ZelTransform2d_retain(ZelTransform2d) {}

void ZelTransform2d_release(ZelTransform2d) {}

}  // extern "C"

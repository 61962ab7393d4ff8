// Scene objects: the subtype texts and the JSON form with its text form.

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "ZelHeap.h"
#include "ZelJsonUtil.h"
#include "ZelList_ZelSceneObject.h"
#include "ZelSceneObject.h"
#include "ZelSceneObjectInternal.h"

namespace {

// Turns scene objects into JSON and back. Writing emits the shared members and, chosen by subtype,
// those of that subtype; reading first resolves the type text, then collects every possible member
// with a default for missing ones, and finally calls the maker for that subtype. The two
// directions are tied by these type texts and by the member keys, so a renamed key or a new
// subtype has to be handled in both. The string functions at the end wrap the same two
// conversions.
const char *const kTypeNames[] = {"empty",        "group",          "mesh",          "camera-perspective",
                                  "camera-stereo", "camera-orthographic", "camera-fisheye", "light-ambient",
                                  "light-point",   "light-spot",     "text"};
// The texts are indexed by subtype value, so their order must follow the ZelSceneObjectSubType
// constants. The count bounds both the lookup by value and the search by text.
constexpr ZelSceneObjectSubType kTypeCount = sizeof(kTypeNames) / sizeof(kTypeNames[0]);

// The subtype named by `text`; Empty for null or an unknown text.
ZelSceneObjectSubType typeFromText(const char *text) {
  if (!text) return ZelSceneObjectSubType_Empty;
  // The search can start at 1 because "empty" ends in the same result as an unknown text.
  for (ZelSceneObjectSubType t = 1; t < kTypeCount; ++t)
    if (strcmp(text, kTypeNames[t]) == 0) return t;
  return ZelSceneObjectSubType_Empty;
}

// Gives null both for a missing key and for a JSON null, so callers treat the two alike. The value
// is borrowed from `js` and must not be released by the caller.
json_object *member(json_object *js, const char *key) {
  json_object *value = nullptr;
  return json_object_object_get_ex(js, key, &value) ? value : nullptr;
}

// A missing number reads as 0, which cannot be told apart from a stored 0.
float floatMember(json_object *js, const char *key) {
  json_object *value = member(js, key);
  return value ? static_cast<float>(json_object_get_double(value)) : 0.f;
}

// json-c hands the new number over to `js`, so there is nothing to release here.
void addFloat(json_object *js, const char *key, float value) {
  json_object_object_add(js, key, json_object_new_double(value));
}

}  // namespace

extern "C" {

// A value beyond the table yields "empty" instead of reading past its end.
const char *ZelSceneObject_cStringForType(ZelSceneObjectSubType type) {
  return type < kTypeCount ? kTypeNames[type] : kTypeNames[0];
}

// Builds a new JSON object that belongs to the caller; a null object gives null.
struct json_object *ZelSceneObject_getJson(ZelSceneObject o) {
  if (!o) return nullptr;
  json_object *js = json_object_new_object();
  // JSON integers are signed here, so an id above the signed range is written as a negative
  // number: the largest 64-bit id becomes -1. The cast back when reading restores it.
  json_object_object_add(js, "id", json_object_new_int64(static_cast<int64_t>(o->id)));
  json_object_object_add(js, "type", json_object_new_string(ZelSceneObject_cStringForType(o->type)));

  // The subtype parts share a union, so only the members of the current subtype may be read; those
  // of another would be the same bytes under a different meaning.
  switch (o->type) {
    case ZelSceneObjectSubType_Group:
      if (o->childObjects)
        json_object_object_add(js, "childObjects", ZelList_ZelSceneObject_getJson(o->childObjects));
      break;
    case ZelSceneObjectSubType_Mesh:
      if (o->mesh) json_object_object_add(js, "mesh", ZelMesh_getJson(o->mesh));
      if (o->shader) json_object_object_add(js, "shader", ZelShader_getJson(o->shader));
      json_object_object_add(js, "isRealSize", ZelBoolean_getJson(o->isRealSize));
      json_object_object_add(js, "preservePhysicalSize", ZelBoolean_getJson(o->preservePhysicalSize));
      // The normal mode is left out, and reading takes a missing member as normal.
      if (o->blendMode != ZelBlendMode_Normal)
        json_object_object_add(js, "blendMode", ZelBlendMode_getJson(o->blendMode));
      break;
    case ZelSceneObjectSubType_PerspectiveCamera:
    case ZelSceneObjectSubType_StereoCamera:
      addFloat(js, "cameraDistanceMin", o->cameraDistanceMin);
      addFloat(js, "cameraDistanceMax", o->cameraDistanceMax);
      addFloat(js, "cameraFieldOfView", o->cameraFieldOfView);
      // Both cameras share the three members above; only stereo has the two distances between and
      // in front of the eyes.
      if (o->type == ZelSceneObjectSubType_StereoCamera) {
        addFloat(js, "cameraConfocalDistance", o->cameraConfocalDistance);
        addFloat(js, "cameraIntraocularDistance", o->cameraIntraocularDistance);
      }
      break;
    case ZelSceneObjectSubType_OrthographicCamera:
      addFloat(js, "cameraDistanceMin", o->cameraDistanceMin);
      addFloat(js, "cameraDistanceMax", o->cameraDistanceMax);
      addFloat(js, "cameraWidth", o->cameraWidth);
      break;
    case ZelSceneObjectSubType_FisheyeCamera:
      addFloat(js, "cameraFieldOfView", o->cameraFieldOfView);
      addFloat(js, "cameraVignetteWidth", o->cameraVignetteWidth);
      addFloat(js, "cameraVignetteSharpness", o->cameraVignetteSharpness);
      break;
    case ZelSceneObjectSubType_AmbientLight:
    case ZelSceneObjectSubType_PointLight:
    case ZelSceneObjectSubType_Spotlight:
      json_object_object_add(js, "lightColor", ZelColor_getJson(o->lightColor));
      addFloat(js, "lightBrightness", o->lightBrightness);
      // An ambient light has color and brightness alone. Point lights and spotlights add range and
      // sharpness, and only the spotlight adds a cone.
      if (o->type != ZelSceneObjectSubType_AmbientLight) {
        addFloat(js, "lightRange", o->lightRange);
        addFloat(js, "lightSharpness", o->lightSharpness);
      }
      if (o->type == ZelSceneObjectSubType_Spotlight) addFloat(js, "lightCone", o->lightCone);
      break;
    case ZelSceneObjectSubType_Text:
      if (o->text) json_object_object_add(js, "text", ZelText_getJson(o->text));
      json_object_object_add(js, "textFont", ZelFont_getJson(o->textFont));
      if (o->mesh) json_object_object_add(js, "mesh", ZelMesh_getJson(o->mesh));
      json_object_object_add(js, "textScaleWithScene", ZelBoolean_getJson(o->textScaleWithScene));
      json_object_object_add(js, "textWrapWidth", ZelReal_getJson(o->textWrapWidth));
      break;
    default:
      break;
  }

  if (o->name) json_object_object_add(js, "name", ZelText_getJson(o->name));
  // An ambient light is made without a transform, so none is written for it.
  if (o->type != ZelSceneObjectSubType_AmbientLight)
    json_object_object_add(js, "transform", ZelTransform_getJson(o->transform));
  return js;
}

// Rebuilds one object from its JSON form. Null is returned for a value that is not a JSON object
// and for a type that is missing, not a string, unknown or "empty".
ZelSceneObject ZelSceneObject_makeFromJson(struct json_object *js) {
  if (!js || !json_object_is_type(js, json_type_object)) return nullptr;

  json_object *value = member(js, "id");
  // Without an id the object gets 0, set after it is built.
  const uint64_t id = value ? static_cast<uint64_t>(json_object_get_int64(value)) : 0;
  value = member(js, "type");
  const ZelSceneObjectSubType type =
      value && json_object_is_type(value, json_type_string) ? typeFromText(json_object_get_string(value)) : 0;
  // Leaves before anything is made or retained, so this exit has nothing to let go.
  if (type == ZelSceneObjectSubType_Empty) return nullptr;

  // Reference-counted members are held for the time of the build; whatever the new object does not
  // keep goes away when they are let go at the end.
  value = member(js, "mesh");
  ZelMesh mesh = value ? ZelMesh_makeFromJson(value) : nullptr;
  value = member(js, "shader");
  ZelShader shader = value ? ZelShader_makeFromJson(value) : nullptr;
  value = member(js, "childObjects");
  ZelList_ZelSceneObject childObjects = value ? ZelList_ZelSceneObject_makeFromJson(value) : nullptr;
  value = member(js, "name");
  ZelText name = value ? ZelText_makeFromJson(value) : nullptr;
  value = member(js, "text");
  ZelText text = value ? ZelText_makeFromJson(value) : nullptr;
  // From here to the releases at the end there must be no early return, or these holds would leak.
  ZelRetain(mesh);
  ZelRetain(shader);
  ZelRetain(childObjects);
  ZelRetain(name);
  ZelRetain(text);

  value = member(js, "isRealSize");
  // A missing flag counts as false; the same goes for the other two.
  const bool isRealSize = value && ZelBoolean_makeFromJson(value);
  value = member(js, "preservePhysicalSize");
  const bool preservePhysicalSize = value && ZelBoolean_makeFromJson(value);
  value = member(js, "textScaleWithScene");
  const bool textScaleWithScene = value && ZelBoolean_makeFromJson(value);
  value = member(js, "blendMode");
  const ZelBlendMode blendMode = value ? ZelBlendMode_makeFromJson(value) : ZelBlendMode_Normal;
  value = member(js, "textWrapWidth");
  // Without a stored width the text gets an infinite wrap width, not the 0 that a missing camera
  // or light number gets.
  const float textWrapWidth = value ? static_cast<float>(ZelReal_makeFromJson(value)) : INFINITY;
  value = member(js, "transform");
  // A missing transform means identity, so the object is placed at its parent's origin unscaled.
  const ZelTransform transform = value ? ZelTransform_makeFromJson(value) : ZelTransform_makeIdentity();
  const ZelColor lightColor = ZelColor_makeFromJson(member(js, "lightColor"));
  ZelFont textFont = ZelFont_makeFromJson(member(js, "textFont"));
  // The font is held through its own pair of calls, matched by ZelFont_release below.
  ZelFont_retain(textFont);

  // All numbers are read whatever the subtype; the switch passes on just those its maker takes, so
  // stray members of another subtype have no effect.
  const float distanceMin = floatMember(js, "cameraDistanceMin");
  const float distanceMax = floatMember(js, "cameraDistanceMax");
  const float fieldOfView = floatMember(js, "cameraFieldOfView");
  const float width = floatMember(js, "cameraWidth");
  const float confocalDistance = floatMember(js, "cameraConfocalDistance");
  const float intraocularDistance = floatMember(js, "cameraIntraocularDistance");
  const float vignetteWidth = floatMember(js, "cameraVignetteWidth");
  const float vignetteSharpness = floatMember(js, "cameraVignetteSharpness");
  const float brightness = floatMember(js, "lightBrightness");
  const float range = floatMember(js, "lightRange");
  const float sharpness = floatMember(js, "lightSharpness");
  const float cone = floatMember(js, "lightCone");

  ZelSceneObject o = nullptr;
  switch (type) {
    case ZelSceneObjectSubType_Group:
      o = ZelSceneObject_makeGroup(childObjects, transform);
      break;
    case ZelSceneObjectSubType_Mesh:
      o = ZelSceneObject_makeMesh(mesh, shader, transform);
      // The maker takes only mesh, shader and transform, so the flags, blend mode and name are set
      // afterwards.
      ZelSceneObject_setRealSize(o, isRealSize);
      ZelSceneObject_setPreservePhysicalSize(o, preservePhysicalSize);
      o->blendMode = blendMode;
      ZelSceneObject_setName(o, name);
      break;
    case ZelSceneObjectSubType_PerspectiveCamera:
      o = ZelSceneObject_makePerspectiveCamera(name, transform, fieldOfView, distanceMin, distanceMax);
      break;
    case ZelSceneObjectSubType_StereoCamera:
      o = ZelSceneObject_makeStereoCamera(name, transform, fieldOfView, distanceMin, distanceMax, confocalDistance,
                                          intraocularDistance);
      break;
    case ZelSceneObjectSubType_OrthographicCamera:
      o = ZelSceneObject_makeOrthographicCamera(name, transform, width, distanceMin, distanceMax);
      break;
    case ZelSceneObjectSubType_FisheyeCamera:
      o = ZelSceneObject_makeFisheyeCamera(name, transform, fieldOfView, vignetteWidth, vignetteSharpness);
      break;
    case ZelSceneObjectSubType_AmbientLight:
      o = ZelSceneObject_makeAmbientLight(lightColor, brightness);
      break;
    case ZelSceneObjectSubType_PointLight:
      // Only the translation is passed on; a rotation or scale in the JSON has no effect on a
      // point light.
      o = ZelSceneObject_makePointLight(lightColor, brightness, transform.translation, range, sharpness);
      break;
    case ZelSceneObjectSubType_Spotlight:
      o = ZelSceneObject_makeSpotlight(lightColor, brightness, transform, cone, range, sharpness);
      break;
    case ZelSceneObjectSubType_Text:
      o = ZelSceneObject_makeText(text, textFont, textScaleWithScene, textWrapWidth);
      // The text maker takes neither transform nor mesh, so both are applied to the finished
      // object.
      ZelSceneObject_setTransform(o, transform);
      ZelSceneObject_setMesh(o, mesh);
      break;
    default:
      break;
  }
  // Replaces whatever id the maker gave with the stored one, so references by id still match after
  // reading.
  if (o) o->id = id;

  // Letting go has to wait until the object is built and its setters have run, since they use
  // these values.
  ZelFont_release(textFont);
  ZelRelease(text);
  ZelRelease(name);
  ZelRelease(childObjects);
  ZelRelease(shader);
  ZelRelease(mesh);
  return o;
}

// The parsed value goes through ZelSceneObject_makeFromJson, so the same rules on type and
// defaults apply to text.
ZelSceneObject ZelSceneObject_makeFromString(const char *text) {
  return ZelJson_makeFromString(text, ZelSceneObject_makeFromJson);
}

// The JSON tree is built just for this call and handed straight on; a null object passes a null
// tree.
char *ZelSceneObject_getString(ZelSceneObject object) {
  return ZelJson_takeCompactString(ZelSceneObject_getJson(object));
}

}  // extern "C"

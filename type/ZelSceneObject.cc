// Scene objects: the record, its references, identifiers, getters, setters and the deep copy.
// Constructors are in ZelSceneObjectMake.cc, the tree operations in ZelSceneObjectTree.cc.

#include "ZelSceneObject.h"

#include <stdlib.h>

#include <atomic>

#include "ZelHeap.h"
#include "ZelList_ZelSceneObject.h"
#include "ZelSceneObjectInternal.h"

extern "C" const char ZelSceneObject_moduleDetails[] =
    "{\"title\":\"Scene Object\",\"description\":\"A 3D Object: visible (mesh), or virtual (group, light, "
    "camera).\"}";

namespace {

// The last identifier handed out. Starting at 0 makes the first one 1, which leaves 0 to mean "not
// set".
std::atomic<uint64_t> lastId{0};

// Releases the references held by the subtype part of an object of subtype `type`.
void releasePart(ZelSceneObject object, ZelSceneObjectSubType type) {
  // Cameras and lights hold plain values and need no release. The fields keep their old pointers
  // afterwards, so the caller must clear the part or free the record next, as setType and free do.
  switch (zel::scene::partOf(type)) {
    case zel::scene::Part::Group:
      ZelList_ZelSceneObject_release(object->childObjects);
      break;
    case zel::scene::Part::Text:
      ZelRelease(object->text);
      ZelFont_release(object->textFont);
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" {

// Runs when the last reference goes. Releasing a group's child list can bring this function back
// for the children.
void ZelSceneObject_free(ZelSceneObject object) {
  if (!object) return;
  ZelRelease(object->name);
  ZelMesh_release(object->mesh);
  ZelShader_release(object->shader);
  // Must come before the record is freed, because the subtype and the union are read from it.
  releasePart(object, object->type);
  free(object);
}

// The record has no count field; the runtime heap keeps the count for the object's memory.
void ZelSceneObject_retain(ZelSceneObject object) { ZelRetain(object); }
void ZelSceneObject_release(ZelSceneObject object) { ZelRelease(object); }

// fetch_add returns the value before the addition, hence the + 1. Relaxed order is enough, since
// callers need distinct numbers and no ordering of other memory.
uint64_t ZelSceneObject_getNextId(void) { return lastId.fetch_add(1, std::memory_order_relaxed) + 1; }

// ---- Getters

ZelSceneObjectSubType ZelSceneObject_getType(ZelSceneObject object) { return object ? object->type : 0; }
// A result of 0 does not tell a null object from one whose id was not set.
uint64_t ZelSceneObject_getId(ZelSceneObject object) { return object ? object->id : 0; }
ZelText ZelSceneObject_getName(ZelSceneObject object) { return object ? object->name : nullptr; }

ZelTransform ZelSceneObject_getTransform(ZelSceneObject object) {
  return object ? object->transform : ZelTransform_makeIdentity();
}

// This is the position relative to the parent, not in the world.
ZelPoint3d ZelSceneObject_getTranslation(ZelSceneObject object) {
  return object ? object->transform.translation : ZelPoint3d{0, 0, 0};
}

ZelMesh ZelSceneObject_getMesh(ZelSceneObject object) { return object ? object->mesh : nullptr; }
ZelShader ZelSceneObject_getShader(ZelSceneObject object) { return object ? object->shader : nullptr; }
bool ZelSceneObject_isRealSize(ZelSceneObject object) { return object && object->isRealSize; }
bool ZelSceneObject_shouldPreservePhysicalSize(ZelSceneObject object) {
  return object && object->preservePhysicalSize;
}
ZelBlendMode ZelSceneObject_getBlendMode(ZelSceneObject object) {
  return object ? object->blendMode : ZelBlendMode_Normal;
}
// A subtype code outside the table counts as populated, because the test is against empty alone.
bool ZelSceneObject_isPopulated(ZelSceneObject object) {
  return object && object->type != ZelSceneObjectSubType_Empty;
}

// The subtype is tested before the union is read: in a camera the same bytes are floats, which
// would be returned as a list pointer.
ZelList_ZelSceneObject ZelSceneObject_getChildObjects(ZelSceneObject object) {
  return zel::scene::isGroup(object) ? object->childObjects : nullptr;
}

ZelText ZelSceneObject_getText(ZelSceneObject object) {
  return zel::scene::isText(object) ? object->text : nullptr;
}
ZelFont ZelSceneObject_getTextFont(ZelSceneObject object) {
  return zel::scene::isText(object) ? object->textFont : ZelFont_makeDefault();
}
bool ZelSceneObject_shouldTextScaleWithScene(ZelSceneObject object) {
  return zel::scene::isText(object) && object->textScaleWithScene;
}
float ZelSceneObject_getTextWrapWidth(ZelSceneObject object) {
  return zel::scene::isText(object) ? object->textWrapWidth : 0;
}

// Defines one float getter per line below: CameraWidth with cameraWidth becomes
// ZelSceneObject_getCameraWidth. The test guards the union and also stands in for the null check,
// so one added here must reject null.
#define ZEL_SCENE_OBJECT_GETTER(Name, field, test) \
  float ZelSceneObject_get##Name(ZelSceneObject object) { return test(object) ? object->field : 0; }

ZEL_SCENE_OBJECT_GETTER(CameraFieldOfView, cameraFieldOfView, zel::scene::isCamera)
ZEL_SCENE_OBJECT_GETTER(CameraWidth, cameraWidth, zel::scene::isCamera)
ZEL_SCENE_OBJECT_GETTER(CameraDistanceMin, cameraDistanceMin, zel::scene::isCamera)
ZEL_SCENE_OBJECT_GETTER(CameraDistanceMax, cameraDistanceMax, zel::scene::isCamera)
ZEL_SCENE_OBJECT_GETTER(CameraConfocalDistance, cameraConfocalDistance, zel::scene::isCamera)
ZEL_SCENE_OBJECT_GETTER(CameraIntraocularDistance, cameraIntraocularDistance, zel::scene::isCamera)
ZEL_SCENE_OBJECT_GETTER(CameraVignetteWidth, cameraVignetteWidth, zel::scene::isCamera)
ZEL_SCENE_OBJECT_GETTER(CameraVignetteSharpness, cameraVignetteSharpness, zel::scene::isCamera)
ZEL_SCENE_OBJECT_GETTER(LightBrightness, lightBrightness, zel::scene::isLight)
ZEL_SCENE_OBJECT_GETTER(LightRange, lightRange, zel::scene::isLight)
ZEL_SCENE_OBJECT_GETTER(LightCone, lightCone, zel::scene::isLight)
ZEL_SCENE_OBJECT_GETTER(LightSharpness, lightSharpness, zel::scene::isLight)

#undef ZEL_SCENE_OBJECT_GETTER

ZelColor ZelSceneObject_getLightColor(ZelSceneObject object) {
  return zel::scene::isLight(object) ? object->lightColor : ZelColor{0, 0, 0, 0};
}

// ---- Setters

void ZelSceneObject_setType(ZelSceneObject object, ZelSceneObjectSubType type) {
  if (!object) return;
  // The union's alternatives hold different things (a child list, text references, plain floats): an
  // object that moves to a subtype with another kind of part must not carry the old bits over, or the
  // deallocator would release floats as references.
  if (zel::scene::partOf(type) != zel::scene::partOf(object->type)) {
    // The order matters: the old subtype selects which references to release, so this comes before
    // the part is zeroed and before the new type is stored. A group turned into a mesh gives up
    // its child list here; a perspective camera turned into a stereo camera skips the block and
    // keeps its field of view.
    releasePart(object, object->type);
    zel::scene::zeroPart(object);
  }
  object->type = type;
}

void ZelSceneObject_setId(ZelSceneObject object, uint64_t id) {
  if (object) object->id = id;
}

void ZelSceneObject_setName(ZelSceneObject object, ZelText name) {
  if (!object) return;
  // Retaining first matters when the object is given the name it already has: if it held the last
  // reference, releasing first would free the text before it is stored again.
  ZelRetain(name);
  ZelRelease(object->name);
  object->name = name;
}

void ZelSceneObject_setTransform(ZelSceneObject object, ZelTransform transform) {
  if (object) object->transform = transform;
}

void ZelSceneObject_setTranslation(ZelSceneObject object, ZelPoint3d translation) {
  if (object) object->transform.translation = translation;
}

void ZelSceneObject_setScale(ZelSceneObject object, ZelPoint3d scale) {
  if (object) object->transform.scale = scale;
}

void ZelSceneObject_setMesh(ZelSceneObject object, ZelMesh mesh) {
  if (!object) return;
  ZelMesh_retain(mesh);
  ZelMesh_release(object->mesh);
  object->mesh = mesh;
}

void ZelSceneObject_setShader(ZelSceneObject object, ZelShader shader) {
  if (!object) return;
  ZelShader_retain(shader);
  ZelShader_release(object->shader);
  object->shader = shader;
}

void ZelSceneObject_setRealSize(ZelSceneObject object, bool isRealSize) {
  if (object) object->isRealSize = isRealSize;
}

void ZelSceneObject_setPreservePhysicalSize(ZelSceneObject object, bool preservePhysicalSize) {
  if (object) object->preservePhysicalSize = preservePhysicalSize;
}

// The camera setters write into the union: on any other object they would overwrite a child list or a
// text reference.
void ZelSceneObject_setCameraFieldOfView(ZelSceneObject object, float fieldOfView) {
  if (zel::scene::isCamera(object)) object->cameraFieldOfView = fieldOfView;
}

void ZelSceneObject_setCameraDistanceMin(ZelSceneObject object, float distanceMin) {
  if (zel::scene::isCamera(object)) object->cameraDistanceMin = distanceMin;
}

void ZelSceneObject_setCameraDistanceMax(ZelSceneObject object, float distanceMax) {
  if (zel::scene::isCamera(object)) object->cameraDistanceMax = distanceMax;
}

void ZelSceneObject_setChildObjects(ZelSceneObject object, ZelList_ZelSceneObject childObjects) {
  // On an object that is not a group the list is neither retained nor stored, so a newly made list
  // is still the caller's to dispose of.
  if (!zel::scene::isGroup(object)) return;
  ZelList_ZelSceneObject_retain(childObjects);
  ZelList_ZelSceneObject_release(object->childObjects);
  object->childObjects = childObjects;
}

void ZelSceneObject_setText(ZelSceneObject object, ZelText text) {
  if (!zel::scene::isText(object)) return;
  ZelRetain(text);
  ZelRelease(object->text);
  object->text = text;
}

void ZelSceneObject_setTextFont(ZelSceneObject object, ZelFont font) {
  if (!zel::scene::isText(object)) return;
  ZelFont_retain(font);
  ZelFont_release(object->textFont);
  object->textFont = font;
}

// ---- Transform edits

void ZelSceneObject_transform(ZelSceneObject object, ZelTransform transform) {
  // The argument order is significant: the object's own transform comes first and the new one acts
  // on its result.
  if (object) object->transform = ZelTransform_composite(object->transform, transform);
}

void ZelSceneObject_translate(ZelSceneObject object, ZelPoint3d translation) {
  if (!object) return;
  // A reference into the record, so the additions change the object itself.
  ZelPoint3d &t = object->transform.translation;
  t.x += translation.x;
  t.y += translation.y;
  t.z += translation.z;
}

// The translation is not multiplied, so the object grows or shrinks in place. Calls accumulate: 2
// and then 3 give 6, and after a factor of 0 no later call brings that axis back.
void ZelSceneObject_scale(ZelSceneObject object, ZelPoint3d scale) {
  if (!object) return;
  ZelPoint3d &s = object->transform.scale;
  s.x *= scale.x;
  s.y *= scale.y;
  s.z *= scale.z;
}

// ---- Copy

ZelSceneObject ZelSceneObject_copy(ZelSceneObject object) {
  if (!object) return nullptr;
  // Starts with null references and a zeroed part, so the setters below have no old values to
  // release.
  ZelSceneObject copy = ZelSceneObject_makeEmpty();
  // Must precede the subtype part below: setChildObjects, setText and setTextFont ignore an object
  // whose subtype does not match. Plain assignment is enough, as the empty object has no part to
  // release.
  copy->type = object->type;
  // Original and copy now share an id, so a search by id in a tree that holds both stops at
  // whichever comes first.
  copy->id = object->id;
  // The setter, unlike an assignment, gives the copy its own reference; mesh and shader are
  // handled the same way.
  ZelSceneObject_setName(copy, object->name);
  copy->transform = object->transform;
  ZelSceneObject_setMesh(copy, object->mesh);
  ZelSceneObject_setShader(copy, object->shader);
  copy->isRealSize = object->isRealSize;
  copy->preservePhysicalSize = object->preservePhysicalSize;
  copy->blendMode = object->blendMode;
  switch (zel::scene::partOf(object->type)) {
    case zel::scene::Part::Group:
      // A group without a list stays without one instead of gaining an empty list.
      if (object->childObjects) {
        const unsigned long count = ZelListGetCount_ZelSceneObject(object->childObjects);
        ZelList_ZelSceneObject children = ZelListCreate_ZelSceneObject();
        ZelSceneObject *items = ZelListGetData_ZelSceneObject(object->childObjects);
        // Recurses once per level of the tree. A null child is appended as null, so positions are
        // kept, and a child listed twice becomes two separate copies.
        for (unsigned long i = 0; i < count; ++i)
          ZelListAppendValue_ZelSceneObject(children, ZelSceneObject_copy(items[i]));
        // The setter takes the copy's reference to the new list, which works because the type is
        // already that of a group.
        ZelSceneObject_setChildObjects(copy, children);
      }
      break;
    // Camera and light fields are plain values without references, so they are assigned directly.
    // A field added to either part must be added here too, or copies would hold 0 for it.
    case zel::scene::Part::Camera:
      copy->cameraFieldOfView = object->cameraFieldOfView;
      copy->cameraWidth = object->cameraWidth;
      copy->cameraDistanceMin = object->cameraDistanceMin;
      copy->cameraDistanceMax = object->cameraDistanceMax;
      copy->cameraConfocalDistance = object->cameraConfocalDistance;
      copy->cameraIntraocularDistance = object->cameraIntraocularDistance;
      copy->cameraVignetteWidth = object->cameraVignetteWidth;
      copy->cameraVignetteSharpness = object->cameraVignetteSharpness;
      break;
    case zel::scene::Part::Light:
      copy->lightColor = object->lightColor;
      copy->lightBrightness = object->lightBrightness;
      copy->lightRange = object->lightRange;
      copy->lightCone = object->lightCone;
      copy->lightSharpness = object->lightSharpness;
      break;
    case zel::scene::Part::Text:
      // Text and font go through their setters so that both objects hold references; with bare
      // assignments, freeing one object would take the text from the other.
      ZelSceneObject_setText(copy, object->text);
      ZelSceneObject_setTextFont(copy, object->textFont);
      copy->textScaleWithScene = object->textScaleWithScene;
      copy->textWrapWidth = object->textWrapWidth;
      break;
    case zel::scene::Part::None:
      break;
  }
  return copy;
}

}  // extern "C"

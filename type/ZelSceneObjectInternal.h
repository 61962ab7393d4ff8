// What the scene-object units share: which kind of subtype part an object carries.
#pragma once

#include <string.h>

#include "ZelSceneObject.h"

namespace zel::scene {

// The alternatives of the record's union.
enum class Part { None, Group, Camera, Light, Text };

inline Part partOf(ZelSceneObjectSubType type) {
  switch (type) {
    case ZelSceneObjectSubType_Group:
      return Part::Group;
    case ZelSceneObjectSubType_PerspectiveCamera:
    case ZelSceneObjectSubType_StereoCamera:
    case ZelSceneObjectSubType_OrthographicCamera:
    case ZelSceneObjectSubType_FisheyeCamera:
      return Part::Camera;
    case ZelSceneObjectSubType_AmbientLight:
    case ZelSceneObjectSubType_PointLight:
    case ZelSceneObjectSubType_Spotlight:
      return Part::Light;
    case ZelSceneObjectSubType_Text:
      return Part::Text;
    default:
      return Part::None;
  }
}

inline bool isGroup(ZelSceneObject object) { return object && partOf(object->type) == Part::Group; }
inline bool isCamera(ZelSceneObject object) { return object && partOf(object->type) == Part::Camera; }
inline bool isLight(ZelSceneObject object) { return object && partOf(object->type) == Part::Light; }
inline bool isText(ZelSceneObject object) { return object && partOf(object->type) == Part::Text; }

// Clears the whole union (its largest alternative is the text part).
inline void zeroPart(ZelSceneObject object) {
  char *start = reinterpret_cast<char *>(&object->childObjects);
  memset(start, 0, sizeof(*object) - static_cast<size_t>(start - reinterpret_cast<char *>(object)));
}

}  // namespace zel::scene

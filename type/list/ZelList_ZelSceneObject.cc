/*
 * Defines the scene object list with reference counting as its one added trait.
 */
#include "ZelList_ZelSceneObject.h"

#include "ZelListImpl.h"

namespace {

// Supplies just the element type, with no JSON functions.
struct SceneObjectElement {
  using Value = ZelSceneObject;
};

}  // namespace

ZEL_LIST_DEFINE_WITHOUT_JSON(ZelSceneObject,
                             zel::list::ReferenceCounted<SceneObjectElement, ZelSceneObject_retain,
                                                         ZelSceneObject_release>)

// Scene objects: the tree operations (search, the two traversals, cameras and lights, the recursive
// setters).

#include <string.h>

#include <algorithm>

#include "ZelHeap.h"
#include "ZelList_ZelColor.h"
#include "ZelList_ZelSceneObject.h"
#include "ZelSceneObject.h"
#include "ZelSceneObjectInternal.h"

// One run of sibling objects waiting to be visited, with their parent's model matrix. The objects are
// the child list's own storage.
struct ZelSceneObject_treeState {
  unsigned long objectCount;
  // Borrowed and not owned. Changing a child list while its run is still waiting could leave this
  // pointer dangling.
  ZelSceneObject *objects;
  float modelviewMatrix[16];
};

namespace {

// Serves as the parent matrix of the root, so the root's model matrix is just its own transform.
constexpr float kIdentityMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The object's model matrix: its own transform first, then its parent's model matrix.
void modelMatrix(ZelSceneObject object, const float parentMatrix[16], float out[16]) {
  float own[16];
  ZelTransform_getMatrix(object->transform, own);
  // The argument order matters, since matrix products do not commute. A child moved by 1 along x
  // in a group moved by 2 ends up at 3, and a scale on the group also scales the child's offset.
  ZelTransform_multiplyMatrices4x4(own, parentMatrix, out);
}

// The stack of runs that `visit` works through. Trees rarely nest deeper than a few levels, so the
// first entries live on the stack and only deeper trees take heap memory.
class TreeStack {
 public:
  TreeStack() = default;
  // A copy would take over an entries_ pointer that refers to the other object's inline storage or
  // to its heap array, which would then be deleted twice.
  TreeStack(const TreeStack &) = delete;
  TreeStack &operator=(const TreeStack &) = delete;
  ~TreeStack() {
    // The inline entries are part of the object and must not be passed to delete.
    if (entries_ != inline_) delete[] entries_;
  }

  bool empty() const { return size_ == 0; }
  void clear() { size_ = 0; }
  // Returns a copy because the slot can be overwritten, or its array replaced, by the next push.
  // The stack must not be empty.
  ZelSceneObject_treeState pop() { return entries_[--size_]; }

  void push(unsigned long objectCount, ZelSceneObject *objects, const float matrix[16]) {
    // Growing has to come before the reference to the new entry is taken, since it moves the
    // entries to another array.
    if (size_ == capacity_) grow();
    ZelSceneObject_treeState &entry = entries_[size_++];
    entry.objectCount = objectCount;
    entry.objects = objects;
    memcpy(entry.modelviewMatrix, matrix, sizeof(entry.modelviewMatrix));
  }

 private:
  // Doubles the capacity, from 16 to 32 to 64 and so on. Only the entries in use are copied, and
  // the old array is deleted unless it is the inline one.
  void grow() {
    auto *grown = new ZelSceneObject_treeState[capacity_ * 2];
    std::copy(entries_, entries_ + size_, grown);
    if (entries_ != inline_) delete[] entries_;
    entries_ = grown;
    capacity_ *= 2;
  }

  static constexpr size_t kInlineCount = 16;
  ZelSceneObject_treeState inline_[kInlineCount];
  ZelSceneObject_treeState *entries_ = inline_;
  size_t size_ = 0, capacity_ = kInlineCount;
};

// Depth-first pre-order search for the first object that `matches`; see ZelSceneObject_find.
template <typename Matches>
bool findMatching(ZelSceneObject object, const Matches &matches, ZelList_ZelSceneObject ancestorObjects,
                  ZelSceneObject *foundObject) {
  // Covers a null root as well as null entries in a child list; both count as no match.
  if (!object) return false;
  if (matches(object)) {
    if (foundObject) *foundObject = object;
    // On a match the ancestors are left in place, so the list ends with the path from the root
    // down to the parent of the object found.
    return true;
  }
  if (!zel::scene::isGroup(object)) return false;
  // Added before the children are searched, so that a match further down finds its whole path
  // already recorded.
  ZelListAppendValue_ZelSceneObject(ancestorObjects, object);
  const unsigned long count = ZelListGetCount_ZelSceneObject(object->childObjects);
  for (unsigned long i = 1; i <= count; ++i)
    if (findMatching(ZelListGetValue_ZelSceneObject(object->childObjects, i), matches, ancestorObjects,
                     foundObject))
      return true;
  // Nothing matched below this object, so it is taken off again. A failed search thereby leaves
  // the list as long as it was before.
  ZelListRemoveLastValue_ZelSceneObject(ancestorObjects);
  return false;
}

// Visits an object first and then its children in list order, finishing one child's subtree before
// the next begins.
void applyRecursively(ZelSceneObject object, const float parentMatrix[16], ZelSceneObject_applier visitor,
                      void *context) {
  float matrix[16];
  // Computed before the visitor runs, so a transform changed by the visitor does not affect the
  // matrices passed on to the children in this pass.
  modelMatrix(object, parentMatrix, matrix);
  visitor(object, matrix, context);
  if (!zel::scene::isGroup(object) || !object->childObjects) return;
  // The visitor may have changed this object, but not its children yet; read the list afresh.
  ZelList_ZelSceneObject children = object->childObjects;
  // The count is read once, so a visitor called for a child must not shorten this list.
  const unsigned long count = ZelListGetCount_ZelSceneObject(children);
  for (unsigned long i = 1; i <= count; ++i) {
    ZelSceneObject child = ZelListGetValue_ZelSceneObject(children, i);
    if (child) applyRecursively(child, matrix, visitor, context);
  }
}

// A copy of `object` placed where its model matrix puts it.
ZelSceneObject copyInWorld(ZelSceneObject object, const float matrix[16]) {
  // The original stays untouched in its tree. Only the copy gets the combined transform, and it
  // can then be used without its ancestors.
  ZelSceneObject copy = ZelSceneObject_copy(object);
  copy->transform = ZelTransform_makeFromMatrix4x4(matrix);
  return copy;
}

// The lighting of a scene without lights: a faint white ambient light and three white point lights.
struct DefaultPointLight {
  float brightness;
  ZelPoint3d position;
  float range, sharpness;
};
// The first light is the strongest and the only one with a sharpness above 0. All positions are
// world positions, as these lights are not part of a tree.
constexpr DefaultPointLight kDefaultPointLights[] = {
    {0.7f, {-1, 1, 1}, 5, 0.5f},
    {0.2f, {0.5f, 0, 1}, 5, 0},
    {0.15f, {1, 0.75f, -0.5f}, 5, 0},
};
constexpr ZelColor kWhite = {1, 1, 1, 1};
constexpr float kDefaultAmbientBrightness = 0.05f;

}  // namespace

extern "C" {

// ---- Search

bool ZelSceneObject_find(ZelSceneObject object, ZelText name, ZelList_ZelSceneObject ancestorObjects,
                         ZelSceneObject *foundObject) {
  // Compares the whole name, unlike ZelSceneObject_findCamera, which accepts a fragment.
  return findMatching(
      object, [name](ZelSceneObject o) { return ZelText_areEqual(o->name, name); }, ancestorObjects, foundObject);
}

bool ZelSceneObject_findById(ZelSceneObject object, uint64_t id, ZelList_ZelSceneObject ancestorObjects,
                             ZelSceneObject *foundObject) {
  return findMatching(
      object, [id](ZelSceneObject o) { return o->id == id; }, ancestorObjects, foundObject);
}

bool ZelSceneObject_findWithType(ZelSceneObject object, ZelSceneObjectSubType type,
                                 ZelList_ZelSceneObject ancestorObjects, ZelSceneObject *foundObject) {
  return findMatching(
      object, [type](ZelSceneObject o) { return o->type == type; }, ancestorObjects, foundObject);
}

// Finds the first camera in the order of ZelSceneObject_visit and returns a copy placed in world
// space, not the object in the tree. If none is found, foundCamera is left unwritten.
bool ZelSceneObject_findCamera(ZelSceneObject root, ZelText nameFragment, ZelSceneObject *foundCamera) {
  ZelSceneObject found = nullptr;
  ZelSceneObject_visit(root, [&](ZelSceneObject object, const float *matrix) {
    if (!zel::scene::isCamera(object)) return true;
    // A null fragment accepts any camera. With a fragment given, cameras without a name are passed
    // over.
    if (nameFragment && (!object->name || !strstr(object->name, nameFragment))) return true;
    found = copyInWorld(object, matrix);
    return false;
  });
  if (!found) return false;
  if (foundCamera) {
    *foundCamera = found;
  } else {
    // The caller did not ask for the copy; taking one hold and dropping it disposes of it.
    ZelSceneObject_retain(found);
    ZelSceneObject_release(found);
  }
  return true;
}

// Collects the lights of the tree in world space. Ambient lights are merged into one, with their
// colors averaged and their brightness added: two of 0.2 and 0.3 give 0.5. Each output pointer may
// be null.
void ZelSceneObject_findLights(ZelSceneObject root, ZelColor *ambientColor, float *ambientBrightness,
                               ZelList_ZelSceneObject *pointLights, ZelList_ZelSceneObject *spotLights) {
  ZelList_ZelColor ambientColors = ZelListCreate_ZelColor();
  // This list is used only here, so it is held for the duration of the function and released
  // below. The two light lists are not held, as they may go to the caller.
  ZelList_ZelColor_retain(ambientColors);
  float brightness = 0;
  ZelList_ZelSceneObject points = ZelListCreate_ZelSceneObject();
  ZelList_ZelSceneObject spots = ZelListCreate_ZelSceneObject();

  ZelSceneObject_visit(root, [&](ZelSceneObject object, const float *matrix) {
    switch (object->type) {
      case ZelSceneObjectSubType_PointLight:
        ZelListAppendValue_ZelSceneObject(points, copyInWorld(object, matrix));
        break;
      case ZelSceneObjectSubType_Spotlight:
        ZelListAppendValue_ZelSceneObject(spots, copyInWorld(object, matrix));
        break;
      case ZelSceneObjectSubType_AmbientLight:
        ZelListAppendValue_ZelColor(ambientColors, object->lightColor);
        brightness += object->lightBrightness;
        break;
      default:
        break;
    }
    return true;
  });

  ZelColor color;
  // A single light of any type is enough to suppress the default lighting. With point lights or
  // spotlights alone, the ambient brightness stays 0.
  if (ZelListGetCount_ZelColor(ambientColors) || ZelListGetCount_ZelSceneObject(points) ||
      ZelListGetCount_ZelSceneObject(spots)) {
    color = ZelColor_average(ambientColors);
  } else {
    color = kWhite;
    brightness = kDefaultAmbientBrightness;
    for (const DefaultPointLight &light : kDefaultPointLights)
      ZelListAppendValue_ZelSceneObject(points, ZelSceneObject_makePointLight(kWhite, light.brightness, light.position,
                                                                              light.range, light.sharpness));
  }
  // Must come after the average is taken, which is the last use of the list.
  ZelList_ZelColor_release(ambientColors);

  if (ambientColor) *ambientColor = color;
  if (ambientBrightness) *ambientBrightness = brightness;
  // Lists that the caller does not take are disposed of here.
  if (pointLights) {
    *pointLights = points;
  } else {
    ZelList_ZelSceneObject_retain(points);
    ZelList_ZelSceneObject_release(points);
  }
  if (spotLights) {
    *spotLights = spots;
  } else {
    ZelList_ZelSceneObject_retain(spots);
    ZelList_ZelSceneObject_release(spots);
  }
}

// ---- Traversals

void ZelSceneObject_visit(ZelSceneObject object, ZelSceneObject_visitor visitor, void *context) {
  if (!visitor) return;
  TreeStack stack;
  // The address of this local serves as an array of one object, so the root is handled like any
  // other run of siblings.
  ZelSceneObject root = object;
  stack.push(1, &root, kIdentityMatrix);
  while (!stack.empty()) {
    const ZelSceneObject_treeState entry = stack.pop();
    // The whole run is visited before any of its children. For a root with groups A and B the
    // order is root, A, B, then B's children, then A's, because the run pushed last is popped
    // first.
    for (unsigned long i = 0; i < entry.objectCount; ++i) {
      ZelSceneObject current = entry.objects[i];
      // Null entries are skipped, so a null root simply results in no calls.
      if (!current) continue;
      float matrix[16];
      modelMatrix(current, entry.modelviewMatrix, matrix);
      // False from the visitor ends the whole traversal, not just this branch.
      if (!visitor(current, matrix, context)) {
        stack.clear();
        return;
      }
      // Checked after the visitor has run, so children it added to this very object are still
      // visited.
      if (zel::scene::isGroup(current)) {
        const unsigned long count = ZelListGetCount_ZelSceneObject(current->childObjects);
        // The run points into the list's storage, so later visitor calls must leave this list
        // alone until its run is done.
        if (count) stack.push(count, ZelListGetData_ZelSceneObject(current->childObjects), matrix);
      }
    }
  }
}

// Unlike ZelSceneObject_visit, this goes depth first, cannot be stopped by the visitor, and reads
// child lists through the list functions. Its recursion uses call stack in proportion to the depth
// of the tree.
void ZelSceneObject_apply(ZelSceneObject object, ZelSceneObject_applier visitor, void *context) {
  if (!object || !visitor) return;
  applyRecursively(object, kIdentityMatrix, visitor, context);
}

// ---- Recursive setters

void ZelSceneObject_setBlendMode(ZelSceneObject object, ZelBlendMode blendMode) {
  // Applies to the object itself and all its descendants, whatever their type.
  ZelSceneObject_apply(object, [blendMode](ZelSceneObject o, const float *) { o->blendMode = blendMode; });
}

void ZelSceneObject_setFaceCulling(ZelSceneObject object, ZelMesh_FaceCulling faceCulling) {
  ZelSceneObject_apply(object, [faceCulling](ZelSceneObject o, const float *) {
    // Objects without a mesh, such as groups, have nothing to change, but their children are still
    // reached.
    if (!o->mesh) return;
    // A mesh may be shared, as the six faces from ZelSceneObject_makeCube share one quad. Changing
    // a copy keeps the setting from reaching objects outside this tree that use the same mesh.
    ZelMesh copy = ZelMesh_copyShallow(o->mesh);
    ZelMesh_setFaceCulling(copy, faceCulling);
    ZelSceneObject_setMesh(o, copy);
  });
}

}  // extern "C"

// Scene objects: bounds of a tree and the edits built on them, vertex and element counts, statistics.

#include <math.h>

#include <vector>

#include "ZelList_ZelSceneObject.h"
#include "ZelSceneObject.h"
#include "ZelSceneObjectInternal.h"

namespace {

// Measures a scene tree and edits its root by the result. A visit hands each object with its
// matrix to the per-mesh bounds, and the boxes found are merged into one; centering and
// normalizing take that box and change only the root's own transform. Vertex and element counts
// come from the mesh buffers through one helper, and the statistics add them up over a tree.
void meshCounts(ZelSceneObject object, unsigned int *vertexCount, unsigned int *elementCount) {
  *vertexCount = 0;
  *elementCount = 0;
  // Both counts are already zero here, so a null object or one without a mesh reports 0 and 0.
  if (!object || !object->mesh) return;
  ZelMesh_getCPUBuffers(object->mesh, vertexCount, nullptr, nullptr, nullptr, nullptr, elementCount, nullptr);
}

// Merges `b` into `a`: the smallest box holding both.
void merge(ZelBox *a, const ZelBox &b) {
  // Walks x, y and z as three consecutive floats. On one axis, center 0 size 2 and center 3 size 2
  // span -1 to 4, giving center 1.5 and size 5.
  float *ac = &a->center.x, *as = &a->size.x;
  const float *bc = &b.center.x, *bs = &b.size.x;
  for (int i = 0; i < 3; ++i) {
    const float lo = fminf(ac[i] - as[i] / 2, bc[i] - bs[i] / 2);
    const float hi = fmaxf(ac[i] + as[i] / 2, bc[i] + bs[i] / 2);
    ac[i] = (lo + hi) / 2;
    as[i] = hi - lo;
  }
}

}  // namespace

extern "C" {

bool ZelSceneObject_meshBounds(ZelSceneObject object, ZelBox *bounds, const float modelMatrix[16]) {
  if (!object || !object->mesh || !object->mesh->vertexCount || !bounds) return false;
  // Real-size meshes and text count as a point at the matrix's translation, so they can widen a
  // tree's box by position but not by extent.
  if (object->isRealSize || zel::scene::isText(object)) {
    *bounds = ZelBox{{modelMatrix[12], modelMatrix[13], modelMatrix[14]}, {0, 0, 0}};
    return true;
  }
  ZelBox box = ZelMesh_bounds(object->mesh, modelMatrix);
  if (object->shader) {
    // The scale grows the box about its center, which stays where it is.
    const float scale = object->shader->objectScale;
    box.size = {box.size.x * scale, box.size.y * scale, box.size.z * scale};
  }
  *bounds = box;
  return true;
}

ZelBox ZelSceneObject_bounds(ZelSceneObject object) {
  ZelBox bounds{{0, 0, 0}, {0, 0, 0}};
  // Needed because the zero box is also a valid point: merging into it would pull the origin into
  // the result.
  bool found = false;
  ZelSceneObject_visit(object, [&](ZelSceneObject o, const float *matrix) {
    ZelBox box;
    if (ZelSceneObject_meshBounds(o, &box, matrix)) {
      if (found)
        merge(&bounds, box);
      else
        bounds = box;
      found = true;
    }
    return true;
  });
  return bounds;
}

void ZelSceneObject_center(ZelSceneObject object) {
  if (!object) return;
  const ZelBox bounds = ZelSceneObject_bounds(object);
  ZelPoint3d &t = object->transform.translation;
  t = {t.x - bounds.center.x, t.y - bounds.center.y, t.z - bounds.center.z};
}

void ZelSceneObject_normalize(ZelSceneObject object) {
  if (!object) return;
  const ZelBox bounds = ZelSceneObject_bounds(object);
  const float m = fmaxf(bounds.size.x, fmaxf(bounds.size.y, bounds.size.z));
  // A tree without extent is left as it is, which also avoids dividing by zero.
  if (fabsf(m) < 1e-5f) return;
  const float k = 1 / m;
  ZelPoint3d &s = object->transform.scale;
  ZelPoint3d &t = object->transform.translation;
  // Scale and translation shrink together: with a longest side of 4, k is 0.25 and a translation
  // of 2 becomes 0.5.
  s = {s.x * k, s.y * k, s.z * k};
  t = {t.x * k, t.y * k, t.z * k};
}

unsigned long ZelSceneObject_getVertexCount(ZelSceneObject object) {
  unsigned int vertexCount, elementCount;
  meshCounts(object, &vertexCount, &elementCount);
  return vertexCount;
}

unsigned long ZelSceneObject_getElementCount(ZelSceneObject object) {
  unsigned int vertexCount, elementCount;
  meshCounts(object, &vertexCount, &elementCount);
  return elementCount;
}

void ZelSceneObject_getStatistics(ZelSceneObject object, unsigned long *descendantCount,
                                  unsigned long *totalVertexCount, unsigned long *totalElementCount) {
  // Pre-order with an explicit stack, so a deep tree does not deepen the call stack.
  std::vector<ZelSceneObject> stack{object};
  while (!stack.empty()) {
    ZelSceneObject o = stack.back();
    stack.pop_back();
    if (!o) continue;
    unsigned int vertexCount, elementCount;
    meshCounts(o, &vertexCount, &elementCount);
    const unsigned long childCount =
        zel::scene::isGroup(o) ? ZelListGetCount_ZelSceneObject(o->childObjects) : 0;
    // Adds to the caller's values, so they must be initialized. The object itself is not counted
    // as a descendant.
    if (descendantCount) *descendantCount += childCount;
    if (totalVertexCount) *totalVertexCount += vertexCount;
    if (totalElementCount) *totalElementCount += elementCount;
    // List positions start at 1; pushing from last to first makes the first child pop first.
    for (unsigned long i = childCount; i > 0; --i) stack.push_back(ZelListGetValue_ZelSceneObject(o->childObjects, i));
  }
}

}  // extern "C"

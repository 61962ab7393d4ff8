// Scene-object set operations (see ZelSceneObjectCsg.h).

#include "ZelSceneObjectCsg.h"

#include <math.h>
#include <stdlib.h>

#include <vector>

#include "ZelCsg.h"
#include "ZelHeap.h"
#include "dispatch.h"

namespace {

// The solid of an object: its flattened triangles, or nothing.
csgjs_model solidOf(ZelSceneObject object) {
  // The buffer pointers read below come from the flattened object's mesh, so that object is held
  // until everything needed has been copied into the model.
  csgjs_model model;
  ZelSceneObject flat = ZelSceneObject_flatten(object);
  ZelRetain(flat);
  ZelMesh mesh = ZelSceneObject_getMesh(flat);
  if (ZelSceneObject_getType(flat) == ZelSceneObjectSubType_Mesh && mesh &&
      ZelMesh_getElementAssemblyMethod(mesh) == ZelMesh_IndividualTriangles) {
    unsigned int n = 0, k = 0, *elements = nullptr;
    float *positions = nullptr, *normals = nullptr, *textureCoordinates = nullptr;
    ZelMesh_getCPUBuffers(mesh, &n, &positions, &normals, &textureCoordinates, nullptr, &k, &elements);
    model.vertices.resize(n);
    for (unsigned int i = 0; i < n; ++i) {
      csgjs_vertex &v = model.vertices[i];
      if (positions) v.pos = {positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]};
      if (normals) v.normal = {normals[3 * i], normals[3 * i + 1], normals[3 * i + 2]};
      if (textureCoordinates) v.uv = {textureCoordinates[2 * i], textureCoordinates[2 * i + 1], 0};
    }
    // Flattening always gives elements; triples naming missing vertices are dropped by the kernel.
    model.indices.reserve(k / 3 * 3);
    // An incomplete last triple is cut off by k / 3 * 3: 8 elements give 6 indices, which are two
    // whole triangles.
    for (unsigned int i = 0; i < k / 3 * 3; ++i) model.indices.push_back(static_cast<int32_t>(elements[i]));
  }
  ZelRelease(flat);
  return model;
}

// Copies the kernel's result into the layout that solidOf reads: three floats for each position
// and normal, two for a texture coordinate, whose third component is dropped.
ZelSceneObject objectOf(const csgjs_model &model) {
  const unsigned int n = static_cast<unsigned int>(model.vertices.size());
  const unsigned int k = static_cast<unsigned int>(model.indices.size());
  float *positions = nullptr, *normals = nullptr, *textureCoordinates = nullptr;
  unsigned int *elements = nullptr;
  ZelMesh_allocateCPUBuffers(n, &positions, &normals, &textureCoordinates, nullptr, k, &elements);
  for (unsigned int i = 0; i < n; ++i) {
    const csgjs_vertex &v = model.vertices[i];
    positions[3 * i] = v.pos.x, positions[3 * i + 1] = v.pos.y, positions[3 * i + 2] = v.pos.z;
    normals[3 * i] = v.normal.x, normals[3 * i + 1] = v.normal.y, normals[3 * i + 2] = v.normal.z;
    textureCoordinates[2 * i] = v.uv.x, textureCoordinates[2 * i + 1] = v.uv.y;
  }
  for (unsigned int i = 0; i < k; ++i) elements[i] = static_cast<unsigned int>(model.indices[i]);
  ZelMesh mesh = ZelMesh_makeFromCPUBuffers(n, positions, normals, textureCoordinates, nullptr, k, elements,
                                            ZelMesh_IndividualTriangles);
  return ZelSceneObject_makeMesh(mesh, nullptr, ZelTransform_makeIdentity());
}

// Pairs an input with the place its solid goes. Each slot points at a different model, so
// conversions can run at the same time without a lock.
struct Slot {
  ZelSceneObject object;
  csgjs_model *solid;
};

void convert(void *context) {
  Slot *slot = static_cast<Slot *>(context);
  *slot->solid = solidOf(slot->object);
}

// The barrier needs a function to run, though only its wait matters.
void nothing(void *) {}

using Operation = csgjs_model (*)(const csgjs_model &, const csgjs_model &, float);

// Converts the objects concurrently, waits for them, then applies the operation from left to right
// on the calling thread: A, B, C become (A op B) op C.
ZelSceneObject fold(ZelList_ZelSceneObject objects, float quality, const char *label, Operation operation) {
  const unsigned long count = ZelListGetCount_ZelSceneObject(objects);
  if (count == 0) return nullptr;
  if (count == 1) return ZelListGetValue_ZelSceneObject(objects, 1);

  // Both vectors get their full size before the first dispatch, since the queued work holds
  // pointers into them and later growth would move the elements.
  std::vector<csgjs_model> solids(count);
  std::vector<Slot> slots(count);
  dispatch_queue_t queue = dispatch_queue_create(label, DISPATCH_QUEUE_CONCURRENT);
  for (unsigned long i = 0; i < count; ++i) {
    slots[i] = {ZelListGetValue_ZelSceneObject(objects, i + 1), &solids[i]};
    dispatch_async_f(queue, &slots[i], convert);
  }
  // The barrier runs once the conversions queued before it have finished, and the call returns
  // only after that. From here on the solids are complete and no worker uses the slots.
  dispatch_barrier_sync_f(queue, nullptr, nothing);
  dispatch_release(queue);

  const float tolerance = ZelSceneObject_convertQualityToEpsilon(quality);
  csgjs_model result = std::move(solids[0]);
  for (unsigned long i = 1; i < count; ++i) result = operation(result, solids[i], tolerance);
  return objectOf(result);
}

// A slot plus the semaphore that reports its completion, for the one conversion that subtract
// sends to another thread.
struct Pending {
  Slot slot;
  dispatch_semaphore_t done;
};

void convertAndSignal(void *context) {
  Pending *pending = static_cast<Pending *>(context);
  convert(&pending->slot);
  dispatch_semaphore_signal(pending->done);
}

}  // namespace

extern "C" {

float ZelSceneObject_convertQualityToEpsilon(float quality) {
  // NaN is replaced first, because the comparisons in the clamp are false for NaN and would let it
  // through. Quality 0.5 gives 10^-2.5, about 0.0032, and 3 is clamped to 1.
  double q = isnan(quality) ? 0 : quality;
  q = q < 0 ? 0 : q > 1 ? 1 : q;
  return static_cast<float>(pow(10.0, -5 * q));
}

ZelSceneObject ZelSceneObject_union(ZelList_ZelSceneObject objects, float quality) {
  return fold(objects, quality, "org.zel.sceneobject.union", csgjs_union);
}

ZelSceneObject ZelSceneObject_intersect(ZelList_ZelSceneObject objects, float quality) {
  return fold(objects, quality, "org.zel.sceneobject.intersect", csgjs_intersection);
}

ZelSceneObject ZelSceneObject_subtract(ZelSceneObject a, ZelSceneObject b, float quality) {
  csgjs_model solidA, solidB;
  // Both pending and solidA live in this stack frame, so the wait below must come before any
  // return. The semaphore starts at 0, which makes the wait block until the worker has signalled.
  Pending pending{{a, &solidA}, dispatch_semaphore_create(0)};
  dispatch_async_f(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0), &pending, convertAndSignal);
  // The calling thread converts b itself while a worker converts a, instead of idling.
  solidB = solidOf(b);
  dispatch_semaphore_wait(pending.done, DISPATCH_TIME_FOREVER);
  dispatch_release(pending.done);
  return objectOf(csgjs_difference(solidA, solidB, ZelSceneObject_convertQualityToEpsilon(quality)));
}

}  // extern "C"

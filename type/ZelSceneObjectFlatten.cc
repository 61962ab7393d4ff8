// Scene objects: flattening a tree into at most three meshes in world space, one per family of
// primitives (triangles, lines, points).

#include <stdlib.h>
#include <string.h>

#include "ZelList_ZelSceneObject.h"
#include "ZelSceneObject.h"

namespace {

// Flattens a tree in two visits that share one Target per family. The first sums vertices and
// primitives so the arrays can be allocated; the second transforms vertices into those arrays and
// rewrites strips and fans as individual primitives, moving the cursors along. Both visits must
// accept the same meshes, or the second would not fit what the first measured. Each family with
// primitives then becomes one mesh object, and several are put in a group. The enum values index
// the targets and the per-family tables, so their orders must agree; FamilyCount is both the array
// size and the mark for an unknown method.
enum Family { Triangles, Lines, Points, FamilyCount };

// Which family a method belongs to; FamilyCount for an unknown method.
Family familyOf(ZelMesh_ElementAssemblyMethod method) {
  switch (method) {
    case ZelMesh_IndividualTriangles:
    case ZelMesh_TriangleStrip:
    case ZelMesh_TriangleFan:
      return Triangles;
    case ZelMesh_IndividualLines:
    case ZelMesh_LineStrip:
      return Lines;
    case ZelMesh_Points:
      return Points;
    default:
      return FamilyCount;
  }
}

const unsigned int kIndicesPerPrimitive[FamilyCount] = {3, 2, 1};

// Totals from the first visit, then the arrays and write positions of the second. vertexCursor
// counts vertices while elementCursor counts single indices, not primitives.
struct Target {
  unsigned long vertexCount = 0;
  unsigned long primitiveCount = 0;
  ZelMesh_FaceCulling faceCulling = ZelMesh_CullBackFaces;
  double primitiveSize = 0;
  float *positions = nullptr, *normals = nullptr, *textureCoordinates = nullptr;
  unsigned int *elements = nullptr;
  unsigned long vertexCursor = 0, elementCursor = 0;
  bool hasTextureCoordinates = false;
};

// Appends the mesh's primitives, as individual ones, to `t` with `base` added to every index.
void appendElements(Target &t, ZelMesh_ElementAssemblyMethod method, const unsigned int *e, unsigned long k,
                    unsigned int base) {
  // Mesh elements are read as given, or as 0 … n − 1 when the mesh has none.
  auto at = [&](unsigned long i) { return (e ? e[i] : static_cast<unsigned int>(i)) + base; };
  // Writing starts where the previous mesh of this family stopped. The array was sized from
  // ZelMesh_getSplitPrimitiveCount, so what is written here must agree with that count.
  unsigned int *out = t.elements + t.elementCursor;
  unsigned long written = 0;
  switch (method) {
    case ZelMesh_IndividualTriangles:
    case ZelMesh_IndividualLines:
    case ZelMesh_Points: {
      const unsigned long per = kIndicesPerPrimitive[familyOf(method)];
      // The integer division drops an incomplete last primitive: 8 triangle indices give 8 / 3 * 3
      // = 6.
      for (unsigned long i = 0; i < k / per * per; ++i) out[written++] = at(i);
      break;
    }
    case ZelMesh_TriangleStrip:
      // Every second triangle of a strip runs the other way round, so odd steps swap their first
      // two indices to keep one winding. Indices 0 1 2 3 become (0, 1, 2) and (2, 1, 3). Fewer
      // than three indices write nothing.
      for (unsigned long i = 2; i < k; ++i) {
        out[written++] = at(i % 2 ? i - 1 : i - 2);
        out[written++] = at(i % 2 ? i - 2 : i - 1);
        out[written++] = at(i);
      }
      break;
    case ZelMesh_TriangleFan:
      // All triangles share the first index: 0 1 2 3 becomes (0, 1, 2) and (0, 2, 3).
      for (unsigned long i = 2; i < k; ++i) {
        out[written++] = at(0);
        out[written++] = at(i - 1);
        out[written++] = at(i);
      }
      break;
    case ZelMesh_LineStrip:
      // Each index after the first closes a segment with the one before it, so n indices give n -
      // 1 lines.
      for (unsigned long i = 1; i < k; ++i) {
        out[written++] = at(i - 1);
        out[written++] = at(i);
      }
      break;
    default:
      break;
  }
  t.elementCursor += written;
}

}  // namespace

extern "C" {

ZelSceneObject ZelSceneObject_flatten(ZelSceneObject object) {
  if (!object) return nullptr;
  Target targets[FamilyCount];

  // First pass: sizes, so that each family's arrays are allocated once.
  ZelSceneObject_visit(object, [&](ZelSceneObject o, const float *) {
    if (!o->mesh) return true;
    const Family family = familyOf(o->mesh->elementAssemblyMethod);
    if (family == FamilyCount) return true;
    Target &t = targets[family];
    t.vertexCount += o->mesh->vertexCount;
    t.primitiveCount += ZelMesh_getSplitPrimitiveCount(o->mesh);
    // A family has one setting for its whole mesh, so the last mesh visited decides the culling or
    // the primitive size.
    if (family == Triangles)
      t.faceCulling = ZelMesh_getFaceCulling(o->mesh);
    else
      t.primitiveSize = ZelMesh_getPrimitiveSize(o->mesh);
    return true;
  });

  bool any = false;
  for (Target &t : targets) {
    // Such a family keeps null arrays even if it has vertices; the second visit and the final loop
    // skip it by the same test.
    if (!t.primitiveCount) continue;
    any = true;
    const size_t f = static_cast<size_t>(&t - targets);
    ZelMesh_allocateCPUBuffers(static_cast<unsigned int>(t.vertexCount), &t.positions, &t.normals,
                               &t.textureCoordinates, nullptr,
                               static_cast<unsigned int>(kIndicesPerPrimitive[f] * t.primitiveCount), &t.elements);
    // Vertices of meshes without normals or texture coordinates get zeros.
    memset(t.normals, 0, sizeof(float) * 3 * t.vertexCount);
    memset(t.textureCoordinates, 0, sizeof(float) * 2 * t.vertexCount);
  }
  if (!any) return nullptr;

  // Second pass: vertices into world space and elements as individual primitives.
  ZelSceneObject_visit(object, [&](ZelSceneObject o, const float *m) {
    if (!o->mesh) return true;
    const Family family = familyOf(o->mesh->elementAssemblyMethod);
    if (family == FamilyCount || !targets[family].primitiveCount) return true;
    Target &t = targets[family];
    unsigned int n = 0, k = 0;
    float *positions = nullptr, *normals = nullptr, *textureCoordinates = nullptr;
    unsigned int *elements = nullptr;
    ZelMesh_getCPUBuffers(o->mesh, &n, &positions, &normals, &textureCoordinates, nullptr, &k, &elements);
    // The first vertex slot of this mesh, also added to its indices: after a mesh of 4 vertices,
    // index 0 of the next one becomes 4.
    const unsigned long b = t.vertexCursor;
    for (unsigned int v = 0; v < n && positions; ++v) {
      const float *p = positions + 3 * v;
      float *out = t.positions + 3 * (b + v);
      // The matrix is stored by columns, with the translation in m[12] to m[14].
      for (int r = 0; r < 3; ++r) out[r] = m[r] * p[0] + m[4 + r] * p[1] + m[8 + r] * p[2] + m[12 + r];
      if (normals) {
        const float *q = normals + 3 * v;
        float *outNormal = t.normals + 3 * (b + v);
        // A normal is a direction, so the translation is left out.
        for (int r = 0; r < 3; ++r) outNormal[r] = m[r] * q[0] + m[4 + r] * q[1] + m[8 + r] * q[2];
      }
    }
    if (textureCoordinates) {
      // One mesh with coordinates is enough to keep the array for the family; the others keep the
      // zeros set earlier.
      memcpy(t.textureCoordinates + 2 * b, textureCoordinates, sizeof(float) * 2 * n);
      t.hasTextureCoordinates = true;
    }
    // Without an element array the vertices are taken in order, so their number n stands in for
    // the index count. This must come before the vertex cursor moves.
    appendElements(t, o->mesh->elementAssemblyMethod, elements, elements ? k : n, static_cast<unsigned int>(b));
    t.vertexCursor += n;
    return true;
  });

  const ZelMesh_ElementAssemblyMethod methods[FamilyCount] = {ZelMesh_IndividualTriangles, ZelMesh_IndividualLines,
                                                               ZelMesh_Points};
  ZelSceneObject made[FamilyCount] = {};
  unsigned int madeCount = 0;
  for (int f = 0; f < FamilyCount; ++f) {
    Target &t = targets[f];
    if (!t.primitiveCount) continue;
    // No mesh of the family had coordinates, so the zero-filled array is dropped and the new mesh
    // is made without one.
    if (!t.hasTextureCoordinates) {
      free(t.textureCoordinates);
      t.textureCoordinates = nullptr;
    }
    ZelMesh mesh = ZelMesh_makeFromCPUBuffers(static_cast<unsigned int>(t.vertexCount), t.positions, t.normals,
                                              t.textureCoordinates, nullptr,
                                              static_cast<unsigned int>(t.elementCursor), t.elements, methods[f]);
    if (f == Triangles)
      ZelMesh_setFaceCulling(mesh, t.faceCulling);
    else
      ZelMesh_setPrimitiveSize(mesh, t.primitiveSize);
    // The vertices are already in world space, hence the identity transform. Skipped families
    // leave no gap in the array.
    made[madeCount++] = ZelSceneObject_makeMesh(mesh, nullptr, ZelTransform_makeIdentity());
  }
  // A single family is returned as a plain mesh object; at least one exists here, since the case
  // of none returned earlier.
  if (madeCount == 1) return made[0];
  ZelList_ZelSceneObject children = ZelListCreate_ZelSceneObject();
  for (unsigned int i = 0; i < madeCount; ++i) ZelListAppendValue_ZelSceneObject(children, made[i]);
  return ZelSceneObject_makeGroup(children, ZelTransform_makeIdentity());
}

}  // extern "C"

// Ready-made meshes: the shared quad, quad without normals, equilateral triangle and cube, planes, and
// meshes of point lists.

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <cstdint>
#include <vector>

#include "ZelColor.h"
#include "ZelHeap.h"
#include "ZelMesh.h"
#include "ZelMeshInternal.h"
#include "dispatch.h"

namespace {

// The plain description of a ready-made mesh, filled by the functions below and turned into a mesh
// by makeSingleton(). Positions and normals hold 3 floats per vertex, texture coordinates 2. An
// empty vector means that the mesh lacks that data.
struct Shape {
  std::vector<float> positions, normals, textureCoordinates;
  std::vector<unsigned int> elements;
  ZelMesh_ElementAssemblyMethod method;
};

// Copies into malloc memory because the mesh owns its CPU arrays as plain malloc blocks, which a
// vector's storage could not be handed over as. An empty vector gives null, the mesh's sign for an
// absent attribute.
template <typename T>
T *copyOrNull(const std::vector<T> &values) {
  if (values.empty()) return nullptr;
  auto *array = static_cast<T *>(malloc(values.size() * sizeof(T)));
  memcpy(array, values.data(), values.size() * sizeof(T));
  return array;
}

// A process-wide instance: registered as a singleton (never freed) and retained once for itself.
// Making it needs no GL context, so a thread that holds the context may wait on the once-guard while
// another thread makes it; the upload happens afterwards (see shared()).
ZelMesh makeSingleton(const Shape &shape) {
  ZelMesh m = zel::mesh::makeRecord(true);
  // Three floats make one vertex, so the quad's 12 position floats give 4 vertices.
  m->vertexCount = static_cast<unsigned int>(shape.positions.size() / 3);
  m->positions = copyOrNull(shape.positions);
  m->normals = copyOrNull(shape.normals);
  m->textureCoordinates = copyOrNull(shape.textureCoordinates);
  m->elementCount = static_cast<unsigned int>(shape.elements.size());
  m->elements = copyOrNull(shape.elements);
  m->elementAssemblyMethod = shape.method;
  ZelRetain(m);
  return m;
}

// The shared instance behind `once`, uploaded. The upload runs outside the once-guard: it needs the
// GL context, and asking for the context inside the guard could deadlock against a thread that holds
// the context and waits on the guard. Concurrent first uploads are serialized by the mesh itself.
template <Shape (*make)()>
ZelMesh shared() {
  // Statics in a function template exist once per template argument, so each shape function gets
  // its own guard and its own mesh.
  static dispatch_once_t once;
  static ZelMesh mesh;
  dispatch_once(&once, [] { mesh = makeSingleton(make()); });
  // Runs on every call, but does nothing once the mesh has a combined buffer.
  ZelMesh_upload(mesh);
  return mesh;
}

// Vertices run bottom left, bottom right, top left, top right. The triangles 2-0-1 and 1-3-2 are
// both counterclockwise seen from +z, which GL takes as front-facing by default; reversing them
// would let the default back-face culling hide the quad from that side.
Shape quad() {
  return {{-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, -0.5f, 0.5f, 0, 0.5f, 0.5f, 0},
          {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1},
          {0, 0, 1, 0, 0, 1, 1, 1},
          {2, 0, 1, 1, 3, 2},
          ZelMesh_IndividualTriangles};
}

// Clearing the vector is enough: copyOrNull() then gives a null normals array.
Shape quadWithoutNormals() {
  Shape shape = quad();
  shape.normals.clear();
  return shape;
}

// The corners lie at 90, 210 and 330 degrees on a circle of radius 1/√3 (about 0.577), which makes
// each side 1 long: about (0, 0.577), (−0.5, −0.289) and (0.5, −0.289). That order is
// counterclockwise from +z.
Shape equilateralTriangle() {
  Shape shape;
  for (int i = 0; i < 3; ++i) {
    // The angle is rounded to single precision, then evaluated in double.
    const double angle = static_cast<float>(2 * M_PI * i / 3 + M_PI / 2);
    shape.positions.insert(shape.positions.end(), {static_cast<float>(cos(angle) / sqrt(3.0)),
                                                   static_cast<float>(sin(angle) / sqrt(3.0)), 0.0f});
    shape.normals.insert(shape.normals.end(), {0, 0, 1});
  }
  // In corner order: the apex at the middle of the top edge, then bottom left and bottom right.
  shape.textureCoordinates = {0.5f, 1, 0, 0, 1, 0};
  shape.elements = {0, 1, 2};
  shape.method = ZelMesh_TriangleStrip;
  return shape;
}

// Corners are repeated for each face because a vertex has just one normal and one texture
// coordinate, and these differ between the faces that meet there.
Shape cube() {
  struct Face {
    float normal[3];
    float vertices[4][3];  // at (u, v) = (0, 0), (1, 0), (0, 1), (1, 1)
  };
  // In each row, the step from the first to the second vertex crossed with the step from the first
  // to the third gives the face normal. A new order must keep this, or the face turns inside out
  // and is culled.
  static const Face faces[6] = {
      {{0, 0, 1}, {{-0.5f, -0.5f, 0.5f}, {0.5f, -0.5f, 0.5f}, {-0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}}},
      {{1, 0, 0}, {{0.5f, -0.5f, 0.5f}, {0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, -0.5f}}},
      {{0, -1, 0}, {{-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {-0.5f, -0.5f, 0.5f}, {0.5f, -0.5f, 0.5f}}},
      {{-1, 0, 0}, {{-0.5f, -0.5f, -0.5f}, {-0.5f, -0.5f, 0.5f}, {-0.5f, 0.5f, -0.5f}, {-0.5f, 0.5f, 0.5f}}},
      {{0, 1, 0}, {{-0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {-0.5f, 0.5f, -0.5f}, {0.5f, 0.5f, -0.5f}}},
      {{0, 0, -1}, {{0.5f, -0.5f, -0.5f}, {-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, -0.5f}, {-0.5f, 0.5f, -0.5f}}},
  };
  static const float corners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
  Shape shape;
  shape.method = ZelMesh_IndividualTriangles;
  for (unsigned int f = 0; f < 6; ++f) {
    for (int k = 0; k < 4; ++k) {
      shape.positions.insert(shape.positions.end(), faces[f].vertices[k], faces[f].vertices[k] + 3);
      shape.normals.insert(shape.normals.end(), faces[f].normal, faces[f].normal + 3);
      shape.textureCoordinates.insert(shape.textureCoordinates.end(), corners[k], corners[k] + 2);
    }
    // The quad's index pattern 2, 0, 1, 1, 3, 2 moved on by 4 vertices per face; face 1 gives 6,
    // 4, 5, 5, 7, 6.
    shape.elements.insert(shape.elements.end(), {4 * f + 2, 4 * f, 4 * f + 1, 4 * f + 1, 4 * f + 3, 4 * f + 2});
  }
  return shape;
}

// A mesh of the first n points, where n is the complete element count of the list's length.
template <typename Point, typename List>
ZelMesh makeFromPoints(List positions, unsigned long pointCount, Point (*pointAt)(List, unsigned long),
                       ZelList_ZelColor colors, ZelMesh_ElementAssemblyMethod method, ZelReal primitiveSize) {
  // Drops trailing points that complete no primitive: 8 points as individual triangles give n = 6.
  const unsigned long n = zel::mesh::completeElementCount(method, pointCount);
  // Returns before anything is allocated, so there is nothing to free here.
  if (!n || n > UINT32_MAX) return nullptr;
  const unsigned long colorCount = ZelListGetCount_ZelColor(colors);
  float *p = nullptr, *normals = nullptr, *c = nullptr;
  // Without colors the out pointer is null, so `c` stays null, the loop skips colors and the mesh
  // gets none.
  ZelMesh_allocateCPUBuffers(static_cast<unsigned int>(n), &p, &normals, nullptr, colorCount ? &c : nullptr, 0,
                             nullptr);
  // A single point would otherwise divide 0 by 0; with 1 it takes the first color.
  const float divisor = n == 1 ? 1.0f : static_cast<float>(n - 1);
  for (unsigned long j = 0; j < n; ++j) {
    // List positions count from 1, array positions from 0.
    const Point point = pointAt(positions, j + 1);
    p[3 * j] = point.x;
    p[3 * j + 1] = point.y;
    // Chosen at compile time by the size of the point type, so the branch reading `z` is not
    // compiled for 2D points, which have no such member.
    if constexpr (sizeof(Point) == 3 * sizeof(float))
      p[3 * j + 2] = point.z;
    else
      p[3 * j + 2] = 0;
    normals[3 * j] = 0;
    normals[3 * j + 1] = 0;
    normals[3 * j + 2] = 1;
    if (c) {
      // Spreads the colors evenly from first to last, picking the nearest one without blending.
      // With 5 points and 2 colors the values 0, 0.25, 0.5, 0.75, 1 round to 0, 0, 1, 1, 1.
      const float index = roundf(static_cast<float>(j) / divisor * static_cast<float>(colorCount - 1));
      const ZelColor color =
          ZelColor_premultiply(ZelListGetValue_ZelColor(colors, static_cast<unsigned long>(index) + 1));
      c[4 * j] = color.r;
      c[4 * j + 1] = color.g;
      c[4 * j + 2] = color.b;
      c[4 * j + 3] = color.a;
    }
  }
  // The arrays belong to the mesh from here on and must not be freed or reused.
  ZelMesh mesh = ZelMesh_makeFromCPUBuffers(static_cast<unsigned int>(n), p, normals, nullptr, c, 0, nullptr, method);
  ZelMesh_setPrimitiveSize(mesh, primitiveSize);
  return mesh;
}

}  // namespace

extern "C" {

// Each call returns the same mesh without retaining it for the caller, so a setter used on it
// would affect every user of the quad.
ZelMesh ZelMesh_makeQuad(void) { return shared<quad>(); }

ZelMesh ZelMesh_makeQuadWithoutNormals(void) { return shared<quadWithoutNormals>(); }

ZelMesh ZelMesh_makeEquilateralTriangle(void) { return shared<equilateralTriangle>(); }

ZelMesh ZelMesh_makeCube(void) { return shared<cube>(); }

ZelMesh ZelMesh_makePlane(ZelInteger columns, ZelInteger rows) {
  // Fewer than 2 columns or rows would divide by zero; the counts must fit the mesh's 32 bits.
  if (columns < 2 || rows < 2 || columns > UINT32_MAX || rows > UINT32_MAX) return nullptr;
  const uint64_t c = static_cast<uint64_t>(columns), r = static_cast<uint64_t>(rows);
  // Computed in 64 bits, where the product of two 32-bit counts cannot wrap. The element product
  // could wrap only for grids whose vertex count is already rejected below. A 3 × 2 grid has 6
  // vertices and 12 elements.
  const uint64_t vertexCount = c * r, elementCount = 6 * (c - 1) * (r - 1);
  if (vertexCount > UINT32_MAX || elementCount > UINT32_MAX) return nullptr;

  float *positions = nullptr, *normals = nullptr, *textureCoordinates = nullptr;
  unsigned int *elements = nullptr;
  ZelMesh_allocateCPUBuffers(static_cast<unsigned int>(vertexCount), &positions, &normals, &textureCoordinates, nullptr,
                             static_cast<unsigned int>(elementCount), &elements);
  const float lastColumn = static_cast<float>(c - 1), lastRow = static_cast<float>(r - 1);
  uint64_t e = 0;
  for (uint64_t k = 0; k < r; ++k)
    for (uint64_t l = 0; l < c; ++l) {
      const uint64_t i = k * c + l;
      // Dividing by the last index puts the outer vertices on the edges: 3 columns give x = −0.5,
      // 0, 0.5. Row 0 is the bottom.
      const float x = static_cast<float>(l) / lastColumn - 0.5f, y = static_cast<float>(k) / lastRow - 0.5f;
      positions[3 * i] = x;
      positions[3 * i + 1] = y;
      positions[3 * i + 2] = 0;
      normals[3 * i] = 0;
      normals[3 * i + 1] = 0;
      normals[3 * i + 2] = 1;
      textureCoordinates[2 * i] = x + 0.5f;
      textureCoordinates[2 * i + 1] = y + 0.5f;
      // Each vertex outside the last column and last row is the lower left corner of one cell, so
      // `e` ends at exactly elementCount.
      if (l + 1 < c && k + 1 < r) {
        const auto v = static_cast<unsigned int>(i), w = static_cast<unsigned int>(c);
        // Two counterclockwise triangles per cell, where adding `w` moves one row up. With 3
        // columns, the cell at v = 0 gives 3, 0, 1, 1, 4, 3.
        for (unsigned int index : {v + w, v, v + 1, v + 1, v + w + 1, v + w}) elements[e++] = index;
      }
    }
  return ZelMesh_makeFromCPUBuffers(static_cast<unsigned int>(vertexCount), positions, normals, textureCoordinates,
                                    nullptr, static_cast<unsigned int>(elementCount), elements,
                                    ZelMesh_IndividualTriangles);
}

ZelMesh ZelMesh_make_ZelPoint2d(ZelList_ZelPoint2d positions, ZelList_ZelColor colors,
                                ZelMesh_ElementAssemblyMethod elementAssemblyMethod, ZelReal primitiveSize) {
  return makeFromPoints<ZelPoint2d, ZelList_ZelPoint2d>(positions, ZelListGetCount_ZelPoint2d(positions),
                                                        ZelListGetValue_ZelPoint2d, colors, elementAssemblyMethod,
                                                        primitiveSize);
}

ZelMesh ZelMesh_make_ZelPoint3d(ZelList_ZelPoint3d positions, ZelList_ZelColor colors,
                                ZelMesh_ElementAssemblyMethod elementAssemblyMethod, ZelReal primitiveSize) {
  return makeFromPoints<ZelPoint3d, ZelList_ZelPoint3d>(positions, ZelListGetCount_ZelPoint3d(positions),
                                                        ZelListGetValue_ZelPoint3d, colors, elementAssemblyMethod,
                                                        primitiveSize);
}

}  // extern "C"

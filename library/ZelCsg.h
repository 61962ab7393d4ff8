// The solid-geometry kernel: union, intersection and difference of two solids by binary space
// partitioning. Each solid becomes a BSP tree of convex polygons, the trees clip each other's polygons,
// and the surviving polygons are triangulated again. Every walk over a tree is iterative, driven by a
// first-in first-out work list, so large inputs cannot exhaust the call stack; every plane test takes
// the tolerance as an argument. The kernel holds no shared state: separate operations may run on
// separate threads.
#pragma once

#include <stdint.h>

#include <vector>

struct csgjs_vector {
  float x = 0, y = 0, z = 0;
};

struct csgjs_vertex {
  csgjs_vector pos;
  csgjs_vector normal;
  csgjs_vector uv;  // (u, v, 0)
};

// A solid: triangles as index triples into the vertex list.
struct csgjs_model {
  std::vector<csgjs_vertex> vertices;
  std::vector<int32_t> indices;
};

// The kernel's module details (JSON text).
extern "C" const char csgjs_moduleDetails[];

// Each returns a new solid; the inputs are not changed. The result never shares vertices between
// triangles: k triangles have 3k vertices and the indices 0 … 3k − 1 in order.
// The operations keep C linkage for their fixed names; their solids are C++ values all the same.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
extern "C" csgjs_model csgjs_union(const csgjs_model &a, const csgjs_model &b, float tolerance);
extern "C" csgjs_model csgjs_intersection(const csgjs_model &a, const csgjs_model &b, float tolerance);
// a − b.
extern "C" csgjs_model csgjs_difference(const csgjs_model &a, const csgjs_model &b, float tolerance);
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

namespace zel::csg {

enum Classification { COPLANAR = 0, FRONT = 1, BACK = 2, SPANNING = 3 };

struct csgjs_plane {
  csgjs_vector normal;
  float w = 0;

  csgjs_plane() = default;
  // Through a, b and c (normal along (b − a) × (c − a)); invalid when the points are collinear.
  csgjs_plane(const csgjs_vector &a, const csgjs_vector &b, const csgjs_vector &c);
  bool ok() const;
  void flip();
};

struct csgjs_polygon {
  std::vector<csgjs_vertex> vertices;
  csgjs_plane plane;

  csgjs_polygon() = default;
  // The plane comes from the first three vertices' positions.
  explicit csgjs_polygon(std::vector<csgjs_vertex> list);
  void flip();
};

// Sorts `polygon` by `plane` into the four lists (pieces of a spanning polygon go to front and back).
void splitPolygon(const csgjs_plane &plane, const csgjs_polygon &polygon, std::vector<csgjs_polygon> &coplanarFront,
                  std::vector<csgjs_polygon> &coplanarBack, std::vector<csgjs_polygon> &front,
                  std::vector<csgjs_polygon> &back, float tolerance);

csgjs_vector lerp(const csgjs_vector &a, const csgjs_vector &b, float t);

// One node of a BSP tree. A node owns its children; destroying it destroys its subtree (iteratively).
struct csgjs_csgnode {
  std::vector<csgjs_polygon> polygons;
  csgjs_csgnode *front = nullptr;
  csgjs_csgnode *back = nullptr;
  csgjs_plane plane;

  csgjs_csgnode() = default;
  csgjs_csgnode(const std::vector<csgjs_polygon> &list, float tolerance);
  ~csgjs_csgnode();
  csgjs_csgnode(const csgjs_csgnode &) = delete;
  csgjs_csgnode &operator=(const csgjs_csgnode &) = delete;

  csgjs_csgnode *clone() const;
  void invert();
  void build(const std::vector<csgjs_polygon> &list, float tolerance);
  // The parts of `list` outside the solid of this tree.
  std::vector<csgjs_polygon> clipPolygons(const std::vector<csgjs_polygon> &list, float tolerance) const;
  void clipTo(const csgjs_csgnode *other, float tolerance);
  std::vector<csgjs_polygon> allPolygons() const;
};

using NodeOperation = csgjs_csgnode *(*)(const csgjs_csgnode *a, const csgjs_csgnode *b, float tolerance);
csgjs_csgnode *csg_union(const csgjs_csgnode *a, const csgjs_csgnode *b, float tolerance);
csgjs_csgnode *csg_intersect(const csgjs_csgnode *a, const csgjs_csgnode *b, float tolerance);
csgjs_csgnode *csg_subtract(const csgjs_csgnode *a, const csgjs_csgnode *b, float tolerance);

std::vector<csgjs_polygon> csgjs_modelToPolygons(const csgjs_model &model);
csgjs_model csgjs_operation(const csgjs_model &a, const csgjs_model &b, NodeOperation operation, float tolerance);

}  // namespace zel::csg

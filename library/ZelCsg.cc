// The solid-geometry kernel (see ZelCsg.h).

#include "ZelCsg.h"

#include <math.h>

#include <deque>
#include <utility>

extern "C" const char csgjs_moduleDetails[] = "{ \"title\" : \"CSGJS\", }";

namespace zel::csg {

namespace {

csgjs_vector operator+(const csgjs_vector &a, const csgjs_vector &b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
csgjs_vector operator-(const csgjs_vector &a, const csgjs_vector &b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
csgjs_vector operator*(const csgjs_vector &a, float k) { return {a.x * k, a.y * k, a.z * k}; }
csgjs_vector operator-(const csgjs_vector &a) { return {-a.x, -a.y, -a.z}; }
float dot(const csgjs_vector &a, const csgjs_vector &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Right-handed: the result points to the side from which a turning to b looks counterclockwise,
// which ties a polygon's vertex order to its facing.
csgjs_vector cross(const csgjs_vector &a, const csgjs_vector &b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float length(const csgjs_vector &a) { return sqrtf(dot(a, a)); }

// The unit vector along `a`; the zero vector for a zero vector (so that a degenerate polygon gets an
// invalid plane rather than one of NaNs).
csgjs_vector unit(const csgjs_vector &a) {
  const float l = length(a);
  return l > 0 ? a * (1 / l) : csgjs_vector{};
}

// Position, normal and texture coordinate share one t. The normal is not made unit length again:
// halfway between (1, 0, 0) and (0, 1, 0) it is (0.5, 0.5, 0).
csgjs_vertex interpolate(const csgjs_vertex &a, const csgjs_vertex &b, float t) {
  return {lerp(a.pos, b.pos, t), lerp(a.normal, b.normal, t), lerp(a.uv, b.uv, t)};
}

}  // namespace

csgjs_vector lerp(const csgjs_vector &a, const csgjs_vector &b, float t) { return a + (b - a) * t; }

// ---- Planes and polygons

csgjs_plane::csgjs_plane(const csgjs_vector &a, const csgjs_vector &b, const csgjs_vector &c) {
  // For (0, 0, 2), (1, 0, 2), (0, 1, 2) the normal is (0, 0, 1) and w is 2. Points in one line
  // give a zero normal, which ok() reports as invalid.
  normal = unit(cross(b - a, c - a));
  w = dot(normal, a);
}

bool csgjs_plane::ok() const { return length(normal) > 0; }

// Negating both keeps the same set of points in the plane and exchanges its front and back.
void csgjs_plane::flip() {
  normal = -normal;
  w = -w;
}

// Only the first three vertices decide the plane; the others are taken to lie in it. With fewer
// than three the plane keeps its default.
csgjs_polygon::csgjs_polygon(std::vector<csgjs_vertex> list) : vertices(std::move(list)) {
  if (vertices.size() >= 3) plane = csgjs_plane(vertices[0].pos, vertices[1].pos, vertices[2].pos);
}

// Reversed vertex order, negated normals and flipped plane must go together, or winding and plane
// would disagree. Here j is one past the partner of i: three vertices swap 0 with 2 and leave 1.
void csgjs_polygon::flip() {
  for (size_t i = 0, j = vertices.size(); i + 1 < j; ++i, --j) std::swap(vertices[i], vertices[j - 1]);
  for (csgjs_vertex &v : vertices) v.normal = -v.normal;
  plane.flip();
}

// Sorts one polygon into the four lists by the side of the plane its vertices lie on, cutting it
// when they lie on both. Lists are only appended to, and callers may pass the same list for two
// roles, as build and clipPolygons do.
void splitPolygon(const csgjs_plane &plane, const csgjs_polygon &polygon, std::vector<csgjs_polygon> &coplanarFront,
                  std::vector<csgjs_polygon> &coplanarBack, std::vector<csgjs_polygon> &front,
                  std::vector<csgjs_polygon> &back, float tolerance) {
  const size_t n = polygon.vertices.size();
  int polygonType = 0;
  // Small polygons (triangles, mostly) keep their classes on the stack.
  int fixedTypes[8];
  std::vector<int> moreTypes;
  int *types = fixedTypes;
  if (n > 8) {
    moreTypes.resize(n);
    types = moreTypes.data();
  }
  for (size_t i = 0; i < n; ++i) {
    // The normal has unit length, so t is a signed distance: with normal (0, 0, 1) and w = 2, a
    // vertex at z = 2.5 gives 0.5. Within the tolerance it counts as lying in the plane.
    const float t = dot(plane.normal, polygon.vertices[i].pos) - plane.w;
    const int type = t < -tolerance ? BACK : t > tolerance ? FRONT : COPLANAR;
    polygonType |= type;
    types[i] = type;
  }

  switch (polygonType) {
    case COPLANAR:
      (dot(plane.normal, polygon.plane.normal) > 0 ? coplanarFront : coplanarBack).push_back(polygon);
      break;
    case FRONT:
      front.push_back(polygon);
      break;
    case BACK:
      back.push_back(polygon);
      break;
    default: {
      std::vector<csgjs_vertex> f, b;
      // A convex polygon that is cut loses at least one vertex to the other side and gains at most
      // two cut points, so n + 1 is enough.
      f.reserve(n + 1);
      b.reserve(n + 1);
      for (size_t i = 0; i < n; ++i) {
        const size_t j = (i + 1) % n;
        const int ti = types[i], tj = types[j];
        const csgjs_vertex &vi = polygon.vertices[i], &vj = polygon.vertices[j];
        // A vertex lying in the plane passes both tests and goes to both pieces.
        if (ti != BACK) f.push_back(vi);
        if (ti != FRONT) b.push_back(vi);
        if ((ti | tj) == SPANNING) {
          // The edge's ends lie on opposite sides, beyond the tolerance, so the divisor is not
          // zero. An edge from z = 1 to z = 3 cut at z = 1.5 gives t = 0.5 / 2 = 0.25.
          const float t = (plane.w - dot(plane.normal, vi.pos)) / dot(plane.normal, vj.pos - vi.pos);
          const csgjs_vertex v = interpolate(vi, vj, t);
          // Both pieces get the very same vertex, so no gap opens along the cut.
          f.push_back(v);
          b.push_back(v);
        }
      }
      // A piece with fewer than three vertices has no area and is dropped. The others take a new
      // plane from their own first three vertices.
      if (f.size() >= 3) front.emplace_back(std::move(f));
      if (b.size() >= 3) back.emplace_back(std::move(b));
      break;
    }
  }
}

// ---- Trees

csgjs_csgnode::csgjs_csgnode(const std::vector<csgjs_polygon> &list, float tolerance) { build(list, tolerance); }

// A node owns its children. They are detached before each delete, so a very deep tree cannot
// exhaust the stack through nested destructors.
csgjs_csgnode::~csgjs_csgnode() {
  std::vector<csgjs_csgnode *> work;
  if (front) work.push_back(front);
  if (back) work.push_back(back);
  front = back = nullptr;
  while (!work.empty()) {
    csgjs_csgnode *n = work.back();
    work.pop_back();
    if (n->front) work.push_back(n->front);
    if (n->back) work.push_back(n->back);
    n->front = n->back = nullptr;
    delete n;  // childless now: no recursion
  }
}

// Copies polygons, planes and shape into new nodes that the caller must delete. A queue stands in
// for recursion, here as in the other walks, so depth costs heap and not stack.
csgjs_csgnode *csgjs_csgnode::clone() const {
  csgjs_csgnode *root = new csgjs_csgnode;
  std::deque<std::pair<const csgjs_csgnode *, csgjs_csgnode *>> work{{this, root}};
  while (!work.empty()) {
    auto [from, to] = work.front();
    work.pop_front();
    to->polygons = from->polygons;
    to->plane = from->plane;
    if (from->front) work.emplace_back(from->front, to->front = new csgjs_csgnode);
    if (from->back) work.emplace_back(from->back, to->back = new csgjs_csgnode);
  }
  return root;
}

// Turns the solid inside out: what was solid becomes empty space and the reverse. The children are
// swapped because flipping the plane exchanges its sides; a second call restores the tree.
void csgjs_csgnode::invert() {
  std::deque<csgjs_csgnode *> work{this};
  while (!work.empty()) {
    csgjs_csgnode *n = work.front();
    work.pop_front();
    for (csgjs_polygon &p : n->polygons) p.flip();
    n->plane.flip();
    std::swap(n->front, n->back);
    if (n->front) work.push_back(n->front);
    if (n->back) work.push_back(n->back);
  }
}

// Adds to whatever the tree already holds: a node with a valid plane keeps it and sorts the new
// polygons by it. The operations rely on this to merge one tree into another.
void csgjs_csgnode::build(const std::vector<csgjs_polygon> &list, float tolerance) {
  // Every queued list must have a first polygon to take a plane from; the children below are
  // likewise queued only with non-empty lists.
  if (list.empty()) return;
  std::deque<std::pair<csgjs_csgnode *, std::vector<csgjs_polygon>>> work;
  work.emplace_back(this, list);
  while (!work.empty()) {
    csgjs_csgnode *n = work.front().first;
    std::vector<csgjs_polygon> polygons = std::move(work.front().second);
    work.pop_front();
    size_t first = 0;
    if (!n->plane.ok()) {
      n->plane = polygons[0].plane;
      // The polygon that gave the plane lies in it whatever rounding says; keeping it here guarantees
      // that every step places at least one polygon, so the build always ends.
      n->polygons.push_back(polygons[0]);
      first = 1;
    }
    std::vector<csgjs_polygon> front, back;
    // Both coplanar roles go to the node's own list, so facing does not matter here.
    for (size_t i = first; i < polygons.size(); ++i)
      splitPolygon(n->plane, polygons[i], n->polygons, n->polygons, front, back, tolerance);
    if (!front.empty()) {
      if (!n->front) n->front = new csgjs_csgnode;
      work.emplace_back(n->front, std::move(front));
    }
    if (!back.empty()) {
      if (!n->back) n->back = new csgjs_csgnode;
      work.emplace_back(n->back, std::move(back));
    }
  }
}

// Returns the parts of the list that lie outside this tree's solid, cutting polygons where they
// cross its planes. The tree itself is not changed.
std::vector<csgjs_polygon> csgjs_csgnode::clipPolygons(const std::vector<csgjs_polygon> &list,
                                                       float tolerance) const {
  std::vector<csgjs_polygon> result;
  std::deque<std::pair<const csgjs_csgnode *, std::vector<csgjs_polygon>>> work;
  work.emplace_back(this, list);
  while (!work.empty()) {
    const csgjs_csgnode *n = work.front().first;
    std::vector<csgjs_polygon> polygons = std::move(work.front().second);
    work.pop_front();
    // A node without a plane divides nothing, so an empty tree clips nothing away.
    if (!n->plane.ok()) {
      for (csgjs_polygon &p : polygons) result.push_back(std::move(p));
      continue;
    }
    std::vector<csgjs_polygon> front, back;
    // Coplanar polygons follow their facing: those facing as the plane does go to the front, the
    // others to the back. The union uses this to drop doubled faces.
    for (const csgjs_polygon &p : polygons) splitPolygon(n->plane, p, front, back, front, back, tolerance);
    if (n->front)
      work.emplace_back(n->front, std::move(front));
    else
      for (csgjs_polygon &p : front) result.push_back(std::move(p));
    // There is no else: behind a node without a back child lies solid, so those pieces are
    // discarded.
    if (n->back) work.emplace_back(n->back, std::move(back));
  }
  return result;
}

// Replaces each node's polygons but leaves planes and children alone, so a node emptied of
// polygons still divides space correctly.
void csgjs_csgnode::clipTo(const csgjs_csgnode *other, float tolerance) {
  std::deque<csgjs_csgnode *> work{this};
  while (!work.empty()) {
    csgjs_csgnode *n = work.front();
    work.pop_front();
    n->polygons = other->clipPolygons(n->polygons, tolerance);
    if (n->front) work.push_back(n->front);
    if (n->back) work.push_back(n->back);
  }
}

std::vector<csgjs_polygon> csgjs_csgnode::allPolygons() const {
  std::vector<csgjs_polygon> result;
  std::deque<const csgjs_csgnode *> work{this};
  while (!work.empty()) {
    const csgjs_csgnode *n = work.front();
    work.pop_front();
    result.insert(result.end(), n->polygons.begin(), n->polygons.end());
    if (n->front) work.push_back(n->front);
    if (n->back) work.push_back(n->back);
  }
  return result;
}

// ---- Operations on trees

csgjs_csgnode *csg_union(const csgjs_csgnode *a0, const csgjs_csgnode *b0, float tolerance) {
  // Clipping and inverting change trees, so the work is done on clones and the caller's trees stay
  // as they were.
  csgjs_csgnode *a = a0->clone(), *b = b0->clone();
  a->clipTo(b, tolerance);
  b->clipTo(a, tolerance);
  // Clipping b again while inverted removes its faces that coincide with a's and face the same
  // way. The first clip kept them as front; now they face the other way and fall behind. One copy,
  // a's, remains.
  b->invert();
  b->clipTo(a, tolerance);
  b->invert();
  a->build(b->allPolygons(), tolerance);
  // Built afresh from the flat list; the caller owns this tree, and both clones go.
  csgjs_csgnode *answer = new csgjs_csgnode(a->allPolygons(), tolerance);
  delete a;
  delete b;
  return answer;
}

// a minus b is the complement of (complement of a, joined with b): the steps of the union with a
// inverted before and after. The last inversion also turns b's remaining faces, which become the
// walls of the cavity.
csgjs_csgnode *csg_subtract(const csgjs_csgnode *a0, const csgjs_csgnode *b0, float tolerance) {
  csgjs_csgnode *a = a0->clone(), *b = b0->clone();
  a->invert();
  a->clipTo(b, tolerance);
  b->clipTo(a, tolerance);
  b->invert();
  b->clipTo(a, tolerance);
  b->invert();
  a->build(b->allPolygons(), tolerance);
  a->invert();
  csgjs_csgnode *answer = new csgjs_csgnode(a->allPolygons(), tolerance);
  delete a;
  delete b;
  return answer;
}

// By the same rule, the intersection is the complement of the two complements joined. b is
// inverted once and not turned back on its own, since the final inversion of a covers the polygons
// merged from it.
csgjs_csgnode *csg_intersect(const csgjs_csgnode *a0, const csgjs_csgnode *b0, float tolerance) {
  csgjs_csgnode *a = a0->clone(), *b = b0->clone();
  a->invert();
  b->clipTo(a, tolerance);
  b->invert();
  a->clipTo(b, tolerance);
  b->clipTo(a, tolerance);
  a->build(b->allPolygons(), tolerance);
  a->invert();
  csgjs_csgnode *answer = new csgjs_csgnode(a->allPolygons(), tolerance);
  delete a;
  delete b;
  return answer;
}

// ---- Solids

std::vector<csgjs_polygon> csgjs_modelToPolygons(const csgjs_model &model) {
  std::vector<csgjs_polygon> list;
  list.reserve(model.indices.size() / 3);
  const size_t vertexCount = model.vertices.size();
  auto valid = [vertexCount](int32_t index) { return index >= 0 && static_cast<size_t>(index) < vertexCount; };
  // Indices left over after the last full triple are ignored: seven indices give two triangles at
  // most.
  for (size_t i = 0; i + 2 < model.indices.size(); i += 3) {
    // A triple naming a vertex the solid does not have is left out.
    if (!valid(model.indices[i]) || !valid(model.indices[i + 1]) || !valid(model.indices[i + 2])) continue;
    std::vector<csgjs_vertex> triangle;
    triangle.reserve(3);
    for (size_t j = 0; j < 3; ++j) triangle.push_back(model.vertices[static_cast<size_t>(model.indices[i + j])]);
    list.emplace_back(std::move(triangle));
  }
  return list;
}

csgjs_model csgjs_operation(const csgjs_model &a, const csgjs_model &b, NodeOperation operation, float tolerance) {
  csgjs_csgnode *A = new csgjs_csgnode(csgjs_modelToPolygons(a), tolerance);
  csgjs_csgnode *B = new csgjs_csgnode(csgjs_modelToPolygons(b), tolerance);
  csgjs_csgnode *AB = operation(A, B, tolerance);
  // allPolygons returns copies, so the trees can be deleted before the model is put together.
  const std::vector<csgjs_polygon> polygons = AB->allPolygons();
  delete A;
  delete B;
  delete AB;

  csgjs_model model;
  int32_t p = 0;
  for (const csgjs_polygon &polygon : polygons) {
    // Each polygon becomes a fan around its first vertex: a quad 0 1 2 3 gives 0 1 2 and 0 2 3.
    // This needs convex polygons, which triangles cut by planes remain.
    for (size_t k = 2; k < polygon.vertices.size(); ++k) {
      // Triangles share no vertices, so the indices simply count up; that quad takes six vertices
      // and six indices.
      model.vertices.push_back(polygon.vertices[0]);
      model.vertices.push_back(polygon.vertices[k - 1]);
      model.vertices.push_back(polygon.vertices[k]);
      model.indices.push_back(p++);
      model.indices.push_back(p++);
      model.indices.push_back(p++);
    }
  }
  return model;
}

}  // namespace zel::csg

extern "C" {

csgjs_model csgjs_union(const csgjs_model &a, const csgjs_model &b, float tolerance) {
  return zel::csg::csgjs_operation(a, b, zel::csg::csg_union, tolerance);
}

csgjs_model csgjs_intersection(const csgjs_model &a, const csgjs_model &b, float tolerance) {
  return zel::csg::csgjs_operation(a, b, zel::csg::csg_intersect, tolerance);
}

// Unlike the other two, this depends on the order of its arguments: b is taken away from a.
csgjs_model csgjs_difference(const csgjs_model &a, const csgjs_model &b, float tolerance) {
  return zel::csg::csgjs_operation(a, b, zel::csg::csg_subtract, tolerance);
}

}  // extern "C"

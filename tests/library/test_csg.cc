// The solid-geometry kernel, checked by geometry: volumes by the divergence theorem, closed surfaces
// (the area-weighted normals of a closed surface sum to zero, and its volume does not depend on the
// origin), bounds, and the splitting of one triangle. A large input runs on a thread with a small stack.
#include <gtest/gtest.h>
#include <math.h>
#include <pthread.h>

#include <algorithm>
#include <vector>

#include "ZelCsg.h"

namespace {

using zel::csg::csgjs_plane;
using zel::csg::csgjs_polygon;

struct Box {
  float lo[3], hi[3];
};

// An axis-aligned box as 12 outward-facing triangles, each face split into n × n squares.
csgjs_model box(Box b, int n = 1) {
  csgjs_model m;
  for (int axis = 0; axis < 3; ++axis) {
    const int u = (axis + 1) % 3, v = (axis + 2) % 3;
    for (int side = 0; side < 2; ++side) {
      auto vertex = [&](float s, float t) {
        float p[3];
        p[axis] = side ? b.hi[axis] : b.lo[axis];
        p[u] = b.lo[u] + (b.hi[u] - b.lo[u]) * s;
        p[v] = b.lo[v] + (b.hi[v] - b.lo[v]) * t;
        csgjs_vertex out;
        out.pos = {p[0], p[1], p[2]};
        float normal[3] = {0, 0, 0};
        normal[axis] = side ? 1.f : -1.f;
        out.normal = {normal[0], normal[1], normal[2]};
        out.uv = {s, t, 0};
        const int32_t index = static_cast<int32_t>(m.vertices.size());
        m.vertices.push_back(out);
        return index;
      };
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
          const float s0 = float(i) / n, s1 = float(i + 1) / n, t0 = float(j) / n, t1 = float(j + 1) / n;
          const int32_t a = vertex(s0, t0), bb = vertex(s1, t0), c = vertex(s1, t1), d = vertex(s0, t1);
          // (u × v) = +axis: counter-clockwise seen from outside on the high side.
          const int32_t tri[6] = {a, bb, c, a, c, d};
          for (int k = 0; k < 6; ++k) m.indices.push_back(tri[side ? k : 5 - k]);
        }
    }
  }
  return m;
}

double volume(const csgjs_model &m, csgjs_vector origin = {}) {
  double total = 0;
  for (size_t i = 0; i + 2 < m.indices.size(); i += 3) {
    double p[3][3];
    for (int k = 0; k < 3; ++k) {
      const csgjs_vector &q = m.vertices[static_cast<size_t>(m.indices[i + k])].pos;
      p[k][0] = q.x - origin.x, p[k][1] = q.y - origin.y, p[k][2] = q.z - origin.z;
    }
    total += (p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) - p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
              p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0])) /
             6;
  }
  return total;
}

// The sum of the triangles' area vectors: zero for a closed surface.
double openness(const csgjs_model &m) {
  double s[3] = {0, 0, 0};
  for (size_t i = 0; i + 2 < m.indices.size(); i += 3) {
    const csgjs_vector &a = m.vertices[static_cast<size_t>(m.indices[i])].pos;
    const csgjs_vector &b = m.vertices[static_cast<size_t>(m.indices[i + 1])].pos;
    const csgjs_vector &c = m.vertices[static_cast<size_t>(m.indices[i + 2])].pos;
    const double u[3] = {b.x - a.x, b.y - a.y, b.z - a.z}, v[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
    s[0] += u[1] * v[2] - u[2] * v[1];
    s[1] += u[2] * v[0] - u[0] * v[2];
    s[2] += u[0] * v[1] - u[1] * v[0];
  }
  return fabs(s[0]) + fabs(s[1]) + fabs(s[2]);
}

Box bounds(const csgjs_model &m) {
  Box b{{1e30f, 1e30f, 1e30f}, {-1e30f, -1e30f, -1e30f}};
  for (const csgjs_vertex &v : m.vertices) {
    const float p[3] = {v.pos.x, v.pos.y, v.pos.z};
    for (int k = 0; k < 3; ++k) b.lo[k] = std::min(b.lo[k], p[k]), b.hi[k] = std::max(b.hi[k], p[k]);
  }
  return b;
}

void expectSolid(const csgjs_model &m, double expectedVolume, const char *what) {
  SCOPED_TRACE(what);
  EXPECT_NEAR(volume(m), expectedVolume, 1e-4);
  EXPECT_NEAR(volume(m, {3, -7, 11}), expectedVolume, 1e-3);  // closed: the same from any origin
  EXPECT_LT(openness(m), 1e-4);
  // No vertex is shared: k triangles, 3k vertices, indices 0 … 3k − 1.
  ASSERT_EQ(m.vertices.size(), m.indices.size());
  for (size_t i = 0; i < m.indices.size(); ++i) ASSERT_EQ(m.indices[i], static_cast<int32_t>(i));
}

void expectBounds(const csgjs_model &m, Box expected) {
  const Box b = bounds(m);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(b.lo[k], expected.lo[k], 1e-5) << "axis " << k;
    EXPECT_NEAR(b.hi[k], expected.hi[k], 1e-5) << "axis " << k;
  }
}

const Box kUnit{{0, 0, 0}, {1, 1, 1}};

TEST(Csg, OverlappingCubes) {
  const csgjs_model a = box(kUnit), b = box({{0.5f, 0.5f, 0.5f}, {1.5f, 1.5f, 1.5f}});
  const csgjs_model u = csgjs_union(a, b, 1e-5f), i = csgjs_intersection(a, b, 1e-5f),
                    d = csgjs_difference(a, b, 1e-5f);
  expectSolid(u, 2 - 0.125, "union");
  expectSolid(i, 0.125, "intersection");
  expectSolid(d, 1 - 0.125, "difference");
  expectBounds(u, {{0, 0, 0}, {1.5f, 1.5f, 1.5f}});
  expectBounds(i, {{0.5f, 0.5f, 0.5f}, {1, 1, 1}});
  expectBounds(d, kUnit);

  // Overlapping by half along x only: faces coplanar with the other cube's.
  const csgjs_model c = box({{0.5f, 0, 0}, {1.5f, 1, 1}});
  expectSolid(csgjs_union(a, c, 1e-5f), 1.5, "union along x");
  expectSolid(csgjs_intersection(a, c, 1e-5f), 0.5, "intersection along x");
  const csgjs_model half = csgjs_difference(a, c, 1e-5f);
  expectSolid(half, 0.5, "difference along x");
  expectBounds(half, {{0, 0, 0}, {0.5f, 1, 1}});
}

TEST(Csg, DisjointIdenticalAndNested) {
  const csgjs_model a = box(kUnit), far = box({{3, 0, 0}, {4, 1, 1}});
  expectSolid(csgjs_union(a, far, 1e-5f), 2, "disjoint union");
  expectSolid(csgjs_intersection(a, far, 1e-5f), 0, "disjoint intersection");
  expectSolid(csgjs_difference(a, far, 1e-5f), 1, "disjoint difference");

  expectSolid(csgjs_union(a, a, 1e-5f), 1, "identical union");
  expectSolid(csgjs_intersection(a, a, 1e-5f), 1, "identical intersection");
  expectSolid(csgjs_difference(a, a, 1e-5f), 0, "identical difference");

  const csgjs_model big = box({{-1, -1, -1}, {2, 2, 2}});
  expectSolid(csgjs_union(big, a, 1e-5f), 27, "nested union");
  expectSolid(csgjs_intersection(big, a, 1e-5f), 1, "nested intersection");
  expectSolid(csgjs_difference(big, a, 1e-5f), 26, "hollowed");
  expectSolid(csgjs_difference(a, big, 1e-5f), 0, "swallowed");
}

TEST(Csg, EmptySecondSolidGivesTheFirstBack) {
  const csgjs_model a = box(kUnit), empty;
  for (auto operation : {csgjs_union, csgjs_intersection, csgjs_difference}) {
    const csgjs_model r = operation(a, empty, 1e-5f);
    ASSERT_EQ(r.indices.size(), a.indices.size());
    for (size_t i = 0; i < r.indices.size(); ++i) {
      const csgjs_vector &p = r.vertices[static_cast<size_t>(r.indices[i])].pos;
      const csgjs_vector &q = a.vertices[static_cast<size_t>(a.indices[i])].pos;
      EXPECT_EQ(p.x, q.x);
      EXPECT_EQ(p.y, q.y);
      EXPECT_EQ(p.z, q.z);
    }
  }
  // Triples naming missing vertices are left out.
  csgjs_model broken = a;
  broken.indices.insert(broken.indices.end(), {0, 1, 9999, -1, 0, 1});
  expectSolid(csgjs_union(broken, empty, 1e-5f), 1, "broken indices");
}

TEST(Csg, SplittingAStraddlingTriangle) {
  csgjs_vertex a{{0, 0, -1}, {0, 0, 1}, {0, 0, 0}}, b{{2, 0, 1}, {1, 0, 0}, {1, 0, 0}}, c{{0, 2, 1}, {0, 1, 0}, {0, 1, 0}};
  const csgjs_polygon triangle({a, b, c});
  const csgjs_plane plane({0, 0, 0}, {1, 0, 0}, {0, 1, 0});  // z = 0, normal +z
  std::vector<csgjs_polygon> coplanarFront, coplanarBack, front, back;
  zel::csg::splitPolygon(plane, triangle, coplanarFront, coplanarBack, front, back, 1e-5f);
  ASSERT_EQ(front.size(), 1u);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_TRUE(coplanarFront.empty() && coplanarBack.empty());
  EXPECT_EQ(front[0].vertices.size(), 4u);  // b, c and the two crossings
  EXPECT_EQ(back[0].vertices.size(), 3u);   // a and the two crossings
  // The crossings lie halfway along a–b and c–a, with normals and texture coordinates halfway too.
  const csgjs_vertex &ab = back[0].vertices[1], &ca = back[0].vertices[2];
  EXPECT_FLOAT_EQ(ab.pos.x, 1);
  EXPECT_FLOAT_EQ(ab.pos.z, 0);
  EXPECT_FLOAT_EQ(ab.normal.x, 0.5f);
  EXPECT_FLOAT_EQ(ab.normal.z, 0.5f);
  EXPECT_FLOAT_EQ(ab.uv.x, 0.5f);
  EXPECT_FLOAT_EQ(ca.pos.y, 1);
  EXPECT_FLOAT_EQ(ca.pos.z, 0);
  EXPECT_FLOAT_EQ(ca.uv.y, 0.5f);

  // With a tolerance of 1 the whole triangle counts as lying in the plane.
  coplanarFront.clear(), front.clear(), back.clear();
  zel::csg::splitPolygon(plane, triangle, coplanarFront, coplanarBack, front, back, 1);
  EXPECT_EQ(coplanarFront.size() + coplanarBack.size(), 1u);
  EXPECT_TRUE(front.empty() && back.empty());
}

struct BigRun {
  double unionVolume = -1, differenceVolume = -1;
};

void *runBig(void *context) {
  BigRun *run = static_cast<BigRun *>(context);
  const csgjs_model a = box(kUnit, 16), b = box({{0.5f, 0.25f, 0.25f}, {1.5f, 0.75f, 0.75f}}, 16);
  run->unionVolume = volume(csgjs_union(a, b, 1e-5f));
  run->differenceVolume = volume(csgjs_difference(a, b, 1e-5f));
  return nullptr;
}

TEST(Csg, ThousandsOfTrianglesOnASmallStack) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  BigRun run;
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, runBig, &run), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_NEAR(run.unionVolume, 1 + 0.125, 1e-3);  // 3072 triangles each
  EXPECT_NEAR(run.differenceVolume, 1 - 0.125, 1e-3);
}

}  // namespace

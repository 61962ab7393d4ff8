// Ready-made meshes (their exact data on both sides, that they are shared, never freed, and made once
// under concurrent first calls), planes and meshes of point lists.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ZelGl.h"
#include "ZelHeap.h"
#include "ZelList_ZelColor.h"
#include "ZelList_ZelPoint2d.h"
#include "ZelList_ZelPoint3d.h"
#include "ZelMesh.h"
#include "ZelTestSupport.h"

namespace {

// Copies a C array into a vector so that EXPECT_EQ can compare it whole. A null pointer gives an
// empty vector whatever the count, so a mesh without elements matches an empty expected list.
template <typename T>
std::vector<T> array(const T *values, size_t count) {
  return values ? std::vector<T>(values, values + count) : std::vector<T>();
}

// What a mesh must hold. Positions and normals take three floats per vertex, texture coordinates
// two and colors four. An empty float vector means that the mesh must have no such array at all,
// that is, a null pointer.
struct Expected {
  unsigned int vertexCount;
  std::vector<float> positions, normals, textureCoordinates, colors;
  std::vector<unsigned int> elements;
  ZelMesh_ElementAssemblyMethod method;
};

// Fetches every array with one ZelMesh_getCPUBuffers call and compares it. The counts are asserted
// first because the loops below index the returned pointers by the expected sizes: a mesh with
// fewer vertices would be read past its end.
void expectArrays(ZelMesh mesh, const Expected &e, float tolerance) {
  unsigned int vertexCount = 0, elementCount = 0;
  float *positions = nullptr, *normals = nullptr, *textureCoordinates = nullptr, *colors = nullptr;
  unsigned int *elements = nullptr;
  ZelMesh_getCPUBuffers(mesh, &vertexCount, &positions, &normals, &textureCoordinates, &colors, &elementCount,
                        &elements);
  ASSERT_EQ(vertexCount, e.vertexCount);
  ASSERT_EQ(elementCount, e.elements.size());
  // The ASSERT in this lambda returns from the lambda only, so one missing array does not keep the
  // others from being compared.
  auto near = [&](const float *actual, const std::vector<float> &expected, const char *what) {
    SCOPED_TRACE(what);
    if (expected.empty()) {
      EXPECT_EQ(actual, nullptr);
      return;
    }
    ASSERT_NE(actual, nullptr);
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tolerance) << "at " << i;
  };
  near(positions, e.positions, "positions");
  near(normals, e.normals, "normals");
  near(textureCoordinates, e.textureCoordinates, "texture coordinates");
  near(colors, e.colors, "colors");
  // Elements are indices and must match exactly; the tolerance applies to the float arrays alone.
  EXPECT_EQ(array(elements, elementCount), e.elements);
  EXPECT_EQ(ZelMesh_getElementAssemblyMethod(mesh), e.method);
}

// The mesh's CPU arrays, and the GPU side as a copy without CPU arrays downloads it.
void expectMesh(ZelMesh mesh, const Expected &e, float tolerance = 0) {
  // With the default tolerance of 0, EXPECT_NEAR demands equal values, though 0 and -0 still
  // match. The null check comes first because the mesh's fields are read further down.
  ASSERT_NE(mesh, nullptr);
  {
    // The inner block ends this trace before the GPU one starts, so a failure message names one
    // side only.
    SCOPED_TRACE("CPU side");
    expectArrays(mesh, e, tolerance);
  }
  SCOPED_TRACE("GPU side");
  ZelMesh shallow = ZelMesh_copyShallow(mesh);
  ZelMesh_retain(shallow);
  // These two checks must precede expectArrays: asking for the CPU buffers fills in the copy's
  // arrays, after which positions would no longer be null and the comparison would not show that a
  // download took place.
  EXPECT_NE(shallow->combinedBuffer, 0u);
  EXPECT_EQ(shallow->positions, nullptr);
  expectArrays(shallow, e, tolerance);
  ZelMesh_release(shallow);
}

// Joins the values end to end: {0, 0, 1} repeated 4 times gives 12 floats, one normal for each of
// 4 vertices.
std::vector<float> repeat(std::vector<float> values, int times) {
  std::vector<float> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), values.begin(), values.end());
  return out;
}

// Vertices run bottom left, bottom right, top left, top right. Elements 2, 0, 1 and 1, 3, 2 are
// the two triangles on either side of the diagonal from vertex 1 to vertex 2, both
// counterclockwise when seen from +z, where the normals point.
const Expected quad = {4,
                       {-0.5f, -0.5f, 0, 0.5f, -0.5f, 0, -0.5f, 0.5f, 0, 0.5f, 0.5f, 0},
                       repeat({0, 0, 1}, 4),
                       {0, 0, 1, 0, 0, 1, 1, 1},
                       {},
                       {2, 0, 1, 1, 3, 2},
                       ZelMesh_IndividualTriangles};

// Builds the cube's data face by face. The 8 corners become 24 vertices because each corner
// belongs to three faces and needs a different normal and texture coordinate in each.
Expected cube() {
  // Per face: the normal, then the vertices at (u, v) = (0, 0), (1, 0), (0, 1), (1, 1).
  const float h = 0.5f;
  const std::vector<std::vector<float>> faces[6] = {
      {{0, 0, 1}, {-h, -h, h, h, -h, h, -h, h, h, h, h, h}},
      {{1, 0, 0}, {h, -h, h, h, -h, -h, h, h, h, h, h, -h}},
      {{0, -1, 0}, {-h, -h, -h, h, -h, -h, -h, -h, h, h, -h, h}},
      {{-1, 0, 0}, {-h, -h, -h, -h, -h, h, -h, h, -h, -h, h, h}},
      {{0, 1, 0}, {-h, h, h, h, h, h, -h, h, -h, h, h, -h}},
      {{0, 0, -1}, {h, -h, -h, -h, -h, -h, h, h, -h, -h, h, -h}},
  };
  Expected e{24, {}, {}, {}, {}, {}, ZelMesh_IndividualTriangles};
  for (unsigned int f = 0; f < 6; ++f) {
    e.positions.insert(e.positions.end(), faces[f][1].begin(), faces[f][1].end());
    const std::vector<float> normals = repeat(faces[f][0], 4);
    e.normals.insert(e.normals.end(), normals.begin(), normals.end());
    e.textureCoordinates.insert(e.textureCoordinates.end(), {0, 0, 1, 0, 0, 1, 1, 1});
    // The quad's element pattern moved on by the 4 vertices of each earlier face: face 1 gives 6,
    // 4, 5, 5, 7, 6. Six faces make 36 elements.
    e.elements.insert(e.elements.end(), {4 * f + 2, 4 * f, 4 * f + 1, 4 * f + 1, 4 * f + 3, 4 * f + 2});
  }
  return e;
}

// Returns the list with one reference already taken, which the caller must release.
ZelList_ZelPoint2d points2d(std::initializer_list<ZelPoint2d> points) {
  ZelList_ZelPoint2d list = ZelListCreate_ZelPoint2d();
  ZelList_ZelPoint2d_retain(list);
  for (ZelPoint2d p : points) ZelListAppendValue_ZelPoint2d(list, p);
  return list;
}

// As with points2d, the caller owns one reference. Colors go in as given, not premultiplied.
ZelList_ZelColor colorList(std::initializer_list<ZelColor> colors) {
  ZelList_ZelColor list = ZelListCreate_ZelColor();
  ZelList_ZelColor_retain(list);
  for (ZelColor c : colors) ZelListAppendValue_ZelColor(list, c);
  return list;
}

}  // namespace

TEST(MeshShapes, Quad) { expectMesh(ZelMesh_makeQuad(), quad); }

TEST(MeshShapes, QuadWithoutNormals) {
  Expected e = quad;
  // An empty vector makes expectMesh demand a null normals pointer, on the CPU side and in the
  // downloaded copy.
  e.normals.clear();
  expectMesh(ZelMesh_makeQuadWithoutNormals(), e);
}

TEST(MeshShapes, EquilateralTriangle) {
  // The corners are irrational, so the comparison allows 1e-7, about one float step at 0.577.
  const float r = 0.577350269f, d = 0.288675135f;  // 1/√3 and 1/(2√3)
  expectMesh(ZelMesh_makeEquilateralTriangle(),
             {3,
              {0, r, 0, -0.5f, -d, 0, 0.5f, -d, 0},
              repeat({0, 0, 1}, 3),
              {0.5f, 1, 0, 0, 1, 0},
              {},
              {0, 1, 2},
              ZelMesh_TriangleStrip},
             1e-7f);
  // Side 1, centroid at the origin.
  float *p = nullptr;
  // Outputs that are not wanted are passed as null.
  ZelMesh_getCPUBuffers(ZelMesh_makeEquilateralTriangle(), nullptr, &p, nullptr, nullptr, nullptr, nullptr, nullptr);
  for (int i = 0; i < 3; ++i) {
    // The next corner, wrapping from 2 to 0, so the loop measures sides 0-1, 1-2 and 2-0. All z
    // are 0 and can be left out of the length.
    const int j = (i + 1) % 3;
    EXPECT_NEAR(hypot(p[3 * i] - p[3 * j], p[3 * i + 1] - p[3 * j + 1]), 1, 1e-6);
  }
  // Three times the centroid, first x and then y. For y: 0.57735 - 2 · 0.288675 = 0.
  EXPECT_NEAR(p[0] + p[3] + p[6], 0, 1e-6);
  EXPECT_NEAR(p[1] + p[4] + p[7], 0, 1e-6);
}

TEST(MeshShapes, Cube) {
  expectMesh(ZelMesh_makeCube(), cube());
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  // Exact comparison works here because ±0.5 and the results 0 and 1 have exact float forms.
  const ZelBox box = ZelMesh_bounds(ZelMesh_makeCube(), identity);
  EXPECT_EQ(box.center.x, 0);
  EXPECT_EQ(box.center.y, 0);
  EXPECT_EQ(box.center.z, 0);
  EXPECT_EQ(box.size.x, 1);
  EXPECT_EQ(box.size.y, 1);
  EXPECT_EQ(box.size.z, 1);
}

TEST(MeshShapes, QuadSummary) {
  // The 6 elements count as 2 triangles, and the marks show which arrays exist: the quad has no
  // colors, so that box stays empty. The caller frees the text.
  char *summary = ZelMesh_getSummary(ZelMesh_makeQuad());
  EXPECT_STREQ(summary,
               "<div>4 vertices, 2 triangles</div><div>with first position (-0.5, -0.5, 0)</div>"
               "<div>\u2713 positions</div><div>\u2713 normals</div><div>\u2713 texture coordinates</div>"
               "<div>\u25fb vertex colors</div>");
  free(summary);
}

// One instance each per process, shared by every call, never freed: not even when a caller releases
// the reference that the instance holds on itself.
TEST(MeshShapes, SharedInstancesAreSingletons) {
  ZelMesh (*makers[])(void) = {ZelMesh_makeQuad, ZelMesh_makeQuadWithoutNormals, ZelMesh_makeEquilateralTriangle,
                               ZelMesh_makeCube};
  std::vector<ZelMesh> seen;
  for (auto make : makers) {
    ZelMesh mesh = make();
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(make(), mesh);
    // The shapes must also differ from one another, not just repeat themselves.
    for (ZelMesh other : seen) EXPECT_NE(other, mesh);
    seen.push_back(mesh);
    // The text form of a shared mesh has to lead back to the same instance rather than to a copy
    // of its data.
    char *json = ZelMesh_getString(mesh);
    EXPECT_EQ(ZelMesh_makeFromString(json), mesh);
    free(json);

    // Captures what is logged during the retains and releases, so that the extra release is shown
    // to raise no message.
    LogCapture log;
    for (int i = 0; i < 3; ++i) ZelMesh_retain(mesh);
    for (int i = 0; i < 3; ++i) ZelMesh_release(mesh);
    // The instance's own reference too: the count reaches 0, and the mesh lives on.
    ZelMesh_release(mesh);
    EXPECT_EQ(log.count(), 0u);
    EXPECT_EQ(make(), mesh);
    EXPECT_TRUE(ZelMesh_isPopulated(mesh));
    EXPECT_NE(mesh->combinedBuffer, 0u);
    // Gives back the reference released above, so that later tests find the count as it was.
    ZelMesh_retain(mesh);
  }
  // Compares the content once more after the releases, including a fresh download from the GPU
  // buffer.
  expectMesh(ZelMesh_makeQuad(), quad);
}

// First calls from many threads at once, some holding the GL context while they ask: every thread gets
// the same instance, and concurrent first downloads of one shared mesh fill it in once.
TEST(MeshShapes, ConcurrentFirstCalls) {
  constexpr int kThreads = 8;
  ZelMesh (*makers[])(void) = {ZelMesh_makeQuad, ZelMesh_makeQuadWithoutNormals, ZelMesh_makeEquilateralTriangle,
                               ZelMesh_makeCube};
  // Each thread writes only its own row, so the results need no lock; the main thread reads them
  // after the joins.
  ZelMesh got[kThreads][4] = {};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      // A starting gate: each thread counts itself in and spins until all 8 have arrived, so that
      // the calls overlap as much as possible.
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      auto ask = [&] {
        // Each thread starts at a different shape from its neighbour: thread 1 asks for shapes 1,
        // 2, 3, 0. Slot k therefore holds shape (k + t) % 4, and the check after the joins uses
        // the same expression.
        for (int k = 0; k < 4; ++k) got[t][k] = makers[(k + t) % 4]();
      };
      // Odd threads ask while holding the context, even ones without it. If making a mesh and
      // taking the context could wait for each other, the two kinds of thread would block and the
      // joins would not return.
      if (t % 2)
        ZelGlContext_perform([&](CGLContextObj) { ask(); });
      else
        ask();
    });
  for (auto &thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(got[t][k], makers[(k + t) % 4]()) << "thread " << t << ", shape " << k;

  // A shallow copy starts without CPU arrays, so the first request for them has to download.
  ZelMesh shallow = ZelMesh_copyShallow(ZelMesh_makeCube());
  ZelMesh_retain(shallow);
  float *positions[kThreads] = {};
  unsigned int *elements[kThreads] = {};
  // The gate must be reset before the new threads start, or they would pass it at once and run one
  // after another.
  ready = 0;
  threads.clear();
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      ZelMesh_getCPUBuffers(shallow, nullptr, &positions[t], nullptr, nullptr, nullptr, nullptr, &elements[t]);
    });
  for (auto &thread : threads) thread.join();
  for (int t = 1; t < kThreads; ++t) {
    // Equal pointers, not just equal values: a second download into new memory would show up here.
    EXPECT_EQ(positions[t], positions[0]);
    EXPECT_EQ(elements[t], elements[0]);
  }
  const Expected e = cube();
  // 24 vertices of 3 floats are 72, and 6 faces of 6 elements are 36.
  EXPECT_EQ(array(positions[0], 72), e.positions);
  EXPECT_EQ(array(elements[0], 36), e.elements);
  ZelMesh_release(shallow);
}

TEST(MeshShapes, Planes) {
  // 2 × 2 is the quad's square with the quad's elements.
  ZelMesh square = ZelMesh_makePlane(2, 2);
  ZelMesh_retain(square);
  expectMesh(square, quad);
  // square is still retained here, so its address cannot have been reused for the new mesh.
  EXPECT_NE(ZelMesh_makePlane(2, 2), square);  // a new mesh each call
  ZelMesh_release(square);

  // Columns come first, then rows: x takes the values -0.5, 0, 0.5. The second cell repeats the
  // quad's pattern with its own corners: 4, 1, 2, 2, 5, 4.
  ZelMesh wide = ZelMesh_makePlane(3, 2);
  ZelMesh_retain(wide);
  expectMesh(wide, {6,
                    {-0.5f, -0.5f, 0, 0, -0.5f, 0, 0.5f, -0.5f, 0, -0.5f, 0.5f, 0, 0, 0.5f, 0, 0.5f, 0.5f, 0},
                    repeat({0, 0, 1}, 6),
                    {0, 0, 0.5f, 0, 1, 0, 0, 1, 0.5f, 1, 1, 1},
                    {},
                    {3, 0, 1, 1, 4, 3, 4, 1, 2, 2, 5, 4},
                    ZelMesh_IndividualTriangles});
  ZelMesh_release(wide);

  ZelMesh grid = ZelMesh_makePlane(5, 4);
  ZelMesh_retain(grid);
  EXPECT_EQ(grid->vertexCount, 20u);
  // 5 columns and 4 rows of vertices enclose 4 · 3 cells, each with two triangles.
  EXPECT_EQ(grid->elementCount, 4u * 3u * 6u);
  // Vertex (row 2, column 3): (3/4 − 0.5, 2/3 − 0.5).
  float *p = nullptr, *t = nullptr;
  ZelMesh_getCPUBuffers(grid, nullptr, &p, nullptr, &t, nullptr, nullptr, nullptr);
  // Vertex 13 is 2 · 5 + 3. Positions have a stride of 3 and texture coordinates one of 2.
  EXPECT_FLOAT_EQ(p[3 * 13], 0.25f);
  EXPECT_FLOAT_EQ(p[3 * 13 + 1], 2.0f / 3.0f - 0.5f);
  EXPECT_FLOAT_EQ(t[2 * 13 + 1], 2.0f / 3.0f);
  // A row has 4 cells, so the cell's index is 2 · 4 + 3 = 11. Its first element is the top left
  // corner, one row of 5 vertices above vertex 13.
  EXPECT_EQ(grid->elements[6 * 11], 13u + 5u);  // the cell of vertex 13 (row 2, column 3) is the 12th
  ZelMesh_release(grid);

  // Too few columns or rows, or more than 32-bit counts hold: no mesh.
  const ZelInteger bad[][2] = {{1, 5}, {5, 1}, {0, 0}, {-3, 4}, {4, -3}, {1ll << 33, 2}, {70000, 70000}};
  for (const auto &b : bad) EXPECT_EQ(ZelMesh_makePlane(b[0], b[1]), nullptr) << b[0] << " × " << b[1];
}

TEST(MeshShapes, PointLists) {
  ZelList_ZelPoint2d five = points2d({{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}});

  // 5 points as individual lines: 4 vertices (the last point has no partner).
  ZelMesh lines = ZelMesh_make_ZelPoint2d(five, nullptr, ZelMesh_IndividualLines, 2.5);
  ZelMesh_retain(lines);
  expectMesh(lines,
             {4, {1, 2, 0, 3, 4, 0, 5, 6, 0, 7, 8, 0}, repeat({0, 0, 1}, 4), {}, {}, {}, ZelMesh_IndividualLines});
  EXPECT_EQ(ZelMesh_getPrimitiveSize(lines), 2.5);
  // Point lists are drawn in their own order, so there are no elements and no element buffer.
  EXPECT_EQ(lines->elementBufferSize, 0u);
  ZelMesh_release(lines);

  // Colors spread over the vertices: vertex j takes color round(j / (n − 1) · (m − 1)), premultiplied.
  ZelList_ZelColor three = colorList({{1, 0, 0, 1}, {1, 0.5f, 0, 0.5f}, {0, 0, 1, 0.25f}});
  ZelMesh points = ZelMesh_make_ZelPoint2d(five, three, ZelMesh_Points, 4);
  ZelMesh_retain(points);
  // Premultiplied by alpha: (1, 0.5, 0) at alpha 0.5 becomes (0.5, 0.25, 0), with alpha itself
  // unchanged.
  const std::vector<float> red = {1, 0, 0, 1}, orange = {0.5f, 0.25f, 0, 0.5f}, blue = {0, 0, 0.25f, 0.25f};
  std::vector<float> colors;
  // With n = 5 and m = 3, j / 4 · 2 gives 0, 0.5, 1, 1.5, 2, which rounds to 0, 1, 1, 2, 2. Halves
  // round up.
  for (const auto *c : {&red, &orange, &orange, &blue, &blue}) colors.insert(colors.end(), c->begin(), c->end());
  expectMesh(points,
             {5, {1, 2, 0, 3, 4, 0, 5, 6, 0, 7, 8, 0, 9, 10, 0}, repeat({0, 0, 1}, 5), {}, colors, {}, ZelMesh_Points});
  EXPECT_EQ(ZelMesh_getPrimitiveSize(points), 4);
  ZelMesh_release(points);

  // One point: the divisor is 1, so it takes the first color.
  ZelList_ZelPoint3d one = ZelListCreate_ZelPoint3d();
  ZelList_ZelPoint3d_retain(one);
  ZelListAppendValue_ZelPoint3d(one, {1, 2, 3});
  ZelMesh dot = ZelMesh_make_ZelPoint3d(one, three, ZelMesh_Points, 1);
  ZelMesh_retain(dot);
  expectMesh(dot, {1, {1, 2, 3}, {0, 0, 1}, {}, red, {}, ZelMesh_Points});
  ZelMesh_release(dot);

  // 3D points keep z; a strip keeps every point.
  ZelListAppendValue_ZelPoint3d(one, {4, 5, 6});
  ZelListAppendValue_ZelPoint3d(one, {7, 8, 9});
  ZelMesh strip = ZelMesh_make_ZelPoint3d(one, nullptr, ZelMesh_TriangleStrip, 0);
  ZelMesh_retain(strip);
  expectMesh(strip, {3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, repeat({0, 0, 1}, 3), {}, {}, {}, ZelMesh_TriangleStrip});
  ZelMesh_release(strip);
  ZelList_ZelPoint3d_release(one);

  // No complete primitive: no mesh.
  ZelList_ZelPoint2d two = points2d({{0, 0}, {1, 1}});
  // Two points cannot fill a triangle, and a null list counts as having no points, with or without
  // colors.
  EXPECT_EQ(ZelMesh_make_ZelPoint2d(two, three, ZelMesh_TriangleStrip, 1), nullptr);
  EXPECT_EQ(ZelMesh_make_ZelPoint2d(nullptr, three, ZelMesh_Points, 1), nullptr);
  EXPECT_EQ(ZelMesh_make_ZelPoint3d(nullptr, nullptr, ZelMesh_LineStrip, 1), nullptr);
  {
    LogCapture log;
    // The five points are valid, so the unknown method alone causes the null result, and exactly
    // one message is logged.
    EXPECT_EQ(ZelMesh_make_ZelPoint2d(five, nullptr, 9, 1), nullptr);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Error: Unknown submesh element assembly method: 9"});
  }
  ZelList_ZelPoint2d_release(two);
  ZelList_ZelColor_release(three);
  ZelList_ZelPoint2d_release(five);
}

// Whole-tree operations on scene objects: bounds through transformed hierarchies (against boxes worked
// out by hand), centring and normalising, counts and statistics, the HTML summaries and the dump.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "ZelHeap.h"
#include "ZelList_ZelSceneObject.h"
#include "ZelSceneObject.h"
#include "ZelTestSupport.h"

namespace {

// Takes ownership of a heap string: the text is copied out and the original freed, so a summary
// can be compared directly inside an expectation. Null becomes "(null)" rather than a crash, and
// free accepts null.
std::string take(char *s) {
  std::string out = s ? s : "(null)";
  free(s);
  return out;
}

// Owns one reference for the length of a scope. Objects come from the make functions without a
// holder, so the tests wrap each root here; children are not wrapped, because the tree they are
// put in is what keeps them.
struct Held {
  ZelSceneObject o;
  explicit Held(ZelSceneObject object) : o(object) { ZelRetain(o); }
  ~Held() { ZelRelease(o); }
};

// Arguments run translation, rotation, scale. Rotation is in radians about each axis, and leaving
// out the last two gives a pure translation.
ZelTransform placed(ZelPoint3d t, ZelPoint3d r = {0, 0, 0}, ZelPoint3d s = {1, 1, 1}) {
  return ZelTransform_makeEuler(t, r, s);
}

// Children keep the order they are written in, which later lookups rely on: list positions start
// at 1, so the first child is at position 1. A null child is allowed and is appended like any
// other.
ZelSceneObject group(std::initializer_list<ZelSceneObject> children, ZelTransform transform) {
  ZelList_ZelSceneObject list = ZelListCreate_ZelSceneObject();
  for (ZelSceneObject child : children) ZelListAppendValue_ZelSceneObject(list, child);
  return ZelSceneObject_makeGroup(list, transform);
}

ZelSceneObject cube(ZelTransform transform, ZelShader shader = nullptr) {
  return ZelSceneObject_makeMesh(ZelMesh_makeCube(), shader, transform);
}

// Compares with a small tolerance because a quarter turn held in float is not exact: its cosine
// comes out as a tiny number instead of 0, and that spreads into the rotated corners.
void expectBox(ZelBox box, ZelPoint3d center, ZelPoint3d size) {
  EXPECT_NEAR(box.center.x, center.x, 1e-5);
  EXPECT_NEAR(box.center.y, center.y, 1e-5);
  EXPECT_NEAR(box.center.z, center.z, 1e-5);
  EXPECT_NEAR(box.size.x, size.x, 1e-5);
  EXPECT_NEAR(box.size.y, size.y, 1e-5);
  EXPECT_NEAR(box.size.z, size.z, 1e-5);
}

const float kQuarter = static_cast<float>(M_PI / 2);

TEST(SceneObjectBounds, TransformedHierarchies) {
  // A null object and a camera both report a box of zero size at the origin rather than failing.
  expectBox(ZelSceneObject_bounds(nullptr), {0, 0, 0}, {0, 0, 0});
  Held camera(ZelSceneObject_makeDefaultCamera());
  expectBox(ZelSceneObject_bounds(camera.o), {0, 0, 0}, {0, 0, 0});

  Held pair(group({cube(placed({0, 0, 0})), cube(placed({2, 0, 0}))}, placed({0, 0, 0})));
  // The cubes cover x from -0.5 to 0.5 and from 1.5 to 2.5, so together they run from -0.5 to 2.5:
  // centre 1, size 3.
  expectBox(ZelSceneObject_bounds(pair.o), {1, 0, 0}, {3, 1, 1});

  // A cube stretched to (1, 2, 1), turned a quarter about Z (so (2, 1, 1)) and moved to (0, 1, 0),
  // inside a group scaled by 2 and moved to (1, 0, 0): centre (1, 2, 0), size (4, 2, 2). A camera
  // beside it has no extent and does not count.
  Held nested(group({cube(placed({0, 1, 0}, {0, 0, kQuarter}, {1, 2, 1})), ZelSceneObject_makeDefaultCamera()},
                    placed({1, 0, 0}, {0, 0, 0}, {2, 2, 2})));
  expectBox(ZelSceneObject_bounds(nested.o), {1, 2, 0}, {4, 2, 2});

  // Real-size objects count as the point they stand on; a shader's object scale grows the box.
  ZelSceneObject realSize = cube(placed({0, 0, 5}, {0, 0, 0}, {9, 9, 9}));
  // From here on the scale of 9 must not matter: only the position (0, 0, 5) enters the bounds.
  ZelSceneObject_setRealSize(realSize, true);
  ZelShader big = ZelShader_make("big");
  big->objectScale = 3;
  Held mixed(group({realSize, cube(placed({0, 0, 0}), big)}, placed({0, 0, 0})));
  // The cube with object scale 3 covers -1.5 to 1.5 on each axis and the real-size cube adds the
  // point z = 5. Depth therefore runs from -1.5 to 5, which gives centre 1.75 and size 6.5.
  expectBox(ZelSceneObject_bounds(mixed.o), {0, 0, 1.75f}, {3, 3, 6.5f});

  // Filled with sevens so that a write shows: when there is no mesh to measure, meshBounds must
  // return false and leave the caller's box as it was.
  ZelBox box{{7, 7, 7}, {7, 7, 7}};
  const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  EXPECT_FALSE(ZelSceneObject_meshBounds(nullptr, &box, identity));
  EXPECT_FALSE(ZelSceneObject_meshBounds(camera.o, &box, identity));
  expectBox(box, {7, 7, 7}, {7, 7, 7});
}

TEST(SceneObjectBounds, CenterAndNormalize) {
  Held pair(group({cube(placed({0, 0, 0})), cube(placed({2, 0, 0}))}, placed({0, 0, 1})));
  // Before this call the box is centred on (1, 0, 1), the 1 in z coming from the group's own
  // translation. Centring moves the box to the origin and must leave its size alone.
  ZelSceneObject_center(pair.o);
  expectBox(ZelSceneObject_bounds(pair.o), {0, 0, 0}, {3, 1, 1});

  Held moved(group({cube(placed({0, 0, 0})), cube(placed({2, 0, 0}))}, placed({3, 0, 0})));
  // Before this call x runs from 2.5 to 5.5, so the largest side is 3 and the factor is 1/3.
  // Normalising multiplies both scale and translation by it (3 becomes 1), so the object shrinks
  // towards the origin and is not recentred: the old centre 4 ends at 4/3.
  ZelSceneObject_normalize(moved.o);
  EXPECT_NEAR(moved.o->transform.scale.x, 1 / 3.f, 1e-6);
  EXPECT_NEAR(moved.o->transform.translation.x, 1, 1e-6);
  expectBox(ZelSceneObject_bounds(moved.o), {4 / 3.f, 0, 0}, {1, 1 / 3.f, 1 / 3.f});

  // Nothing to measure, nothing changed.
  Held camera(ZelSceneObject_makeDefaultCamera());
  const ZelTransform before = camera.o->transform;
  ZelSceneObject_normalize(camera.o);
  ZelSceneObject_center(camera.o);
  // Comparing bytes is stricter than comparing numbers: even a zero that changed sign would count
  // as a change.
  EXPECT_EQ(memcmp(&before, &camera.o->transform, sizeof before), 0);
  ZelSceneObject_center(nullptr);
  ZelSceneObject_normalize(nullptr);
}

TEST(SceneObjectStatistics, CountsOwnAndDescendants) {
  // Mixes every kind of entry the counters meet: a mesh, a nested group holding a mesh and a null,
  // and a camera, which counts as a descendant but adds no vertices.
  Held tree(group({cube(placed({0, 0, 0})),
                   group({ZelSceneObject_makeMesh(ZelMesh_makeQuad(), nullptr, placed({0, 0, 0})), nullptr},
                         placed({0, 0, 0})),
                   ZelSceneObject_makeDefaultCamera()},
                  placed({0, 0, 0})));
  // The plain counts cover the object's own mesh only, so a group reports 0 however much its
  // children hold. Totals come from getStatistics below.
  EXPECT_EQ(ZelSceneObject_getVertexCount(tree.o), 0u);
  EXPECT_EQ(ZelSceneObject_getVertexCount(ZelListGetValue_ZelSceneObject(tree.o->childObjects, 1)), 24u);
  EXPECT_EQ(ZelSceneObject_getElementCount(ZelListGetValue_ZelSceneObject(tree.o->childObjects, 1)), 36u);
  EXPECT_EQ(ZelSceneObject_getVertexCount(nullptr), 0u);

  unsigned long descendants = 1, vertices = 2, elements = 3;  // added to, not reset
  ZelSceneObject_getStatistics(tree.o, &descendants, &vertices, &elements);
  EXPECT_EQ(descendants, 1u + 5u);  // three children, and the inner group's two (one of them null)
  EXPECT_EQ(vertices, 2u + 24u + 4u);
  EXPECT_EQ(elements, 3u + 36u + 6u);
}

TEST(SceneObjectSummary, Texts) {
  EXPECT_EQ(take(ZelSceneObject_getSummary(nullptr)), "No object");
  // An object made empty is described in the same words as no object at all.
  Held empty(ZelSceneObject_makeEmpty());
  EXPECT_EQ(take(ZelSceneObject_getSummary(empty.o)), "No object");

  // Used in both groups below, so that the second can show a shader used twice being listed once.
  ZelShader shared = ZelShader_make("Shared");
  Held one(group({ZelSceneObject_makeMesh(ZelMesh_makeQuad(), shared, ZelTransform_makeIdentity())},
                 ZelTransform_makeIdentity()));
  // An unnamed object gets no name line, and the nouns follow the number: "1 child object" here
  // against "3 child objects" in the next case.
  EXPECT_EQ(take(ZelSceneObject_getSummary(one.o)),
            "<div>0 vertices, 0 elements</div><div>Identity transform (no change)</div><div>ID 0</div>"
            "<div>1 child object</div><div>1 descendant</div><div>Total, including descendants:</div>"
            "<div>4 vertices, 6 elements</div><div>Shaders:<ul><li>Shared</li></ul></div>");

  Held two(group({ZelSceneObject_makeMesh(ZelMesh_makeQuad(), shared, ZelTransform_makeIdentity()),
                  ZelSceneObject_makeMesh(ZelMesh_makeQuad(), ZelShader_make("Other"), ZelTransform_makeIdentity()),
                  ZelSceneObject_makeMesh(ZelMesh_makeQuad(), shared, ZelTransform_makeIdentity())},
                 ZelTransform_makeIdentity()));
  ZelSceneObject_setName(two.o, ZelText_make("pair"));
  ZelSceneObject_setId(two.o, 12);
  // Three quads of 4 vertices and 6 elements make 12 and 18. The shaders are listed once each in
  // order of first use, so the third quad adds nothing to the list.
  EXPECT_EQ(take(ZelSceneObject_getSummary(two.o)),
            "<div>Object named \"pair\"</div><div>0 vertices, 0 elements</div><div>Identity transform (no "
            "change)</div><div>ID 12</div><div>3 child objects</div><div>3 descendants</div><div>Total, including "
            "descendants:</div><div>12 vertices, 18 elements</div><div>Shaders:<ul><li>Shared</li><li>Other</li>"
            "</ul></div>");

  Held lone(ZelSceneObject_makeMesh(ZelMesh_makeCube(), nullptr, ZelTransform_makeIdentity()));
  // Without children the descendant count and the totals are left out, and the shader list follows
  // directly. A mesh made with a null shader is listed under the default shader's name.
  EXPECT_EQ(take(ZelSceneObject_getSummary(lone.o)),
            "<div>24 vertices, 36 elements</div><div>Identity transform (no change)</div><div>ID 0</div>"
            "<div>0 child objects</div><div>Shaders:<ul><li>" +
                std::string(ZelShader_makeDefaultShader()->name) + "</li></ul></div>");

  Held camera(ZelSceneObject_makeOrthographicCamera(ZelText_make("side"), placed({1, 2, 3}, {0, kQuarter, 0}), 4,
                                                    0.5f, 8));
  // Angles are printed in degrees and with the opposite sign: the quarter turn of pi/2 about Y
  // reads as -90, and the zero angles read as -0. Cameras have no vertex or ID lines.
  EXPECT_EQ(take(ZelSceneObject_getSummary(camera.o)),
            "<div>Camera-orthographic named \"side\"</div><div>At (1, 2, 3)</div><div>Rotated (-0, -90, -0)</div>"
            "<div>4 unit width</div><div>Shows objects between depth 0.5 and 8</div>");
  // A camera whose transform was built from a target prints that target in place of a rotation,
  // and a null name prints as an empty pair of quotes.
  Held aimed(ZelSceneObject_makePerspectiveCamera(
      nullptr, ZelTransform_makeFromTarget({0, 0, 1}, {0, 0, 0}, {0, 1, 0}), 45, 0.1f, 10));
  EXPECT_EQ(take(ZelSceneObject_getSummary(aimed.o)),
            "<div>Camera-perspective named \"\"</div><div>At (0, 0, 1)</div><div>Target (0, 0, 0)</div>"
            "<div>45° field of view</div><div>Shows objects between depth 0.1 and 10</div>");

  Held spot(ZelSceneObject_makeSpotlight({1, 1, 1, 1}, 2, placed({0, 0, 4}), static_cast<float>(M_PI / 4), 10, 0.5f));
  // The colour and direction texts are taken from their own formatters, so these checks cover
  // where the summary puts them and not how they are worded.
  const std::string color = take(ZelColor_getShortSummary({1, 1, 1, 1}));
  const std::string direction = take(ZelPoint3d_getSummary(ZelTransform_getDirection(spot.o->transform)));
  // The cone angle goes in as radians and comes out as degrees, pi/4 reading as 45.
  EXPECT_EQ(take(ZelSceneObject_getSummary(spot.o)),
            "<div>Light-spot</div><div>Color " + color +
                "</div><div>Brightness 2</div><div>Position (0, 0, 4)</div><div>Range 10 units (0.5 sharpness)"
                "</div><div>Direction (" +
                direction + ")</div><div>Cone 45°</div>");
  Held ambient(ZelSceneObject_makeAmbientLight({1, 1, 1, 1}, 0.5f));
  // Ambient light has no place or direction, so its summary stops after the brightness.
  EXPECT_EQ(take(ZelSceneObject_getSummary(ambient.o)),
            "<div>Light-ambient</div><div>Color " + color + "</div><div>Brightness 0.5</div>");

  ZelFont font = ZelFont_makeDefault();
  Held text(ZelSceneObject_makeText(ZelText_make("hi"), font, false, 1));
  ZelSceneObject_setTranslation(text.o, {1.5f, -2, 0});
  // An ID of 2 to the power 40 needs more than 32 bits, so a narrowed value anywhere on the way to
  // the text would show.
  ZelSceneObject_setId(text.o, (1ull << 40));
  // Only x and y of the translation are printed for text, without a space after the comma.
  EXPECT_EQ(take(ZelSceneObject_getSummary(text.o)),
            "<div>\"hi\"</div><div>" + take(ZelFont_getSummary(font)) +
                "at (1.5,-2)</div><div>ID 1099511627776</div>");
}

TEST(SceneObjectDump, WritesTheTreeIndented) {
  Held tree(group({cube(placed({0, 0, 0})), group({nullptr}, ZelTransform_makeIdentity())},
                  ZelTransform_makeIdentity()));
  char *buffer = nullptr;
  size_t size = 0;
  FILE *memory = open_memstream(&buffer, &size);
  FILE *saved = stderr;
  // The dump writes to stderr, so the stream is swapped for one in memory around that single call.
  // It has to be put back before the memory stream is closed, or later error output would go to a
  // closed stream.
  stderr = memory;
  ZelSceneObject_dump(tree.o);
  stderr = saved;
  // Closing brings the buffer and its size up to date, so the text may be read only after it. The
  // buffer then belongs to the caller, and take frees it.
  fclose(memory);
  const std::string out = take(buffer);
  char pointer[32];
  // The address differs from run to run, so the expected text is built with the same pointer
  // format.
  snprintf(pointer, sizeof pointer, "%p", static_cast<void *>(ZelShader_makeDefaultShader()));
  EXPECT_EQ(out, "group (Identity transform (no change)) \n"
                 "\tmesh (Identity transform (no change)) 24 vertices, 36 elements, shader '" +
                     std::string(ZelShader_makeDefaultShader()->name) + "' (" + pointer +
                     ")\n"
                     "\tgroup (Identity transform (no change)) \n"
                     "\t\tno object\n");
}

}  // namespace

namespace {

// A mesh of `n` vertices at (i, 0, 0), without elements or normals.
ZelMesh row(unsigned int n, ZelMesh_ElementAssemblyMethod method, bool withElements = false) {
  float *positions = nullptr, *textureCoordinates = nullptr;
  unsigned int *elements = nullptr;
  // Passing null for the normals skips that buffer, so the meshes made here have positions and
  // texture coordinates alone, plus n elements when asked for.
  ZelMesh_allocateCPUBuffers(n, &positions, nullptr, &textureCoordinates, nullptr, withElements ? n : 0, &elements);
  for (unsigned int i = 0; i < n; ++i) {
    positions[3 * i] = static_cast<float>(i);
    positions[3 * i + 1] = positions[3 * i + 2] = 0;
    textureCoordinates[2 * i] = static_cast<float>(i);
    textureCoordinates[2 * i + 1] = 1;
    // Elements run backwards, 3, 2, 1, 0 for four vertices, so a result that ignored them and used
    // plain vertex order would differ.
    if (withElements) elements[i] = n - 1 - i;
  }
  return ZelMesh_makeFromCPUBuffers(n, positions, nullptr, textureCoordinates, nullptr, withElements ? n : 0,
                                    elements, method);
}

// Copies the elements out, so the result can be compared after the mesh is gone; the mesh's own
// array is only read.
std::vector<unsigned int> elementsOf(ZelSceneObject o) {
  unsigned int count = 0, *elements = nullptr;
  ZelMesh_getCPUBuffers(o->mesh, nullptr, nullptr, nullptr, nullptr, nullptr, &count, &elements);
  return std::vector<unsigned int>(elements, elements + count);
}

TEST(SceneObjectFlatten, PrimitivesBecomeIndividual) {
  EXPECT_EQ(ZelSceneObject_flatten(nullptr), nullptr);
  Held camera(ZelSceneObject_makeDefaultCamera());
  // A tree without any mesh flattens to null, the same as no tree.
  EXPECT_EQ(ZelSceneObject_flatten(camera.o), nullptr);

  struct Case {
    ZelMesh_ElementAssemblyMethod method;
    bool withElements;
    ZelMesh_ElementAssemblyMethod flatMethod;
    // Expected elements for four vertices. Each second triangle of a strip swaps its first two
    // corners to keep the winding, so the strip gives 0 1 2 and 2 1 3; a fan repeats vertex 0.
    // Separate triangles use only whole triples, so the fourth vertex makes no triangle.
    std::vector<unsigned int> elements;
  } cases[] = {
      {ZelMesh_TriangleStrip, false, ZelMesh_IndividualTriangles, {0, 1, 2, 2, 1, 3}},
      {ZelMesh_TriangleStrip, true, ZelMesh_IndividualTriangles, {3, 2, 1, 1, 2, 0}},
      {ZelMesh_TriangleFan, false, ZelMesh_IndividualTriangles, {0, 1, 2, 0, 2, 3}},
      {ZelMesh_IndividualTriangles, false, ZelMesh_IndividualTriangles, {0, 1, 2}},
      {ZelMesh_LineStrip, false, ZelMesh_IndividualLines, {0, 1, 1, 2, 2, 3}},
      {ZelMesh_IndividualLines, true, ZelMesh_IndividualLines, {3, 2, 1, 0}},
      {ZelMesh_Points, false, ZelMesh_Points, {0, 1, 2, 3}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(ZelMesh_cStringForElementAssemblyMethod(c.method));
    Held source(ZelSceneObject_makeMesh(row(4, c.method, c.withElements), nullptr, ZelTransform_makeIdentity()));
    Held flat(ZelSceneObject_flatten(source.o));
    ASSERT_NE(flat.o, nullptr);
    // When everything belongs to one family, the result is a single mesh and not a group around
    // one.
    ASSERT_EQ(flat.o->type, ZelSceneObjectSubType_Mesh);
    EXPECT_EQ(flat.o->mesh->elementAssemblyMethod, c.flatMethod);
    EXPECT_EQ(elementsOf(flat.o), c.elements);
    // The source had a null shader, and the flattened mesh carries the default one in its place.
    EXPECT_EQ(flat.o->shader, ZelShader_makeDefaultShader());
  }
}

TEST(SceneObjectFlatten, MergesFamiliesInWorldSpace) {
  ZelMesh points = row(2, ZelMesh_Points);
  ZelMesh_setPrimitiveSize(points, 5);
  // The same mesh is placed twice under different transforms, so flattening has to transform
  // copies of its vertices; changing them in place would spoil the other use.
  ZelMesh quad = ZelMesh_makeQuad();  // 4 vertices, 6 elements, normals (0, 0, 1)
  Held tree(group({ZelSceneObject_makeMesh(points, nullptr, placed({0, 0, 1})),
                   group({ZelSceneObject_makeMesh(quad, nullptr, placed({0, 0, 0}, {0, kQuarter, 0}))},
                         placed({10, 0, 0}, {0, 0, 0}, {2, 2, 2})),
                   ZelSceneObject_makeMesh(quad, nullptr, placed({0, 5, 0}))},
                  placed({0, 0, 0})));
  Held flat(ZelSceneObject_flatten(tree.o));
  ASSERT_NE(flat.o, nullptr);
  ASSERT_EQ(flat.o->type, ZelSceneObjectSubType_Group);
  ASSERT_EQ(ZelListGetCount_ZelSceneObject(flat.o->childObjects), 2u);
  // Triangles come first in the result although the points come first in the tree: the families
  // have their own order, separate from the order of visiting.
  ZelSceneObject triangles = ZelListGetValue_ZelSceneObject(flat.o->childObjects, 1);
  ZelSceneObject dots = ZelListGetValue_ZelSceneObject(flat.o->childObjects, 2);
  EXPECT_EQ(triangles->mesh->elementAssemblyMethod, ZelMesh_IndividualTriangles);
  EXPECT_EQ(dots->mesh->elementAssemblyMethod, ZelMesh_Points);
  EXPECT_EQ(ZelMesh_getPrimitiveSize(dots->mesh), 5);

  // The same box as the tree, and the quads' normals turned with them.
  expectBox(ZelSceneObject_bounds(tree.o), {4.75f, 2.25f, 0}, {10.5f, 6.5f, 2});
  expectBox(ZelSceneObject_bounds(flat.o), {4.75f, 2.25f, 0}, {10.5f, 6.5f, 2});
  unsigned int n = 0, k = 0;
  float *positions = nullptr, *normals = nullptr;
  unsigned int *elements = nullptr;
  ZelMesh_getCPUBuffers(triangles->mesh, &n, &positions, &normals, nullptr, nullptr, &k, &elements);
  // Two quads of 4 vertices and 6 elements are merged. These checks stop the test on failure
  // because the reads below depend on the sizes.
  ASSERT_EQ(n, 8u);
  ASSERT_EQ(k, 12u);
  // Visit order: the run of the root's children (the second quad's object comes before the turned quad,
  // which waits inside its group), so the turned quad's vertices start at 4.
  for (unsigned int i = 0; i < 6; ++i) EXPECT_EQ(elements[6 + i], elements[i] + 4);
  EXPECT_NEAR(normals[2], 1, 1e-6);                // unturned quad: +z
  EXPECT_NEAR(normals[3 * 4 + 0], 2, 1e-5);        // turned a quarter about Y and scaled by 2: +x, length 2
  EXPECT_NEAR(normals[3 * 4 + 2], 0, 1e-5);
}

}  // namespace

// Scene-object trees on one small fixture: search by name, id and type with the ancestor path, the
// two traversal orders and the model matrices they accumulate (checked against composing the
// placements by hand), cameras and lights gathered in world space, the deep copy, the recursive
// setters, and the references a tree holds on its children.
#include <gtest/gtest.h>
#include <math.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ZelHeap.h"
#include "ZelList_ZelSceneObject.h"
#include "ZelSceneObject.h"
#include "ZelTestSupport.h"

namespace {

// Reads a count without changing it. The retain returns the count including the reference it just
// added, so one is taken off again: for an object with one holder it returns 2 and the result is
// 1. The object must already be held by someone, because otherwise the release would bring its
// count to zero and end its life.
int references(const void *p) {
  int count = ZelRetain(p);
  ZelRelease(p);
  return count - 1;
}

// Also used on plain C strings, such as the null fragment in the camera test, which a failure
// message must be able to print.
std::string str(ZelText t) { return t ? t : "(null)"; }

using Point = ZelPoint3d;
using Place = std::function<Point(Point)>;

// These small functions work out placements without any of the library's matrix code, so that an
// error there can't hide by appearing on both sides of a comparison.
Point add(Point a, Point b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Point times(float s, Point p) { return {s * p.x, s * p.y, s * p.z}; }
// For example, (1, 0, 0) becomes (0, 1, 0), and (0, 1, 0) becomes (-1, 0, 0).
Point quarterTurnZ(Point p) { return {-p.y, p.x, p.z}; }  // 90° counter-clockwise about Z

// The matrix is stored column by column: elements 0 to 2, 4 to 6 and 8 to 10 are the images of the
// axes, and 12 to 14 the translation. The bottom row is not used, since placements are affine. For
// the root, element 12 is 1, so the origin goes to (1, 0, 0).
Point applyMatrix(const float *m, Point p) {
  return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
          m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
}

// A pure translation of the Euler kind. The tests rely on that kind to tell the tree's own objects
// from world-space copies, which come back as quaternions.
ZelTransform moved(Point t) { return ZelTransform_makeEuler(t, {0, 0, 0}, {1, 1, 1}); }

const float kQuarter = static_cast<float>(M_PI / 2);

// The tree
//
//   R  group, at (1, 0, 0)
//   ├ A  group, scaled 2 and turned a quarter about Z
//   │ ├ A1  mesh "twin", at (0, 1, 0)
//   │ └ A2  spotlight, at (0, 0, 3)
//   ├ B  ambient light
//   └ C  group, at (0, 0, −2)
//     ├ C1  group "twin", turned a quarter about Z
//     │ └ C1a  perspective camera "top-left", at (1, 0, 0)
//     └ C2  point light, at (0, 1, 0)
//
// with each object's placement in world space written out by hand (`place`). Ids are 10 to 18 in
// that order.
struct Fixture {
  // Plain pointers without references of their own. They stay valid because the fixture holds the
  // root and the root holds the rest through its child lists.
  std::map<std::string, ZelSceneObject> objects;
  // Maps a point from the object's own space to world space.
  std::map<std::string, Place> place;
  ZelShader shader = nullptr;

  // Uses at() because the map's own operator[] isn't available on a const map and would insert a
  // null object for a mistyped name, where at() throws.
  ZelSceneObject operator[](const std::string &name) const { return objects.at(name); }

  Fixture() {
    shader = ZelShader_make("fixture shader");
    ZelShader_retain(shader);
    // The children are appended in the given order, which fixes the order of siblings in the
    // searches and traversals. A group needs its finished list, so the tree is built from the
    // leaves up.
    auto group = [](std::vector<ZelSceneObject> children, ZelTransform transform) {
      ZelList_ZelSceneObject list = ZelListCreate_ZelSceneObject();
      for (ZelSceneObject child : children) ZelListAppendValue_ZelSceneObject(list, child);
      return ZelSceneObject_makeGroup(list, transform);
    };
    ZelSceneObject a1 = ZelSceneObject_makeMesh(ZelMesh_makeQuad(), shader, moved({0, 1, 0}));
    ZelSceneObject a2 = ZelSceneObject_makeSpotlight({0, 0, 1, 1}, 0.5f, moved({0, 0, 3}), 0.3f, 7, 0.25f);
    // The scale is the same on all axes, so scaling before or after the turn gives the same
    // result, and the hand-written placement doesn't depend on that order.
    ZelSceneObject a = group({a1, a2}, ZelTransform_makeEuler({0, 0, 0}, {0, 0, kQuarter}, {2, 2, 2}));
    ZelSceneObject b = ZelSceneObject_makeAmbientLight({1, 0.5f, 0, 1}, 0.25f);
    ZelSceneObject c1a = ZelSceneObject_makePerspectiveCamera(ZelText_make("top-left"), moved({1, 0, 0}), 60, 1, 50);
    ZelSceneObject c1 = group({c1a}, ZelTransform_makeEuler({0, 0, 0}, {0, 0, kQuarter}, {1, 1, 1}));
    ZelSceneObject c2 = ZelSceneObject_makePointLight({0, 1, 0, 1}, 0.75f, {0, 1, 0}, 4, 0.5f);
    ZelSceneObject c = group({c1, c2}, moved({0, 0, -2}));
    ZelSceneObject r = group({a, b, c}, moved({1, 0, 0}));
    // One reference on the root is enough. The descendants have exactly one holder each, their
    // parent's list, and the reference tests count on that.
    ZelSceneObject_retain(r);

    objects = {{"R", r}, {"A", a}, {"A1", a1}, {"A2", a2}, {"B", b}, {"C", c}, {"C1", c1}, {"C1a", c1a}, {"C2", c2}};
    // A1 and C1 share a name in different branches, so a search must show which one it reaches
    // first. R and C stay unnamed, and the lights keep the names from their constructors.
    ZelSceneObject_setName(a1, ZelText_make("twin"));
    ZelSceneObject_setName(c1, ZelText_make("twin"));
    ZelSceneObject_setName(a, ZelText_make("A"));
    uint64_t id = 10;
    // The names are written out because iterating over the map would go alphabetically and number
    // R last. R gets 10, C 15, C1a 17 and C2 18.
    for (const char *name : {"R", "A", "A1", "A2", "B", "C", "C1", "C1a", "C2"}) ZelSceneObject_setId(objects[name], id++);

    auto &P = place;
    // A placement applies the object's own transform first and then its parent's. The origin of A1
    // goes to (0, 1, 0), is scaled to (0, 2, 0), turned to (-2, 0, 0) and moved by the root to
    // (-1, 0, 0). The origin of C1a ends at (1, 1, -2).
    P["R"] = [](Point p) { return add(p, {1, 0, 0}); };
    P["A"] = [&P](Point p) { return P["R"](quarterTurnZ(times(2, p))); };
    P["A1"] = [&P](Point p) { return P["A"](add(p, {0, 1, 0})); };
    P["A2"] = [&P](Point p) { return P["A"](add(p, {0, 0, 3})); };
    P["B"] = [&P](Point p) { return P["R"](p); };
    P["C"] = [&P](Point p) { return P["R"](add(p, {0, 0, -2})); };
    P["C1"] = [&P](Point p) { return P["C"](quarterTurnZ(p)); };
    P["C1a"] = [&P](Point p) { return P["C1"](add(p, {1, 0, 0})); };
    P["C2"] = [&P](Point p) { return P["C"](add(p, {0, 1, 0})); };
  }
  ~Fixture() {
    // Releasing the root takes the tree down with it, apart from objects that a test still holds.
    ZelSceneObject_release(objects["R"]);
    ZelShader_release(shader);
  }
  // The placement functions refer to this fixture's own map, so in a copy they would still point
  // at the original; a copy would also release the root and the shader a second time.
  Fixture(const Fixture &) = delete;
  Fixture &operator=(const Fixture &) = delete;

  // Looks an object up by its address, so a copy of a tree object gives "?" even when its name and
  // id are the same.
  std::string nameOf(ZelSceneObject object) const {
    for (const auto &[name, o] : objects)
      if (o == object) return name;
    return "?";
  }
};

// The matrix maps the unit points as the hand-written placement does.
void expectPlacement(const Place &place, const float *matrix, const std::string &what) {
  // The origin shows the translation and the three unit points show the axes, which together
  // settle an affine matrix. The last point mixes all of them as a cross-check.
  for (Point p : {Point{0, 0, 0}, Point{1, 0, 0}, Point{0, 1, 0}, Point{0, 0, 1}, Point{1, 2, 3}}) {
    const Point expected = place(p), got = applyMatrix(matrix, p);
    EXPECT_NEAR(got.x, expected.x, 1e-5) << what;
    EXPECT_NEAR(got.y, expected.y, 1e-5) << what;
    EXPECT_NEAR(got.z, expected.z, 1e-5) << what;
  }
}

std::vector<std::string> names(const Fixture &f, ZelList_ZelSceneObject list) {
  std::vector<std::string> out;
  // Returning true keeps the iteration going, so the names come out for the whole list, in list
  // order.
  ZelListForeach_ZelSceneObject(list, [&](ZelSceneObject o) {
    out.push_back(f.nameOf(o));
    return true;
  });
  return out;
}

// Keeps a list for the length of a scope, also when an ASSERT ends the test early. Lists filled in
// by the library come without a reference for the caller, just as new ones do.
struct HeldList {
  ZelList_ZelSceneObject list;
  explicit HeldList(ZelList_ZelSceneObject l) : list(l) { ZelList_ZelSceneObject_retain(list); }
  ~HeldList() { ZelList_ZelSceneObject_release(list); }
};

}  // namespace

TEST(SceneObjectTree, SearchesFindTheFirstMatchInPreOrderWithItsAncestors) {
  Fixture f;
  struct Case {
    const char *what;
    // Gives the three searches one shape, so that a single loop can check them. The arguments are
    // the root, the list that receives the ancestors and the place for the result.
    std::function<bool(ZelSceneObject, ZelList_ZelSceneObject, ZelSceneObject *)> find;
    const char *found;  // null: not found
    // From the root down to the parent of the match; the match itself is not in it.
    std::vector<std::string> ancestors;
  } cases[] = {
      {"name shared by A1 and C1",
       [](ZelSceneObject r, ZelList_ZelSceneObject l, ZelSceneObject *o) { return ZelSceneObject_find(r, "twin", l, o); },
       "A1",
       {"R", "A"}},
      {"name of the root's child",
       [](ZelSceneObject r, ZelList_ZelSceneObject l, ZelSceneObject *o) { return ZelSceneObject_find(r, "A", l, o); },
       "A",
       {"R"}},
      {"name of a light",
       [](ZelSceneObject r, ZelList_ZelSceneObject l, ZelSceneObject *o) {
         // No test code sets this name; it comes from the constructor of the point light.
         return ZelSceneObject_find(r, "Point Light", l, o);
       },
       "C2",
       {"R", "C"}},
      {"unknown name",
       [](ZelSceneObject r, ZelList_ZelSceneObject l, ZelSceneObject *o) { return ZelSceneObject_find(r, "nobody", l, o); },
       nullptr,
       {}},
      {"id of the deepest object",
       [](ZelSceneObject r, ZelList_ZelSceneObject l, ZelSceneObject *o) { return ZelSceneObject_findById(r, 17, l, o); },
       "C1a",
       {"R", "C", "C1"}},
      {"id of the root",
       [](ZelSceneObject r, ZelList_ZelSceneObject l, ZelSceneObject *o) { return ZelSceneObject_findById(r, 10, l, o); },
       "R",
       {}},
      {"unknown id",
       [](ZelSceneObject r, ZelList_ZelSceneObject l, ZelSceneObject *o) { return ZelSceneObject_findById(r, 99, l, o); },
       nullptr,
       {}},
      {"first group is the root",
       [](ZelSceneObject r, ZelList_ZelSceneObject l, ZelSceneObject *o) {
         // The start of the search is a candidate itself and is tried before its children, so R
         // wins over A, C and C1 and has no ancestors.
         return ZelSceneObject_findWithType(r, ZelSceneObjectSubType_Group, l, o);
       },
       "R",
       {}},
      {"first light in pre-order",
       [](ZelSceneObject r, ZelList_ZelSceneObject l, ZelSceneObject *o) {
         return ZelSceneObject_findWithType(r, ZelSceneObjectSubType_Spotlight, l, o);
       },
       "A2",
       {"R", "A"}},
      {"camera",
       [](ZelSceneObject r, ZelList_ZelSceneObject l, ZelSceneObject *o) {
         return ZelSceneObject_findWithType(r, ZelSceneObjectSubType_PerspectiveCamera, l, o);
       },
       "C1a",
       {"R", "C", "C1"}},
      {"absent type",
       [](ZelSceneObject r, ZelList_ZelSceneObject l, ZelSceneObject *o) {
         return ZelSceneObject_findWithType(r, ZelSceneObjectSubType_Text, l, o);
       },
       nullptr,
       {}},
  };
  for (const Case &c : cases) {
    // The ancestor list already holds an object of the caller's; a search only appends after it.
    HeldList ancestors(ZelListCreate_ZelSceneObject());
    ZelListAppendValue_ZelSceneObject(ancestors.list, f["B"]);
    // B is preset as the result because it is never the match in these cases, which makes an
    // untouched result recognizable.
    ZelSceneObject found = f["B"];
    const bool ok = c.find(f["R"], ancestors.list, &found);
    std::vector<std::string> expected = {"B"};
    expected.insert(expected.end(), c.ancestors.begin(), c.ancestors.end());
    // For a failed search the expected list is just B: the groups entered on the way must be taken
    // off again when their branch holds no match. The same goes for A when the match turns out to
    // lie under C.
    EXPECT_EQ(names(f, ancestors.list), expected) << c.what;
    if (c.found) {
      EXPECT_TRUE(ok) << c.what;
      EXPECT_EQ(f.nameOf(found), c.found) << c.what;  // the tree's own object, not a copy
    } else {
      EXPECT_FALSE(ok) << c.what;
      EXPECT_EQ(found, f["B"]) << c.what;  // untouched
    }
  }
  ZelSceneObject found = nullptr;
  // A null root finds nothing.
  EXPECT_FALSE(ZelSceneObject_find(nullptr, "twin", nullptr, &found));
  EXPECT_TRUE(ZelSceneObject_find(f["R"], "twin", nullptr, &found));  // no ancestor list wanted
  EXPECT_EQ(found, f["A1"]);
  EXPECT_EQ(references(f["R"]), 1);  // the path's references went with the lists
}

TEST(SceneObjectTree, VisitRunsSiblingsTogetherAndLatestRunFirstWithWorldMatrices) {
  Fixture f;
  std::vector<std::string> order;
  // The visitor's return value decides whether the walk goes on.
  ZelSceneObject_visit(f["R"], [&](ZelSceneObject o, const float *m) {
    order.push_back(f.nameOf(o));
    expectPlacement(f.place.at(f.nameOf(o)), m, "visit " + f.nameOf(o));
    return true;
  });
  // Children are visited as a run, and the run added last comes next. R leaves A, B, C; visiting
  // those leaves the runs A1, A2 and C1, C2. The later one is taken first, C1 then adds C1a, which
  // comes before the older run A1, A2.
  EXPECT_EQ(order, (std::vector<std::string>{"R", "A", "B", "C", "C1", "C2", "C1a", "A1", "A2"}));

  order.clear();
  ZelSceneObject_visit(f["R"], [&](ZelSceneObject o, const float *) {
    order.push_back(f.nameOf(o));
    // False ends the whole walk and not just the branch: C belongs to the same run as B and is
    // still not visited.
    return o != f["B"];
  });
  EXPECT_EQ(order, (std::vector<std::string>{"R", "A", "B"}));

  // Starting lower, the start's own transform is the first placement.
  order.clear();
  ZelSceneObject_visit(f["C"], [&](ZelSceneObject o, const float *m) {
    order.push_back(f.nameOf(o));
    // From C the matrix holds only C's own move by -2 along Z. The root's move by 1 along X is
    // missing because R lies above the start.
    if (o == f["C"]) expectPlacement([](Point p) { return add(p, {0, 0, -2}); }, m, "visit from C");
    return true;
  });
  EXPECT_EQ(order, (std::vector<std::string>{"C", "C1", "C2", "C1a"}));

  int calls = 0;
  // The comma expression counts the call and returns true, so that a second call would be counted
  // as well.
  ZelSceneObject_visit(nullptr, [&](ZelSceneObject, const float *) { return ++calls, true; });
  EXPECT_EQ(calls, 0);
}

TEST(SceneObjectTree, ApplyGoesDepthFirstWithTheSameMatricesAndMayChangeObjects) {
  Fixture f;
  std::vector<std::string> order;
  // This visitor returns nothing, so unlike visit the walk can't be stopped early.
  ZelSceneObject_apply(f["R"], [&](ZelSceneObject o, const float *m) {
    order.push_back(f.nameOf(o));
    expectPlacement(f.place.at(f.nameOf(o)), m, "apply " + f.nameOf(o));
  });
  // A child's whole subtree comes before the child's next sibling. This is also the order of the
  // ids, and the deep copy test relies on it for its indexes.
  EXPECT_EQ(order, (std::vector<std::string>{"R", "A", "A1", "A2", "B", "C", "C1", "C1a", "C2"}));

  // Starting lower, the start's own transform is the first placement; the visitor's changes stay.
  order.clear();
  ZelSceneObject_apply(f["C"], [&](ZelSceneObject o, const float *m) {
    order.push_back(f.nameOf(o));
    // C2's own (0, 1, 0) plus C's (0, 0, -2) gives (0, 1, -2), again without the root's part.
    if (o == f["C2"]) expectPlacement([](Point p) { return add(p, {0, 1, -2}); }, m, "apply from C");
    ZelSceneObject_setRealSize(o, true);
  });
  EXPECT_EQ(order, (std::vector<std::string>{"C", "C1", "C1a", "C2"}));
  for (const char *name : {"C", "C1", "C1a", "C2"}) EXPECT_TRUE(ZelSceneObject_isRealSize(f[name])) << name;
  // R lies above the start of the walk, so the change must not reach it.
  EXPECT_FALSE(ZelSceneObject_isRealSize(f["R"]));
}

TEST(SceneObjectTree, FindCameraGivesAWorldSpaceCopyAndLeavesTheTreeAlone) {
  Fixture f;
  struct Case {
    // A fragment matches anywhere in the name, so "left" finds "top-left". Null matches any
    // camera, and the empty string any camera that has a name.
    const char *fragment;
    bool found;
  } cases[] = {{"left", true}, {nullptr, true}, {"", true}, {"right", false}};
  for (const Case &c : cases) {
    ZelSceneObject camera = f["B"];
    // An ASSERT, because the checks below would be reading the ambient light B if the search had
    // failed.
    ASSERT_EQ(ZelSceneObject_findCamera(f["R"], c.fragment, &camera), c.found) << str(c.fragment);
    if (!c.found) {
      EXPECT_EQ(camera, f["B"]);
      continue;
    }
    // The copy belongs to no tree and has no reference yet, so the test takes one and drops it at
    // the end of the turn.
    ZelSceneObject_retain(camera);
    EXPECT_NE(camera, f["C1a"]);
    EXPECT_EQ(ZelSceneObject_getType(camera), ZelSceneObjectSubType_PerspectiveCamera);
    EXPECT_EQ(str(ZelSceneObject_getName(camera)), "top-left");
    EXPECT_EQ(ZelSceneObject_getId(camera), 17u);
    EXPECT_EQ(ZelSceneObject_getCameraFieldOfView(camera), 60.f);
    EXPECT_EQ(ZelSceneObject_getCameraDistanceMin(camera), 1.f);
    EXPECT_EQ(ZelSceneObject_getCameraDistanceMax(camera), 50.f);
    // The placement of the copy is worked out from the accumulated matrix and stored as a
    // quaternion transform, whatever kind the original used.
    EXPECT_EQ(ZelSceneObject_getTransform(camera).kind, ZelTransformKind_Quaternion);
    float m[16];
    ZelTransform_getMatrix(ZelSceneObject_getTransform(camera), m);
    expectPlacement(f.place.at("C1a"), m, "camera in world space");
    ZelSceneObject_release(camera);
  }
  // The original keeps its Euler transform and its local x of 1, so the world-space values went
  // into the copy alone.
  EXPECT_EQ(ZelSceneObject_getTransform(f["C1a"]).kind, ZelTransformKind_Euler);
  EXPECT_EQ(ZelSceneObject_getTranslation(f["C1a"]).x, 1.f);

  // An unnamed camera matches only the null fragment.
  ZelSceneObject unnamed = ZelSceneObject_makeFisheyeCamera(nullptr, moved({0, 0, 0}), 180, 0.1, 0.5);
  ZelSceneObject_retain(unnamed);
  ZelSceneObject camera = nullptr;
  // The empty string still needs a name to be found in, so it fails here although it would match
  // any named camera.
  EXPECT_FALSE(ZelSceneObject_findCamera(unnamed, "", &camera));
  EXPECT_TRUE(ZelSceneObject_findCamera(unnamed, nullptr, &camera));
  ZelSceneObject_retain(camera);
  // The far distance was not passed in; 1000 comes from the fisheye constructor and is carried
  // over into the copy.
  EXPECT_EQ(ZelSceneObject_getCameraDistanceMax(camera), 1000.f);
  ZelSceneObject_release(camera);
  ZelSceneObject_release(unnamed);
}

TEST(SceneObjectTree, FindLightsGathersWorldSpaceCopiesAndTheAmbientLight) {
  Fixture f;
  ZelColor ambient{};
  // A brightness can't sensibly be -1, so a value left unset by the call would show.
  float brightness = -1;
  ZelList_ZelSceneObject points = nullptr, spots = nullptr;
  ZelSceneObject_findLights(f["R"], &ambient, &brightness, &points, &spots);
  // The call hands out both lists without a reference for the caller, so they are held at once,
  // before any ASSERT can leave the test.
  HeldList heldPoints(points), heldSpots(spots);
  EXPECT_EQ(brightness, 0.25f);
  EXPECT_NEAR(ambient.r, 1, 1e-6);
  EXPECT_NEAR(ambient.g, 0.5, 1e-6);
  EXPECT_NEAR(ambient.b, 0, 1e-6);
  EXPECT_NEAR(ambient.a, 1, 1e-6);
  ASSERT_EQ(ZelListGetCount_ZelSceneObject(points), 1u);
  ASSERT_EQ(ZelListGetCount_ZelSceneObject(spots), 1u);
  // Pairs a gathered light with the tree object it comes from, so that the point light and the
  // spotlight go through the same checks.
  struct Light {
    ZelSceneObject copy, original;
    const char *name;
  } lights[] = {{ZelListGetValue_ZelSceneObject(points, 1), f["C2"], "C2"},
                {ZelListGetValue_ZelSceneObject(spots, 1), f["A2"], "A2"}};
  for (const Light &l : lights) {
    EXPECT_NE(l.copy, l.original);
    EXPECT_EQ(ZelSceneObject_getType(l.copy), ZelSceneObject_getType(l.original));
    EXPECT_EQ(ZelSceneObject_getId(l.copy), ZelSceneObject_getId(l.original));
    EXPECT_EQ(ZelSceneObject_getLightBrightness(l.copy), ZelSceneObject_getLightBrightness(l.original));
    EXPECT_EQ(ZelSceneObject_getLightRange(l.copy), ZelSceneObject_getLightRange(l.original));
    EXPECT_EQ(ZelSceneObject_getLightCone(l.copy), ZelSceneObject_getLightCone(l.original));
    EXPECT_EQ(ZelSceneObject_getLightSharpness(l.copy), ZelSceneObject_getLightSharpness(l.original));
    EXPECT_TRUE(ZelColor_areEqual(ZelSceneObject_getLightColor(l.copy), ZelSceneObject_getLightColor(l.original)));
    EXPECT_EQ(ZelSceneObject_getTransform(l.copy).kind, ZelTransformKind_Quaternion);
    float m[16];
    ZelTransform_getMatrix(ZelSceneObject_getTransform(l.copy), m);
    // The spotlight's origin shows the whole chain: (0, 0, 3) is doubled to (0, 0, 6) by A, left
    // in place by the turn about Z and moved to (1, 0, 6) by the root.
    expectPlacement(f.place.at(l.name), m, std::string("light ") + l.name);
    EXPECT_EQ(ZelSceneObject_getTransform(l.original).kind, ZelTransformKind_Euler);
  }
  // The spotlight's direction follows its group's quarter turn: +X becomes +Y.
  const Point direction = ZelTransform_getDirection(ZelSceneObject_getTransform(lights[1].copy));
  // The direction has length 1: the group's scale of 2 affects the light's position but must not
  // stretch its direction.
  EXPECT_NEAR(direction.x, 0, 1e-6);
  EXPECT_NEAR(direction.y, 1, 1e-6);
}

TEST(SceneObjectTree, FindLightsFallsBackToDefaultLightingOnlyWithoutAnyLight) {
  // The three point lights expected as default lighting, in the order in which the list must hold
  // them.
  struct DefaultLight {
    float brightness;
    Point position;
    float sharpness;
  } defaults[] = {{0.7f, {-1, 1, 1}, 0.5f}, {0.2f, {0.5f, 0, 1}, 0}, {0.15f, {1, 0.75f, -0.5f}, 0}};

  ZelSceneObject mesh = ZelSceneObject_makeMesh(ZelMesh_makeQuad(), nullptr, moved({4, 4, 4}));
  ZelSceneObject pointOnly = ZelSceneObject_makePointLight({1, 1, 1, 1}, 1, {0, 2, 0}, 3, 1);
  // A null root and a tree without lights must both get the default lighting, while a single point
  // light is enough to suppress it. The cast gives the null the same type as the other elements,
  // without which the list's type can't be deduced.
  for (ZelSceneObject root : {static_cast<ZelSceneObject>(nullptr), mesh, pointOnly}) {
    ZelSceneObject_retain(root);
    ZelColor ambient{};
    float brightness = -1;
    ZelList_ZelSceneObject points = nullptr, spots = nullptr;
    ZelSceneObject_findLights(root, &ambient, &brightness, &points, &spots);
    HeldList heldPoints(points), heldSpots(spots);
    EXPECT_EQ(ZelListGetCount_ZelSceneObject(spots), 0u);
    if (root == pointOnly) {
      // Without an ambient light, but with another light present, the ambient part is zero in
      // brightness and color instead of the default 0.05 white. No default point light is added to
      // the scene's own.
      EXPECT_EQ(brightness, 0.f);
      EXPECT_TRUE(ZelColor_areEqual(ambient, ZelColor{0, 0, 0, 0}));
      ASSERT_EQ(ZelListGetCount_ZelSceneObject(points), 1u);
      EXPECT_EQ(ZelSceneObject_getTranslation(ZelListGetValue_ZelSceneObject(points, 1)).y, 2.f);
    } else {
      EXPECT_EQ(brightness, 0.05f);
      EXPECT_TRUE(ZelColor_areEqual(ambient, ZelColor{1, 1, 1, 1}));
      ASSERT_EQ(ZelListGetCount_ZelSceneObject(points), 3u);
      for (unsigned long i = 0; i < 3; ++i) {
        // The table counts from 0 and the list from 1.
        ZelSceneObject light = ZelListGetValue_ZelSceneObject(points, i + 1);
        EXPECT_EQ(ZelSceneObject_getType(light), ZelSceneObjectSubType_PointLight);
        EXPECT_EQ(ZelSceneObject_getLightBrightness(light), defaults[i].brightness);
        EXPECT_EQ(ZelSceneObject_getLightRange(light), 5.f);
        EXPECT_EQ(ZelSceneObject_getLightSharpness(light), defaults[i].sharpness);
        EXPECT_TRUE(ZelColor_areEqual(ZelSceneObject_getLightColor(light), ZelColor{1, 1, 1, 1}));
        const Point p = ZelSceneObject_getTranslation(light);
        EXPECT_EQ(p.x, defaults[i].position.x);
        EXPECT_EQ(p.y, defaults[i].position.y);
        EXPECT_EQ(p.z, defaults[i].position.z);
      }
    }
    // Balances the retain at the top of the turn and ends the root's life, since nothing else
    // holds it.
    ZelSceneObject_release(root);
  }
}

TEST(SceneObjectTree, DeepCopySharesNothingMutableAndKeepsIds) {
  Fixture f;
  ZelSceneObject copy = ZelSceneObject_copy(f["R"]);
  ZelSceneObject_retain(copy);

  // Pair each original with its copy by walking both trees in the same order.
  std::vector<ZelSceneObject> originals, copies;
  // Both walks use the same order, so equal indexes mean equal places in the trees. The sizes are
  // compared before any pairing, because a missing child would shift the pairs or run past the
  // end.
  ZelSceneObject_apply(f["R"], [&](ZelSceneObject o, const float *) { originals.push_back(o); });
  ZelSceneObject_apply(copy, [&](ZelSceneObject o, const float *) { copies.push_back(o); });
  ASSERT_EQ(originals.size(), copies.size());
  for (size_t i = 0; i < originals.size(); ++i) {
    ZelSceneObject o = originals[i], c = copies[i];
    const std::string what = f.nameOf(o);
    EXPECT_NE(o, c) << what;
    EXPECT_EQ(c->type, o->type) << what;
    EXPECT_EQ(c->id, o->id) << what;
    EXPECT_EQ(c->name, o->name) << what;  // texts are immutable and shared
    // Meshes and shaders are shared as well: copying a tree duplicates its objects and child
    // lists, not the resources they refer to.
    EXPECT_EQ(c->mesh, o->mesh) << what;
    EXPECT_EQ(c->shader, o->shader) << what;
    // A byte comparison asks for more than an equal matrix: the transform must be taken over as it
    // is, without being converted or recomputed.
    EXPECT_EQ(memcmp(&c->transform, &o->transform, sizeof o->transform), 0) << what;
    EXPECT_EQ(c->blendMode, o->blendMode) << what;
    if (o->type == ZelSceneObjectSubType_Group) {
      EXPECT_NE(c->childObjects, o->childObjects) << what;
      // The new list is held by the copied group alone. A second holder would mean that it is
      // shared or that a reference was left over.
      EXPECT_EQ(references(c->childObjects), 1) << what;
    } else {
      // Cameras and lights: the whole subtype part.
      EXPECT_EQ(memcmp(&c->cameraFieldOfView, &o->cameraFieldOfView, 8 * sizeof(float)), 0) << what;
    }
  }

  // Changing the copy leaves the original alone.
  ZelSceneObject copyOfC1a = copies[7], copyOfC = copies[5];
  // The indexes 5 and 7 follow from the order of apply: R, A, A1, A2, B, C, C1, C1a, C2. This
  // check stops the test if that order or the tree changes.
  ASSERT_EQ(f.nameOf(originals[7]), "C1a");
  ZelSceneObject_setName(copyOfC1a, ZelText_make("renamed"));
  ZelSceneObject_setCameraFieldOfView(copyOfC1a, 10);
  ZelSceneObject_translate(copyOfC, {5, 5, 5});
  // The blend mode goes down through the whole copied tree, so an object shared with the original
  // by mistake would fail the check for the normal mode below.
  ZelSceneObject_setBlendMode(copy, ZelBlendMode_Multiply);
  // This comes last among the changes because it drops the copied C1 and, with it, the copied
  // camera; copyOfC1a must not be used after this line.
  ZelListRemoveAll_ZelSceneObject(ZelSceneObject_getChildObjects(copyOfC));
  EXPECT_EQ(str(ZelSceneObject_getName(f["C1a"])), "top-left");
  EXPECT_EQ(ZelSceneObject_getCameraFieldOfView(f["C1a"]), 60.f);
  EXPECT_EQ(ZelSceneObject_getTranslation(f["C"]).z, -2.f);
  EXPECT_EQ(ZelListGetCount_ZelSceneObject(ZelSceneObject_getChildObjects(f["C"])), 2u);
  ZelSceneObject_visit(f["R"], [](ZelSceneObject o, const float *) {
    EXPECT_EQ(ZelSceneObject_getBlendMode(o), ZelBlendMode_Normal);
    return true;
  });
  ZelSceneObject_release(copy);
  EXPECT_EQ(ZelSceneObject_copy(nullptr), nullptr);
}

TEST(SceneObjectTree, ReleasingATreeReleasesEachChildExactlyOnce) {
  // Records what the library logs from here on. The test expects nothing, as a wrong release would
  // be reported there.
  LogCapture log;
  // Below the root, level by level. We hold one more reference on each of these objects.
  const std::vector<std::vector<std::string>> levels = {{"A", "B", "C"}, {"A1", "A2", "C1", "C2"}, {"C1a"}};
  // Lives outside the fixture's scope, so the pointers and our references remain after the tree
  // itself has gone.
  std::map<std::string, ZelSceneObject> held;
  {
    Fixture f;
    for (const auto &level : levels)
      for (const std::string &name : level) {
        held[name] = f[name];
        ZelSceneObject_retain(f[name]);
        EXPECT_EQ(references(f[name]), 2) << name;  // its parent and us
      }
    EXPECT_EQ(references(f.shader), 2);  // the fixture and A1
  }
  // The root is gone, so each object of a level loses exactly its parent's reference once the level
  // above has gone too.
  for (const auto &level : levels) {
    // The whole level is checked before any of it is released. A starts with 2 references and has
    // 1 left after the root goes; our release then ends it, which takes A1 from 2 to 1, ready for
    // the next turn. A count of 2 here would mean a leaked reference, and a count of 0 a double
    // release.
    for (const std::string &name : level) EXPECT_EQ(references(held[name]), 1) << name;
    for (const std::string &name : level) ZelSceneObject_release(held[name]);
  }
  EXPECT_EQ(log.count(), 0u);  // no release of an unknown pointer or below zero

  // A copy's lists hold their own references: releasing the copy leaves the original's counts alone.
  Fixture f;
  ZelSceneObject copy = ZelSceneObject_copy(f["R"]);
  ZelSceneObject_retain(copy);
  // The fixture, A1 and the copy of A1. The shader object is shared, but the copy holds a
  // reference of its own on it.
  EXPECT_EQ(references(f.shader), 3);
  ZelSceneObject_release(copy);
  EXPECT_EQ(references(f.shader), 2);
  for (const auto &[name, o] : f.objects) EXPECT_EQ(references(o), 1) << name;
  EXPECT_EQ(log.count(), 0u);
}

TEST(SceneObjectTree, RecursiveSettersReachEveryDescendant) {
  Fixture f;
  ZelSceneObject_setBlendMode(f["C"], ZelBlendMode_Screen);
  for (const auto &[name, o] : f.objects) {
    // The names of C and its descendants start with C and no others do, so the first letter tells
    // who should have changed. This covers C1a, two levels down.
    const bool below = name[0] == 'C';
    EXPECT_EQ(ZelSceneObject_getBlendMode(o), below ? ZelBlendMode_Screen : ZelBlendMode_Normal) << name;
  }

  // Face culling: each mesh becomes a shallow copy; the shared quad is never changed.
  ZelMesh quad = ZelMesh_makeQuad();
  // Remembered so that the last checks can show that the shared quad still has its old setting.
  const ZelMesh_FaceCulling before = ZelMesh_getFaceCulling(quad);
  ZelList_ZelSceneObject list = ZelListCreate_ZelSceneObject();
  ZelSceneObject second = ZelSceneObject_makeMesh(quad, nullptr, moved({0, 0, 0}));
  ZelListAppendValue_ZelSceneObject(list, second);
  // The root now has two holders, the fixture and this list. Releasing the outer group at the end
  // drops only the list's reference and leaves the tree to the fixture.
  ZelListAppendValue_ZelSceneObject(list, f["R"]);
  ZelSceneObject outer = ZelSceneObject_makeGroup(list, moved({0, 0, 0}));
  ZelSceneObject_retain(outer);
  ZelSceneObject_setFaceCulling(outer, ZelMesh_CullFrontFaces);
  // One mesh directly below the outer group and one two groups further down, both of which started
  // out with the same quad.
  for (ZelSceneObject o : {second, f["A1"]}) {
    ZelMesh mesh = ZelSceneObject_getMesh(o);
    EXPECT_NE(mesh, quad);
    EXPECT_EQ(ZelMesh_getFaceCulling(mesh), ZelMesh_CullFrontFaces);
    // The object is the only holder of its new mesh, so the setter leaves no reference of its own
    // behind.
    EXPECT_EQ(references(mesh), 1);
  }
  // The two objects end up with separate copies, although they shared one mesh before.
  EXPECT_NE(ZelSceneObject_getMesh(second), ZelSceneObject_getMesh(f["A1"]));
  EXPECT_EQ(ZelMesh_getFaceCulling(quad), before);
  EXPECT_EQ(ZelSceneObject_getMesh(f["B"]), nullptr);  // objects without a mesh keep none
  ZelSceneObject_release(outer);
}

TEST(SceneObjectTree, NullChildrenAreSkipped) {
  ZelList_ZelSceneObject list = ZelListCreate_ZelSceneObject();
  ZelSceneObject child = ZelSceneObject_makeAmbientLight({1, 1, 1, 1}, 1);
  // Setting position 2 of an empty list makes it two long and leaves a gap at 1, which is how a
  // null child comes about.
  ZelListSetValue_ZelSceneObject(list, 2, child, true);  // position 1 holds no object
  ZelSceneObject group = ZelSceneObject_makeGroup(list, moved({0, 0, 0}));
  ZelSceneObject_retain(group);

  std::vector<ZelSceneObject> visited, applied;
  // The visitor is never called with null, so visitors need no check of their own.
  ZelSceneObject_visit(group, [&](ZelSceneObject o, const float *) { return visited.push_back(o), true; });
  ZelSceneObject_apply(group, [&](ZelSceneObject o, const float *) { applied.push_back(o); });
  EXPECT_EQ(visited, (std::vector<ZelSceneObject>{group, child}));
  EXPECT_EQ(applied, (std::vector<ZelSceneObject>{group, child}));
  ZelSceneObject found = nullptr;
  // The search has to step over the gap to reach the child behind it; stopping at the first null
  // would miss it.
  EXPECT_TRUE(ZelSceneObject_find(group, "Ambient Light", nullptr, &found));
  EXPECT_EQ(found, child);

  ZelSceneObject copy = ZelSceneObject_copy(group);
  ZelSceneObject_retain(copy);
  ZelList_ZelSceneObject copied = ZelSceneObject_getChildObjects(copy);
  ASSERT_EQ(ZelListGetCount_ZelSceneObject(copied), 2u);
  // The copy keeps the gap, so that a child has the same position in the copy as in the original.
  EXPECT_EQ(ZelListGetValue_ZelSceneObject(copied, 1), nullptr);
  EXPECT_NE(ZelListGetValue_ZelSceneObject(copied, 2), nullptr);
  ZelSceneObject_release(copy);
  ZelSceneObject_release(group);
}

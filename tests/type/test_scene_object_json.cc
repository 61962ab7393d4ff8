// Scene objects in their JSON and text forms: round trips of every subtype (what survives and what the
// reader rebuilds on its own), ids beyond 32 bits, the members left out, unusable JSON, and lists of
// objects through the list family.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "ZelHeap.h"
#include "ZelList_ZelSceneObject.h"
#include "ZelSceneObject.h"
#include "ZelTestSupport.h"

namespace {

// Takes over a C string that the text functions hand to their caller: the characters are copied
// first and the buffer freed afterwards. A null result turns into "(null)", so a failed conversion
// shows up as a readable mismatch.
std::string take(char *s) {
  std::string out = s ? s : "(null)";
  free(s);
  return out;
}

// Only reads the text and leaves its ownership alone, unlike take. The null check is needed
// because a std::string can't be built from a null pointer.
std::string str(ZelText t) { return t ? t : "(null)"; }

// Holds one reference for the length of a test.
struct Held {
  ZelSceneObject o;
  // The make functions return objects without a counted reference, so this retain is what keeps
  // the object alive and the release in the destructor is what lets it go, also when an ASSERT
  // leaves the test early.
  explicit Held(ZelSceneObject object) : o(object) { ZelRetain(o); }
  ~Held() { ZelRelease(o); }
};

// Writes the object to JSON and reads it straight back. The JSON tree belongs to this function and
// is put before the result is returned, so the checks run on an object that has outlived its
// source. The result carries no reference yet; the callers wrap it in Held.
ZelSceneObject roundTrip(ZelSceneObject o) {
  json_object *js = ZelSceneObject_getJson(o);
  ZelSceneObject back = ZelSceneObject_makeFromJson(js);
  json_object_put(js);
  return back;
}

// Asks only whether the key is present: json-c accepts a null pointer for the value when the
// caller doesn't want it. This tells a member that was left out from one written with a default
// value, which a round trip can't do.
bool hasMember(ZelSceneObject o, const char *key) {
  json_object *js = ZelSceneObject_getJson(o);
  const bool found = json_object_object_get_ex(js, key, nullptr);
  json_object_put(js);
  return found;
}

// Compares what the transforms do rather than how they are stored, with a tolerance for floats
// that went through decimal text. The kind is checked separately, because an Euler and a
// quaternion transform can produce the same matrix.
void expectSameTransform(ZelTransform a, ZelTransform b) {
  float ma[16], mb[16];
  ZelTransform_getMatrix(a, ma);
  ZelTransform_getMatrix(b, mb);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(ma[i], mb[i], 1e-5) << "element " << i;
  EXPECT_EQ(a.kind, b.kind);
}

// Translation, rotation in radians and scale, with different values on the three axes. Swapped
// axes, or a part lost on the way through JSON, would therefore change the matrix.
const ZelTransform kPlaced = ZelTransform_makeEuler({1, 2, 3}, {0.1f, 0.2f, 0.3f}, {2, 3, 4});

TEST(SceneObjectJson, TypeTexts) {
  // The index is the numeric type, so the order here must follow the enumeration: 0 is "empty" and
  // 10 is "text".
  const char *expected[] = {"empty",          "group",          "mesh",         "camera-perspective",
                            "camera-stereo",  "camera-orthographic", "camera-fisheye", "light-ambient",
                            "light-point",    "light-spot",     "text"};
  for (uint32_t t = 0; t <= 10; ++t) EXPECT_STREQ(ZelSceneObject_cStringForType(t), expected[t]);
  // The first number past the table and the largest 32-bit value both fall back to the text of
  // type 0.
  EXPECT_STREQ(ZelSceneObject_cStringForType(11), "empty");
  EXPECT_STREQ(ZelSceneObject_cStringForType(0xffffffffu), "empty");
}

TEST(SceneObjectJson, MeshKeepsEverything) {
  ZelShader shader = ZelShader_make("Tinted");
  Held mesh(ZelSceneObject_makeMesh(ZelMesh_makeCube(), shader, kPlaced));
  // These setters move the members away from the values of a fresh mesh object, so that a member
  // dropped by the writer or ignored by the reader can't pass by matching its default.
  ZelSceneObject_setName(mesh.o, ZelText_make("box"));
  ZelSceneObject_setBlendMode(mesh.o, ZelBlendMode_Multiply);
  ZelSceneObject_setRealSize(mesh.o, true);
  ZelSceneObject_setPreservePhysicalSize(mesh.o, true);
  ZelSceneObject_setId(mesh.o, 7);

  Held back(roundTrip(mesh.o));
  ASSERT_NE(back.o, nullptr);
  EXPECT_EQ(back.o->type, ZelSceneObjectSubType_Mesh);
  EXPECT_EQ(str(back.o->name), "box");
  EXPECT_EQ(back.o->blendMode, ZelBlendMode_Multiply);
  EXPECT_TRUE(back.o->isRealSize);
  EXPECT_TRUE(back.o->preservePhysicalSize);
  EXPECT_EQ(back.o->id, 7u);
  expectSameTransform(back.o->transform, kPlaced);
  ASSERT_NE(back.o->mesh, nullptr);
  // A cube has 6 faces with 4 vertices each, which gives 24, and 2 triangles of 3 indices per
  // face, which gives 36. The counts show that the geometry itself came back and not just an empty
  // mesh.
  EXPECT_EQ(ZelSceneObject_getVertexCount(back.o), 24u);
  EXPECT_EQ(ZelSceneObject_getElementCount(back.o), 36u);
  ASSERT_NE(back.o->shader, nullptr);
  // The shader is matched by name, so the reader may hand back a different shader object.
  EXPECT_EQ(str(back.o->shader->name), "Tinted");
}

TEST(SceneObjectJson, MembersLeftOut) {
  Held mesh(ZelSceneObject_makeMesh(ZelMesh_makeCube(), nullptr, kPlaced));
  // A fresh mesh object has the normal blend mode and no name, and neither is written. Once the
  // mode is set to Multiply below, its member appears.
  EXPECT_FALSE(hasMember(mesh.o, "blendMode"));
  EXPECT_FALSE(hasMember(mesh.o, "name"));
  EXPECT_TRUE(hasMember(mesh.o, "transform"));
  ZelSceneObject_setBlendMode(mesh.o, ZelBlendMode_Multiply);
  EXPECT_TRUE(hasMember(mesh.o, "blendMode"));

  // An ambient light has no place in space, so no transform is written. Its name is written
  // although no setter was called, since the constructor supplies one.
  Held ambient(ZelSceneObject_makeAmbientLight({1, 0, 0, 1}, 0.5f));
  EXPECT_FALSE(hasMember(ambient.o, "transform"));
  EXPECT_TRUE(hasMember(ambient.o, "name"));

  // A null child list leaves the member out altogether instead of writing an empty array.
  Held group(ZelSceneObject_makeGroup(nullptr, kPlaced));
  EXPECT_FALSE(hasMember(group.o, "childObjects"));

  // A mesh object without a shader reads back with the default shader.
  ZelSceneObject_setShader(mesh.o, nullptr);
  Held back(roundTrip(mesh.o));
  // This compares pointers, so it relies on the default shader being one shared object that
  // repeated calls return.
  EXPECT_EQ(back.o->shader, ZelShader_makeDefaultShader());
}

TEST(SceneObjectJson, GroupKeepsChildrenButNotItsName) {
  ZelList_ZelSceneObject children = ZelListCreate_ZelSceneObject();
  // The list is filled before the group is made and is not retained here; the group takes it over,
  // and the children live through the list.
  ZelListAppendValue_ZelSceneObject(children, ZelSceneObject_makeMesh(ZelMesh_makeQuad(), nullptr, kPlaced));
  ZelListAppendValue_ZelSceneObject(children, ZelSceneObject_makeDefaultCamera());
  Held group(ZelSceneObject_makeGroup(children, kPlaced));
  ZelSceneObject_setName(group.o, ZelText_make("crowd"));
  // The id is 4294967301. Cut to 32 bits it would come back as 5, so this catches a reader or
  // writer that uses a narrower integer.
  ZelSceneObject_setId(group.o, (1ull << 32) + 5);

  Held back(roundTrip(group.o));
  ASSERT_NE(back.o, nullptr);
  EXPECT_EQ(back.o->type, ZelSceneObjectSubType_Group);
  // "crowd" is lost: a group comes back unnamed. The loss stops at the group itself, since the
  // camera among its children still has its name below.
  EXPECT_EQ(back.o->name, nullptr);
  EXPECT_EQ(back.o->id, (1ull << 32) + 5);
  expectSameTransform(back.o->transform, kPlaced);
  ASSERT_EQ(ZelListGetCount_ZelSceneObject(back.o->childObjects), 2u);
  // List positions start at 1, so the mesh that was appended first is at 1 and the camera at 2.
  EXPECT_EQ(ZelListGetValue_ZelSceneObject(back.o->childObjects, 1)->type, ZelSceneObjectSubType_Mesh);
  ZelSceneObject camera = ZelListGetValue_ZelSceneObject(back.o->childObjects, 2);
  EXPECT_EQ(camera->type, ZelSceneObjectSubType_PerspectiveCamera);
  EXPECT_EQ(str(camera->name), "default camera");
}

TEST(SceneObjectJson, CamerasKeepEverything) {
  struct Case {
    ZelSceneObject camera;
  } cases[] = {
      {ZelSceneObject_makePerspectiveCamera(ZelText_make("p"), kPlaced, 60, 0.5f, 20)},
      {ZelSceneObject_makeStereoCamera(ZelText_make("s"), kPlaced, 70, 0.25, 30, 5, 0.2)},
      {ZelSceneObject_makeOrthographicCamera(ZelText_make("o"), kPlaced, 3.5f, 1, 9)},
      {ZelSceneObject_makeFisheyeCamera(ZelText_make("f"), kPlaced, 180, 0.3, 0.7)},
  };
  for (const Case &c : cases) {
    // The cameras in the table have no reference of their own until the loop reaches them and this
    // line takes one.
    Held camera(c.camera);
    ZelSceneObject_setId(camera.o, 42);
    Held back(roundTrip(camera.o));
    ASSERT_NE(back.o, nullptr);
    // Adds the camera's type to the messages of the checks that follow in this turn of the loop,
    // since the four cases share the same lines.
    SCOPED_TRACE(ZelSceneObject_cStringForType(camera.o->type));
    EXPECT_EQ(back.o->type, camera.o->type);
    EXPECT_EQ(str(back.o->name), str(camera.o->name));
    EXPECT_EQ(back.o->id, 42u);
    expectSameTransform(back.o->transform, kPlaced);
    // The camera members are compared for all four subtypes, including those that a subtype's
    // constructor takes no argument for. Comparing with the source object instead of literals
    // means such members must come back with the same default too.
    EXPECT_FLOAT_EQ(back.o->cameraFieldOfView, camera.o->cameraFieldOfView);
    EXPECT_FLOAT_EQ(back.o->cameraWidth, camera.o->cameraWidth);
    EXPECT_FLOAT_EQ(back.o->cameraDistanceMin, camera.o->cameraDistanceMin);
    EXPECT_FLOAT_EQ(back.o->cameraDistanceMax, camera.o->cameraDistanceMax);
    EXPECT_FLOAT_EQ(back.o->cameraConfocalDistance, camera.o->cameraConfocalDistance);
    EXPECT_FLOAT_EQ(back.o->cameraIntraocularDistance, camera.o->cameraIntraocularDistance);
    EXPECT_FLOAT_EQ(back.o->cameraVignetteWidth, camera.o->cameraVignetteWidth);
    EXPECT_FLOAT_EQ(back.o->cameraVignetteSharpness, camera.o->cameraVignetteSharpness);
  }
}

TEST(SceneObjectJson, LightsAreRebuiltByTheirConstructors) {
  const ZelColor orange{1, 0.5f, 0, 1};
  Held ambient(ZelSceneObject_makeAmbientLight(orange, 0.25f));
  // The new name is there to be lost: the reader builds the light through its constructor, which
  // sets "Ambient Light" again.
  ZelSceneObject_setName(ambient.o, ZelText_make("renamed"));
  // After the color come brightness 2, the transform, cone 0.5, range 10 and sharpness 0.75, all
  // different so that mixed-up members would be noticed.
  Held spot(ZelSceneObject_makeSpotlight(orange, 2, kPlaced, 0.5f, 10, 0.75f));
  ZelSceneObject_setId(spot.o, 3);

  Held ambientBack(roundTrip(ambient.o));
  ASSERT_NE(ambientBack.o, nullptr);
  EXPECT_EQ(ambientBack.o->type, ZelSceneObjectSubType_AmbientLight);
  EXPECT_EQ(str(ambientBack.o->name), "Ambient Light");
  EXPECT_TRUE(ZelColor_areEqual(ambientBack.o->lightColor, orange));
  EXPECT_FLOAT_EQ(ambientBack.o->lightBrightness, 0.25f);

  Held spotBack(roundTrip(spot.o));
  ASSERT_NE(spotBack.o, nullptr);
  EXPECT_EQ(spotBack.o->type, ZelSceneObjectSubType_Spotlight);
  EXPECT_EQ(str(spotBack.o->name), "Spot Light");
  // Unlike the name, the id is not a matter for the constructor and survives the trip.
  EXPECT_EQ(spotBack.o->id, 3u);
  expectSameTransform(spotBack.o->transform, kPlaced);
  EXPECT_FLOAT_EQ(spotBack.o->lightBrightness, 2);
  EXPECT_FLOAT_EQ(spotBack.o->lightCone, 0.5f);
  EXPECT_FLOAT_EQ(spotBack.o->lightRange, 10);
  EXPECT_FLOAT_EQ(spotBack.o->lightSharpness, 0.75f);

  // A point light keeps only the translation of its transform, and its sharpness is clamped.
  Held point(ZelSceneObject_makeFromString(
      "{\"type\":\"light-point\",\"transform\":{\"translation\":[1,2,3],\"scale\":[2,2,2]},"
      "\"lightColor\":{\"r\":0,\"g\":1,\"b\":0,\"a\":1},\"lightBrightness\":3,\"lightRange\":4,"
      "\"lightSharpness\":7,\"name\":\"lamp\"}"));
  ASSERT_NE(point.o, nullptr);
  EXPECT_EQ(point.o->type, ZelSceneObjectSubType_PointLight);
  // The "lamp" in the JSON has no effect, for the same reason that "renamed" was lost above.
  EXPECT_EQ(str(point.o->name), "Point Light");
  EXPECT_FLOAT_EQ(point.o->transform.translation.x, 1);
  EXPECT_FLOAT_EQ(point.o->transform.translation.y, 2);
  EXPECT_FLOAT_EQ(point.o->transform.translation.z, 3);
  // The JSON asks for a scale of 2 on each axis, yet the light has 1, because only a position
  // reaches it. The sharpness of 7 is likewise brought down to 1.
  EXPECT_FLOAT_EQ(point.o->transform.scale.x, 1);
  EXPECT_FLOAT_EQ(point.o->transform.scale.y, 1);
  EXPECT_FLOAT_EQ(point.o->transform.scale.z, 1);
  EXPECT_FLOAT_EQ(point.o->lightSharpness, 1);
  EXPECT_FLOAT_EQ(point.o->lightRange, 4);
}

TEST(SceneObjectJson, TextKeepsItsWordsButNotItsName) {
  ZelFont font = ZelFont_make(ZelText_make("Serif"), 24, true, {1, 0, 0, 1}, ZelHorizontalAlignment_Center, 1.5, 2);
  Held text(ZelSceneObject_makeText(ZelText_make("hello"), font, true, 3.5f));
  // The text constructor takes no transform, so it has to be set afterwards.
  ZelSceneObject_setTransform(text.o, kPlaced);
  ZelSceneObject_setName(text.o, ZelText_make("label"));
  // Gives the text a mesh with a known size. The 4 vertices counted after the trip are those of
  // this quad, so the mesh is written along with the words.
  ZelSceneObject_setMesh(text.o, ZelMesh_makeQuad());

  Held back(roundTrip(text.o));
  ASSERT_NE(back.o, nullptr);
  EXPECT_EQ(back.o->type, ZelSceneObjectSubType_Text);
  EXPECT_EQ(back.o->name, nullptr);
  EXPECT_EQ(str(back.o->text), "hello");
  EXPECT_TRUE(ZelFont_areEqual(back.o->textFont, font));
  EXPECT_TRUE(back.o->textScaleWithScene);
  EXPECT_FLOAT_EQ(back.o->textWrapWidth, 3.5f);
  expectSameTransform(back.o->transform, kPlaced);
  EXPECT_EQ(ZelSceneObject_getVertexCount(back.o), 4u);

  // Without a wrap width the text does not wrap.
  Held bare(ZelSceneObject_makeFromString("{\"type\":\"text\",\"text\":\"x\"}"));
  ASSERT_NE(bare.o, nullptr);
  EXPECT_TRUE(isinf(bare.o->textWrapWidth));
}

TEST(SceneObjectJson, UnusableJsonGivesNoObject) {
  // "empty" is a valid type text, but the reader makes no object for it, just as for an unknown
  // type. The other inputs cover a missing type, a type that isn't a string, top-level values that
  // aren't objects, and text that doesn't parse or ends too early.
  const char *texts[] = {"{\"type\":\"empty\"}", "{}", "{\"type\":\"sphere\"}", "{\"type\":3}", "[1,2]", "12",
                         "not json", "", "{\"type\":\"group\"", "null"};
  for (const char *text : texts) EXPECT_EQ(ZelSceneObject_makeFromString(text), nullptr) << text;
  EXPECT_EQ(ZelSceneObject_makeFromString(nullptr), nullptr);
  EXPECT_EQ(ZelSceneObject_makeFromJson(nullptr), nullptr);
  EXPECT_EQ(ZelSceneObject_getJson(nullptr), nullptr);

  Held fisheye(ZelSceneObject_makeFromString("{\"type\":\"camera-fisheye\",\"cameraDistanceMin\":5}"));
  ASSERT_NE(fisheye.o, nullptr);
  EXPECT_EQ(fisheye.o->type, ZelSceneObjectSubType_FisheyeCamera);
  // The 5 in the JSON is ignored: a fisheye camera gets its near and far distances, 0 and 1000,
  // from its constructor, which takes neither as an argument.
  EXPECT_FLOAT_EQ(fisheye.o->cameraDistanceMin, 0);
  EXPECT_FLOAT_EQ(fisheye.o->cameraDistanceMax, 1000);

  // Members of the wrong kind fall back to their defaults.
  Held mesh(ZelSceneObject_makeFromString("{\"type\":\"mesh\",\"id\":\"x\",\"mesh\":7,\"transform\":[1]}"));
  // A usable type is enough for an object to be made; the unusable members don't make the whole
  // read fail.
  ASSERT_NE(mesh.o, nullptr);
  EXPECT_EQ(mesh.o->id, 0u);
}

TEST(SceneObjectJson, TextFormAndLists) {
  Held camera(ZelSceneObject_makePerspectiveCamera(ZelText_make("eye"), kPlaced, 45, 1, 2));
  ZelSceneObject_setId(camera.o, 9);
  const std::string text = take(ZelSceneObject_getString(camera.o));
  // The text form is compact. The check holds only while the camera's name has no space in it, as
  // with "eye".
  EXPECT_EQ(text.find(' '), std::string::npos) << text;
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test. It pins the order of the first members; the prefix ends right after the 1, which leaves
  // open whether decimals follow.
  EXPECT_EQ(text.rfind("{\"id\":9,\"type\":\"camera-perspective\",\"cameraDistanceMin\":1", 0), 0u) << text;
  Held back(ZelSceneObject_makeFromString(text.c_str()));
  ASSERT_NE(back.o, nullptr);
  // Writing the reread object must give the same text, character for character, so repeated saving
  // doesn't let values drift.
  EXPECT_EQ(take(ZelSceneObject_getString(back.o)), text);

  ZelList_ZelSceneObject list = ZelListCreate_ZelSceneObject();
  // Lists are counted like objects, so the two lists here are retained by hand and released at the
  // end of the test.
  ZelList_ZelSceneObject_retain(list);
  // The camera now has two holders, the list and Held, and stays valid for the rest of the test
  // whichever lets go first.
  ZelListAppendValue_ZelSceneObject(list, camera.o);
  ZelListAppendValue_ZelSceneObject(list, ZelSceneObject_makeAmbientLight({1, 1, 1, 1}, 1));
  const std::string listText = take(ZelList_ZelSceneObject_getString(list));
  ZelList_ZelSceneObject listBack = ZelList_ZelSceneObject_makeFromString(listText.c_str());
  ZelList_ZelSceneObject_retain(listBack);
  ASSERT_EQ(ZelListGetCount_ZelSceneObject(listBack), 2u);
  EXPECT_EQ(ZelListGetValue_ZelSceneObject(listBack, 1)->id, 9u);
  EXPECT_EQ(ZelListGetValue_ZelSceneObject(listBack, 2)->type, ZelSceneObjectSubType_AmbientLight);
  // The summary is meant for reading: it starts the type text with a capital and adds the name in
  // quotes.
  EXPECT_NE(take(ZelList_ZelSceneObject_getSummary(list)).find("Camera-perspective named \"eye\""),
            std::string::npos);
  ZelList_ZelSceneObject_release(listBack);
  ZelList_ZelSceneObject_release(list);
}

}  // namespace

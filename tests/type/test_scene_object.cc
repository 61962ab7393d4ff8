// Scene objects one at a time: the null object's defaults, setters and the references they hold,
// every constructor's fields, the subtype guards that keep the union's alternatives apart, the
// transform edits and fresh identifiers.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <math.h>
#include <string.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ZelHeap.h"
#include "ZelList_ZelSceneObject.h"
#include "ZelSceneObject.h"
#include "ZelShaderShaders.h"
#include "ZelTestSupport.h"

namespace {

// ZelRetain returns the count after its own increment, so the count before this probe is one less,
// and the release puts it back. The value must already be held: with no other reference, this
// release would be the last one and free it.
int references(const void *p) {
  int count = ZelRetain(p);
  ZelRelease(p);
  return count - 1;
}

// A std::string may not be built from a null pointer, so a missing text becomes a marker that
// fails a comparison with a readable message.
std::string str(ZelText t) { return t ? t : "(null)"; }

// An object the test holds one reference to.
struct Held {
  ZelSceneObject object;
  // The makers return objects that nobody holds yet. Taking the reference here and dropping it in
  // the destructor frees an object even when an ASSERT leaves the test early.
  explicit Held(ZelSceneObject o) : object(o) { ZelSceneObject_retain(object); }
  ~Held() { ZelSceneObject_release(object); }
  // A copied holder would release twice for a single retain, so copying is ruled out.
  Held(const Held &) = delete;
  Held &operator=(const Held &) = delete;
  ZelSceneObject operator->() const { return object; }
  // Lets a holder be passed straight to the C functions. The handle is only lent and must not be
  // used after the holder is gone.
  operator ZelSceneObject() const { return object; }
};

// The images here carry a made-up texture name, so their release callback has nothing to delete
// and no GL context is needed.
void forgetTexture(struct _ZelImage *) {}

// Compares the kind and every stored byte, not just the effect. A transform that acts like the
// identity but has another kind, or holds -0 where the identity has 0, does not pass.
bool isIdentity(ZelTransform t) {
  const ZelTransform identity = ZelTransform_makeIdentity();
  return memcmp(&t, &identity, sizeof t) == 0;
}

// The tolerance absorbs rounding in values that went through float trigonometry or a matrix. The
// text names the case, since most callers check table rows or faces in a loop.
void expectPoint(ZelPoint3d p, float x, float y, float z, const std::string &what) {
  EXPECT_NEAR(p.x, x, 1e-6) << what;
  EXPECT_NEAR(p.y, y, 1e-6) << what;
  EXPECT_NEAR(p.z, z, 1e-6) << what;
}

// The bytes of the record from the subtype part on.
std::vector<unsigned char> partBytes(ZelSceneObject o) {
  // childObjects marks the start of the part that differs between subtypes. A subtype field
  // declared ahead of it would escape every check built on this helper.
  const auto *start = reinterpret_cast<const unsigned char *>(&o->childObjects);
  // Adding 1 to the handle gives the address just past the record, so the last field and any
  // trailing padding are included. The bytes are copied, which lets a snapshot from before a call
  // be compared with one from after it.
  return {start, reinterpret_cast<const unsigned char *>(o + 1)};
}

}  // namespace

// A null handle behaves like an object with nothing in it: getters answer 0, null, false, the
// identity, the normal blend mode or the default font.
TEST(SceneObject, NullObjectGivesDefaultsAndIgnoresSetters) {
  ZelSceneObject n = nullptr;
  EXPECT_EQ(ZelSceneObject_getType(n), 0u);
  EXPECT_EQ(ZelSceneObject_getId(n), 0u);
  EXPECT_EQ(ZelSceneObject_getName(n), nullptr);
  EXPECT_TRUE(isIdentity(ZelSceneObject_getTransform(n)));
  expectPoint(ZelSceneObject_getTranslation(n), 0, 0, 0, "translation");
  EXPECT_EQ(ZelSceneObject_getMesh(n), nullptr);
  EXPECT_EQ(ZelSceneObject_getShader(n), nullptr);
  EXPECT_FALSE(ZelSceneObject_isRealSize(n));
  EXPECT_FALSE(ZelSceneObject_shouldPreservePhysicalSize(n));
  EXPECT_EQ(ZelSceneObject_getBlendMode(n), ZelBlendMode_Normal);
  EXPECT_FALSE(ZelSceneObject_isPopulated(n));
  EXPECT_EQ(ZelSceneObject_getChildObjects(n), nullptr);
  EXPECT_EQ(ZelSceneObject_getText(n), nullptr);
  EXPECT_TRUE(ZelFont_areEqual(ZelSceneObject_getTextFont(n), ZelFont_makeDefault()));
  EXPECT_EQ(ZelSceneObject_getCameraFieldOfView(n), 0.f);
  EXPECT_EQ(ZelSceneObject_getLightBrightness(n), 0.f);

  // None of these may touch memory.
  ZelSceneObject_setType(n, ZelSceneObjectSubType_Group);
  // These calls return nothing to compare. A setter that wrote through its argument would show
  // itself by crashing the test.
  ZelSceneObject_setId(n, 3);
  ZelSceneObject_setName(n, "x");
  ZelSceneObject_setTransform(n, ZelTransform_makeIdentity());
  ZelSceneObject_setTranslation(n, {1, 2, 3});
  ZelSceneObject_setScale(n, {1, 2, 3});
  ZelSceneObject_setMesh(n, nullptr);
  ZelSceneObject_setShader(n, nullptr);
  ZelSceneObject_setRealSize(n, true);
  ZelSceneObject_setPreservePhysicalSize(n, true);
  ZelSceneObject_setCameraFieldOfView(n, 1);
  ZelSceneObject_setCameraDistanceMin(n, 1);
  ZelSceneObject_setCameraDistanceMax(n, 1);
  ZelSceneObject_setChildObjects(n, nullptr);
  ZelSceneObject_setText(n, "x");
  ZelSceneObject_setTextFont(n, ZelFont_makeDefault());
  ZelSceneObject_setBlendMode(n, ZelBlendMode_Multiply);
  ZelSceneObject_setFaceCulling(n, ZelMesh_CullNone);
  ZelSceneObject_transform(n, ZelTransform_makeIdentity());
  ZelSceneObject_translate(n, {1, 1, 1});
  ZelSceneObject_scale(n, {2, 2, 2});
}

// Checks fields directly rather than through getters, because a getter could hide a stale value
// behind a default.
TEST(SceneObject, EmptyObjectStartsZeroed) {
  Held o(ZelSceneObject_makeEmpty());
  EXPECT_EQ(o->type, ZelSceneObjectSubType_Empty);
  EXPECT_FALSE(ZelSceneObject_isPopulated(o));
  EXPECT_EQ(o->id, 0u);
  EXPECT_EQ(o->name, nullptr);
  EXPECT_TRUE(isIdentity(o->transform));
  EXPECT_EQ(o->mesh, nullptr);
  EXPECT_EQ(o->shader, nullptr);
  EXPECT_FALSE(o->isRealSize);
  EXPECT_FALSE(o->preservePhysicalSize);
  EXPECT_EQ(o->blendMode, ZelBlendMode_Normal);
  // Zero bytes read as null for a reference and as 0 for a number, so whichever subtype the object
  // is given later finds a valid empty part.
  for (unsigned char byte : partBytes(o)) EXPECT_EQ(byte, 0);
}

// Follows the counts of one name and one shader: 1 while only the test holds them, 2 once the
// object does too, and 1 again after the object is given null.
TEST(SceneObject, SettersHoldOneReferenceAndSurviveSettingTheSameValue) {
  Held o(ZelSceneObject_makeEmpty());
  ZelText name = ZelText_make("name");
  ZelShader shader = ZelShader_make("shader");
  // These references belong to the test. They keep both values alive when the object lets go, so
  // the counts can still be read afterwards.
  ZelRetain(name);
  ZelShader_retain(shader);
  for (int i = 0; i < 2; ++i) {  // the second round sets the values already held
    // When old and new value are the same, the count must stay at 2. A setter that forgot to
    // release the old one would reach 3, and one that skipped the retain would fall to 1.
    ZelSceneObject_setName(o, name);
    ZelSceneObject_setShader(o, shader);
    EXPECT_EQ(references(name), 2);
    EXPECT_EQ(references(shader), 2);
  }
  // Null is an ordinary value for these setters: it clears the field and gives the held reference
  // back.
  ZelSceneObject_setName(o, nullptr);
  ZelSceneObject_setShader(o, nullptr);
  EXPECT_EQ(references(name), 1);
  EXPECT_EQ(references(shader), 1);

  // Puts the shader back so that the copy made below has a reference to share.
  ZelSceneObject_setShader(o, shader);
  // Bit 40 lies outside 32 bits, so an identifier narrowed anywhere on its way in, out or through
  // the copy would come back as 0.
  ZelSceneObject_setId(o, 1ULL << 40);
  ZelSceneObject_setRealSize(o, true);
  ZelSceneObject_setPreservePhysicalSize(o, true);
  EXPECT_EQ(ZelSceneObject_getId(o), 1ULL << 40);
  EXPECT_TRUE(ZelSceneObject_isRealSize(o));
  EXPECT_TRUE(ZelSceneObject_shouldPreservePhysicalSize(o));
  {
    // A copy shares the shader but takes its own reference: test, original and copy make 3. The
    // end of the block destroys the copy and leaves 2.
    Held copy(ZelSceneObject_copy(o));
    EXPECT_EQ(references(shader), 3);
    EXPECT_EQ(ZelSceneObject_getId(copy), 1ULL << 40);
    EXPECT_TRUE(ZelSceneObject_isRealSize(copy));
    EXPECT_TRUE(ZelSceneObject_shouldPreservePhysicalSize(copy));
  }
  EXPECT_EQ(references(shader), 2);
  ZelRelease(name);
  // The object still holds the shader at this point. Its holder drops the last reference when the
  // test body ends.
  ZelShader_release(shader);
}

// The subtype parts overlap in memory, so each setter has to look at the type before it writes.
// Otherwise a list pointer could replace a camera's numbers, or a number could replace a pointer
// that is released later.
TEST(SceneObject, SubtypeSettersChangeOnlyTheirOwnSubtype) {
  ZelList_ZelSceneObject children = ZelListCreate_ZelSceneObject();
  ZelList_ZelSceneObject_retain(children);
  ZelText text = ZelText_make("words");
  ZelRetain(text);

  // One object for each kind of part: a mesh object without mesh or shader, a group with a list, a
  // text object with text and font, and a camera with numbers.
  Held mesh(ZelSceneObject_makeMesh(nullptr, nullptr, ZelTransform_makeIdentity()));
  Held group(ZelSceneObject_makeGroup(children, ZelTransform_makeIdentity()));
  Held textObject(ZelSceneObject_makeText(text, ZelFont_makeDefault(), false, 10));
  Held camera(ZelSceneObject_makePerspectiveCamera(ZelText_make("eye"), ZelTransform_makeIdentity(), 45, 1, 2));

  // Child lists: groups only.
  ZelSceneObject_setChildObjects(mesh, children);
  // A list stored here by mistake would overwrite part of the camera's data, so the field of view
  // is read back and must still be 45.
  ZelSceneObject_setChildObjects(camera, children);
  EXPECT_EQ(ZelSceneObject_getChildObjects(mesh), nullptr);
  EXPECT_EQ(ZelSceneObject_getCameraFieldOfView(camera), 45.f);
  EXPECT_EQ(references(children), 2);  // ours and the group's

  // Texts and fonts: text objects only.
  ZelSceneObject_setText(group, text);
  ZelSceneObject_setTextFont(group, ZelFont_makeDefault());
  EXPECT_EQ(ZelSceneObject_getText(group), nullptr);
  // The refused text must leave the group's list in place as well as not being stored.
  EXPECT_EQ(ZelSceneObject_getChildObjects(group), children);
  // One reference is the test's and one is the text object's; the refused call on the group must
  // not add a third.
  EXPECT_EQ(references(text), 2);

  // Camera numbers: cameras only. On a group or a text object they would land on its references.
  for (ZelSceneObject o : {group.object, textObject.object, mesh.object}) {
    // A snapshot of the whole part catches a stray write at any offset, including one that no
    // getter of this subtype would reveal.
    const std::vector<unsigned char> before = partBytes(o);
    ZelSceneObject_setCameraFieldOfView(o, 123);
    ZelSceneObject_setCameraDistanceMin(o, 123);
    ZelSceneObject_setCameraDistanceMax(o, 123);
    EXPECT_EQ(partBytes(o), before);
    // The group and the text object have non-zero bytes in this area, so an answer of 0 shows that
    // the getter checks the type too.
    EXPECT_EQ(ZelSceneObject_getCameraFieldOfView(o), 0.f);
  }
  // The same three setters must work on a real camera. Without this half, setters that do nothing
  // at all would pass the loop above.
  ZelSceneObject_setCameraFieldOfView(camera, 30);
  ZelSceneObject_setCameraDistanceMin(camera, 0.5f);
  ZelSceneObject_setCameraDistanceMax(camera, 90);
  EXPECT_EQ(ZelSceneObject_getCameraFieldOfView(camera), 30.f);
  EXPECT_EQ(ZelSceneObject_getCameraDistanceMin(camera), 0.5f);
  EXPECT_EQ(ZelSceneObject_getCameraDistanceMax(camera), 90.f);

  // Text getters on other objects answer defaults; on the text object its own values.
  EXPECT_EQ(ZelSceneObject_getTextWrapWidth(group), 0.f);
  // The 10 is the last argument given to the text maker; the group, which has no wrap width,
  // answers 0 instead.
  EXPECT_EQ(ZelSceneObject_getTextWrapWidth(textObject), 10.f);
  EXPECT_TRUE(ZelFont_areEqual(ZelSceneObject_getTextFont(camera), ZelFont_makeDefault()));

  ZelList_ZelSceneObject_release(children);
  ZelRelease(text);
}

// What setType does with the part depends on the kinds before and after. Within one kind the bytes
// stay, while across kinds the references are released and the part is zeroed.
TEST(SceneObject, SetTypeKeepsPartsOfTheSameKindAndDropsOthers) {
  ZelList_ZelSceneObject children = ZelListCreate_ZelSceneObject();
  ZelList_ZelSceneObject_retain(children);
  ZelText text = ZelText_make("words");
  ZelRetain(text);

  // Between cameras (and between lights) the numbers carry over.
  Held camera(ZelSceneObject_makePerspectiveCamera(ZelText_make("eye"), ZelTransform_makeIdentity(), 45, 1, 2));
  // Both types use the same camera numbers, so the 45 given to the perspective camera must still
  // be readable under the new type.
  ZelSceneObject_setType(camera, ZelSceneObjectSubType_StereoCamera);
  EXPECT_EQ(ZelSceneObject_getCameraFieldOfView(camera), 45.f);
  Held light(ZelSceneObject_makePointLight({1, 0, 0, 1}, 2, {0, 0, 0}, 3, 0.5f));
  // The point light was made with range 3, and a spotlight reads its range from the same place.
  ZelSceneObject_setType(light, ZelSceneObjectSubType_Spotlight);
  EXPECT_EQ(ZelSceneObject_getLightRange(light), 3.f);

  // A group or text object turned into something else gives its references back.
  Held group(ZelSceneObject_makeGroup(children, ZelTransform_makeIdentity()));
  Held textObject(ZelSceneObject_makeText(text, ZelFont_makeDefault(), true, 10));
  EXPECT_EQ(references(children), 2);
  EXPECT_EQ(references(text), 2);
  // The list must be released while the object is still known to be a group. Once the area counts
  // as camera numbers, nothing would give the reference back.
  ZelSceneObject_setType(group, ZelSceneObjectSubType_OrthographicCamera);
  // Goes from one type with references to another. A text pointer left behind would later be taken
  // for a child list.
  ZelSceneObject_setType(textObject, ZelSceneObjectSubType_Group);
  EXPECT_EQ(references(children), 1);
  EXPECT_EQ(references(text), 1);
  // The new type must start from an all-zero part, just as an empty object does, with nothing left
  // over from the old one.
  for (ZelSceneObject o : {group.object, textObject.object})
    for (unsigned char byte : partBytes(o)) EXPECT_EQ(byte, 0);
  EXPECT_EQ(ZelSceneObject_getChildObjects(textObject), nullptr);

  // Codes outside the table are stored as given.
  ZelSceneObject_setType(camera, 99);
  EXPECT_EQ(ZelSceneObject_getType(camera), 99u);
  // Unlike the Empty type, an unknown code counts as populated.
  EXPECT_TRUE(ZelSceneObject_isPopulated(camera));

  ZelList_ZelSceneObject_release(children);
  ZelRelease(text);
}

// The default shader stands in only where there is a mesh to draw and no shader was given. The
// table covers all four combinations of the two arguments.
TEST(SceneObject, MeshObjectsTakeTheDefaultShaderOnlyWithAMesh) {
  ZelShader own = ZelShader_make("own");
  ZelShader_retain(own);
  struct Case {
    ZelMesh mesh;
    ZelShader shader, expected;
  } cases[] = {
      {ZelMesh_makeQuad(), nullptr, ZelShader_makeDefaultShader()},
      {ZelMesh_makeQuad(), own, own},
      {nullptr, nullptr, nullptr},
      {nullptr, own, own},
  };
  // A translation other than zero makes a maker that ignored its transform argument visible.
  const ZelTransform t = ZelTransform_makeEuler({1, 2, 3}, {0, 0, 0}, {1, 1, 1});
  for (const Case &c : cases) {
    Held o(ZelSceneObject_makeMesh(c.mesh, c.shader, t));
    EXPECT_EQ(ZelSceneObject_getType(o), ZelSceneObjectSubType_Mesh);
    // Meshes and shaders are compared by address: the object refers to the very mesh it was given,
    // and makeDefaultShader answers the same shader on each call.
    EXPECT_EQ(ZelSceneObject_getMesh(o), c.mesh);
    EXPECT_EQ(ZelSceneObject_getShader(o), c.expected);
    EXPECT_EQ(memcmp(&o->transform, &t, sizeof t), 0);
    EXPECT_EQ(ZelSceneObject_getName(o), nullptr);
  }
  ZelShader_release(own);
}

// The makers turn a centre, an angle in degrees and a size into one transform: the centre becomes
// the translation, and width and height become the scale of a shared quad.
TEST(SceneObject, QuadsAndImagesArePlacedAndSizedFromTheirArguments) {
  const ZelPoint3d center = {1, 2, 3}, degrees = {90, 0, 180};
  // The arguments are in degrees but the transform keeps radians, so 90 must arrive as π/2 and 180
  // as π.
  const ZelPoint3d radians = {static_cast<float>(M_PI / 2), 0, static_cast<float>(M_PI)};

  // The image is twice as wide as it is high, so the two ways of fixing a side give different
  // sizes. Width fixed at 2 gives height 2 · 100 / 200 = 1; height fixed at 2 gives width 2 · 200
  // / 100 = 4.
  ZelImage image = ZelImage_makeClientOwned(7, 0x1908 /* GL_RGBA */, 200, 100, forgetTexture, nullptr);
  // The test's own reference keeps the image alive while the objects made from it are destroyed
  // one by one in the loop.
  ZelImage_retain(image);
  struct Case {
    const char *what;
    ZelSceneObject object;
    ZelMesh mesh;
    float width, height;
  } cases[] = {
      {"quad", ZelSceneObject_makeQuad(nullptr, center, degrees, 3, 4), ZelMesh_makeQuadWithoutNormals(), 3, 4},
      {"quad with normals", ZelSceneObject_makeQuadWithNormals(nullptr, center, degrees, 3, 4), ZelMesh_makeQuad(), 3,
       4},
      {"image, width fixed", ZelSceneObject_makeImage(image, center, degrees, 2, 0, 1), ZelMesh_makeQuadWithoutNormals(),
       2, 1},
      {"image, height fixed", ZelSceneObject_makeImage(image, center, degrees, 2, 1, 1),
       ZelMesh_makeQuadWithoutNormals(), 4, 2},
      {"lit image", ZelSceneObject_makeLitImage(image, center, degrees, 2, 1, 0.5, {1, 1, 1, 1}, 10), ZelMesh_makeQuad(),
       4, 2},
  };
  for (const Case &c : cases) {
    Held o(c.object);
    EXPECT_EQ(ZelSceneObject_getType(o), ZelSceneObjectSubType_Mesh) << c.what;
    EXPECT_EQ(ZelSceneObject_getMesh(o), c.mesh) << c.what;
    const ZelTransform t = ZelSceneObject_getTransform(o);
    EXPECT_EQ(t.kind, ZelTransformKind_Euler) << c.what;
    expectPoint(t.translation, center.x, center.y, center.z, c.what);
    expectPoint(t.eulerRotation, radians.x, radians.y, radians.z, c.what);
    // A quad is flat, so its depth scale stays 1 whatever the size.
    expectPoint(t.scale, c.width, c.height, 1, c.what);
    // The two plain quads were given no shader, so a non-null answer here means that one was
    // filled in for them.
    EXPECT_NE(ZelSceneObject_getShader(o), nullptr) << c.what;
  }
  // Without an image there are no proportions to size a quad from, and the result is null rather
  // than an empty object.
  EXPECT_EQ(ZelSceneObject_makeImage(nullptr, center, degrees, 2, 0, 1), nullptr);
  EXPECT_EQ(ZelSceneObject_makeLitImage(nullptr, center, degrees, 2, 0, 1, {1, 1, 1, 1}, 1), nullptr);
  ZelImage_release(image);
}

// A cube is either a group of six quads, so that each side can have its own shader, or a single
// mesh with one shader. Both forms are checked here.
TEST(SceneObject, CubesHaveSixFacesAroundTheCentre) {
  ZelShader s[6];
  // Each shader is named after its index, which makes the six distinct and ties every face to its
  // place in the argument list.
  for (int i = 0; i < 6; ++i) s[i] = ZelShader_make(std::to_string(i).c_str());
  const ZelTransform t = ZelTransform_makeEuler({0, 0, -3}, {0, 0, 0}, {2, 2, 2});
  Held cube(ZelSceneObject_makeCube(t, s[0], s[1], s[2], s[3], s[4], s[5]));
  Held multi(ZelSceneObject_makeCubeMulti(t, 1, 1000, 3, s[0], s[1], s[2], s[3], s[4], s[5]));

  // Each face's quad faces +Z; turned into place, its normal must point outwards from the centre, along
  // the face's own offset.
  const ZelPoint3d offsets[6] = {{0, 0, 0.5f}, {-0.5f, 0, 0}, {0.5f, 0, 0}, {0, 0, -0.5f}, {0, 0.5f, 0}, {0, -0.5f, 0}};
  for (ZelSceneObject group : {cube.object, multi.object}) {
    EXPECT_EQ(ZelSceneObject_getType(group), ZelSceneObjectSubType_Group);
    // Position and size of the cube stay on the group. The faces are placed on a unit cube, which
    // is why their scale below is 1 although the cube's is 2.
    EXPECT_EQ(memcmp(&group->transform, &t, sizeof t), 0);
    ZelList_ZelSceneObject faces = ZelSceneObject_getChildObjects(group);
    // The loop reads six entries, so a wrong count has to end the test here.
    ASSERT_EQ(ZelListGetCount_ZelSceneObject(faces), 6u);
    for (unsigned long i = 0; i < 6; ++i) {
      // Lists count from 1 while the shader and offset arrays count from 0.
      ZelSceneObject face = ZelListGetValue_ZelSceneObject(faces, i + 1);
      const std::string what = "face " + std::to_string(i);
      // The order of the shader arguments is the order of the faces: +Z, -X, +X, -Z, +Y, -Y.
      // Reordering the faces would put shaders on the wrong sides.
      EXPECT_EQ(ZelSceneObject_getShader(face), s[i]) << what;
      const ZelTransform ft = ZelSceneObject_getTransform(face);
      expectPoint(ft.translation, offsets[i].x, offsets[i].y, offsets[i].z, what);
      expectPoint(ft.scale, 1, 1, 1, what);
      float m[16];
      // The matrix is stored column by column, so elements 8 to 10 are the third column, the
      // direction that +Z is turned into.
      ZelTransform_getMatrix(ft, m);
      // Each offset is half a unit long, so doubling it gives a unit normal. For the second face,
      // (-0.5, 0, 0) becomes (-1, 0, 0).
      expectPoint({m[8], m[9], m[10]}, 2 * offsets[i].x, 2 * offsets[i].y, 2 * offsets[i].z, what + " normal");
    }
  }
  // The plain cube shares one quad; the subdivided one shares a plane per pair of opposite faces.
  ZelList_ZelSceneObject faces = ZelSceneObject_getChildObjects(cube);
  for (unsigned long i = 1; i <= 6; ++i)
    EXPECT_EQ(ZelSceneObject_getMesh(ZelListGetValue_ZelSceneObject(faces, i)), ZelMesh_makeQuad());
  faces = ZelSceneObject_getChildObjects(multi);
  // The list is captured by reference, so the lambda reads whatever faces points to when it is
  // called, here the subdivided cube's.
  auto meshOf = [&](unsigned long i) { return ZelSceneObject_getMesh(ZelListGetValue_ZelSceneObject(faces, i)); };
  // Faces 1 and 4 are +Z and -Z, 2 and 3 are -X and +X, 5 and 6 are +Y and -Y.
  EXPECT_EQ(meshOf(1), meshOf(4));
  EXPECT_EQ(meshOf(2), meshOf(3));
  EXPECT_EQ(meshOf(5), meshOf(6));
  // Only the two faces that share a plane hold it. A third reference would mean that the maker
  // kept its own and the plane would never be freed.
  EXPECT_EQ(references(meshOf(1)), 2);
  // Counts clamped to 2 … 512: columns 1 → 2, rows 1000 → 512, slices 3.
  struct Plane {
    unsigned long face;
    unsigned int vertices;
  } planes[] = {{1, 2 * 512}, {2, 3 * 512}, {5, 2 * 3}};
  // The counts are vertices along an edge. The Z faces use columns by rows, 2 · 512 = 1024; the X
  // faces slices by rows, 3 · 512 = 1536; the Y faces columns by slices, 2 · 3 = 6.
  for (const Plane &p : planes) {
    unsigned int vertexCount = 0;
    // Only the number of vertices is wanted, so null is passed for the other results.
    ZelMesh_getCPUBuffers(meshOf(p.face), &vertexCount, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(vertexCount, p.vertices) << "face " << p.face;
  }

  ZelColor red = {1, 0, 0, 1};
  Held one(ZelSceneObject_makeCube1(t, s[0]));
  Held withShader(ZelSceneObject_makeCube_ZelShader(t, s[1]));
  Held withColor(ZelSceneObject_makeCube_ZelColor(t, red));
  // These three makers give one mesh object instead of a group, so the transform sits on the
  // object itself.
  for (ZelSceneObject o : {one.object, withShader.object, withColor.object}) {
    EXPECT_EQ(ZelSceneObject_getType(o), ZelSceneObjectSubType_Mesh);
    EXPECT_EQ(ZelSceneObject_getMesh(o), ZelMesh_makeCube());
    EXPECT_EQ(memcmp(&o->transform, &t, sizeof t), 0);
  }
  EXPECT_EQ(ZelSceneObject_getShader(one), s[0]);
  EXPECT_EQ(ZelSceneObject_getShader(withShader), s[1]);
  // The shader is built from the color inside the maker, so there is no known address to compare
  // it with.
  EXPECT_NE(ZelSceneObject_getShader(withColor), nullptr);
}

// Each row lists every number, also those its subtype does not have; these must read 0, such as
// the width of a perspective camera or the field of view of an orthographic one.
TEST(SceneObject, CamerasAndLightsStoreTheirNumbers) {
  const ZelTransform t = ZelTransform_makeEuler({1, 0, 0}, {0, 0.5f, 0}, {1, 1, 1});
  struct CameraCase {
    const char *what;
    ZelSceneObject object;
    ZelSceneObjectSubType type;
    const char *name;
    // The order here must match the rows below, because the tables are filled by position.
    float fieldOfView, width, min, max, confocal, intraocular, vignetteWidth, vignetteSharpness;
  } cameras[] = {
      {"perspective", ZelSceneObject_makePerspectiveCamera(ZelText_make("p"), t, 60, 0.5f, 20),
       ZelSceneObjectSubType_PerspectiveCamera, "p", 60, 0, 0.5f, 20, 0, 0, 0, 0},
      {"stereo", ZelSceneObject_makeStereoCamera(ZelText_make("s"), t, 70, 0.25, 30, 2, 0.1), ZelSceneObjectSubType_StereoCamera, "s",
       70, 0, 0.25f, 30, 2, 0.1f, 0, 0},
      {"orthographic", ZelSceneObject_makeOrthographicCamera(ZelText_make("o"), t, 4, 0.5f, 20),
       ZelSceneObjectSubType_OrthographicCamera, "o", 0, 4, 0.5f, 20, 0, 0, 0, 0},
      {"fisheye", ZelSceneObject_makeFisheyeCamera(ZelText_make("f"), t, 180, 0.8, 0.3), ZelSceneObjectSubType_FisheyeCamera, "f", 180,
       0, 0, 1000, 0, 0, 0.8f, 0.3f},
  };
  for (const CameraCase &c : cameras) {
    Held o(c.object);
    EXPECT_EQ(ZelSceneObject_getType(o), c.type) << c.what;
    EXPECT_EQ(str(ZelSceneObject_getName(o)), c.name) << c.what;
    EXPECT_EQ(memcmp(&o->transform, &t, sizeof t), 0) << c.what;
    EXPECT_EQ(ZelSceneObject_getCameraFieldOfView(o), c.fieldOfView) << c.what;
    EXPECT_EQ(ZelSceneObject_getCameraWidth(o), c.width) << c.what;
    EXPECT_EQ(ZelSceneObject_getCameraDistanceMin(o), c.min) << c.what;
    // The fisheye maker takes no distances, so the 0 and 1000 in its row are values that the maker
    // sets itself.
    EXPECT_EQ(ZelSceneObject_getCameraDistanceMax(o), c.max) << c.what;
    EXPECT_EQ(ZelSceneObject_getCameraConfocalDistance(o), c.confocal) << c.what;
    // The stereo row passes 0.1 as a double and expects 0.1f. Exact comparison works because
    // converting it to float gives the same value as the literal.
    EXPECT_EQ(ZelSceneObject_getCameraIntraocularDistance(o), c.intraocular) << c.what;
    EXPECT_EQ(ZelSceneObject_getCameraVignetteWidth(o), c.vignetteWidth) << c.what;
    EXPECT_EQ(ZelSceneObject_getCameraVignetteSharpness(o), c.vignetteSharpness) << c.what;
    EXPECT_EQ(ZelSceneObject_getMesh(o), nullptr) << c.what;
    EXPECT_EQ(ZelSceneObject_getId(o), 0u) << c.what;
  }

  Held def(ZelSceneObject_makeDefaultCamera());
  EXPECT_EQ(ZelSceneObject_getType(def), ZelSceneObjectSubType_PerspectiveCamera);
  EXPECT_EQ(str(ZelSceneObject_getName(def)), "default camera");
  EXPECT_EQ(ZelSceneObject_getCameraFieldOfView(def), 90.f);
  EXPECT_EQ(ZelSceneObject_getCameraDistanceMin(def), 0.1f);
  EXPECT_EQ(ZelSceneObject_getCameraDistanceMax(def), 10.f);
  // The default camera stands one unit along +Z, unrotated and unscaled.
  const ZelTransform expected = ZelTransform_makeEuler({0, 0, 1}, {0, 0, 0}, {1, 1, 1});
  EXPECT_EQ(memcmp(&def->transform, &expected, sizeof expected), 0);

  const ZelColor color = {0.2f, 0.4f, 0.6f, 0.8f};
  struct LightCase {
    const char *what;
    ZelSceneObject object;
    ZelSceneObjectSubType type;
    const char *name;
    ZelTransform transform;
    // Range, cone and sharpness are 0 for lights that lack them. Sharpness is limited to 0 … 1: 2
    // and 3 become 1, while -1 and -0.5 become 0.
    float brightness, range, cone, sharpness;
  } lights[] = {
      {"ambient", ZelSceneObject_makeAmbientLight(color, 0.3f), ZelSceneObjectSubType_AmbientLight, "Ambient Light",
       ZelTransform_makeIdentity(), 0.3f, 0, 0, 0},
      {"point", ZelSceneObject_makePointLight(color, 0.3f, {1, 2, 3}, 9, 0.4f), ZelSceneObjectSubType_PointLight,
       "Point Light", ZelTransform_makeEuler({1, 2, 3}, {0, 0, 0}, {1, 1, 1}), 0.3f, 9, 0, 0.4f},
      {"point, sharpness above 1", ZelSceneObject_makePointLight(color, 1, {0, 0, 0}, 1, 2),
       ZelSceneObjectSubType_PointLight, "Point Light", ZelTransform_makeIdentity(), 1, 1, 0, 1},
      {"point, sharpness below 0", ZelSceneObject_makePointLight(color, 1, {0, 0, 0}, 1, -1),
       ZelSceneObjectSubType_PointLight, "Point Light", ZelTransform_makeIdentity(), 1, 1, 0, 0},
      {"spot", ZelSceneObject_makeSpotlight(color, 0.5f, t, 0.7f, 6, 3), ZelSceneObjectSubType_Spotlight, "Spot Light", t,
       0.5f, 6, 0.7f, 1},
      {"spot, sharpness below 0", ZelSceneObject_makeSpotlight(color, 0.5f, t, 0.7f, 6, -0.5f),
       ZelSceneObjectSubType_Spotlight, "Spot Light", t, 0.5f, 6, 0.7f, 0},
  };
  for (const LightCase &c : lights) {
    Held o(c.object);
    EXPECT_EQ(ZelSceneObject_getType(o), c.type) << c.what;
    EXPECT_EQ(str(ZelSceneObject_getName(o)), c.name) << c.what;
    // Compared byte by byte, so a point light placed at the origin must carry exactly the bytes of
    // the identity.
    EXPECT_EQ(memcmp(&o->transform, &c.transform, sizeof c.transform), 0) << c.what;
    // The color comes back as it was given; its alpha of 0.8 is not multiplied into the other
    // components.
    EXPECT_TRUE(ZelColor_areEqual(ZelSceneObject_getLightColor(o), color)) << c.what;
    EXPECT_EQ(ZelSceneObject_getLightBrightness(o), c.brightness) << c.what;
    EXPECT_EQ(ZelSceneObject_getLightRange(o), c.range) << c.what;
    EXPECT_EQ(ZelSceneObject_getLightCone(o), c.cone) << c.what;
    EXPECT_EQ(ZelSceneObject_getLightSharpness(o), c.sharpness) << c.what;
  }
}

// Both the text and the font's name are counted references, so creation, copying, replacement and
// destruction are each checked on the two of them.
TEST(SceneObject, TextObjectsHoldTheirTextAndFont) {
  ZelText text = ZelText_make("hello");
  ZelText fontName = ZelText_make("Serif");
  ZelRetain(text);
  ZelRetain(fontName);
  ZelFont font = ZelFont_makeDefault();
  // Writing the field takes no reference. The object has to take its own from the struct, which
  // the count of 2 below confirms.
  font.fontName = fontName;
  font.pointSize = 24;
  {
    Held o(ZelSceneObject_makeText(text, font, true, 3.5f));
    EXPECT_EQ(ZelSceneObject_getType(o), ZelSceneObjectSubType_Text);
    EXPECT_EQ(ZelSceneObject_getText(o), text);
    EXPECT_TRUE(ZelFont_areEqual(ZelSceneObject_getTextFont(o), font));
    EXPECT_TRUE(ZelSceneObject_shouldTextScaleWithScene(o));
    EXPECT_EQ(ZelSceneObject_getTextWrapWidth(o), 3.5f);
    EXPECT_EQ(ZelSceneObject_getName(o), nullptr);
    EXPECT_EQ(references(text), 2);
    EXPECT_EQ(references(fontName), 2);
    Held copy(ZelSceneObject_copy(o));
    EXPECT_EQ(ZelSceneObject_getText(copy), text);
    EXPECT_TRUE(ZelFont_areEqual(ZelSceneObject_getTextFont(copy), font));
    EXPECT_TRUE(ZelSceneObject_shouldTextScaleWithScene(copy));
    EXPECT_EQ(ZelSceneObject_getTextWrapWidth(copy), 3.5f);
    // Test, original and copy each hold the same text and font name; copying duplicates the
    // references, not the strings.
    EXPECT_EQ(references(text), 3);
    EXPECT_EQ(references(fontName), 3);
    // Replacing the font on the copy gives back the copy's reference only, so the name drops from
    // 3 to 2 and the original keeps its font.
    ZelSceneObject_setTextFont(copy, ZelFont_makeDefault());
    EXPECT_EQ(references(fontName), 2);
  }
  // Both objects are destroyed at the end of the block, which leaves the test's references as the
  // last ones.
  EXPECT_EQ(references(text), 1);
  EXPECT_EQ(references(fontName), 1);
  ZelRelease(text);
  ZelRelease(fontName);
}

TEST(SceneObject, TransformEditsComposeTranslateAndScale) {
  // The quarter turn and the scale of 2 are there to show whether an edit is wrongly applied in
  // the object's own turned and scaled axes.
  const ZelTransform start = ZelTransform_makeEuler({1, 2, 3}, {0, 0, static_cast<float>(M_PI / 2)}, {2, 2, 2});
  Held o(ZelSceneObject_makeMesh(nullptr, nullptr, start));

  // The offset is simply added, without being turned or scaled: (1, 2, 3) + (1, -1, 0.5) = (2, 1,
  // 3.5).
  ZelSceneObject_translate(o, {1, -1, 0.5f});
  // Scaling multiplies axis by axis: 2 · 0.5 = 1, 2 · 2 = 4 and 2 · 3 = 6.
  ZelSceneObject_scale(o, {0.5f, 2, 3});
  ZelTransform t = ZelSceneObject_getTransform(o);
  EXPECT_EQ(t.kind, ZelTransformKind_Euler);
  expectPoint(t.translation, 2, 1, 3.5f, "translated");
  expectPoint(t.scale, 1, 4, 6, "scaled");
  expectPoint(t.eulerRotation, 0, 0, static_cast<float>(M_PI / 2), "rotation kept");
  // The stored rotation matrix must stay identical to the last bit, since neither edit concerns
  // the rotation.
  EXPECT_EQ(memcmp(t.rotationMatrix, start.rotationMatrix, sizeof start.rotationMatrix), 0);

  // Back to the origin and unit size, so that only the quarter turn and the coming move play a
  // part in the composition.
  ZelSceneObject_setTranslation(o, {0, 0, 0});
  ZelSceneObject_setScale(o, {1, 1, 1});
  // Then a translation by (0, 0, 5): a point goes through the object's own placement, then the move.
  ZelSceneObject_transform(o, ZelTransform_makeEuler({0, 0, 5}, {0, 0, 0}, {1, 1, 1}));
  t = ZelSceneObject_getTransform(o);
  // Composition stores its result as a quaternion even though both inputs were given as Euler
  // angles, so later readers must look at the kind first.
  EXPECT_EQ(t.kind, ZelTransformKind_Quaternion);
  float m[16];
  // For a matrix stored by columns, the image of (1, 0, 0) is the first column, elements 0 to 2,
  // plus the translation in elements 12 to 14.
  ZelTransform_getMatrix(t, m);
  // (1, 0, 0) turned a quarter about Z is (0, 1, 0), then moved to (0, 1, 5).
  expectPoint({m[0] + m[12], m[1] + m[13], m[2] + m[14]}, 0, 1, 5, "composed");
}

// The counter is shared by the whole process, so the exact values below hold only as long as no
// test running earlier in this program takes an identifier.
TEST(SceneObject, IdentifiersAreFreshAcrossThreadsAndStartAtOne) {
  // Nothing else in this suite asks for identifiers, and constructors never do.
  EXPECT_EQ(ZelSceneObject_getNextId(), 1u);
  EXPECT_EQ(ZelSceneObject_getNextId(), 2u);
  constexpr int kThreads = 4, kEach = 1000;
  // Each thread appends to its own vector, so no lock is needed. The outer vector gets its full
  // size before any thread starts and is never moved under them.
  std::vector<std::vector<uint64_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&got, i] {
      for (int k = 0; k < kEach; ++k) got[i].push_back(ZelSceneObject_getNextId());
    });
  // The results may be read only after every thread has finished.
  for (std::thread &t : threads) t.join();
  std::set<uint64_t> all;
  for (const auto &ids : got) all.insert(ids.begin(), ids.end());
  // A set drops duplicates, so 4000 entries mean that no two threads were given the same
  // identifier.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(*all.begin(), 3u);
  // Two identifiers were used up before the threads began, so theirs run from 3 to 2 + 4000 =
  // 4002. With 4000 distinct values in that range, none was skipped.
  EXPECT_EQ(*all.rbegin(), static_cast<uint64_t>(2 + kThreads * kEach));
}

TEST(SceneObject, ModuleDetailsNameTheType) {
  json_object *details = json_tokener_parse(ZelSceneObject_moduleDetails);
  ASSERT_NE(details, nullptr);
  json_object *title = nullptr, *description = nullptr;
  // The title and description obtained here are borrowed from details and must not be released on
  // their own.
  ASSERT_TRUE(json_object_object_get_ex(details, "title", &title));
  ASSERT_TRUE(json_object_object_get_ex(details, "description", &description));
  EXPECT_STREQ(json_object_get_string(title), "Scene Object");
  EXPECT_STREQ(json_object_get_string(description), "A 3D Object: visible (mesh), or virtual (group, light, camera).");
  // Frees the whole tree, including the strings compared above, so it has to come last.
  json_object_put(details);
}

// Cube maps: reference counting of the faces, the JSON forms (with faces in the in-process and the
// interprocess image forms), the summary, and the cube scene object dressed with the faces.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "ZelCubemap.h"
#include "ZelGl.h"
#include "ZelHeap.h"
#include "ZelImage.h"
#include "ZelList_ZelSceneObject.h"
#include "ZelSceneObject.h"
#include "ZelShader.h"
#include "ZelTestSupport.h"
#include "ZelTransform.h"

namespace {

using zeltest::Held;
using zeltest::take;

// The reference count of a heap value that someone holds, read without changing it.
int countOf(const void *value) {
  // ZelRetain answers the count with the new reference included, so one is taken off again.
  // Somebody must already hold the value: from a count of 0 the release here would be its last and
  // free it.
  int count = ZelRetain(value);
  ZelRelease(value);
  return count - 1;
}

// A solid BGRA image of width × height whose pixels are all `bgra`.
ZelImage solidImage(unsigned width, unsigned height, std::vector<uint8_t> bgra) {
  // The buffer comes from malloc because the image takes it over and gives it back through free.
  auto *pixels = static_cast<uint8_t *>(malloc(4 * width * height));
  // Four bytes are copied for each pixel, so `bgra` needs at least four entries.
  for (unsigned i = 0; i < width * height; ++i) memcpy(pixels + 4 * i, bgra.data(), 4);
  return ZelImage_makeFromBuffer(pixels, GL_BGRA, width, height, ZelImageColorDepth_8, free);
}

// Six distinct faces: sizes 1×2, 2×3 … and colors that differ per face.
struct Faces {
  // The reference taken on each image keeps it alive after the cube maps built from it are gone,
  // so tests can still read its count. Blue reaches 200 and green falls to 50 at the sixth face,
  // so neither cast wraps.
  Faces() {
    for (unsigned i = 0; i < 6; ++i) {
      images[i] = solidImage(i + 1, i + 2, {uint8_t(40 * i), uint8_t(200 - 30 * i), 90, 255});
      ZelRetain(images[i]);
    }
  }
  ~Faces() {
    for (ZelImage image : images) ZelRelease(image);
  }
  // The cube map comes back with a count of 0; the caller has to retain it or put it into a Held.
  ZelCubemap make() const {
    return ZelCubemap_makeFromImages(images[0], images[1], images[2], images[3], images[4], images[5]);
  }
  ZelImage images[6];
};

// Lists the faces in the order in which makeFromImages takes them, so the result can be compared
// directly with Faces::images.
std::vector<ZelImage> facesOf(ZelCubemap cubemap) {
  return {ZelCubemap_getFront(cubemap), ZelCubemap_getLeft(cubemap), ZelCubemap_getRight(cubemap),
          ZelCubemap_getBack(cubemap),  ZelCubemap_getTop(cubemap),  ZelCubemap_getBottom(cubemap)};
}

TEST(Cubemap, HoldsItsFacesInOrderAndReleasesEachOnce) {
  Faces faces;
  ZelCubemap cubemap = faces.make();
  ZelCubemap_retain(cubemap);
  EXPECT_EQ(countOf(cubemap), 1);  // made at 0, retained once
  EXPECT_EQ(facesOf(cubemap), std::vector<ZelImage>(faces.images, faces.images + 6));
  // One reference belongs to `faces` and one to the cube map.
  for (ZelImage image : faces.images) EXPECT_EQ(countOf(image), 2);
  ZelCubemap_release(cubemap);
  for (ZelImage image : faces.images) EXPECT_EQ(countOf(image), 1);
}

TEST(Cubemap, KeepsImagesAliveAfterTheCallerLetsGoAndCountsAFaceUsedTwiceTwice) {
  ZelImage shared = solidImage(3, 3, {1, 2, 3, 255});
  // The test takes no reference to this image, so the cube map is its sole owner and its release
  // must free it.
  ZelImage other = solidImage(2, 2, {4, 5, 6, 255});
  ZelRetain(shared);
  ZelCubemap cubemap = ZelCubemap_makeFromImages(shared, nullptr, shared, nullptr, other, nullptr);
  ZelCubemap_retain(cubemap);
  // One reference is the test's own, and the front and right faces hold one each: 1 + 2 = 3.
  EXPECT_EQ(countOf(shared), 3);
  ZelRelease(shared);  // the caller's own reference
  EXPECT_TRUE(ZelHeap_isLive(shared, ZelImage_free));
  EXPECT_TRUE(ZelHeap_isLive(other, ZelImage_free));
  EXPECT_EQ(ZelCubemap_getLeft(cubemap), nullptr);
  EXPECT_EQ(ZelCubemap_getRight(cubemap), shared);
  ZelCubemap_release(cubemap);
  // The heap is asked about the address alone, since the image behind it must be gone by now. Had
  // the shared face been released once instead of twice, it would still be live.
  EXPECT_FALSE(ZelHeap_isLive(shared, ZelImage_free));
  EXPECT_FALSE(ZelHeap_isLive(other, ZelImage_free));
}

TEST(Cubemap, JsonOfNothingUsableGivesSixEmptyFaces) {
  // Covers absent text, JSON that is not an object, objects without a usable face and text that
  // does not parse. None of them may give a null cube map.
  const char *texts[] = {nullptr, "null", "[1, 2]", "17", "{}", "{\"Front\": 3, \"sides\": null}", "not json"};
  for (const char *text : texts) {
    SCOPED_TRACE(text ? text : "(null text)");
    Held<ZelCubemap> cubemap(ZelCubemap_makeFromString(text));
    ASSERT_NE(cubemap.value, nullptr);
    EXPECT_EQ(facesOf(cubemap.value), std::vector<ZelImage>(6, nullptr));
    EXPECT_EQ(take(ZelCubemap_getSummary(cubemap.value)),
              "<table><tr><th>Front</th><td>0×0</td></tr><tr><th>Left</th><td>0×0</td></tr>"
              "<tr><th>Right</th><td>0×0</td></tr><tr><th>Back</th><td>0×0</td></tr>"
              "<tr><th>Top</th><td>0×0</td></tr><tr><th>Bottom</th><td>0×0</td></tr>");
    EXPECT_EQ(take(ZelCubemap_getString(cubemap.value)),
              "{\"front\":null,\"left\":null,\"right\":null,\"back\":null,\"top\":null,\"bottom\":null}");
  }
}

TEST(Cubemap, InProcessJsonRoundTripGivesTheSameImages) {
  Faces faces;
  Held<ZelCubemap> cubemap(faces.make());
  std::string text = take(ZelCubemap_getString(cubemap.value));
  char expected[512];
  // The in-process form holds each image's address as a decimal number. The whole text is
  // compared, so the order of the keys counts as well.
  snprintf(expected, sizeof expected,
           "{\"front\":{\"pointer\":%lld},\"left\":{\"pointer\":%lld},\"right\":{\"pointer\":%lld},"
           "\"back\":{\"pointer\":%lld},\"top\":{\"pointer\":%lld},\"bottom\":{\"pointer\":%lld}}",
           (long long)(intptr_t)faces.images[0], (long long)(intptr_t)faces.images[1],
           (long long)(intptr_t)faces.images[2], (long long)(intptr_t)faces.images[3],
           (long long)(intptr_t)faces.images[4], (long long)(intptr_t)faces.images[5]);
  EXPECT_EQ(text, expected);

  // The addresses in the text take no reference themselves; they can be read back because `faces`
  // keeps the images alive.
  Held<ZelCubemap> read(ZelCubemap_makeFromString(text.c_str()));
  EXPECT_EQ(facesOf(read.value), facesOf(cubemap.value));
  for (ZelImage image : faces.images) EXPECT_EQ(countOf(image), 3);  // the test, and both cube maps
}

TEST(Cubemap, NullFaceIsWrittenAsJsonNullAndReadBackAsNull) {
  Faces faces;
  Held<ZelCubemap> cubemap(ZelCubemap_makeFromImages(faces.images[0], nullptr, faces.images[2], faces.images[3],
                                                     nullptr, faces.images[5]));
  json_object *js = ZelCubemap_getJson(cubemap.value);
  ASSERT_TRUE(json_object_is_type(js, json_type_object));
  json_object *left = nullptr;
  // json-c stands for a JSON null with a null pointer, so the lookup has to succeed and yet give
  // nullptr. A missing key would fail the lookup instead.
  ASSERT_TRUE(json_object_object_get_ex(js, "left", &left));
  EXPECT_EQ(left, nullptr);
  Held<ZelCubemap> read(ZelCubemap_makeFromJson(js));
  // The JSON goes before the faces are looked at, so the cube map may not depend on it.
  json_object_put(js);
  EXPECT_EQ(facesOf(read.value), facesOf(cubemap.value));
}

TEST(Cubemap, FacesInTheInterprocessFormAreReadAsNewImagesWithTheSamePixels) {
  Faces faces;
  json_object *js = json_object_new_object();
  const char *keys[] = {"front", "left", "right", "back", "top", "bottom"};
  // The top face, index 4, is left null to check that an empty face among full ones stays in its
  // place.
  for (int i = 0; i < 6; ++i)
    json_object_object_add(js, keys[i], i == 4 ? nullptr : ZelImage_getInterprocessJson(faces.images[i]));
  Held<ZelCubemap> read(ZelCubemap_makeFromJson(js));
  json_object_put(js);

  std::vector<ZelImage> got = facesOf(read.value);
  EXPECT_EQ(got[4], nullptr);
  for (int i = 0; i < 6; ++i) {
    if (i == 4) continue;
    SCOPED_TRACE(keys[i]);
    ASSERT_NE(got[i], nullptr);
    // This form carries pixels over to a different image, unlike the pointer form, which gives
    // back the very same one.
    EXPECT_NE(got[i], faces.images[i]);
    EXPECT_EQ(countOf(got[i]), 1);  // the cube map's reference only: freed with it
    EXPECT_TRUE(ZelImage_areEqualWithinTolerance(got[i], faces.images[i], 0));
  }
  EXPECT_EQ(take(ZelCubemap_getSummary(read.value)),
            "<table><tr><th>Front</th><td>1×2</td></tr><tr><th>Left</th><td>2×3</td></tr>"
            "<tr><th>Right</th><td>3×4</td></tr><tr><th>Back</th><td>4×5</td></tr>"
            "<tr><th>Top</th><td>0×0</td></tr><tr><th>Bottom</th><td>6×7</td></tr>");
}

TEST(Cubemap, CubeSceneObjectWearsEachFaceOnItsPlane) {
  Faces faces;
  Held<ZelCubemap> cubemap(faces.make());
  Held<ZelSceneObject> cube(ZelSceneObject_makeCube_ZelCubemap(ZelTransform_makeIdentity(), cubemap.value));
  ASSERT_NE(cube.value, nullptr);
  ASSERT_EQ(ZelListGetCount_ZelSceneObject(cube.value->childObjects), 6u);
  for (unsigned i = 0; i < 6; ++i) {
    // List positions start at 1, so face i is child i + 1.
    ZelSceneObject face = ZelListGetValue_ZelSceneObject(cube.value->childObjects, i + 1);
    ASSERT_NE(face->shader, nullptr);
    EXPECT_STREQ(face->shader->name, "Image Shader (Lit)");
    EXPECT_EQ(ZelShader_getFirstImage(face->shader), faces.images[i]) << i;
    // A 2 × 2 plane: 4 vertices.
    EXPECT_EQ(face->mesh->vertexCount, 4u) << i;
  }
}

}  // namespace

// The image's JSON forms in one process: the in-process form and the addresses it refuses, the color
// form, the interprocess form written and read back, the checks on sizes and surfaces, the summary and
// the JSON members of image lists. The second-process and resolver tests are in
// test_image_interprocess.cc.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ZelColor.h"
#include "ZelGl.h"
#include "ZelHeap.h"
#include "ZelImage.h"
#include "ZelImageCopies.h"
#include "ZelIoSurfacePool.h"
#include "ZelList_ZelImage.h"
#include "ZelMesh.h"
#include "ZelTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

using zeltest::take;

// Holds one reference to an image for the test's scope.
struct Held {
  ZelImage image;
  // A newly made image has no holder yet, so this retain gives it its first reference and the
  // destructor's release can free it.
  explicit Held(ZelImage i) : image(i) { ZelImage_retain(image); }
  ~Held() { ZelImage_release(image); }
  // A copy would release a reference it had not retained, so copying is ruled out.
  Held(const Held &) = delete;
  Held &operator=(const Held &) = delete;
};

// Returns an image that nobody holds yet; callers wrap it in Held or retain it themselves. The
// pixels go into a malloc block because the image is given free as the function that disposes of
// its buffer, which would not work on a vector's memory.
ZelImage imageFromBytes(const Bytes &bytes, GLenum format, unsigned int width, unsigned int height) {
  void *copy = malloc(bytes.size());
  memcpy(copy, bytes.data(), bytes.size());
  return ZelImage_makeFromBuffer(copy, format, width, height, ZelImageColorDepth_8, free);
}

// Premultiplied BGRA pixels that survive any copy unchanged: alpha 0 only with black.
Bytes randomPixels(unsigned int width, unsigned int height, unsigned int seed) {
  // A fixed seed makes the same pixels on every run, so a failure can be repeated.
  std::mt19937 random(seed);
  Bytes bytes(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < bytes.size(); i += 4) {
    // Pixels 0, 7, 14 and so on are fully transparent. For the others the remainder is 0 to 254,
    // so adding 1 gives an alpha of 1 to 255.
    const uint8_t alpha = (i / 4) % 7 == 0 ? 0 : static_cast<uint8_t>(1 + random() % 255);
    // A premultiplied channel may not exceed its alpha: with alpha 10 the remainder by 11 gives 0
    // to 10.
    for (int c = 0; c < 3; ++c) bytes[i + c] = alpha ? static_cast<uint8_t>(random() % (alpha + 1)) : 0;
    bytes[i + 3] = alpha;
  }
  return bytes;
}

// Copies the pixels out as tightly packed BGRA, four bytes each. If the image gives no buffer the
// result is empty, which then fails a comparison with real pixels instead of crashing the test.
Bytes pixelsOf(ZelImage image) {
  const unsigned char *pixels = ZelImage_getBuffer(image, GL_BGRA);
  if (!pixels) return {};
  return Bytes(pixels, pixels + image->pixelsWide * image->pixelsHigh * 4);
}

// The address is written as a signed decimal number, the same spelling ZelImage_getString uses, so
// the two texts can be compared directly. An address with its top bit set would come out negative.
std::string pointerJson(const void *address) {
  return "{\"pointer\":" + std::to_string(static_cast<long long>(reinterpret_cast<intptr_t>(address))) + "}";
}

class ContextEnvironment : public ::testing::Environment {
 public:
  // The callback is empty because entering the context once is the whole purpose: it happens
  // before the first test runs rather than in the middle of one.
  void SetUp() override {
    ZelGlContext_perform([](CGLContextObj) {});
  }
};
// The variable exists so that the registration runs during static initialization, before the tests
// start. GoogleTest takes ownership of the environment and deletes it.
const auto *const environment = ::testing::AddGlobalTestEnvironment(new ContextEnvironment);

}  // namespace

// ---- The in-process form

TEST(ImageJson, PointerFormNamesTheSameRecordOrAnotherSizeOnTheSameTexture) {
  Held source(imageFromBytes(randomPixels(6, 4, 1), GL_BGRA, 6, 4));
  // A scale factor other than the default 1 shows below that a resized image takes it over from
  // its source.
  source.image->scaleFactor = 2;
  const std::string json = take(ZelImage_getString(source.image));
  EXPECT_EQ(json, pointerJson(source.image));
  EXPECT_EQ(take(ZelImage_getString(nullptr)), "null");
  EXPECT_EQ(ZelImage_getJson(nullptr), nullptr);

  json_object *js = json_tokener_parse(json.c_str());
  EXPECT_EQ(ZelImage_makeFromJson(js), source.image);
  // Asking for the size the image already has gives back the same record, not a second one.
  EXPECT_EQ(ZelImage_makeFromJsonWithDimensions(js, 6, 4), source.image);
  EXPECT_EQ(ZelImage_makeFromString(json.c_str()), source.image);

  // A requested 0 keeps that side of the 6x4 source: 12x0 becomes 12x4 and 0x9 becomes 6x9.
  struct Case {
    unsigned int requestedWide, requestedHigh, wide, high;
  } cases[] = {{3, 2, 3, 2}, {12, 0, 12, 4}, {0, 9, 6, 9}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.requestedWide << "x" << c.requestedHigh);
    Held resized(ZelImage_makeFromJsonWithDimensions(js, c.requestedWide, c.requestedHigh));
    ASSERT_NE(resized.image, nullptr);
    EXPECT_NE(resized.image, source.image);
    // The resized image is a new record with other dimensions on the same texture; no pixels are
    // redrawn. The interprocess form differs here, since it draws at the requested size.
    EXPECT_EQ(resized.image->glTextureName, source.image->glTextureName);
    EXPECT_EQ(resized.image->glInternalFormat, source.image->glInternalFormat);
    EXPECT_EQ(resized.image->glTextureTarget, source.image->glTextureTarget);
    EXPECT_EQ(resized.image->pixelsWide, c.wide);
    EXPECT_EQ(resized.image->pixelsHigh, c.high);
    EXPECT_EQ(resized.image->scaleFactor, 2);
  }
  json_object_put(js);

  // A rectangle image keeps its target.
  Held rectangle(ZelImage_makeGlTextureRectangleCopy(source.image));
  ASSERT_NE(rectangle.image, nullptr);
  json_object *rectangleJs = ZelImage_getJson(rectangle.image);
  Held rectangleResized(ZelImage_makeFromJsonWithDimensions(rectangleJs, 2, 2));
  json_object_put(rectangleJs);
  ASSERT_NE(rectangleResized.image, nullptr);
  EXPECT_EQ(rectangleResized.image->glTextureTarget, static_cast<uint64_t>(GL_TEXTURE_RECTANGLE));
}

// An address that is not a live image of this process gives null and a message; it is never read
// through (the address sanitizer would stop a read of freed or foreign memory).
TEST(ImageJson, PointerFormRefusesWhatIsNotALiveImage) {
  // The retain and release take the count to one and back to zero, which frees the image.
  // Afterwards the variable serves just as a number to print into the JSON.
  ZelImage freed = imageFromBytes(randomPixels(2, 2, 2), GL_BGRA, 2, 2);
  ZelImage_retain(freed);
  ZelImage_release(freed);  // gone

  ZelImage neverRetained = imageFromBytes(randomPixels(2, 2, 3), GL_BGRA, 2, 2);

  // The mesh and the list are live objects of this process but of the wrong type, so being alive
  // is not enough for an address to be accepted.
  ZelMesh mesh = ZelMesh_makeQuad();
  ZelMesh_retain(mesh);
  ZelList_ZelImage list = ZelListCreate_ZelImage();
  ZelList_ZelImage_retain(list);
  // This block has the size of an image record but comes straight from malloc. The 0xff fill makes
  // every field nonzero, so a reader that trusted the contents would see a large reference count.
  void *unregistered = malloc(sizeof(struct _ZelImage));
  memset(unregistered, 0xff, sizeof(struct _ZelImage));

  // The last two rows change the JSON type instead of the number: the mesh's address as a string,
  // and as a real with the decimals that std::to_string adds to a double.
  struct Case {
    const char *name;
    std::string json;
  } cases[] = {
      {"a freed image", pointerJson(freed)},
      {"an image nobody holds", pointerJson(neverRetained)},
      {"a mesh", pointerJson(mesh)},
      {"an image list", pointerJson(list)},
      {"unregistered memory", pointerJson(unregistered)},
      {"a made-up number", "{\"pointer\":123456789}"},
      {"an unmapped address", "{\"pointer\":-8}"},
      {"zero", "{\"pointer\":0}"},
      {"a text", "{\"pointer\":\"" + std::to_string(reinterpret_cast<intptr_t>(mesh)) + "\"}"},
      {"a real", "{\"pointer\":" + std::to_string(static_cast<double>(reinterpret_cast<intptr_t>(mesh))) + "}"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    EXPECT_EQ(ZelImage_makeFromString(c.json.c_str()), nullptr);
    json_object *js = json_tokener_parse(c.json.c_str());
    // A requested size must not turn a refused address into a resized image, so the second entry
    // point is tried with the same JSON.
    EXPECT_EQ(ZelImage_makeFromJsonWithDimensions(js, 5, 5), nullptr);
    json_object_put(js);
    EXPECT_TRUE(log.contains("Error: The image's \"pointer\"")) << c.json;
  }
  // The block, the list and the mesh are freed after the loop, because their addresses have to
  // stay occupied by these objects while the cases run.
  free(unregistered);
  ZelList_ZelImage_release(list);
  ZelMesh_release(mesh);
  // The image was left without a holder on purpose; taking and dropping one reference now is what
  // frees it.
  ZelImage_retain(neverRetained);
  ZelImage_release(neverRetained);
}

// ---- The color form

TEST(ImageJson, ColorFormMakesASolidImage) {
  json_object *color = ZelColor_getJson(ZelColor{1, 0.5f, 0, 1});
  // The text belongs to the JSON object, so it is copied into a std::string before the object is
  // put.
  std::string colorText = json_object_to_json_string_ext(color, JSON_C_TO_STRING_PLAIN);
  json_object_put(color);

  Held solid(ZelImage_makeFromString(("{\"pixelsWide\":4,\"pixelsHigh\":2,\"color\":" + colorText + "}").c_str()));
  ASSERT_NE(solid.image, nullptr);
  EXPECT_EQ(solid.image->pixelsWide, 4u);
  EXPECT_EQ(solid.image->pixelsHigh, 2u);
  const Bytes pixels = pixelsOf(solid.image);
  // 4 x 2 pixels of 4 bytes make 32 bytes.
  ASSERT_EQ(pixels.size(), 32u);
  // The bytes are in BGRA order, so the orange color reads as blue 0, green about half, red 255.
  // Half of 255 is 127.5, and the tolerance of 1 accepts rounding either way.
  for (size_t i = 0; i < pixels.size(); i += 4) {
    EXPECT_EQ(pixels[i + 0], 0);
    EXPECT_NEAR(pixels[i + 1], 128, 1);
    EXPECT_EQ(pixels[i + 2], 255);
    EXPECT_EQ(pixels[i + 3], 255);
  }
  // The requested size and the scale factor are not applied to a color image.
  json_object *js =
      json_tokener_parse(("{\"pixelsWide\":4,\"pixelsHigh\":2,\"scaleFactor\":3,\"color\":" + colorText + "}").c_str());
  Held unchanged(ZelImage_makeFromJsonWithDimensions(js, 8, 8));
  json_object_put(js);
  ASSERT_NE(unchanged.image, nullptr);
  EXPECT_EQ(unchanged.image->pixelsWide, 4u);
  EXPECT_EQ(unchanged.image->scaleFactor, 1);

  // In turn: no height, a height of 0, a size with neither color, pointer nor surface, an empty
  // object, and JSON that is not an object.
  for (const std::string &refused : std::vector<std::string>{
           "{\"pixelsWide\":4,\"color\":" + colorText + "}",
           "{\"pixelsWide\":4,\"pixelsHigh\":0,\"color\":" + colorText + "}",
           "{\"pixelsWide\":4,\"pixelsHigh\":2}",
           std::string("{}"),
           std::string("[1,2]"),
           std::string("7"),
       }) {
    EXPECT_EQ(ZelImage_makeFromString(refused.c_str()), nullptr) << refused;
  }
  EXPECT_EQ(ZelImage_makeFromJson(nullptr), nullptr);
  EXPECT_EQ(ZelImage_makeFromString(nullptr), nullptr);
}

// ---- The interprocess form, read back in the same process

TEST(ImageJson, InterprocessFormOfAFullFrameReadsBackAsTheSameImage) {
  const Bytes bytes = randomPixels(1920, 1080, 4);
  Held source(imageFromBytes(bytes, GL_BGRA, 1920, 1080));
  source.image->scaleFactor = 2;
  json_object *js = ZelImage_getInterprocessJson(source.image);
  ASSERT_NE(js, nullptr);
  std::vector<std::string> keys;
  // The macro declares both key and value, and the cast to void keeps the unused value from
  // raising a warning. json-c walks an object in insertion order, so the comparison below fixes
  // the order of the members as well as their names.
  json_object_object_foreach(js, key, value) {
    (void)value;
    keys.push_back(key);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"ioSurface", "pixelsWide", "pixelsHigh", "scaleFactor"}));
  json_object *member = nullptr;
  ASSERT_TRUE(json_object_object_get_ex(js, "pixelsWide", &member));
  EXPECT_EQ(json_object_get_int64(member), 1920);
  ASSERT_TRUE(json_object_object_get_ex(js, "scaleFactor", &member));
  EXPECT_EQ(json_object_get_double(member), 2.0);

  // The same reading function takes both forms. From the surface form it makes a new record with
  // its own 2D texture, where the pointer form gives back the existing record.
  Held read(ZelImage_makeFromJson(js));
  json_object_put(js);
  ASSERT_NE(read.image, nullptr);
  EXPECT_NE(read.image, source.image);
  EXPECT_EQ(read.image->glTextureTarget, static_cast<uint64_t>(GL_TEXTURE_2D));
  EXPECT_EQ(read.image->pixelsWide, 1920u);
  EXPECT_EQ(read.image->pixelsHigh, 1080u);
  EXPECT_EQ(read.image->scaleFactor, 2);
  EXPECT_TRUE(pixelsOf(read.image) == bytes);
}

TEST(ImageJson, InterprocessFormOfEveryTargetAndRequestedSizes) {
  const Bytes bytes = randomPixels(5, 3, 5);
  Held source(imageFromBytes(bytes, GL_BGRA, 5, 3));
  Held rectangle(ZelImage_makeGlTextureRectangleCopy(source.image));
  ASSERT_NE(rectangle.image, nullptr);
  // The target of the source must not matter: the 2D image and its rectangle copy hold the same
  // pixels, so both must read back as the same bytes.
  for (ZelImage image : {source.image, rectangle.image}) {
    SCOPED_TRACE(image == source.image ? "2D" : "rectangle");
    const std::string json = take(ZelImage_getInterprocessString(image));
    ASSERT_NE(json, "null");
    Held same(ZelImage_makeFromString(json.c_str()));
    ASSERT_NE(same.image, nullptr);
    EXPECT_EQ(same.image->scaleFactor, 1);
    EXPECT_TRUE(pixelsOf(same.image) == bytes);
  }
  // Drawn at the requested size; 0 keeps the form's width or height.
  struct Case {
    unsigned int requestedWide, requestedHigh, wide, high;
  } cases[] = {{10, 6, 10, 6}, {0, 6, 5, 6}, {2, 0, 2, 3}};
  for (const Case &c : cases) {
    // Each case needs a fresh form. Reading one signals its surface for reuse, so an earlier form
    // may no longer stand for this image's pixels.
    const std::string json = take(ZelImage_getInterprocessString(source.image));
    json_object *js = json_tokener_parse(json.c_str());
    Held resized(ZelImage_makeFromJsonWithDimensions(js, c.requestedWide, c.requestedHigh));
    json_object_put(js);
    ASSERT_NE(resized.image, nullptr);
    EXPECT_EQ(resized.image->pixelsWide, c.wide);
    EXPECT_EQ(resized.image->pixelsHigh, c.high);
    EXPECT_EQ(resized.image->glTextureTarget, static_cast<uint64_t>(GL_TEXTURE_2D));
  }
  EXPECT_EQ(ZelImage_getInterprocessJson(nullptr), nullptr);
  EXPECT_EQ(take(ZelImage_getInterprocessString(nullptr)), "null");
}

// An unknown surface logs the lookup error once and gives null, 0 or false everywhere.
TEST(ImageJson, UnknownSurfaceGivesNothingAndOneMessage) {
  IOSurfaceID unknown = 0x7eadbeef;
  // A successful lookup returns a reference that must be released. The loop moves on to the next
  // ID until one has no surface.
  while (IOSurfaceRef existing = IOSurfaceLookup(unknown)) {  // practically never
    IOSurfaceRelease(existing);
    ++unknown;
  }
  const std::string json = "{\"ioSurface\":" + std::to_string(unknown) + ",\"pixelsWide\":4,\"pixelsHigh\":4}";
  const std::string message = "Error: IOSurfaceLookup(" + std::to_string(static_cast<int>(unknown)) + ") failed.";
  json_object *js = json_tokener_parse(json.c_str());
  GLuint providerTexture = 0;
  ZelGlContext_perform([&](CGLContextObj) { glGenTextures(1, &providerTexture); });

  // Each function returns true when its entry point fails in the expected way. They share one JSON
  // object and one texture by reference, so both are released after the loop.
  struct Case {
    const char *name;
    std::function<bool()> failed;
  } cases[] = {
      {"read", [&] { return ZelImage_makeFromJson(js) == nullptr; }},
      {"texture provider",
       [&] {
         unsigned int w = 0, h = 0;
         // The out parameter starts as a made-up nonnull value that is not dereferenced, so
         // finding null afterwards proves that the call itself cleared it.
         IOSurfaceRef surface = reinterpret_cast<IOSurfaceRef>(1);
         GLuint texture = ZelImage_resolveInterprocessJsonUsingTextureProvider(
             js, [&](unsigned int, unsigned int) { return providerTexture; }, &w, &h, &surface);
         // The provider's texture is still given (it is the caller's), with no surface.
         return texture == providerTexture && surface == nullptr && w == 4 && h == 4;
       }},
      {"client texture",
       [&] {
         IOSurfaceRef surface = nullptr;
         return !ZelImage_resolveInterprocessJsonUsingClientTexture(js, providerTexture, 4, 4, &surface) && !surface;
       }},
      {"framebuffer",
       [&] {
         // Starting from true means the case passes just when the resolver reports false.
         bool drawn = true;
         ZelGlContext_perform([&](CGLContextObj cgl_ctx) {
           drawn = ZelImage_resolveInterprocessJsonOntoFramebuffer(js, cgl_ctx, false, true);
         });
         return !drawn;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    EXPECT_TRUE(c.failed());
    // Comparing the whole list, not searching it, is what checks that the failed lookup is
    // reported once and that no further error follows it.
    EXPECT_EQ(log.messages(), std::vector<std::string>{message});
  }
  json_object_put(js);
  ZelGlContext_perform([&](CGLContextObj) { glDeleteTextures(1, &providerTexture); });
}

// Sizes that the texture pools can't count, or that are not the surface's own, are refused before
// the surface's pixels are touched.
TEST(ImageJson, SizesThatDoNotFitOrDisagreeWithTheSurfaceAreRefused) {
  IOSurfaceRef surface = IOSurfaceCreate(4, 2, 0, kZelIOSurfacePixelFormatBGRA);
  ASSERT_NE(surface, nullptr);
  const std::string id = std::to_string(IOSurfaceGetID(surface));
  GLuint clientTexture = 0;
  ZelGlContext_perform([&](CGLContextObj) { glGenTextures(1, &clientTexture); });
  // The first three rows fail on the size alone and the last three against the 4x2 surface, which
  // must match exactly, whether the form is larger or smaller. 65536 is one more than 16 bits
  // hold. 4294967297 is 2^32 + 1 and would shrink to 1 if cut to 32 bits, so the message must show
  // it in full.
  struct Case {
    std::string size;
    const char *logged;
  } cases[] = {
      {"\"pixelsWide\":65536,\"pixelsHigh\":2", "Error: An image of 65536x2 pixels can't be made into a texture."},
      {"\"pixelsWide\":4,\"pixelsHigh\":4294967297",
       "Error: An image of 4x4294967297 pixels can't be made into a texture."},
      {"\"pixelsWide\":-4,\"pixelsHigh\":2", "Error: An image of -4x2 pixels can't be made into a texture."},
      {"\"pixelsWide\":8,\"pixelsHigh\":2", "Error: The image's size (8x2) doesn't match its IOSurface's (4x2)."},
      {"\"pixelsWide\":4,\"pixelsHigh\":3000", "Error: The image's size (4x3000) doesn't match its IOSurface's (4x2)."},
      {"\"pixelsWide\":2,\"pixelsHigh\":2", "Error: The image's size (2x2) doesn't match its IOSurface's (4x2)."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.size);
    json_object *js = json_tokener_parse(("{\"ioSurface\":" + id + "," + c.size + "}").c_str());
    LogCapture log;
    EXPECT_EQ(ZelImage_makeFromJson(js), nullptr);
    EXPECT_EQ(log.messages(), std::vector<std::string>{c.logged});
    log.clear();
    // The 8x8 here is the client texture's size, which may differ from the surface's. The refusal
    // comes from the size in the form, as the logged message shows.
    EXPECT_FALSE(ZelImage_resolveInterprocessJsonUsingClientTexture(js, clientTexture, 8, 8, nullptr));
    EXPECT_TRUE(log.contains(c.logged));
    log.clear();
    bool drawn = true;
    ZelGlContext_perform([&](CGLContextObj cgl_ctx) {
      drawn = ZelImage_resolveInterprocessJsonOntoFramebuffer(js, cgl_ctx, false, true);
    });
    EXPECT_FALSE(drawn);
    EXPECT_TRUE(log.contains(c.logged));
    json_object_put(js);
  }
  ZelGlContext_perform([&](CGLContextObj) { glDeleteTextures(1, &clientTexture); });
  // The surface has to live until here, because each case finds it again by its ID.
  IOSurfaceRelease(surface);
}

// ---- The summary

TEST(ImageJson, Summary) {
  EXPECT_EQ(take(ZelImage_getSummary(nullptr)), "No image");
  // The description and the OpenGL name are separate lookups: in the last row GL_RGBA8 has a name
  // but its description is "(unknown)".
  struct Case {
    GLenum internalFormat;
    const char *description;
    const char *formatName;
  } cases[] = {
      {GL_RGBA, "RGBA, each channel 8-bit unsigned integer", "GL_RGBA"},
      {GL_RGB, "RGB, each channel 8-bit unsigned integer", "GL_RGB"},
      {GL_LUMINANCE8, "intensity, 8-bit unsigned integer", "GL_LUMINANCE8"},
      {GL_LUMINANCE8_ALPHA8, "intensity+alpha, each channel 8-bit unsigned integer", "GL_LUMINANCE8_ALPHA8"},
      {GL_DEPTH_COMPONENT, "intensity, 16-bit signed float", "GL_DEPTH_COMPONENT"},
      {GL_LUMINANCE16F_ARB, "intensity, 16-bit signed float", "GL_LUMINANCE16F_ARB"},
      {GL_LUMINANCE_ALPHA16F_ARB, "intensity+alpha, each channel 16-bit signed float", "GL_LUMINANCE_ALPHA16F_ARB"},
      {GL_RGB16F_ARB, "RGB, each channel 16-bit signed float", "GL_RGB16F_ARB"},
      {GL_RGBA16F_ARB, "RGBA, each channel 16-bit signed float", "GL_RGBA16F_ARB"},
      {GL_LUMINANCE32F_ARB, "intensity, 32-bit signed float", "GL_LUMINANCE32F_ARB"},
      {GL_LUMINANCE_ALPHA32F_ARB, "intensity+alpha, each channel 32-bit signed float", "GL_LUMINANCE_ALPHA32F_ARB"},
      {GL_RGB32F_ARB, "RGB, each channel 32-bit signed float", "GL_RGB32F_ARB"},
      {GL_RGBA32F_ARB, "RGBA, each channel 32-bit signed float", "GL_RGBA32F_ARB"},
      {GL_RGBA8, "(unknown)", "GL_RGBA8"},
  };
  for (const Case &c : cases) {
    // 77 is an arbitrary texture name. The summary is built from the record's fields, and the
    // empty release function means that nothing is done to a texture when the image goes.
    ZelImage image = ZelImage_makeClientOwned(
        77, c.internalFormat, 1920, 1080, [](struct _ZelImage *) {}, nullptr);
    // 1.5 must print as "1.5x", while the rectangle below, left at the default, prints "1x"
    // without decimals.
    image->scaleFactor = 1.5f;
    Held held(image);
    EXPECT_EQ(take(ZelImage_getSummary(image)), std::string("<div>1920×1080 pixels @ 1.5x</div><div>") + c.description +
                                                    "</div><div>OpenGL: GL_TEXTURE_2D, " + c.formatName +
                                                    ", ID 77</div>");
  }
  ZelImage rectangle = ZelImage_makeClientOwnedGlTextureRectangle(
      78, GL_RGBA, 3, 2, [](struct _ZelImage *) {}, nullptr);
  Held held(rectangle);
  EXPECT_EQ(take(ZelImage_getSummary(rectangle)),
            "<div>3×2 pixels @ 1x</div><div>RGBA, each channel 8-bit unsigned integer</div><div>OpenGL: "
            "GL_TEXTURE_RECTANGLE, GL_RGBA, ID 78</div>");
}

// ---- Lists of images

TEST(ImageJson, ListForms) {
  Held a(imageFromBytes(randomPixels(2, 2, 6), GL_BGRA, 2, 2));
  Held b(imageFromBytes(randomPixels(3, 1, 7), GL_BGRA, 3, 1));
  ZelList_ZelImage list = ZelListCreate_ZelImage();
  ZelList_ZelImage_retain(list);
  ZelListAppendValue_ZelImage(list, a.image);
  // The empty item in the middle must keep its place in each form: null in both JSON arrays and
  // "No image" in the summary.
  ZelListAppendValue_ZelImage(list, nullptr);
  ZelListAppendValue_ZelImage(list, b.image);

  const std::string json = take(ZelList_ZelImage_getString(list));
  EXPECT_EQ(json, "[" + pointerJson(a.image) + ",null," + pointerJson(b.image) + "]");
  ZelList_ZelImage back = ZelList_ZelImage_makeFromString(json.c_str());
  ZelList_ZelImage_retain(back);
  ASSERT_EQ(ZelListGetCount_ZelImage(back), 3u);
  // Read back from the pointer form, the items are the very same records, which a and b keep
  // alive.
  EXPECT_EQ(ZelListGetValue_ZelImage(back, 1), a.image);
  EXPECT_EQ(ZelListGetValue_ZelImage(back, 2), nullptr);
  EXPECT_EQ(ZelListGetValue_ZelImage(back, 3), b.image);
  ZelList_ZelImage_release(back);

  json_object *interprocess = ZelList_ZelImage_getInterprocessJson(list);
  ASSERT_EQ(json_object_array_length(interprocess), 3u);
  // json-c returns a null pointer for a JSON null and also for an index past the end, so the
  // length is asserted first.
  EXPECT_EQ(json_object_array_get_idx(interprocess, 1), nullptr);
  ZelList_ZelImage read = ZelList_ZelImage_makeFromJson(interprocess);
  ZelList_ZelImage_retain(read);
  json_object_put(interprocess);
  ASSERT_EQ(ZelListGetCount_ZelImage(read), 3u);
  // Images read from surfaces are new records, so they are compared by pixels and not by address.
  EXPECT_TRUE(pixelsOf(ZelListGetValue_ZelImage(read, 1)) == pixelsOf(a.image));
  EXPECT_TRUE(pixelsOf(ZelListGetValue_ZelImage(read, 3)) == pixelsOf(b.image));
  ZelList_ZelImage_release(read);

  EXPECT_EQ(take(ZelList_ZelImage_getSummary(list)),
            "List containing 3 items: <ul><li>" + take(ZelImage_getSummary(a.image)) + "</li><li>No image</li><li>" +
                take(ZelImage_getSummary(b.image)) + "</li></ul>");
  // A null list has two spellings: an empty array in the interprocess form and "null" in the
  // in-process form.
  EXPECT_EQ(take(ZelList_ZelImage_getInterprocessString(nullptr)), "[]");
  EXPECT_EQ(take(ZelList_ZelImage_getString(nullptr)), "null");
  ZelList_ZelImage_release(list);
}

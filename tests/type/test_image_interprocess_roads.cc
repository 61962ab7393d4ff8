// The interprocess image's fast road (texel copies: the image's texture read straight into the sender's
// surface, the surface uploaded straight into the receiver's image) against its plain road (a
// full-frame draw on each side), byte for byte: the surface's pixels after the write, and the image
// that reading them back gives. A table of images says which side may copy and which must still draw.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ZelGl.h"
#include "ZelHeap.h"
#include "ZelImage.h"
#include "ZelImageCopies.h"
#include "ZelImageInterprocessInternal.h"
#include "ZelIoSurfacePool.h"
#include "ZelDrawCounter.h"
#include "ZelTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zeltest::Held;
using zeltest::take;

// Premultiplied BGRA pixels with every alpha from 0 (only with black) to 255.
Bytes premultiplied(unsigned int width, unsigned int height, unsigned int seed) {
  std::mt19937 random(seed);
  Bytes bytes(size_t(width) * height * 4);
  for (size_t i = 0; i < bytes.size(); i += 4) {
    const uint8_t alpha = (i / 4) % 5 == 0 ? 0 : (i / 4) % 5 == 1 ? 255 : static_cast<uint8_t>(random() % 256);
    for (int c = 0; c < 3; ++c) bytes[i + c] = static_cast<uint8_t>(random() % (alpha + 1u));
    bytes[i + 3] = alpha;
  }
  return bytes;
}

ZelImage fromBytes(const Bytes &bytes, unsigned int format, unsigned int width, unsigned int height,
                   ZelImageColorDepth depth = ZelImageColorDepth_8) {
  void *copy = malloc(bytes.size());
  memcpy(copy, bytes.data(), bytes.size());
  return ZelImage_makeFromBuffer(copy, format, width, height, depth, free);
}

// The image's texture as 8-bit BGRA, read with plain GL.
Bytes pixelsOf(ZelImage image) {
  Bytes bytes(size_t(image->pixelsWide) * image->pixelsHigh * 4);
  ZelGlContext_perform([&](CGLContextObj) {
    const auto target = static_cast<GLenum>(image->glTextureTarget);
    glBindTexture(target, image->glTextureName);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(target, 0, GL_BGRA, GL_UNSIGNED_BYTE, bytes.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindTexture(target, 0);
  });
  return bytes;
}

struct Written {
  std::string json;
  Bytes surface;  // the surface's rows, as the receiver finds them
  int draws = 0;
};

Written write(ZelImage image) {
  Written w;
  const int before = zeltest::drawCount();
  w.json = take(ZelImage_getInterprocessString(image));
  w.draws = zeltest::drawCount() - before;
  json_object *js = json_tokener_parse(w.json.c_str());
  json_object *id = nullptr;
  if (js && json_object_object_get_ex(js, "ioSurface", &id)) {
    IOSurfaceRef surface = IOSurfaceLookup(static_cast<IOSurfaceID>(json_object_get_int64(id)));
    if (surface) {
      const auto *base = static_cast<const uint8_t *>(IOSurfaceGetBaseAddress(surface));
      const size_t row = IOSurfaceGetBytesPerRow(surface), used = size_t(IOSurfaceGetWidth(surface)) * 4;
      for (uint32_t y = 0; y < IOSurfaceGetHeight(surface); ++y)
        w.surface.insert(w.surface.end(), base + y * row, base + y * row + used);
      IOSurfaceRelease(surface);  // a look, not a read: the read below signals
    }
  }
  json_object_put(js);
  return w;
}

struct Read {
  Bytes pixels;
  unsigned long w = 0, h = 0;
  unsigned int target = 0, format = 0;
  float scaleFactor = 0;
  int draws = 0;
};

Read read(const std::string &json, unsigned int w, unsigned int h) {
  Read r;
  json_object *js = json_tokener_parse(json.c_str());
  const int before = zeltest::drawCount();
  ZelImage image = ZelImage_makeFromJsonWithDimensions(js, w, h);
  r.draws = zeltest::drawCount() - before;
  json_object_put(js);
  if (!image) return r;
  Held<ZelImage> held(image);
  r.pixels = pixelsOf(image);
  r.w = image->pixelsWide;
  r.h = image->pixelsHigh;
  r.target = image->glTextureTarget;
  r.format = image->glInternalFormat;
  r.scaleFactor = image->scaleFactor;
  return r;
}

struct Case {
  const char *name;
  std::function<ZelImage()> image;
  unsigned int readW, readH;  // the size asked of the read (0: the surface's)
  bool writeCopies, readCopies;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

const Case kCases[] = {
    {"Rgba8", [] { return fromBytes(premultiplied(96, 54, 1), GL_BGRA, 96, 54); }, 0, 0, true, true},
    {"OddWidth", [] { return fromBytes(premultiplied(37, 23, 2), GL_BGRA, 37, 23); }, 37, 23, true, true},
    {"ReadAtAnotherSize", [] { return fromBytes(premultiplied(64, 40, 3), GL_BGRA, 64, 40); }, 50, 30, true, false},
    {"Rgb8", [] {
       Bytes bgra = premultiplied(40, 30, 4), rgb;
       for (size_t i = 0; i < bgra.size(); i += 4) rgb.insert(rgb.end(), {bgra[i + 2], bgra[i + 1], bgra[i]});
       return fromBytes(rgb, GL_RGB, 40, 30);
     }, 0, 0, false, true},
    {"FloatInput", [] {
       std::vector<float> values(48 * 32 * 4);
       Bytes bytes = premultiplied(48, 32, 5);
       for (size_t i = 0; i < values.size(); ++i) values[i] = bytes[i] / 255.0f;
       Bytes raw(values.size() * sizeof(float));
       memcpy(raw.data(), values.data(), raw.size());
       return fromBytes(raw, GL_BGRA, 48, 32, ZelImageColorDepth_32);
     }, 0, 0, false, true},
    {"RectangleTexture", [] {
       Held<ZelImage> source(fromBytes(premultiplied(50, 20, 6), GL_BGRA, 50, 20));
       return ZelImage_makeGlTextureRectangleCopy(source.value);
     }, 0, 0, false, true},
    {"ViewAtAnotherSize", [] {
       ZelImage source = fromBytes(premultiplied(60, 40, 7), GL_BGRA, 60, 40);
       ZelRetain(source);  // kept for the life of the test program: the view shares its texture
       return ZelImage_make(source->glTextureName, source->glInternalFormat, 30, 20);
     }, 0, 0, false, true},
};

class ImageInterprocessRoads : public ::testing::TestWithParam<Case> {
 protected:
  void TearDown() override { zel::image::setInterprocessPlainRoad(false); }
};

}  // namespace

TEST_P(ImageInterprocessRoads, CopiesGiveTheDrawsBytes) {
  const Case &c = GetParam();
  ZelImage image = c.image();
  ASSERT_NE(image, nullptr);
  Held<ZelImage> held(image);
  image->scaleFactor = 2;

  zel::image::setInterprocessPlainRoad(true);
  const Written plainWrite = write(image);
  const Read plainRead = read(plainWrite.json, c.readW, c.readH);
  {
    // Another picture of the same size through the same pools first, so that the fast road finds
    // recycled surfaces and textures holding something else: a partial copy would show.
    const unsigned int w = unsigned(image->pixelsWide), h = unsigned(image->pixelsHigh);
    Held<ZelImage> decoy(fromBytes(premultiplied(w, h, 99), GL_BGRA, w, h));
    read(write(decoy.value).json, c.readW, c.readH);
  }
  zel::image::setInterprocessPlainRoad(false);
  const Written fastWrite = write(image);
  const Read fastRead = read(fastWrite.json, c.readW, c.readH);

  ASSERT_FALSE(plainWrite.surface.empty());
  EXPECT_GT(plainWrite.draws, 0);
  EXPECT_GT(plainRead.draws, 0);
  EXPECT_EQ(fastWrite.draws == 0, c.writeCopies);
  EXPECT_EQ(fastRead.draws == 0, c.readCopies);

  EXPECT_EQ(fastWrite.surface, plainWrite.surface);
  ASSERT_FALSE(plainRead.pixels.empty());
  EXPECT_EQ(fastRead.pixels, plainRead.pixels);
  EXPECT_EQ(fastRead.w, plainRead.w);
  EXPECT_EQ(fastRead.h, plainRead.h);
  EXPECT_EQ(fastRead.target, plainRead.target);
  EXPECT_EQ(fastRead.format, plainRead.format);
  EXPECT_EQ(fastRead.scaleFactor, 2.0f);
  EXPECT_EQ(plainRead.scaleFactor, 2.0f);
  // The pictures are not flat: a road that lost them would not match by chance.
  bool shades[256] = {};
  size_t shadeCount = 0;
  for (size_t i = 0; i < plainWrite.surface.size(); i += 4) shades[plainWrite.surface[i]] = true;
  for (bool seen : shades) shadeCount += seen;
  EXPECT_GT(shadeCount, 64u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ImageInterprocessRoads, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// Images made by drawing, on the software rasteriser: color images, copies (flipped, resized, with
// forced alpha, of rectangle textures, of luminance and float images) and rectangle copies; their
// targets, internal formats, scale factors and pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../runner/gl/ZelGlTestSanitizers.h"
#include "ZelGlPool.h"
#include "ZelImageCopies.h"
#include "ZelImageRenderer.h"
#include "ZelLibraryTestSupport.h"
#include "ZelTestSupport.h"

using namespace zeltest;

namespace {

// Makes small images with known pixels, runs them through the color image, copy and rectangle copy
// functions, and compares the records and the pixels read back with values worked out by hand.
// Registering the environment during static initialisation puts its set-up ahead of the first
// test, so the messages of making the context cannot end up in a LogCapture; googletest owns and
// deletes the object. Most sources are uploaded with imageFromBytes and results are read with
// pixelsOf, which gives blue first and row 0 first unless another format is asked for.
[[maybe_unused]] ::testing::Environment *const contextEnvironment =
    ::testing::AddGlobalTestEnvironment(new ContextEnvironment);

// A 4 × 3 BGRA image whose pixels all differ: blue = 60 x, green = 100 y, red 200, and alpha as given.
Bytes gradientBgra(uint8_t alpha = 255) {
  // Pixel (x, y) starts at byte 4 * (4 * y + x): pixel (2, 1) is at byte 24 and holds 120, 100,
  // 200, alpha. The largest values, 180 and 200, still fit a byte.
  Bytes pixels;
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) pixels.insert(pixels.end(), {uint8_t(60 * x), uint8_t(100 * y), 200, alpha});
  return pixels;
}

// Row y of a BGRA buffer `width` pixels wide.
Bytes rowOf(const Bytes &bgra, unsigned width, unsigned y) {
  // For a width of 4, row 1 is bytes 16 to 31.
  return Bytes(bgra.begin() + 4 * width * y, bgra.begin() + 4 * width * (y + 1));
}

TEST(ColorImage, FormatPixelsAndSize) {
  struct Case {
    const char *what;
    ZelColor color;
    // An alpha of 1 needs no alpha channel and gives GL_RGB; the cases with a lower alpha expect
    // GL_RGBA.
    GLuint internalFormat;
    // The expected pixel is blue first with the color multiplied by alpha. For {1, 0.5, 0, 0.5},
    // red is 1 * 0.5, or 128, green is 0.5 * 0.5, or 64, and blue is 0. The opaque image has no
    // stored alpha and reads back as 255.
    Bytes bgra;
  } cases[] = {
      {"opaque", {1, 0.5f, 0, 1}, GL_RGB, {0, 128, 255, 255}},
      {"translucent, premultiplied", {1, 0.5f, 0, 0.5f}, GL_RGBA, {0, 64, 128, 128}},
      {"transparent", {1, 1, 1, 0}, GL_RGBA, {0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Held<ZelImage> image(ZelImage_makeColorImage(c.color, 5, 2));
    ASSERT_NE(image.value, nullptr);
    EXPECT_EQ(image.value->glTextureTarget, uint64_t(GL_TEXTURE_2D));
    EXPECT_EQ(image.value->glInternalFormat, c.internalFormat);
    EXPECT_EQ(image.value->pixelsWide, 5u);
    EXPECT_EQ(image.value->pixelsHigh, 2u);
    EXPECT_FLOAT_EQ(image.value->scaleFactor, 1);
    Bytes bgra = pixelsOf(image.value);
    // pixelsOf gives an empty buffer on failure, and pixelAt does not check its range, so the size
    // has to be right before the loop.
    ASSERT_EQ(bgra.size(), 5u * 2 * 4);
    // One step of tolerance allows for rounding, as 0.5 * 255 is 127.5 and may become 127 or 128.
    for (unsigned i = 0; i < 10; ++i) EXPECT_TRUE(near(pixelAt(bgra, 5, i % 5, i / 5), c.bgra, 1)) << i;
  }
}

TEST(ColorImage, ZeroSizeGivesNullWithoutGlWork) {
  ZelImageRenderer_cleanup();  // so that any GL work would show as the renderer's set-up
  ZelGlPoolStatistics before{}, after{};
  ZelGlPool_getStatistics(&before);
  EXPECT_EQ(ZelImage_makeColorImage({1, 1, 1, 1}, 0, 4), nullptr);
  EXPECT_EQ(ZelImage_makeColorImage({1, 1, 1, 1}, 4, 0), nullptr);
  ZelGlPool_getStatistics(&after);
  // A request to the pool may be met by a new object or a recycled one, so the sum of both must
  // stay the same to show that none was requested.
  EXPECT_EQ(after.buffersGenerated + after.buffersRecycled, before.buffersGenerated + before.buffersRecycled);
  EXPECT_EQ(after.texturesGenerated + after.texturesRecycled, before.texturesGenerated + before.texturesRecycled);
}

TEST(ImageCopy, PlainCopyIsANewTextureWithTheSamePixelsAndScaleFactor) {
  Held<ZelImage> source(imageFromBytes(gradientBgra(), GL_RGBA, 4, 3));
  // A value other than 1 is needed here, or a copy that ignored the source's scale factor would
  // pass too.
  source.value->scaleFactor = 2;
  // A width and height of 0 keep the source's size.
  Held<ZelImage> copy(ZelImage_makeCopy(source.value, false, 0, 0, false));
  ASSERT_NE(copy.value, nullptr);
  EXPECT_NE(copy.value->glTextureName, source.value->glTextureName);
  EXPECT_EQ(copy.value->glTextureTarget, uint64_t(GL_TEXTURE_2D));
  EXPECT_EQ(copy.value->glInternalFormat, GLuint(GL_RGBA));
  EXPECT_EQ(copy.value->pixelsWide, 4u);
  EXPECT_EQ(copy.value->pixelsHigh, 3u);
  EXPECT_FLOAT_EQ(copy.value->scaleFactor, 2);
  EXPECT_EQ(pixelsOf(copy.value, GL_RGBA), gradientBgra());  // uploaded as RGBA, so compare as RGBA
  EXPECT_FLOAT_EQ(source.value->scaleFactor, 2);
}

TEST(ImageCopy, FlipReversesTheRows) {
  Held<ZelImage> source(imageFromBytes(gradientBgra(), GL_BGRA, 4, 3));
  Held<ZelImage> copy(ZelImage_makeCopy(source.value, true, 0, 0, false));
  ASSERT_NE(copy.value, nullptr);
  Bytes bgra = pixelsOf(copy.value);
  ASSERT_EQ(bgra.size(), 4u * 3 * 4);
  // Rows 0 and 2 change places and row 1 stays. Whole rows are compared, so the order of pixels
  // within a row must not change.
  for (unsigned y = 0; y < 3; ++y) EXPECT_EQ(rowOf(bgra, 4, y), rowOf(gradientBgra(), 4, 2 - y)) << "row " << y;
}

TEST(ImageCopy, ForcedSizeStretchesTheSource) {
  // Two rows, black above white; a forced height of 50 keeps the width and stretches them.
  Bytes source = Bytes(4 * 4, 0);
  for (int i = 0; i < 4; ++i) source.insert(source.end(), {255, 255, 255, 255});
  // Sets bytes 3, 7, 11 and 15, the alphas of the first row, which turns it from transparent into
  // opaque black. The white row was appended after it and is row 1.
  for (int i = 0; i < 4; ++i) source[4 * i + 3] = 255;
  Held<ZelImage> image(imageFromBytes(source, GL_BGRA, 4, 2));

  struct Case {
    // A 0 leaves that dimension at the source's size by itself, without keeping the proportions:
    // {9, 0} on the 4 × 2 source gives 9 × 2.
    uint32_t width, height;
    unsigned expectedWidth, expectedHeight;
  } cases[] = {{0, 50, 4, 50}, {9, 0, 9, 2}, {7, 6, 7, 6}};
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    Held<ZelImage> copy(ZelImage_makeCopy(image.value, false, c.width, c.height, false));
    ASSERT_NE(copy.value, nullptr);
    EXPECT_EQ(copy.value->pixelsWide, c.expectedWidth);
    EXPECT_EQ(copy.value->pixelsHigh, c.expectedHeight);
    Bytes bgra = pixelsOf(copy.value);
    // Only two opposite corners are compared, which leaves open how the rows between black and
    // white are blended.
    EXPECT_EQ(pixelAt(bgra, c.expectedWidth, 0, 0), (Bytes{0, 0, 0, 255}));
    EXPECT_EQ(pixelAt(bgra, c.expectedWidth, c.expectedWidth - 1, c.expectedHeight - 1), (Bytes{255, 255, 255, 255}));
  }
}

TEST(ImageCopy, InternalFormatFollowsTheSourceAndForcedAlpha) {
  struct Case {
    const char *what;
    // Borrowed from the Held variables below, which therefore have to live until the loop over the
    // cases has ended.
    ZelImage source;
    bool forceAlpha;
    GLuint internalFormat;
  };
  // Each buffer holds width * height * channels * bytes per channel; the 16-bit RGBA one, for
  // example, is 4 * 3 * 4 * 2 = 96 bytes.
  Held<ZelImage> rgba(imageFromBytes(gradientBgra(), GL_BGRA, 4, 3));
  Held<ZelImage> rgb(imageFromBytes(Bytes(4 * 3 * 3, 90), GL_BGR, 4, 3));
  Held<ZelImage> luminance(imageFromBytes(Bytes(4 * 3, 90), GL_LUMINANCE, 4, 3));
  Held<ZelImage> luminanceAlpha(imageFromBytes(Bytes(4 * 3 * 2, 90), GL_LUMINANCE_ALPHA, 4, 3));
  Held<ZelImage> half(imageFromBytes(Bytes(4 * 3 * 4 * 2, 0), GL_BGRA, 4, 3, ZelImageColorDepth_16));
  Held<ZelImage> floatRgb(imageFromFloats(std::vector<float>(4 * 3 * 3, 0.5f), GL_BGR, 4, 3));
  Held<ZelImage> floatRgba(imageFromFloats(std::vector<float>(4 * 3 * 4, 0.5f), GL_BGRA, 4, 3));
  const Case cases[] = {
      {"8-bit RGBA", rgba.value, false, GL_RGBA},
      {"8-bit RGB", rgb.value, false, GL_RGB},
      {"8-bit RGB, forced alpha", rgb.value, true, GL_RGBA},
      {"luminance", luminance.value, false, GL_RGB},
      {"luminance, forced alpha", luminance.value, true, GL_RGBA},
      {"luminance and alpha", luminanceAlpha.value, false, GL_RGBA},
      {"16-bit RGBA", half.value, false, GL_RGBA16F_ARB},
      {"32-bit RGB", floatRgb.value, false, GL_RGB32F_ARB},
      {"32-bit RGB, forced alpha", floatRgb.value, true, GL_RGBA32F_ARB},
      {"32-bit RGBA", floatRgba.value, false, GL_RGBA32F_ARB},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Tells a source that could not be made from a copy that failed.
    ASSERT_NE(c.source, nullptr);
    Held<ZelImage> copy(ZelImage_makeCopy(c.source, false, 0, 0, c.forceAlpha));
    ASSERT_NE(copy.value, nullptr);
    EXPECT_EQ(copy.value->glInternalFormat, c.internalFormat);
    EXPECT_EQ(copy.value->glTextureTarget, uint64_t(GL_TEXTURE_2D));
    // The depth must survive even where the channels change, as when luminance becomes RGB or
    // forced alpha is added.
    EXPECT_EQ(ZelImage_getColorDepth(copy.value), ZelImage_getColorDepth(c.source));
  }
}

TEST(ImageCopy, PixelsOfLuminanceFloatAndForcedAlphaCopies) {
  // Luminance: three equal channels.
  Bytes gray = {0, 40, 80, 120, 160, 200};
  Held<ZelImage> luminance(imageFromBytes(gray, GL_LUMINANCE, 3, 2));
  Held<ZelImage> grayCopy(ZelImage_makeCopy(luminance.value, false, 0, 0, false));
  ASSERT_NE(grayCopy.value, nullptr);
  Bytes bgra = pixelsOf(grayCopy.value);
  // i runs along the rows: i = 4 is pixel (1, 1), whose gray 160 must appear in blue, green and
  // red. With no alpha in the source, alpha reads as 255.
  for (unsigned i = 0; i < 6; ++i)
    EXPECT_EQ(pixelAt(bgra, 3, i % 3, i / 3), (Bytes{gray[i], gray[i], gray[i], 255})) << i;

  // Opaque RGB with forced alpha: every alpha byte 255.
  Bytes rgb;
  for (int i = 0; i < 6; ++i) rgb.insert(rgb.end(), {uint8_t(10 * i), 20, 30});
  Held<ZelImage> opaque(imageFromBytes(rgb, GL_RGB, 3, 2));
  Held<ZelImage> withAlpha(ZelImage_makeCopy(opaque.value, false, 0, 0, true));
  ASSERT_NE(withAlpha.value, nullptr);
  EXPECT_EQ(withAlpha.value->glInternalFormat, GLuint(GL_RGBA));
  bgra = pixelsOf(withAlpha.value);
  // The source was given red first and is read blue first, so pixel 5 goes in as 50, 20, 30 and
  // comes out as 30, 20, 50, 255.
  for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(pixelAt(bgra, 3, i % 3, i / 3), (Bytes{30, 20, uint8_t(10 * i), 255})) << i;

  // Floats beyond 0 to 1 survive a 32-bit copy.
  std::vector<float> floats = {2.5f, -1, 0.25f, 1, 0.125f, 4, 0.5f, 1};  // BGRA, 2 × 1
  Held<ZelImage> source(imageFromFloats(floats, GL_BGRA, 2, 1));
  Held<ZelImage> floatCopy(ZelImage_makeCopy(source.value, false, 0, 0, false));
  ASSERT_NE(floatCopy.value, nullptr);
  // Asks for 32-bit floats, so the byte pointer is read as floats, 2 pixels of 4 channels. They
  // are expected blue first, the order in which they were uploaded, although the format's name
  // says RGBA.
  const float *read = reinterpret_cast<const float *>(ZelImage_getBuffer(floatCopy.value, GL_RGBA32F_ARB));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(std::vector<float>(read, read + 8), floats);
}

TEST(ImageCopy, InvisiblePixelsStayTransparent) {
  Bytes pixels = gradientBgra();
  // Pixel (1, 1) is number 4 * 1 + 1 = 5, so its alpha is byte 23.
  pixels[4 * 5 + 3] = 0;  // pixel (1, 1) fully transparent, its colour bytes left non-zero
  pixels[4 * 5 + 0] = 0;
  Held<ZelImage> source(imageFromBytes(pixels, GL_BGRA, 4, 3));
  Held<ZelImage> copy(ZelImage_makeCopy(source.value, false, 0, 0, false));
  ASSERT_NE(copy.value, nullptr);
  Bytes bgra = pixelsOf(copy.value);
  // The source still has green 100 and red 200 here, but a pixel with alpha 0 must come out as
  // zero in all four channels.
  EXPECT_EQ(pixelAt(bgra, 4, 1, 1), (Bytes{0, 0, 0, 0}));
  // The neighbour (2, 1) has alpha 255 and must keep its 120, 100, 200, which shows that the
  // clearing is per pixel.
  EXPECT_EQ(pixelAt(bgra, 4, 2, 1), pixelAt(pixels, 4, 2, 1));
}

TEST(ImageCopy, OfARectangleTextureIsA2dTexture) {
  Held<ZelImage> source(imageFromBytes(gradientBgra(), GL_BGRA, 4, 3));
  source.value->scaleFactor = 2;
  Held<ZelImage> rectangle(ZelImage_makeGlTextureRectangleCopy(source.value));
  ASSERT_NE(rectangle.value, nullptr);
  // Differs from the 2 on the first image, so the 3 expected below can only come from the
  // rectangle image, the direct source of the copy.
  rectangle.value->scaleFactor = 3;
  // Rectangle textures are addressed in pixels and not from 0 to 1, so sampling one like a 2D
  // texture would give wrong rows. Both orientations are checked.
  for (bool flip : {false, true}) {
    SCOPED_TRACE(flip ? "flipped" : "not flipped");
    Held<ZelImage> copy(ZelImage_makeCopy(rectangle.value, flip, 0, 0, false));
    ASSERT_NE(copy.value, nullptr);
    EXPECT_EQ(copy.value->glTextureTarget, uint64_t(GL_TEXTURE_2D));
    EXPECT_EQ(copy.value->glInternalFormat, GLuint(GL_RGBA));
    EXPECT_FLOAT_EQ(copy.value->scaleFactor, 3);
    Bytes bgra = pixelsOf(copy.value);
    ASSERT_EQ(bgra.size(), 4u * 3 * 4);
    for (unsigned y = 0; y < 3; ++y)
      EXPECT_EQ(rowOf(bgra, 4, y), rowOf(gradientBgra(), 4, flip ? 2 - y : y)) << "row " << y;
  }
}

TEST(ImageCopy, NullAndUnknownTargets) {
  EXPECT_EQ(ZelImage_makeCopy(nullptr, false, 0, 0, false), nullptr);
  EXPECT_EQ(ZelImage_makeCopy(nullptr, true, 5, 5, true), nullptr);
  EXPECT_EQ(ZelImage_makeGlTextureRectangleCopy(nullptr), nullptr);

  Held<ZelImage> image(imageFromBytes(gradientBgra(), GL_BGRA, 4, 3));
  const uint64_t target = image.value->glTextureTarget;
  // Only the record is changed; the texture itself stays 2D. The true target is put back at the
  // end, so that the image is released with the values it was made with.
  image.value->glTextureTarget = GL_TEXTURE_3D;
  // Starts after the image was made, so the messages it holds come from the copy attempt.
  LogCapture log;
  EXPECT_EQ(ZelImage_makeCopy(image.value, false, 0, 0, false), nullptr);
  EXPECT_TRUE(log.contains("Error: Unknown glTextureTarget GL_TEXTURE_3D")) << ::testing::PrintToString(log.messages());
  image.value->glTextureTarget = target;
}

TEST(ImageCopy, TheCopyDoesNotKeepItsSourceAlive) {
  // A client-owned source: its texture's free callback runs when the last image on it goes, which
  // happens only if the copy's shader gave its reference on the source back.
  static int freed;
  // The counter is static so that the callback can reach it without a capture and still convert to
  // a plain function pointer. It is reset because a static keeps its value if the test is repeated
  // in one process.
  freed = 0;
  GLuint texture = 0;
  ZelGlContext_perform([&](CGLContextObj ctx) {
    texture = ZelGlTexturePool_use(ctx, ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, 2, 2, GL_BGRA, nullptr);
  });
  auto callback = [](struct _ZelImage *record) {
    ++freed;
    // Gives the texture back with the same target, format and size it was requested with.
    ZelGlTexturePool_disuse(ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, 2, 2, record->glTextureName);
  };
  ZelImage source = ZelImage_makeClientOwned(texture, GL_RGBA, 2, 2, callback, nullptr);
  // The test's own reference, balanced by the ZelRelease below; it keeps the source alive through
  // both copies.
  ZelRetain(source);
  {
    Held<ZelImage> copy(ZelImage_makeCopy(source, false, 0, 0, false));
    Held<ZelImage> rectangle(ZelImage_makeGlTextureRectangleCopy(source));
    EXPECT_NE(copy.value, nullptr);
    EXPECT_NE(rectangle.value, nullptr);
    EXPECT_EQ(freed, 0);
    // Released while both copies are still in scope: a reference left behind by either would keep
    // the count at 0 here.
    ZelRelease(source);
    EXPECT_EQ(freed, 1);
  }
}

TEST(RectangleCopy, TargetSizeScaleFactorAndRecordedFormat) {
  Bytes gray = {0, 40, 80, 120, 160, 200};
  // Red is 200 with alpha 128, so the exact comparison below also shows that the color is not
  // multiplied by alpha again, which would give about 100.
  Held<ZelImage> rgba(imageFromBytes(gradientBgra(128), GL_BGRA, 4, 3));
  Held<ZelImage> rgb(imageFromBytes(Bytes(4 * 3 * 3, 90), GL_BGR, 4, 3));
  Held<ZelImage> luminance(imageFromBytes(gray, GL_LUMINANCE, 3, 2));
  Held<ZelImage> half(imageFromBytes(Bytes(4 * 3 * 4 * 2, 0), GL_BGRA, 4, 3, ZelImageColorDepth_16));
  Bytes grayBgra;
  // The expected luminance result: each gray repeated in blue, green and red, with full alpha.
  for (uint8_t g : gray) grayBgra.insert(grayBgra.end(), {g, g, g, 255});
  struct Case {
    const char *what;
    ZelImage source;
    GLuint internalFormat;
    Bytes bgra;
  } cases[] = {
      {"8-bit RGBA", rgba.value, GL_RGBA, gradientBgra(128)},
      {"8-bit RGB", rgb.value, GL_RGB, pixelsOf(rgb.value)},
      {"luminance: drawn and recorded as RGB", luminance.value, GL_RGB, grayBgra},
      {"16-bit RGBA", half.value, GL_RGBA16F_ARB, Bytes(4 * 3 * 4, 0)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The source gets 2 so that the 1 expected of the copy stands out: unlike ZelImage_makeCopy, a
    // rectangle copy does not take over the scale factor.
    c.source->scaleFactor = 2;
    Held<ZelImage> copy(ZelImage_makeGlTextureRectangleCopy(c.source));
    ASSERT_NE(copy.value, nullptr);
    EXPECT_NE(copy.value->glTextureName, c.source->glTextureName);
    EXPECT_EQ(copy.value->glTextureTarget, uint64_t(GL_TEXTURE_RECTANGLE));
    EXPECT_EQ(copy.value->glInternalFormat, c.internalFormat);
    EXPECT_EQ(copy.value->pixelsWide, c.source->pixelsWide);
    EXPECT_EQ(copy.value->pixelsHigh, c.source->pixelsHigh);
    EXPECT_FLOAT_EQ(copy.value->scaleFactor, 1);
    EXPECT_EQ(pixelsOf(copy.value), c.bgra);

    // And a rectangle copy of that rectangle copy.
    Held<ZelImage> again(ZelImage_makeGlTextureRectangleCopy(copy.value));
    ASSERT_NE(again.value, nullptr);
    EXPECT_EQ(again.value->glTextureTarget, uint64_t(GL_TEXTURE_RECTANGLE));
    // Compared with the first expectation and not with the previous copy, so two passes together
    // must lose nothing.
    EXPECT_EQ(pixelsOf(again.value), c.bgra);
  }
}

}  // namespace

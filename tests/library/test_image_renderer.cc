// The image renderer on the software rasteriser: output formats by opacity and color depth, the
// clear before drawing, the quad's coordinates and uniforms, scale factors, output into pool textures,
// given textures, rectangle textures and shared surfaces, failures that give their output back, the
// clean-up at composition end, and renders nested in a caller's block or from several threads.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "../runner/gl/ZelGlTestSanitizers.h"
#include "ZelGlPool.h"
#include "ZelImageRenderer.h"
#include "ZelIoSurfacePool.h"
#include "ZelLibraryTestSupport.h"
#include "ZelTestSupport.h"

using namespace zeltest;

namespace {

// Initialising this variable registers the environment before main runs, so its set-up precedes
// the first test. GoogleTest takes ownership of the object, and nothing reads the pointer again.
[[maybe_unused]] ::testing::Environment *const contextEnvironment =
    ::testing::AddGlobalTestEnvironment(new ContextEnvironment);

// Opaque by every rule of ZelShader_isOpaque: no uniforms, not transparent.
const char *const kOrange = "#version 120\nvoid main() { gl_FragColor = vec4(1., .5, .25, 1.); }";
// Declares a color uniform, so its alpha decides.
const char *const kUniformColor = "#version 120\nuniform vec4 color; void main() { gl_FragColor = color; }";
// The quad's texture coordinates as red and green.
const char *const kCoordinates =
    "#version 120\nvarying vec2 fragmentTextureCoordinate;\n"
    "void main() { gl_FragColor = vec4(fragmentTextureCoordinate, 0., 1.); }";

// The color goes in with straight alpha. The tests expect the rendered result premultiplied, so
// they multiply by alpha themselves. Callers put the returned shader in a Held, which looks after
// its reference.
ZelShader colorShader(ZelColor color) {
  ZelShader shader = fragmentShader("color", kUniformColor);
  ZelShader_setUniform_ZelColor(shader, "color", color);
  return shader;
}

// Takes a snapshot of the pool's counters, which run on from one test to the next. Tests therefore
// compare a snapshot from before a step with one from after it and do not rely on absolute values.
ZelGlPoolStatistics statistics() {
  ZelGlPoolStatistics s{};
  ZelGlPool_getStatistics(&s);
  return s;
}

TEST(ImageRenderer, ModuleDetailsAndRendererHandle) {
  EXPECT_STREQ(ZelImageRenderer_moduleDetails,
               "{ \"title\" : \"ZelImageRenderer\", \"dependencies\" : [ \"ZelImage\", \"ZelImageColorDepth\", "
               "\"ZelShader\", \"ZelGlContext\", \"ZelGlPool\", \"OpenGL.framework\" ] }");
  // There is no renderer object behind the handle. The draw below passes a made-up address for the
  // same reason: it would crash if anything followed the pointer.
  EXPECT_EQ(ZelImageRenderer_make(), nullptr);

  // draw is render, whatever renderer it is given.
  Held<ZelShader> shader(fragmentShader("orange", kOrange));
  Held<ZelImage> image(ZelImageRenderer_draw(reinterpret_cast<ZelImageRenderer>(0x1234), shader.value, 3, 2,
                                             ZelImageColorDepth_8));
  ASSERT_NE(image.value, nullptr);
  EXPECT_EQ(image.value->glInternalFormat, GLuint(GL_RGB));
  // Bytes are in the order blue, green, red, alpha: .25 * 255 = 63.75 gives 64 and .5 * 255 =
  // 127.5 may round either way, hence the tolerance of 1. Alpha reads as 255 although the texture
  // is GL_RGB.
  EXPECT_TRUE(near(pixelAt(pixelsOf(image.value), 3, 2, 1), {64, 128, 255, 255}, 1));
}

TEST(ImageRenderer, ZeroOrOversizedGivesNullWithoutTakingATexture) {
  Held<ZelShader> shader(fragmentShader("orange", kOrange));
  ZelImageRenderer_render(shader.value, 4, 4, ZelImageColorDepth_8);  // set-up done
  // Taken after a successful render, so that neither its texture nor any first-time set-up counts
  // against the refused calls below.
  ZelGlPoolStatistics before = statistics();
  EXPECT_EQ(ZelImageRenderer_render(shader.value, 0, 4, ZelImageColorDepth_8), nullptr);
  EXPECT_EQ(ZelImageRenderer_render(shader.value, 4, 0, ZelImageColorDepth_8), nullptr);
  EXPECT_EQ(ZelImageRenderer_draw_internal(shader.value, 0, 0, ZelImageColorDepth_8, true, true, 0, nullptr), 0u);
  // Beyond what the pools count (16 bits): refused rather than drawn into a texture of another size.
  EXPECT_EQ(ZelImageRenderer_render(shader.value, 65537, 1, ZelImageColorDepth_8), nullptr);
  // 65537 is 65536 + 1, so cut down to 16 bits it would become 1, and this request would pass for
  // a 1 by 1 texture.
  EXPECT_EQ(ZelImageRenderer_render(shader.value, 1, 65537, ZelImageColorDepth_8), nullptr);
  ZelGlPoolStatistics after = statistics();
  EXPECT_EQ(after.texturesGenerated, before.texturesGenerated);
  EXPECT_EQ(after.texturesRecycled, before.texturesRecycled);
  // A surface may be newly created or come from the pool. The sum covers both ways of getting one.
  EXPECT_EQ(after.surfacesCreated + after.surfacesRecycled, before.surfacesCreated + before.surfacesRecycled);
}

// Opacity chooses between a format with alpha and one without, and the depth chooses its 8-bit,
// 16-bit float or 32-bit float form. The last case has alpha 1 but is marked transparent, and the
// mark wins: it gets GL_RGBA, where "opaque 8" gets GL_RGB.
TEST(ImageRenderer, InternalFormatFollowsOpacityAndColorDepth) {
  struct Case {
    const char *what;
    // Red, green, blue, alpha, not premultiplied.
    ZelColor color;
    bool setTransparent;
    ZelImageColorDepth depth;
    GLuint internalFormat;
  } cases[] = {
      {"opaque 8", {1, 0.5f, 0.25f, 1}, false, ZelImageColorDepth_8, GL_RGB},
      {"opaque 16", {1, 0.5f, 0.25f, 1}, false, ZelImageColorDepth_16, GL_RGB16F_ARB},
      {"opaque 32", {1, 0.5f, 0.25f, 1}, false, ZelImageColorDepth_32, GL_RGB32F_ARB},
      {"translucent 8", {1, 0.5f, 0.25f, 0.5f}, false, ZelImageColorDepth_8, GL_RGBA},
      {"translucent 16", {1, 0.5f, 0.25f, 0.5f}, false, ZelImageColorDepth_16, GL_RGBA16F_ARB},
      {"translucent 32", {1, 0.5f, 0.25f, 0.5f}, false, ZelImageColorDepth_32, GL_RGBA32F_ARB},
      {"marked transparent", {1, 0.5f, 0.25f, 1}, true, ZelImageColorDepth_8, GL_RGBA},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Held<ZelShader> shader(colorShader(c.color));
    // Called only to set the mark. In the other cases the shader is left alone, so that the alpha
    // of its color uniform decides.
    if (c.setTransparent) ZelShader_setTransparent(shader.value, true);
    Held<ZelImage> image(ZelImageRenderer_render(shader.value, 5, 3, c.depth));
    ASSERT_NE(image.value, nullptr);
    EXPECT_EQ(image.value->glInternalFormat, c.internalFormat);
    EXPECT_EQ(image.value->glTextureTarget, uint64_t(GL_TEXTURE_2D));
    EXPECT_EQ(image.value->pixelsWide, 5u);
    EXPECT_EQ(image.value->pixelsHigh, 3u);
    EXPECT_FLOAT_EQ(image.value->scaleFactor, 1);
    // The depth is read back from the finished image, so the chosen format has to map back to the
    // depth that was asked for.
    EXPECT_EQ(ZelImage_getColorDepth(image.value), c.depth);

    // Premultiplied color, every pixel; alpha 1 where the texture has no alpha channel.
    const float *floats = reinterpret_cast<const float *>(ZelImage_getBuffer(image.value, GL_RGBA32F_ARB));
    ASSERT_NE(floats, nullptr);
    const float a = c.color.a;
    for (int i = 0; i < 5 * 3; ++i) {
      // The floats come in the order blue, green, red, alpha, although the format asked for is
      // named RGBA. For the translucent color the expected values are .25 * .5 = .125, then .25,
      // .5 and .5. The tolerance leaves room for 8-bit rounding, which is at most about .002.
      EXPECT_NEAR(floats[4 * i + 0], c.color.b * a, 0.01) << "pixel " << i;
      EXPECT_NEAR(floats[4 * i + 1], c.color.g * a, 0.01);
      EXPECT_NEAR(floats[4 * i + 2], c.color.r * a, 0.01);
      EXPECT_NEAR(floats[4 * i + 3], a, 0.01);
    }
  }
}

TEST(ImageRenderer, OutputWithAlphaIsClearedBeforeDrawing) {
  // Leave a white texture in the pool, then draw a shader that discards the left half into a texture
  // of the same key: the recycled texture must not show through.
  GLuint whiteTexture = 0;
  {
    Held<ZelShader> white(colorShader({1, 1, 1, 1}));
    // Without the mark, opaque white would be drawn into a GL_RGB texture. That is another pool
    // key, and the second render, which needs alpha, could not pick it up.
    ZelShader_setTransparent(white.value, true);
    // The image lives only to the end of this block. Its texture must be back in the pool before
    // the second render asks for one.
    Held<ZelImage> image(ZelImageRenderer_render(white.value, 8, 2, ZelImageColorDepth_8));
    ASSERT_NE(image.value, nullptr);
    whiteTexture = image.value->glTextureName;
    EXPECT_EQ(pixelAt(pixelsOf(image.value), 8, 0, 0), (Bytes{255, 255, 255, 255}));
  }
  // gl_FragCoord.x lies at pixel centers, so columns 0 to 3 (.5 to 3.5) are discarded and columns
  // 4 to 7 turn blue. A discarded pixel keeps whatever was in the texture before the draw.
  Held<ZelShader> half(fragmentShader(
      "half", "#version 120\nvoid main() { if (gl_FragCoord.x < 4.) discard; gl_FragColor = vec4(0., 0., 1., 1.); }"));
  ZelShader_setTransparent(half.value, true);
  Held<ZelImage> image(ZelImageRenderer_render(half.value, 8, 2, ZelImageColorDepth_8));
  ASSERT_NE(image.value, nullptr);
  // The zeros checked below prove a clear only if this texture really held white before. A fresh
  // texture might be blank anyway.
  EXPECT_EQ(image.value->glTextureName, whiteTexture) << "the pool should have recycled the white texture";
  Bytes bgra = pixelsOf(image.value);
  for (unsigned y = 0; y < 2; ++y)
    for (unsigned x = 0; x < 8; ++x)
      EXPECT_EQ(pixelAt(bgra, 8, x, y), (x < 4 ? Bytes{0, 0, 0, 0} : Bytes{255, 0, 0, 255})) << x << "," << y;
}

TEST(ImageRenderer, QuadCoversTheFrameWithItsTextureCoordinatesAndSizeUniforms) {
  Held<ZelShader> shader(fragmentShader("coordinates", kCoordinates));
  const unsigned width = 64, height = 32;
  Held<ZelImage> image(ZelImageRenderer_render(shader.value, width, height, ZelImageColorDepth_32));
  ASSERT_NE(image.value, nullptr);
  const float *floats = reinterpret_cast<const float *>(ZelImage_getBuffer(image.value, GL_RGBA32F_ARB));
  ASSERT_NE(floats, nullptr);
  // Pixel centers: s = (x + .5) / width, t = (y + .5) / height, row 0 first.
  for (unsigned y = 0; y < height; y += 7)
    for (unsigned x = 0; x < width; x += 9) {
      // Four floats a pixel, rows packed without padding. Red, which carries s, is at index 2 and
      // green, which carries t, at index 1. At x = 9, y = 7 they should be 9.5 / 64 = .148 and 7.5
      // / 32 = .234.
      const float *p = floats + 4 * (y * width + x);
      EXPECT_NEAR(p[2], (x + 0.5) / width, 1e-3) << x << "," << y;
      EXPECT_NEAR(p[1], (y + 0.5) / height, 1e-3) << x << "," << y;
    }

  // aspectRatio and viewportSize are set where declared.
  Held<ZelShader> sizes(fragmentShader(
      "sizes",
      "#version 120\nuniform float aspectRatio; uniform vec2 viewportSize;\n"
      "void main() { gl_FragColor = vec4(aspectRatio / 4., viewportSize.x / 1000., viewportSize.y / 1000., 1.); }"));
  Held<ZelImage> sized(ZelImageRenderer_render(sizes.value, 300, 100, ZelImageColorDepth_32));
  ASSERT_NE(sized.value, nullptr);
  const float *p = reinterpret_cast<const float *>(ZelImage_getBuffer(sized.value, GL_RGBA32F_ARB));
  ASSERT_NE(p, nullptr);
  // For 300 by 100 the aspect ratio is 3, so red is 3 / 4. Width and height over 1000 give green
  // .3 and blue .1. The shader divides to keep its values below 1.
  EXPECT_NEAR(p[2], 3. / 4., 1e-4);
  EXPECT_NEAR(p[1], 0.3, 1e-4);
  EXPECT_NEAR(p[0], 0.1, 1e-4);

  // The matrices the renderer passes are the identity: a vertex stage that applies them by hand still
  // covers the frame.
  Held<ZelShader> matrices(ZelShader_make("matrices"));
  // The fisheye flag is added to all four components of the position, so it too must arrive as 0.
  // A 1 would move a corner at (-1, -1) with w 1 to (0, 0) with w 2, the middle of the frame, and
  // leave pixels undrawn.
  ZelShader_addSource(matrices.value, 0,
                      "#version 120\nuniform mat4 projectionMatrix, cameraMatrixInverse, modelviewMatrix;\n"
                      "uniform int useFisheyeProjection; attribute vec4 position;\n"
                      "void main() { gl_Position = projectionMatrix * cameraMatrixInverse * modelviewMatrix * position"
                      " + vec4(float(useFisheyeProjection)); }",
                      nullptr, "#version 120\nvoid main() { gl_FragColor = vec4(1.); }");
  Held<ZelImage> covered(ZelImageRenderer_render(matrices.value, 6, 4, ZelImageColorDepth_8));
  ASSERT_NE(covered.value, nullptr);
  // White in all 24 pixels, so every byte is 255. A single uncovered pixel would fail the
  // comparison.
  EXPECT_EQ(pixelsOf(covered.value), Bytes(6 * 4 * 4, 255));
}

TEST(ImageRenderer, ScaleFactorComesFromTheFirstImageUniform) {
  Held<ZelImage> first(imageFromBytes(Bytes(4, 255), GL_BGRA, 1, 1));
  Held<ZelImage> second(imageFromBytes(Bytes(4, 255), GL_BGRA, 1, 1));
  // 2 and 3 differ from each other and from the 1 expected without images, so the result tells
  // which image it came from.
  first.value->scaleFactor = 2;
  second.value->scaleFactor = 3;
  const char *source =
      "#version 120\nuniform sampler2D a, b, c; void main() { gl_FragColor = texture2D(a, vec2(.5)) * "
      "texture2D(b, vec2(.5)) * texture2D(c, vec2(.5)); }";
  // The samplers are declared and set in the order a, b, c. A null image is passed over and does
  // not end the search: in the second case a is null, so b's 3 is taken, not the 2 of the image in
  // c.
  struct Case {
    const char *what;
    ZelImage a, b, c;
    float scaleFactor;
  } cases[] = {
      {"first", first.value, second.value, nullptr, 2},
      {"first non-null", nullptr, second.value, first.value, 3},
      {"no image", nullptr, nullptr, nullptr, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A new shader for each case, so no image set by an earlier case is left in it.
    Held<ZelShader> shader(fragmentShader("images", source));
    ZelShader_setUniform_ZelImage(shader.value, "a", c.a);
    ZelShader_setUniform_ZelImage(shader.value, "b", c.b);
    ZelShader_setUniform_ZelImage(shader.value, "c", c.c);
    Held<ZelImage> image(ZelImageRenderer_render(shader.value, 2, 2, ZelImageColorDepth_8));
    ASSERT_NE(image.value, nullptr);
    EXPECT_FLOAT_EQ(image.value->scaleFactor, c.scaleFactor);
  }
}

TEST(ImageRenderer, DrawsIntoAGivenTextureAndLeavesItTheCallers) {
  GLuint texture = 0;
  // Taken from the pool by hand and not retained, so its reference count is 0 when the renderer
  // gets it.
  ZelGlContext_perform([&](CGLContextObj ctx) {
    texture = ZelGlTexturePool_use(ctx, ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, 4, 4, GL_BGRA, nullptr);
  });
  ASSERT_NE(texture, 0u);
  Held<ZelShader> shader(fragmentShader("orange", kOrange));
  GLuint internalFormat = 0;
  // Taken after the test's own request, so that only textures the renderer might take would show
  // in the difference.
  ZelGlPoolStatistics before = statistics();
  EXPECT_EQ(ZelImageRenderer_draw_internal(shader.value, 4, 4, ZelImageColorDepth_8, false, false, texture,
                                           &internalFormat),
            texture);
  ZelGlPoolStatistics after = statistics();
  EXPECT_EQ(after.texturesGenerated + after.texturesRecycled, before.texturesGenerated + before.texturesRecycled);
  // The reported format is the one that the shader's opacity and the depth call for, not that of
  // the given texture, which was allocated as GL_RGBA.
  EXPECT_EQ(internalFormat, GLuint(GL_RGB));
  // Still 0: the renderer neither keeps a reference to the given texture nor passes one on to the
  // caller.
  EXPECT_EQ(ZelGlTexture_getReferenceCount(texture), 0);

  // Wrapping it only now: the image holds the one reference.
  Held<ZelImage> image(ZelImage_make(texture, GL_RGBA, 4, 4));
  Bytes bgra = pixelsOf(image.value);
  for (unsigned i = 0; i < 16; ++i) EXPECT_TRUE(near(pixelAt(bgra, 4, i % 4, i / 4), {64, 128, 255, 255}, 1)) << i;
}

TEST(ImageRenderer, DrawsIntoARectangleTexture) {
  Held<ZelShader> shader(fragmentShader("coordinates", kCoordinates));
  GLuint internalFormat = 0;
  // No surface, a rectangle target, and 0 for the given texture, so the renderer has to supply one
  // itself.
  GLuint texture =
      ZelImageRenderer_draw_internal(shader.value, 4, 2, ZelImageColorDepth_8, false, true, 0, &internalFormat);
  ASSERT_NE(texture, 0u);
  EXPECT_EQ(internalFormat, GLuint(GL_RGB));
  Held<ZelImage> image(ZelImage_make(texture, internalFormat, 4, 2));
  // ZelImage_make is not told the target, so it is set here before the pixels are read. OpenGL
  // refuses to bind a texture to a target other than the one it was first bound to.
  image.value->glTextureTarget = GL_TEXTURE_RECTANGLE;
  Bytes bgra = pixelsOf(image.value);
  ASSERT_EQ(bgra.size(), 4u * 4 * 2);
  // The quad's coordinates run from 0 to 1 here as well, not in pixels as a rectangle texture is
  // sampled. Red is 255 / 8 = 31.9 and green 255 / 4 = 63.75, which round to 32 and 64.
  EXPECT_TRUE(near(pixelAt(bgra, 4, 0, 0), {0, 64, 32, 255}, 2));    // s = 1/8, t = 1/4
  EXPECT_TRUE(near(pixelAt(bgra, 4, 3, 1), {0, 191, 223, 255}, 2));  // s = 7/8, t = 3/4
}

TEST(ImageRenderer, IntoASurfaceGivesItsIdWithThePixelsCopiedIn) {
  // An image copied into a surface, as an image crossing to another process is.
  Bytes source;
  // Blue grows by 40 a column and green by 80 a row, so no two pixels are alike and a flipped or
  // shifted copy would be noticed.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) source.insert(source.end(), {uint8_t(40 * x), uint8_t(80 * y), 200, 255});
  Held<ZelImage> image(imageFromBytes(source, GL_BGRA, 5, 3));
  Held<ZelShader> shader(fragmentShader(
      "copy",
      "#version 120\nuniform sampler2D texture; varying vec2 fragmentTextureCoordinate;\n"
      "void main() { gl_FragColor = texture2D(texture, fragmentTextureCoordinate); }"));
  ZelShader_setUniform_ZelImage(shader.value, "texture", image.value);

  // With output into a surface, the number returned is the surface's ID and not a texture name. 0
  // still means failure.
  IOSurfaceID id = ZelImageRenderer_draw_internal(shader.value, 5, 3, ZelImageColorDepth_8, true, true, 0, nullptr);
  ASSERT_NE(id, 0u);
  // The lookup returns a reference that the caller owns. The IOSurfaceRelease at the end of the
  // test balances it.
  IOSurfaceRef surface = IOSurfaceLookup(id);
  ASSERT_NE(surface, nullptr) << "the result is a surface ID";
  ASSERT_EQ(IOSurfaceGetWidth(surface), 5u);
  ASSERT_EQ(IOSurfaceGetHeight(surface), 3u);
  const uint8_t *base = static_cast<const uint8_t *>(IOSurfaceGetBaseAddress(surface));
  // A surface may pad its rows, so each row is found by the surface's own stride and only its
  // first 5 * 4 = 20 bytes are compared. The source rows are packed.
  for (unsigned y = 0; y < 3; ++y)
    EXPECT_EQ(Bytes(base + y * IOSurfaceGetBytesPerRow(surface), base + y * IOSurfaceGetBytesPerRow(surface) + 20),
              Bytes(source.begin() + 20 * y, source.begin() + 20 * (y + 1)))
        << "row " << y;
  // The signal needs the surface, so it comes before the release gives up the reference from the
  // lookup.
  ZelIoSurfacePool_signal(surface);
  IOSurfaceRelease(surface);
}

TEST(ImageRenderer, FailuresGiveTheOutputBack) {
  // The undeclared name makes the fragment stage fail to compile, so each draw below fails after
  // it was given a valid size.
  Held<ZelShader> broken(fragmentShader("broken", "#version 120\nvoid main() { gl_FragColor = nonsense; }"));
  LogCapture log;

  // A pool texture goes back to the pool: the next request of its key recycles it.
  ZelGlPoolStatistics before = statistics();
  EXPECT_EQ(ZelImageRenderer_render(broken.value, 7, 5, ZelImageColorDepth_8), nullptr);
  GLuint recycled = 0;
  ZelGlContext_perform([&](CGLContextObj ctx) {
    // The key must match what the failed render asked for: the shader has no uniforms and no
    // transparent mark, so 8 bits means GL_RGB. No other test in this program text uses 7 by 5, so
    // the texture found is the one just returned.
    recycled = ZelGlTexturePool_use(ctx, ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGB, 7, 5, GL_BGR, nullptr);
  });
  ZelGlPoolStatistics after = statistics();
  // Had the failed render kept its texture, this request would have generated a second one: two
  // generated and none recycled, instead of one of each.
  EXPECT_EQ(after.texturesRecycled, before.texturesRecycled + 1);
  EXPECT_EQ(after.texturesGenerated, before.texturesGenerated + 1);  // the one the failed render took
  // The texture was never retained, so no release will bring it back. It is returned by hand under
  // the key it was requested with.
  ZelGlTexturePool_disuse(ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGB, 7, 5, recycled);

  // A surface goes back unused (not handed on): the next request recycles it.
  before = statistics();
  EXPECT_EQ(ZelImageRenderer_draw_internal(broken.value, 7, 5, ZelImageColorDepth_8, true, true, 0, nullptr), 0u);
  ZelGlContext_perform([&](CGLContextObj ctx) {
    GLuint texture = 0;
    IOSurfaceRef surface = ZelIoSurfacePool_use(ctx, 7, 5, &texture);
    ZelIoSurfacePool_disuse(surface, false);
  });
  after = statistics();
  EXPECT_EQ(after.surfacesRecycled, before.surfacesRecycled + 1);
  // The failure comes before the step that copies the drawn texture into the surface.
  EXPECT_EQ(after.surfaceCopiesFromTexture, before.surfaceCopiesFromTexture);

  // A given texture stays the caller's, unreferenced and out of the pool.
  GLuint texture = 0;
  ZelGlContext_perform([&](CGLContextObj ctx) {
    texture = ZelGlTexturePool_use(ctx, ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, 3, 3, GL_BGRA, nullptr);
  });
  before = statistics();
  EXPECT_EQ(ZelImageRenderer_draw_internal(broken.value, 3, 3, ZelImageColorDepth_8, false, false, texture, nullptr),
            0u);
  // These bytes count what lies in the pool. Had the renderer put the given texture there, the
  // figure would have risen and the caller would be using a texture that others could be handed.
  EXPECT_EQ(statistics().recycledTextureBytes, before.recycledTextureBytes);
  ZelGlTexturePool_disuse(ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, 3, 3, texture);

  // Null shader: no program.
  EXPECT_EQ(ZelImageRenderer_render(nullptr, 2, 2, ZelImageColorDepth_8), nullptr);

  // Without debugging, a failed attribute lookup is not logged (the compiler reports its problems).
  EXPECT_FALSE(log.contains("Failed to get attribute locations"));
}

TEST(ImageRenderer, CleanupGivesTheSharedObjectsBackAndRenderingGoesOn) {
  Held<ZelShader> shader(fragmentShader("orange", kOrange));
  { Held<ZelImage> image(ZelImageRenderer_render(shader.value, 2, 2, ZelImageColorDepth_8)); }

  // The render above ensures that the quad buffer exists, so the clean-up has something to give
  // back.
  ZelGlPoolStatistics before = statistics();
  ZelImageRenderer_cleanup();
  // 128 bytes is 32 floats of 4 bytes, the same size as the zeros written below.
  EXPECT_EQ(statistics().recycledBufferBytes, before.recycledBufferBytes + 128) << "the quad buffer is back";
  ZelImageRenderer_cleanup();  // nothing left to clean
  // Still only 128 more. Giving the buffer back twice would show as 256, and two users could then
  // be handed the same buffer.
  EXPECT_EQ(statistics().recycledBufferBytes, before.recycledBufferBytes + 128);

  // Something else takes the recycled quad buffer and overwrites it; the next render makes its own.
  ZelGlContext_perform([&](CGLContextObj ctx) {
    GLuint buffer = ZelGlPool_use(ctx, ZelGlPool_ArrayBuffer, 128);
    // The retain is paired with the release below, which drops the last reference and puts the
    // buffer back into the pool.
    ZelGlPool_retain(buffer);
    const std::vector<float> zeros(32, 0.f);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    // With zeros in it, all corners of a quad would fall on one point. A renderer still using this
    // buffer would draw nothing, and the color check below would fail.
    glBufferSubData(GL_ARRAY_BUFFER, 0, 128, zeros.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    ZelGlPool_release(ZelGlPool_ArrayBuffer, 128, buffer);
  });
  // The second round starts after the clean-up that ends the first, so setting up again is tested
  // more than once.
  for (int round = 0; round < 2; ++round) {
    Held<ZelImage> image(ZelImageRenderer_render(shader.value, 3, 3, ZelImageColorDepth_8));
    ASSERT_NE(image.value, nullptr);
    Bytes bgra = pixelsOf(image.value);
    for (unsigned i = 0; i < 9; ++i) EXPECT_TRUE(near(pixelAt(bgra, 3, i % 3, i / 3), {64, 128, 255, 255}, 1)) << i;
    ZelImageRenderer_cleanup();
  }
}

TEST(ImageRenderer, NestedInACallersBlockLeavesItsFramebufferAndViewport) {
  Held<ZelShader> shader(fragmentShader("orange", kOrange));
  ZelGlContext_perform([&](CGLContextObj) {
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    // Four different numbers, none of them from the 5 by 5 render, so a viewport left behind or
    // restored in the wrong order would show.
    glViewport(1, 2, 30, 40);

    Held<ZelImage> image(ZelImageRenderer_render(shader.value, 5, 5, ZelImageColorDepth_8));
    // Not an ASSERT, which would return from the block at once and skip the deletion of the
    // framebuffer below.
    EXPECT_NE(image.value, nullptr);

    GLint drawBinding = 0, readBinding = 0, viewport[4] = {};
    // Binding to GL_FRAMEBUFFER sets the draw and the read binding together, but they can change
    // separately, so both are checked.
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawBinding);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readBinding);
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(GLuint(drawBinding), framebuffer);
    EXPECT_EQ(GLuint(readBinding), framebuffer);
    EXPECT_EQ(std::vector<GLint>(viewport, viewport + 4), (std::vector<GLint>{1, 2, 30, 40}));

    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
  });
}

TEST(ImageRenderer, RendersFromSeveralThreadsAtOnce) {
  const int threadCount = 4, rounds = 5;
  std::vector<std::thread> threads;
  // Sized before the threads start, and each thread writes only its own element, so no lock is
  // needed.
  std::vector<int> wrong(threadCount, 0);
  for (int t = 0; t < threadCount; ++t)
    threads.emplace_back([t, &wrong] {
      // The threads get red .25, .5, .75 and 1, so an image drawn with another thread's color is
      // recognised as wrong.
      const float red = (t + 1) / float(threadCount);
      Held<ZelShader> shader(colorShader({red, 0, 1, 1}));
      for (int r = 0; r < rounds; ++r) {
        Held<ZelImage> image(ZelImageRenderer_render(shader.value, 16, 8, ZelImageColorDepth_8));
        // A failed render gives no bytes, so the size check below counts it as a wrong round and
        // no null image is read.
        Bytes bgra = image.value ? pixelsOf(image.value) : Bytes();
        // Adding .5 before the cut to a byte rounds to nearest: .25 gives 64 and .5 gives 128,
        // while .75 is 191.25 and gives 191.
        Bytes expected = {255, 0, uint8_t(red * 255 + 0.5f), 255};
        bool ok = bgra.size() == 16 * 8 * 4;
        for (size_t i = 0; ok && i < bgra.size(); i += 4) ok = near(Bytes(&bgra[i], &bgra[i] + 4), expected, 1);
        if (!ok) ++wrong[t];
      }
    });
  // The counts are read only after every thread has ended, since the threads write to them through
  // a reference.
  for (auto &thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(threadCount, 0));
}

}  // namespace

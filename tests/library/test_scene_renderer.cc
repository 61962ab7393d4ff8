// The scene renderer on the software rasteriser: renders into images and reads their pixels back.
// Expected pixel rectangles are worked out by hand from each camera's projection; blend results from
// each mode's formula on premultiplied colors.
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ZelGlTexture.h"
#include "ZelLibraryTestSupport.h"
#include "ZelList_ZelSceneObject.h"
#include "ZelSceneRenderer.h"
#include "ZelSceneRendererProjection.h"
#include "ZelShaderShaders.h"
#include "ZelTestSupport.h"

using namespace zeltest;

namespace {

[[maybe_unused]] ::testing::Environment *const contextEnvironment =
    ::testing::AddGlobalTestEnvironment(new ContextEnvironment);

constexpr unsigned int W = 64, H = 32;

ZelTransform at(float x, float y, float z) {
  return ZelTransform_makeEuler(ZelPoint3d{x, y, z}, ZelPoint3d{0, 0, 0}, ZelPoint3d{1, 1, 1});
}

ZelSceneObject colorQuad(ZelColor color, float width, float height, float z = 0, float rotationZ = 0) {
  return ZelSceneObject_makeQuad(ZelShader_makeUnlitColorShader(color), ZelPoint3d{0, 0, z},
                                 ZelPoint3d{0, 0, rotationZ}, width, height);
}

ZelSceneObject group(std::vector<ZelSceneObject> children) {
  ZelList_ZelSceneObject list = ZelListCreate_ZelSceneObject();
  for (ZelSceneObject child : children) ZelListAppendValue_ZelSceneObject(list, child);
  return ZelSceneObject_makeGroup(list, ZelTransform_makeIdentity());
}

// Renders `scene` through a new renderer of W × H (or the given size) and answers the BGRA pixels.
struct Render {
  explicit Render(ZelSceneObject scene, unsigned int width = W, unsigned int height = H, int multisample = 0,
                  bool withDepth = false, bool invertDepth = false, ZelText cameraName = nullptr,
                  uint64_t left = 0)
      : renderer(ZelSceneRenderer_make(1)) {
    if (cameraName || left) ZelSceneRenderer_setCameraName(renderer.value, cameraName, left);
    if (width) ZelSceneRenderer_regenerateProjectionMatrix(renderer.value, width, height);
    if (scene) ZelSceneRenderer_setRootSceneObject(renderer.value, scene);
    ZelImage out = nullptr, depthOut = nullptr;
    ZelSceneRenderer_renderToImage(renderer.value, &out, ZelImageColorDepth_8, multisample,
                                   withDepth ? &depthOut : nullptr, invertDepth);
    ZelRetain(out);
    ZelRetain(depthOut);
    image = out;
    depth = depthOut;
    if (image) pixels = pixelsOf(image);
  }
  ~Render() {
    ZelRelease(image);
    ZelRelease(depth);
  }
  Bytes at(unsigned int x, unsigned int y) const { return pixelAt(pixels, image->pixelsWide, x, y); }
  unsigned short depthAt(unsigned int x, unsigned int y) const {
    auto *d = reinterpret_cast<const unsigned short *>(ZelImage_getBuffer(depth, GL_DEPTH_COMPONENT16));
    return d[y * depth->pixelsWide + x];
  }

  Held<ZelSceneRenderer> renderer;
  ZelImage image = nullptr, depth = nullptr;
  Bytes pixels;
};

const Bytes transparent = {0, 0, 0, 0};
const Bytes red = {0, 0, 255, 255};
const Bytes green = {0, 255, 0, 255};

// Every pixel inside [x0, x1] × [y0, y1] is `inside`, every other pixel transparent.
void expectRectangle(const Render &r, unsigned int x0, unsigned int x1, unsigned int y0, unsigned int y1,
                     const Bytes &inside) {
  int wrong = 0;
  for (unsigned int y = 0; y < r.image->pixelsHigh; ++y)
    for (unsigned int x = 0; x < r.image->pixelsWide; ++x) {
      const bool in = x >= x0 && x <= x1 && y >= y0 && y <= y1;
      if (!near(r.at(x, y), in ? inside : transparent, 1) && wrong++ < 5)
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") should be " << (in ? "inside" : "outside");
    }
  EXPECT_EQ(wrong, 0);
}

TEST(SceneRenderer, ModuleDetails) {
  EXPECT_STREQ(ZelSceneRenderer_moduleDetails,
               "{ \"title\" : \"ZelSceneRenderer\", \"dependencies\" : [ \"ZelBoolean\", \"ZelImage\", "
               "\"ZelImageColorDepth\", \"ZelImageText\", \"ZelSceneObject\", \"ZelSceneText\", \"ZelText\", "
               "\"ZelList_ZelSceneObject\", \"ZelGlContext\" ] }");
}

TEST(SceneRenderer, EmptyScenesGiveTransparentImagesAndNoSizeGivesNull) {
  {
    Render noScene(nullptr);
    ASSERT_NE(noScene.image, nullptr);
    EXPECT_EQ(noScene.image->pixelsWide, W);
    EXPECT_EQ(noScene.image->pixelsHigh, H);
    EXPECT_EQ(noScene.pixels, Bytes(W * H * 4, 0));
  }
  {
    Render emptyGroup(group({}));
    ASSERT_NE(emptyGroup.image, nullptr);
    EXPECT_EQ(emptyGroup.pixels, Bytes(W * H * 4, 0));
    bool valid = false;
    EXPECT_NE(ZelSceneRenderer_getRootSceneObject(emptyGroup.renderer.value, &valid), nullptr);
    EXPECT_TRUE(valid);
  }
  Render noSize(colorQuad({1, 0, 0, 1}, 1, 1), 0, 0);
  EXPECT_EQ(noSize.image, nullptr);
}

TEST(SceneRenderer, QuadThroughTheDefaultCameraLandsWhereTheProjectionSays) {
  // Default camera at z = 1, 90° across: a point at z = 0 reaches x_ndc = x, y_ndc = y · W/H.
  // Width 1: x_ndc in ±0.5, window x in [16, 48]. Height 0.25: y_ndc in ±0.25, window y in [12, 20].
  Render r(colorQuad({1, 0, 0, 1}, 1, 0.25));
  ASSERT_NE(r.image, nullptr);
  expectRectangle(r, 16, 47, 12, 19, red);
}

TEST(SceneRenderer, ObjectsWithoutMeshOrShaderAreSkippedButTheirChildrenDrawn) {
  ZelSceneObject parent = group({colorQuad({1, 0, 0, 1}, 1, 0.25)});
  ZelSceneObject_setTranslation(parent, ZelPoint3d{0.25f, 0, 0});  // window x moves by 8
  Render r(group({ZelSceneObject_makeEmpty(), parent}));
  expectRectangle(r, 24, 55, 12, 19, red);
}

TEST(SceneRenderer, EachCameraKindProjectsAsComputed) {
  struct Case {
    const char *name;
    ZelSceneObject camera;
    uint64_t left;
    float quadWidth;
    unsigned int x0, x1, y0, y1;
  };
  const ZelTransform eye = at(0, 0, 1);
  std::vector<Case> cases = {
      // Width 4 across: x_ndc = x / 2; quad width 1 gives ±0.25, window x [24, 40]; y_ndc = y / 2 · W/H = y:
      // ±0.125, window y [14, 18].
      {"orthographic", ZelSceneObject_makeOrthographicCamera(ZelText_make("ortho"), eye, 4, 0.1, 10), 0, 1, 24, 39,
       14, 17},
      // 60° across: t = tan 30°; x = ±0.5 gives ±0.866, window x [4.29, 59.71]; y_ndc = ±0.125·2/t = ±0.433,
      // window y [9.07, 22.93].
      {"perspective", ZelSceneObject_makePerspectiveCamera(ZelText_make("persp"), eye, 60, 0.1, 10), 0, 1, 4, 59, 9,
       22},
      // Stereo, 90°, intraocular 0.4, confocal 2: the left eye shifts x_ndc by m12 − m8 = 0.2 − 0.1 = +0.1
      // (window +3.2): [-0.4, 0.6] gives [19.2, 51.2]; the right eye by −0.1: [12.8, 44.8].
      {"left eye", ZelSceneObject_makeStereoCamera(ZelText_make("stereo"), eye, 90, 0.1, 10, 2, 0.4), 1, 1, 19, 50,
       12, 19},
      {"right eye", ZelSceneObject_makeStereoCamera(ZelText_make("stereo"), eye, 90, 0.1, 10, 2, 0.4), 0, 1, 13, 44,
       12, 19},
      // Fisheye, 180°: a vertex at angle θ off the axis lands at θ / 90° of the half width. Width 2: the
      // corners (±1, ±0.125, −1) land at x_ndc ±0.4991, y_ndc ±0.0624·2: window x [16.03, 47.97], window
      // y [14.0, 18.0]. The vignette (width 4, sharpness 0.5: radii 1 and 3 widths) stays clear.
      {"fisheye", ZelSceneObject_makeFisheyeCamera(ZelText_make("fish"), eye, 180, 4, 0.5), 0, 2, 16, 47, 14, 17},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Render r(group({c.camera, colorQuad({1, 0, 0, 1}, c.quadWidth, 0.25)}), W, H, 0, false, false, nullptr, c.left);
    ASSERT_NE(r.image, nullptr);
    expectRectangle(r, c.x0, c.x1, c.y0, c.y1, red);
  }
}

TEST(SceneRenderer, CameraNamesChooseAndFallBack) {
  // Two orthographic cameras of different widths: the quad's width in pixels tells which one is used.
  auto scene = [] {
    return group({ZelSceneObject_makeOrthographicCamera(ZelText_make("wide"), at(0, 0, 1), 4, 0.1, 10),
                  ZelSceneObject_makeOrthographicCamera(ZelText_make("narrow"), at(0, 0, 1), 2, 0.1, 10),
                  colorQuad({1, 0, 0, 1}, 1, 0.25)});
  };
  auto redColumns = [](const Render &r) {
    int n = 0;
    for (unsigned int x = 0; x < W; ++x) n += r.at(x, H / 2) == red;
    return n;
  };
  struct Case {
    const char *name;
    int columns;
  };
  for (Case c : {Case{nullptr, 16}, Case{"arr", 32}, Case{"nothing like it", 16}}) {
    SCOPED_TRACE(c.name ? c.name : "null");
    Render r(scene(), W, H, 0, false, false, c.name ? ZelText_make(c.name) : nullptr);
    EXPECT_EQ(redColumns(r), c.columns);
  }
  // No camera at all: the default camera (quad width 1 spans 32 columns).
  Render none(colorQuad({1, 0, 0, 1}, 1, 0.25), W, H, 0, false, false, ZelText_make("narrow"));
  EXPECT_EQ(redColumns(none), 32);
}

TEST(SceneRenderer, DrawingOrderFollowsTheTreeWithoutDepthAndDistanceWithIt) {
  // Half-transparent red near the camera, then half-transparent green farther away, in tree order.
  auto scene = [] {
    return group({colorQuad({1, 0, 0, 0.5}, 0.5, 0.125, 0.5f), colorQuad({0, 1, 0, 0.5}, 1, 0.25, 0)});
  };
  Render treeOrder(scene());
  // Red first, then green over it: g = 0.5, r = 0.5 · 0.5.
  EXPECT_TRUE(near(treeOrder.at(W / 2, H / 2), {0, 128, 64, 191}, 2)) << int(treeOrder.at(W / 2, H / 2)[1]);
  Render byDistance(scene(), W, H, 0, true);
  // Transparent objects farthest first: green, then red over it.
  const Bytes p = byDistance.at(W / 2, H / 2);
  EXPECT_TRUE(near(p, {0, 64, 128, 191}, 2)) << int(p[0]) << " " << int(p[1]) << " " << int(p[2]) << " " << int(p[3]);

  // Ties keep tree order: two half-transparent quads at the same distance, whose shaders write no depth
  // (so the second is not rejected by the first's depth).
  ZelSceneObject a = colorQuad({1, 0, 0, 0.5}, 1, 0.25), b = colorQuad({0, 1, 0, 0.5}, 1, 0.25);
  ZelShader_setTransparent(ZelSceneObject_getShader(a), true);
  ZelShader_setTransparent(ZelSceneObject_getShader(b), true);
  Render tie(group({a, b}), W, H, 0, true);
  EXPECT_TRUE(near(tie.at(W / 2, H / 2), {0, 128, 64, 191}, 2));
}

TEST(SceneRenderer, BlendModesFollowTheirFormulas) {
  const float D[4] = {0.2f, 0.4f, 0.6f, 1};            // background, opaque
  const ZelColor S = {0.8f, 0.2f, 0.4f, 0.5f};         // straight; premultiplied below
  const float s[4] = {S.r * S.a, S.g * S.a, S.b * S.a, S.a};
  auto over = [&](int i) { return i < 3 ? s[i] + D[i] * (1 - s[3]) : s[3] + D[3] * (1 - s[3]); };
  struct Case {
    ZelBlendMode mode;
    float (*expected)(const float *s, const float *d, int i);
  };
  std::vector<Case> cases = {
      {ZelBlendMode_Normal, [](const float *s, const float *d, int i) { return s[i] + d[i] * (1 - s[3]); }},
      {ZelBlendMode_Multiply,
       [](const float *s, const float *d, int i) { return i < 3 ? s[i] * d[i] + d[i] * (1 - s[3]) : s[3] + d[3] * (1 - s[3]); }},
      {ZelBlendMode_DarkerComponents,
       [](const float *s, const float *d, int i) { return i < 3 ? fminf(s[i], d[i]) : fminf(s[3] + d[3], 1.f); }},
      {ZelBlendMode_LighterComponents,
       [](const float *s, const float *d, int i) { return i < 3 ? fmaxf(s[i], d[i]) : s[3] + d[3] * (1 - s[3]); }},
      {ZelBlendMode_LinearDodge,
       [](const float *s, const float *d, int i) { return i < 3 ? fminf(s[i] + d[i], 1.f) : s[3] + d[3] * (1 - s[3]); }},
      {ZelBlendMode_Subtract,
       [](const float *s, const float *d, int i) { return i < 3 ? fmaxf(d[i] - s[i], 0.f) : s[3] + d[3] * (1 - s[3]); }},
  };
  (void)over;
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.mode));
    ZelSceneObject top = colorQuad(S, 1, 0.25);
    ZelSceneObject_setBlendMode(top, c.mode);
    Render r(group({colorQuad({D[0], D[1], D[2], D[3]}, 4, 4), top}));
    const Bytes got = r.at(W / 2, H / 2);
    const float rgba[4] = {c.expected(s, D, 0), c.expected(s, D, 1), c.expected(s, D, 2), c.expected(s, D, 3)};
    const Bytes want = {(unsigned char)lroundf(rgba[2] * 255), (unsigned char)lroundf(rgba[1] * 255),
                        (unsigned char)lroundf(rgba[0] * 255), (unsigned char)lroundf(rgba[3] * 255)};
    EXPECT_TRUE(near(got, want, 2)) << int(got[0]) << " " << int(got[1]) << " " << int(got[2]) << " " << int(got[3])
                                    << " want " << int(want[0]) << " " << int(want[1]) << " " << int(want[2]) << " "
                                    << int(want[3]);
  }

  // A mode outside the six keeps the blend state of the object before it: after a subtract, a screen
  // quad subtracts too.
  ZelSceneObject subtract = colorQuad(S, 1, 0.25);
  ZelSceneObject_setBlendMode(subtract, ZelBlendMode_Subtract);
  ZelSceneObject screen = colorQuad(S, 1, 0.25);
  ZelSceneObject_setBlendMode(screen, ZelBlendMode_Screen);
  Render r(group({colorQuad({D[0], D[1], D[2], D[3]}, 4, 4), subtract, screen}));
  const Bytes got = r.at(W / 2, H / 2);
  const float g = fmaxf(D[1] - 2 * s[1], 0), b = fmaxf(D[2] - 2 * s[2], 0);
  EXPECT_NEAR(got[1], g * 255, 2);
  EXPECT_NEAR(got[0], b * 255, 2);
}

TEST(SceneRenderer, FaceCullingIsPerMesh) {
  // Turned around the y axis the quad shows its back.
  auto turned = [](ZelMesh_FaceCulling culling) {
    ZelSceneObject quad = ZelSceneObject_makeQuad(ZelShader_makeUnlitColorShader({1, 0, 0, 1}), ZelPoint3d{0, 0, 0},
                                                  ZelPoint3d{0, 180, 0}, 1, 0.25);
    ZelSceneObject_setFaceCulling(quad, culling);
    return quad;
  };
  Render back(turned(ZelMesh_CullBackFaces));
  EXPECT_EQ(back.at(W / 2, H / 2), transparent);
  Render none(turned(ZelMesh_CullNone));
  EXPECT_EQ(none.at(W / 2, H / 2), red);
  Render front(turned(ZelMesh_CullFrontFaces));
  EXPECT_EQ(front.at(W / 2, H / 2), red);
}

TEST(SceneRenderer, DepthImagesInBothConventions) {
  // Opaque: near red (z = 0.5, x_ndc ±0.5) and far green (z = 0, across the output) overlap; whatever
  // order they are drawn in, the nearer one shows.
  auto scene = [] { return group({colorQuad({0, 1, 0, 1}, 4, 0.25, 0), colorQuad({1, 0, 0, 1}, 0.5, 0.125, 0.5f)}); };
  for (bool invert : {false, true}) {
    SCOPED_TRACE(invert);
    Render r(scene(), W, H, 0, true, invert);
    ASSERT_NE(r.depth, nullptr);
    EXPECT_EQ(r.depth->glInternalFormat, GLuint(GL_DEPTH_COMPONENT));
    EXPECT_EQ(r.at(W / 2, H / 2), red);
    EXPECT_EQ(r.at(2, H / 2), green);
    const unsigned short background = r.depthAt(0, 0), nearDepth = r.depthAt(W / 2, H / 2),
                         farDepth = r.depthAt(2, H / 2);
    if (!invert) {
      EXPECT_EQ(background, 0xffff);
      EXPECT_LT(nearDepth, farDepth);
      EXPECT_LT(farDepth, background);
    } else {
      EXPECT_EQ(background, 0);
      EXPECT_GT(nearDepth, farDepth);
      EXPECT_GT(farDepth, background);
    }
  }
}

TEST(SceneRenderer, MultisampledRendersResolveWithBlendedEdges) {
  auto partial = [](const Render &r) {
    int n = 0;
    for (size_t i = 3; i < r.pixels.size(); i += 4) n += r.pixels[i] > 0 && r.pixels[i] < 255;
    return n;
  };
  // A quad turned by 30°: its edges cross pixels at every angle.
  Render single(colorQuad({1, 0, 0, 1}, 1, 0.5, 0, 30));
  Render four(colorQuad({1, 0, 0, 1}, 1, 0.5, 0, 30), W, H, 4);
  EXPECT_EQ(partial(single), 0);
  EXPECT_GT(partial(four), 10);
  EXPECT_EQ(four.at(W / 2, H / 2), red);
  // With a depth image too.
  Render withDepth(colorQuad({1, 0, 0, 1}, 1, 0.5, 0, 30), W, H, 4, true);
  EXPECT_GT(partial(withDepth), 10);
  ASSERT_NE(withDepth.depth, nullptr);
  EXPECT_LT(withDepth.depthAt(W / 2, H / 2), 0xffff);
}

TEST(SceneRenderer, RendersThatNeedMoreMemoryThanThereIsAreRefused) {
  int maximumSamples = 0;
  ZelGlContext_perform([&](CGLContextObj ctx) { maximumSamples = ZelGlContext_getMaximumSupportedMultisampling(ctx); });
  const unsigned int depthBytes = ZelGlTexture_getBytesPerPixel(GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT);
  ZelGlTexture_setMaximumTextureBytes(3ul << 20);
  struct Case {
    unsigned int width, height;
    int multisample;
    bool depth;
    std::string message;
  };
  const unsigned long withDepth = 1024ul * 1024 * (4 + depthBytes);
  std::vector<Case> cases = {
      {1024, 1024, 0, false, "Not enough graphics memory for a 1024x1024 (4 bytes/pixel * 1 sample) render.  Requires 4 MB, have 3 MB."},
      // A sample count of 1 still doubles the estimate; counts above the context's are lowered.
      {512, 512, 1, false, "Not enough graphics memory for a 512x512 (4 bytes/pixel * 1 sample) render.  Requires 2 MB, have 3 MB."},
      {1024, 1024, 64, true,
       "Not enough graphics memory for a 1024x1024 (4 bytes/pixel * " + std::to_string(maximumSamples) +
           " sample) render with depth buffer.  Requires " +
           std::to_string((unsigned long)((float)withDepth + (float)withDepth * maximumSamples) >> 20) +
           " MB, have 3 MB."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    LogCapture log;
    Render r(colorQuad({1, 0, 0, 1}, 1, 1), c.width, c.height, c.multisample, c.depth);
    const bool refused = c.message.find("Requires 2 MB") == std::string::npos;
    if (refused) {
      EXPECT_EQ(r.image, nullptr);
      EXPECT_EQ(r.depth, nullptr);
      EXPECT_TRUE(log.contains(c.message)) << (log.count() ? log.messages()[0] : "nothing logged");
    } else {
      EXPECT_NE(r.image, nullptr);
      EXPECT_FALSE(log.contains("Not enough graphics memory"));
    }
  }
  ZelGlTexture_setMaximumTextureBytes(0);
}

TEST(SceneRenderer, FisheyeVignetteDarkensOutsideItsCircle) {
  // Over an empty scene the vignette alone is drawn: black with alpha smoothstep(inner, outer, d), d in
  // output widths from the centre.
  auto smooth = [](float e0, float e1, float x) {
    float t = fminf(fmaxf((x - e0) / (e1 - e0), 0), 1);
    return t * t * (3 - 2 * t);
  };
  struct Case {
    float width, sharpness, inner, outer;
  };
  for (Case c : {Case{1, 0.5f, 0.25f, 0.75f}, Case{1, 0, 0, 1}, Case{2, 0.5f, 0.5f, 1.5f}}) {
    SCOPED_TRACE(c.width + c.sharpness);
    Render r(group({ZelSceneObject_makeFisheyeCamera(nullptr, at(0, 0, 1), 180, c.width, c.sharpness)}));
    for (unsigned int x : {32u, 40u, 48u, 56u, 63u}) {
      const float d = hypotf(x + 0.5f - 32, 0.5f) / 64;
      const Bytes got = r.at(x, H / 2);
      EXPECT_NEAR(got[3], 255 * smooth(c.inner, c.outer, d), 2) << x;
      EXPECT_EQ(got[0], 0);
    }
    // The circle is round: along the vertical the same distance darkens as much.
    const float dCorner = hypotf(0.5f, 31.5f - 16) / 64;
    EXPECT_NEAR(r.at(32, 31)[3], 255 * smooth(c.inner, c.outer, dCorner), 2);
  }
  // A non-fisheye camera draws no vignette.
  Render plain(group({ZelSceneObject_makePerspectiveCamera(nullptr, at(0, 0, 1), 90, 0.1, 10)}));
  EXPECT_EQ(plain.pixels, Bytes(W * H * 4, 0));
}

TEST(SceneRenderer, SettingTheSceneAgainReuploadsIt) {
  ZelSceneObject quad = colorQuad({1, 0, 0, 1}, 1, 0.25);
  Render first(quad);
  // The same object, moved: a render without setting it again keeps the uploaded matrices; setting it
  // again picks up the change.
  ZelSceneObject_setTranslation(quad, ZelPoint3d{0.25f, 0, 0});
  ZelImage image = nullptr;
  ZelSceneRenderer_renderToImage(first.renderer.value, &image, ZelImageColorDepth_8, 0, nullptr, false);
  Held<ZelImage> kept(image);
  EXPECT_EQ(pixelAt(pixelsOf(image), W, 16, H / 2), red);
  ZelSceneRenderer_setRootSceneObject(first.renderer.value, quad);
  ZelSceneRenderer_renderToImage(first.renderer.value, &image, ZelImageColorDepth_8, 0, nullptr, false);
  Held<ZelImage> moved(image);
  EXPECT_EQ(pixelAt(pixelsOf(image), W, 16, H / 2), transparent);
  EXPECT_EQ(pixelAt(pixelsOf(image), W, 24, H / 2), red);
}

TEST(SceneRenderer, ProjectionOfAnUnknownCameraKindIsLoggedAndLeftAsItWas) {
  // A camera of the default kind writes the matrix: 90° across, so m0 = 1 and m5 = width / height.
  float m[16];
  std::fill(m, m + 16, 7.f);
  Held<ZelSceneObject> camera(ZelSceneObject_makeDefaultCamera());
  zel::scene_renderer::projectionMatrix(camera.value, 64, 32, 0, m);
  EXPECT_FLOAT_EQ(m[0], 1);
  EXPECT_FLOAT_EQ(m[5], 2);
  EXPECT_FLOAT_EQ(m[11], -1);
  EXPECT_EQ(m[1], 0);
  // The renderer only ever holds cameras, but the projection does not rely on it.
  for (ZelSceneObject object : {ZelSceneObject_makeEmpty(), ZelSceneObject_makePointLight({1, 1, 1, 1}, 1,
                                                                                          ZelPoint3d{0, 0, 0}, 1, 1),
                                 ZelSceneObject_makeText(ZelText_make("text"), ZelFont_makeDefault(), false, 1)}) {
    Held<ZelSceneObject> held(object);
    const std::string expected = "Unknown type " + std::to_string(ZelSceneObject_getType(object));
    SCOPED_TRACE(expected);
    std::fill(m, m + 16, 7.f);
    LogCapture log;
    zel::scene_renderer::projectionMatrix(object, 64, 32, 0, m);
    EXPECT_EQ(log.messages(), std::vector<std::string>{expected});
    EXPECT_EQ(std::vector<float>(m, m + 16), std::vector<float>(16, 7.f));
  }
}

TEST(SceneRenderer, UniformSuffixes) {
  char buffer[32] = "pointLights[";
  struct Case {
    int index;
    const char *expected;
  };
  for (Case c : {Case{0, "pointLights[0].color"}, Case{9, "pointLights[9].color"}, Case{10, "pointLights[10].color"},
                 Case{19, "pointLights[19].color"}}) {
    ZelSceneRenderer_addUniformSuffix(buffer + 12, c.index, "].color");
    EXPECT_STREQ(buffer, c.expected);
  }
}

}  // namespace

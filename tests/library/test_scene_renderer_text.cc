// Text objects through the scene renderer: drawn one image pixel per output pixel, centred on their
// position plus their anchor offset, wrapped into more lines by a wrap width.
#include <gtest/gtest.h>

#include <math.h>

#include "ZelImageText.h"
#include "ZelLibraryTestSupport.h"
#include "ZelList_ZelSceneObject.h"
#include "ZelSceneRenderer.h"

using namespace zeltest;

namespace {

[[maybe_unused]] ::testing::Environment *const contextEnvironment =
    ::testing::AddGlobalTestEnvironment(new ContextEnvironment);

constexpr unsigned int W = 160, H = 80;

// A font whose name stays (the objects made with it release their own references).
ZelFont font(const char *name, double pointSize, ZelHorizontalAlignment alignment) {
  ZelFont font = ZelFont_make(ZelText_make(name), pointSize, false, ZelColor{1, 1, 1, 1}, alignment, 1, 1);
  ZelFont_retain(font);
  return font;
}

ZelSceneObject textAt(const char *text, ZelFont font, float x, float y, float wrapWidth = INFINITY) {
  ZelSceneObject object = ZelSceneObject_makeText(ZelText_make(text), font, false, wrapWidth);
  ZelSceneObject_setTranslation(object, ZelPoint3d{x, y, 0});
  return object;
}

// The box of the pixels that are not transparent.
struct Ink {
  int x0 = INT32_MAX, y0 = INT32_MAX, x1 = -1, y1 = -1;
  unsigned int count = 0;
  bool white = true;  // every inked pixel is white, premultiplied by its alpha
  int width() const { return x1 - x0 + 1; }
  int height() const { return y1 - y0 + 1; }
};

Ink render(ZelSceneObject scene) {
  Held<ZelSceneRenderer> renderer(ZelSceneRenderer_make(1));
  ZelSceneRenderer_regenerateProjectionMatrix(renderer.value, W, H);
  ZelSceneRenderer_setRootSceneObject(renderer.value, scene);
  ZelImage image = nullptr;
  ZelSceneRenderer_renderToImage(renderer.value, &image, ZelImageColorDepth_8, 0, nullptr, false);
  Held<ZelImage> held(image);
  Ink ink;
  const Bytes pixels = pixelsOf(image);
  EXPECT_EQ(pixels.size(), W * H * 4u);
  for (unsigned int y = 0; y < H && pixels.size() == W * H * 4u; ++y)
    for (unsigned int x = 0; x < W; ++x) {
      const Bytes p = pixelAt(pixels, W, x, y);
      if (!p[3]) continue;
      ++ink.count;
      ink.x0 = std::min(ink.x0, (int)x);
      ink.x1 = std::max(ink.x1, (int)x);
      ink.y0 = std::min(ink.y0, (int)y);
      ink.y1 = std::max(ink.y1, (int)y);
      if (abs(p[0] - p[3]) > 1 || abs(p[1] - p[3]) > 1 || abs(p[2] - p[3]) > 1) ink.white = false;
    }
  return ink;
}

// The output pixel where scene point (x, y) at z = 0 lands through the default camera: the viewport's
// width spans 2 units on both axes.
double pixelX(float x) { return (x + 1) / 2 * W; }
double pixelY(float y) { return H / 2.0 + y * W / 2.0; }

TEST(SceneRendererText, TextObjectShowsItsTextInTheBoxOfItsImage) {
  const ZelFont centred = font("DejaVu Sans", 20, ZelHorizontalAlignment_Center);
  Held<ZelImage> image(ZelImage_makeText(ZelText_make("Text"), centred, 1, 1, 0, INFINITY));
  ASSERT_NE(image.value, nullptr);
  const double w = image.value->pixelsWide, h = image.value->pixelsHigh;

  const Ink ink = render(textAt("Text", centred, 0.25f, -0.125f));
  ASSERT_GT(ink.count, 60u);
  EXPECT_TRUE(ink.white);
  // Centred on its position; its ink inside the image's box and filling most of its width.
  const double cx = pixelX(0.25f), cy = pixelY(-0.125f);
  EXPECT_GE(ink.x0, cx - w / 2 - 1);
  EXPECT_LE(ink.x1, cx + w / 2 + 1);
  EXPECT_GE(ink.y0, cy - h / 2 - 1);
  EXPECT_LE(ink.y1, cy + h / 2 + 1);
  EXPECT_GT(ink.width(), w - 6);
  EXPECT_GT(ink.height(), 20 * 0.6);
}

TEST(SceneRendererText, AlignmentPutsTheTextsEdgeAtItsPosition) {
  const float x = -0.25f;
  const Ink left = render(textAt("Text", font("DejaVu Sans Mono", 20, ZelHorizontalAlignment_Left), x, 0));
  const Ink right = render(textAt("Text", font("DejaVu Sans Mono", 20, ZelHorizontalAlignment_Right), x, 0));
  ASSERT_GT(left.count, 0u);
  ASSERT_GT(right.count, 0u);
  EXPECT_NEAR(left.x0, pixelX(x), 3);
  EXPECT_NEAR(right.x1, pixelX(x), 3);
  EXPECT_EQ(left.width(), right.width());
}

TEST(SceneRendererText, WrapWidthMakesMoreLines) {
  const ZelFont centred = font("DejaVu Sans", 12, ZelHorizontalAlignment_Center);
  const char *text = "one two three four five six";
  const Ink oneLine = render(textAt(text, centred, 0, 0));
  const Ink wrapped = render(textAt(text, centred, 0, 0, 50));
  ASSERT_GT(oneLine.count, 0u);
  ASSERT_GT(wrapped.count, 0u);
  EXPECT_LE(oneLine.height(), 16);
  EXPECT_GT(wrapped.height(), 3 * oneLine.height());
  EXPECT_LT(wrapped.width(), oneLine.width() / 2);
  // A text object without text beside it draws nothing.
  ZelList_ZelSceneObject children = ZelListCreate_ZelSceneObject();
  ZelListAppendValue_ZelSceneObject(children, textAt("", centred, 0, 0));
  ZelListAppendValue_ZelSceneObject(children, textAt(text, centred, 0, 0));
  const Ink grouped = render(ZelSceneObject_makeGroup(children, ZelTransform_makeIdentity()));
  EXPECT_EQ(grouped.count, oneLine.count);
}

}  // namespace

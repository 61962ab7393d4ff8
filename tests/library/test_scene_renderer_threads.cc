// The scene renderer from several threads, and renders into shared surfaces.
#include <gtest/gtest.h>

#include <math.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "ZelIOSurface.h"
#include "ZelLibraryTestSupport.h"
#include "ZelList_ZelSceneObject.h"
#include "ZelSceneRenderer.h"
#include "ZelShaderShaders.h"

using namespace zeltest;

namespace {

// Exercises one renderer under contention, then follows a rendered surface to a reader that finds
// it by its ID. In the first test two threads render while a third keeps replacing the scene,
// camera name and size, and every image must still be one that some mix of those settings allows.
// In the second, a surface is rendered, handed on, looked up again and read as raw bytes. Both
// draw quadScene, whose quad covers the centre of the output.
[[maybe_unused]] ::testing::Environment *const contextEnvironment =
    ::testing::AddGlobalTestEnvironment(new ContextEnvironment);

ZelSceneObject quadScene(ZelColor color) {
  ZelList_ZelSceneObject list = ZelListCreate_ZelSceneObject();
  // The camera stands at z = 1 with a 90° view, like the default one, so choosing it by name does
  // not move the quad.
  ZelListAppendValue_ZelSceneObject(
      list, ZelSceneObject_makePerspectiveCamera(ZelText_make("near"), ZelTransform_makeEuler(
                                                                            ZelPoint3d{0, 0, 1}, ZelPoint3d{0, 0, 0},
                                                                            ZelPoint3d{1, 1, 1}),
                                                 90, 0.1, 10));
  // At 32 × 16 the quad covers x 8 to 24 and y 6 to 10, at 48 × 24 x 12 to 36 and y 9 to 15, so
  // the centre pixel is inside at both sizes.
  ZelListAppendValue_ZelSceneObject(list, ZelSceneObject_makeQuad(ZelShader_makeUnlitColorShader(color),
                                                                  ZelPoint3d{0, 0, 0}, ZelPoint3d{0, 0, 0}, 1, 0.25));
  // Text away from the centre: its image is made at every render, whichever thread renders.
  ZelSceneObject text = ZelSceneObject_makeText(ZelText_make("text"), ZelFont_makeDefault(), false, INFINITY);
  ZelSceneObject_setTranslation(text, ZelPoint3d{-0.6f, 0.2f, 0});
  ZelListAppendValue_ZelSceneObject(list, text);
  return ZelSceneObject_makeGroup(list, ZelTransform_makeIdentity());
}

TEST(SceneRendererThreads, RendersWhileTheSceneCameraAndSizeChange) {
  Held<ZelSceneRenderer> renderer(ZelSceneRenderer_make(1));
  // Size and scene are set before any thread starts, so even the first render has one of the two
  // sizes accepted below.
  ZelSceneRenderer_regenerateProjectionMatrix(renderer.value, 32, 16);
  ZelSceneRenderer_setRootSceneObject(renderer.value, quadScene({1, 0, 0, 1}));

  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 15; ++i) {
        ZelImage image = nullptr, depth = nullptr;
        // The options cycle with periods 3 and 2, so six rounds cover each pairing of 4 or 0
        // samples with and without a depth image.
        ZelSceneRenderer_renderToImage(renderer.value, &image, ZelImageColorDepth_8, i % 3 == 0 ? 4 : 0,
                                       i % 2 ? &depth : nullptr, false);
        Held<ZelImage> held(image), heldDepth(depth);
        // Width and height are tested as pairs, so a size torn between two settings, such as 48 ×
        // 16, counts as a failure.
        const bool sizeKnown = image && ((image->pixelsWide == 32 && image->pixelsHigh == 16) ||
                                         (image->pixelsWide == 48 && image->pixelsHigh == 24));
        // The quad covers the centre whichever scene, camera and size the render saw.
        const Bytes centre =
            sizeKnown ? pixelAt(pixelsOf(image), image->pixelsWide, image->pixelsWide / 2, image->pixelsHigh / 2)
                      : Bytes{};
        // Only alpha is compared, since red and green are both valid while the scene is changing.
        if (!sizeKnown || centre.size() != 4 || centre[3] != 255) ++failures;
      }
    });
  threads.emplace_back([&] {
    for (int i = 0; !done.load(); ++i) {
      // The settings change in separate calls, so a render may combine a new scene with the old
      // camera or size.
      ZelSceneRenderer_setRootSceneObject(renderer.value, quadScene(i % 2 ? ZelColor{0, 1, 0, 1} : ZelColor{1, 0, 0, 1}));
      ZelSceneRenderer_setCameraName(renderer.value, i % 2 ? ZelText_make("near") : nullptr, i % 2);
      ZelSceneRenderer_regenerateProjectionMatrix(renderer.value, i % 2 ? 48 : 32, i % 2 ? 24 : 16);
      bool valid = false;
      // The result is ignored; the call adds a concurrent read of the root object.
      ZelSceneRenderer_getRootSceneObject(renderer.value, &valid);
      std::this_thread::yield();
    }
  });
  // The rendering threads are joined first so that changes go on until their last image. The
  // changing thread loops until done is set, so joining it any earlier would wait forever.
  threads[0].join();
  threads[1].join();
  done = true;
  threads[2].join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(SceneRendererThreads, RendersIntoSharedSurfaces) {
  Held<ZelSceneRenderer> renderer(ZelSceneRenderer_make(1));
  // No size yet: no surface.
  EXPECT_EQ(ZelSceneRenderer_renderToIOSurface(renderer.value, ZelImageColorDepth_8, 0, false), nullptr);
  ZelSceneRenderer_regenerateProjectionMatrix(renderer.value, 64, 32);
  ZelSceneRenderer_setRootSceneObject(renderer.value, quadScene({1, 0, 0, 1}));
  for (bool withDepth : {false, true}) {
    SCOPED_TRACE(withDepth);
    IOSurfaceRef surface = ZelSceneRenderer_renderToIOSurface(renderer.value, ZelImageColorDepth_8, 0, withDepth);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(IOSurfaceGetWidth(surface), 64u);
    EXPECT_EQ(IOSurfaceGetHeight(surface), 32u);
    // Hand it on: its pixels are copied into the shared memory, where another process would read them.
    ZelGlContext_perform([&](CGLContextObj) { ZelIoSurfacePool_disuse(surface, true); });
    // The lookup returns a reference of its own, released at the end of the loop body.
    IOSurfaceRef received = IOSurfaceLookup(IOSurfaceGetID(surface));
    ASSERT_NE(received, nullptr);
    IOSurfaceLock(received, kIOSurfaceLockReadOnly, nullptr);
    const auto *base = static_cast<const unsigned char *>(IOSurfaceGetBaseAddress(received));
    // Rows are stepped by the surface's own stride, since it may be padded beyond 64 × 4 = 256
    // bytes.
    const uint32_t stride = IOSurfaceGetBytesPerRow(received);
    // The quad covers window x [16, 48] and y [12, 20] (see the default camera's projection).
    const unsigned char *inside = base + 16 * stride + 32 * 4, *outside = base + 2 * stride + 2 * 4;
    EXPECT_EQ(Bytes(inside, inside + 4), Bytes({0, 0, 255, 255}));
    // Pixel (2, 2) is clear of the quad and of the text, which is placed around (13, 22), so it
    // keeps the transparent background.
    EXPECT_EQ(Bytes(outside, outside + 4), Bytes({0, 0, 0, 0}));
    IOSurfaceUnlock(received, kIOSurfaceLockReadOnly, nullptr);
    ZelIoSurfacePool_signal(received);
    IOSurfaceRelease(received);
  }
}

}  // namespace

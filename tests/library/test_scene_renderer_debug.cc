// The scene renderer's diagnostics: the debug-only bounds check of vertex data stays quiet on sound
// meshes (with and without elements), and a shader that cannot be built is reported and skipped while
// the rest of the scene is drawn. ZEL_DEBUG is set here before anything reads it.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include "ZelLibraryTestSupport.h"
#include "ZelList_ZelSceneObject.h"
#include "ZelSceneRenderer.h"
#include "ZelShaderShaders.h"
#include "ZelTestSupport.h"

using namespace zeltest;

namespace {

// Draws small scenes through a fresh renderer and checks both the pixels and the captured log.
// Each test builds its objects, starts the capture before rendering, and then reads single pixels
// as blue, green, red, alpha. The environment variable is set during static initialization, before
// a test can reach the library.
[[maybe_unused]] const bool debugEnabled = [] { return setenv("ZEL_DEBUG", "1", 1) == 0; }();
[[maybe_unused]] ::testing::Environment *const contextEnvironment =
    ::testing::AddGlobalTestEnvironment(new ContextEnvironment);

ZelSceneObject group(std::initializer_list<ZelSceneObject> children) {
  ZelList_ZelSceneObject list = ZelListCreate_ZelSceneObject();
  for (ZelSceneObject child : children) ZelListAppendValue_ZelSceneObject(list, child);
  return ZelSceneObject_makeGroup(list, ZelTransform_makeIdentity());
}

// A triangle drawn from its vertices in order (no elements).
ZelMesh triangleWithoutElements() {
  float *positions = nullptr;
  ZelMesh_allocateCPUBuffers(3, &positions, nullptr, nullptr, nullptr, 0, nullptr);
  // Three vertices of x, y, z, counter-clockwise as seen from the camera's side. The element count
  // of 0 below makes the mesh use them in this order.
  const float data[9] = {-0.5f, -0.25f, 0, 0.5f, -0.25f, 0, 0, 0.25f, 0};
  memcpy(positions, data, sizeof data);
  return ZelMesh_makeFromCPUBuffers(3, positions, nullptr, nullptr, nullptr, 0, nullptr, ZelMesh_IndividualTriangles);
}

// Answers the pixels of a 32 by 16 render as bytes of their own, so they outlive the image and the
// renderer, which are both released on return.
Bytes render(ZelSceneObject scene) {
  Held<ZelSceneRenderer> renderer(ZelSceneRenderer_make(1));
  // The size has to be set before rendering: without one the renderer gives no image.
  ZelSceneRenderer_regenerateProjectionMatrix(renderer.value, 32, 16);
  ZelSceneRenderer_setRootSceneObject(renderer.value, scene);
  ZelImage image = nullptr;
  ZelSceneRenderer_renderToImage(renderer.value, &image, ZelImageColorDepth_8, 0, nullptr, false);
  Held<ZelImage> held(image);
  return pixelsOf(image);
}

TEST(SceneRendererDebug, BoundsCheckIsQuietOnSoundMeshes) {
  ASSERT_TRUE(ZelIsDebugEnabled());
  LogCapture log;
  Bytes pixels =
      render(group({ZelSceneObject_makeQuad(ZelShader_makeUnlitColorShader({1, 0, 0, 1}), ZelPoint3d{0, 0, 0},
                                            ZelPoint3d{0, 0, 0}, 1, 0.25),
                    ZelSceneObject_makeMesh(triangleWithoutElements(), ZelShader_makeUnlitColorShader({0, 1, 0, 1}),
                                            ZelTransform_makeIdentity())}));
  // Checked first because the pixel lookup below needs a full buffer, 4 bytes for each pixel.
  ASSERT_EQ(pixels.size(), 32u * 16 * 4);
  // Both objects cover the centre at z = 0, and the triangle comes later in the tree, so green
  // here shows that the mesh without elements was really drawn.
  EXPECT_EQ(pixelAt(pixels, 32, 16, 8), Bytes({0, 255, 0, 255}));
  for (const std::string &message : log.messages())
    EXPECT_EQ(message.find("Error"), std::string::npos) << message;
}

TEST(SceneRendererDebug, UnbuildableShaderIsReportedAndSkipped) {
  ZelShader broken = ZelShader_make("broken");
  ZelShader_addSource(broken, ZelMesh_IndividualTriangles, nullptr, nullptr,
                      "#version 120\nvoid main() { gl_FragColor = nonsense; }");
  LogCapture log;
  // The broken quad comes first and would cover the whole output, so the red quad appears only if
  // drawing carries on after the failure.
  Bytes pixels = render(group({ZelSceneObject_makeQuad(broken, ZelPoint3d{0, 0, 0}, ZelPoint3d{0, 0, 0}, 4, 4),
                               ZelSceneObject_makeQuad(ZelShader_makeUnlitColorShader({1, 0, 0, 1}),
                                                       ZelPoint3d{0, 0, 0}, ZelPoint3d{0, 0, 0}, 1, 0.25)}));
  EXPECT_TRUE(log.contains("Error: Couldn't fetch the shader's attribute locations."));
  EXPECT_TRUE(log.contains("Shader activation failed."));
  ASSERT_EQ(pixels.size(), 32u * 16 * 4);
  EXPECT_EQ(pixelAt(pixels, 32, 16, 8), Bytes({0, 0, 255, 255}));
  // The red quad spans columns 8 to 23. Column 1 lies under the broken quad alone and must stay
  // transparent.
  EXPECT_EQ(pixelAt(pixels, 32, 1, 8), Bytes({0, 0, 0, 0}));
}

}  // namespace

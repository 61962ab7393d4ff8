// The scene renderer's diagnostics: the debug-only bounds check of vertex data stays quiet on sound
// meshes (with and without elements) and reports vertex arrays that read outside them, and a shader that cannot be built is reported and skipped while
// the rest of the scene is drawn. ZEL_DEBUG is set here before anything reads it.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "ZelLibraryTestSupport.h"
#include "ZelList_ZelSceneObject.h"
#include "ZelSceneRenderer.h"
#include "ZelShaderShaders.h"
#include "ZelTestSupport.h"

using namespace zeltest;

namespace {

// Drives the renderer from both ends. Two tests build a scene with group, draw it through render
// at 32 × 16 and compare both the captured log and single pixels, which come back as blue, green,
// red, alpha. The test between them skips the renderer object, sets up GL vertex state by hand and
// calls the bounds check directly. A LogCapture has to exist before the code under test runs, or
// its messages are missed.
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
  // An element count of 0 with a null element pointer leaves the mesh without an index buffer, the
  // path this helper exists to reach.
  ZelMesh_allocateCPUBuffers(3, &positions, nullptr, nullptr, nullptr, 0, nullptr);
  const float data[9] = {-0.5f, -0.25f, 0, 0.5f, -0.25f, 0, 0, 0.25f, 0};
  memcpy(positions, data, sizeof data);
  return ZelMesh_makeFromCPUBuffers(3, positions, nullptr, nullptr, nullptr, 0, nullptr, ZelMesh_IndividualTriangles);
}

// Each call uses a fresh renderer, so no state carries over between tests. The size is set before
// rendering because the output takes its dimensions from it, and the pixels are read while held
// still keeps the image.
Bytes render(ZelSceneObject scene) {
  Held<ZelSceneRenderer> renderer(ZelSceneRenderer_make(1));
  ZelSceneRenderer_regenerateProjectionMatrix(renderer.value, 32, 16);
  ZelSceneRenderer_setRootSceneObject(renderer.value, scene);
  ZelImage image = nullptr;
  ZelSceneRenderer_renderToImage(renderer.value, &image, ZelImageColorDepth_8, 0, nullptr, false);
  Held<ZelImage> held(image);
  return pixelsOf(image);
}

TEST(SceneRendererDebug, BoundsCheckIsQuietOnSoundMeshes) {
  // Without debug mode the check would not run and a quiet log would prove nothing, so the test
  // stops here.
  ASSERT_TRUE(ZelIsDebugEnabled());
  LogCapture log;
  Bytes pixels =
      render(group({ZelSceneObject_makeQuad(ZelShader_makeUnlitColorShader({1, 0, 0, 1}), ZelPoint3d{0, 0, 0},
                                            ZelPoint3d{0, 0, 0}, 1, 0.25),
                    ZelSceneObject_makeMesh(triangleWithoutElements(), ZelShader_makeUnlitColorShader({0, 1, 0, 1}),
                                            ZelTransform_makeIdentity())}));
  ASSERT_EQ(pixels.size(), 32u * 16 * 4);
  // The centre of pixel (16, 8) is scene point (0.03, 0.03), covered by both the quad and the
  // triangle. Green shows that the mesh without elements really was drawn.
  EXPECT_EQ(pixelAt(pixels, 32, 16, 8), Bytes({0, 255, 0, 255}));
  for (const std::string &message : log.messages())
    EXPECT_EQ(message.find("Error"), std::string::npos) << message;
}

TEST(SceneRendererDebug, BoundsCheckReportsVertexArraysThatReadOutsideTheMesh) {
  struct Case {
    const char *name;
    unsigned int lastElement;  // of a triangle of three vertices
    bool enabled;              // the position attribute's array
    bool arrayBufferBound;     // left bound after setting up the vertex array
    const char *expected;      // the one error reported, or null
  };
  // Each failing case departs from the sound one in a single respect, so exactly one error is
  // expected. Element 1000 would need position bytes up to 1001 × 12 = 12012, while three vertices
  // fill 36.
  for (Case c : {Case{"sound", 2, true, false, nullptr},
                 Case{"element past the vertices", 1000, true, false, "Error: end > combinedBufferSize"},
                 Case{"array off", 2, false, false, "Error: Vertex attrib array isn't enabled."},
                 Case{"array buffer left bound", 2, true, true,
                      "Error: GL_ARRAY_BUFFER_BINDING is "}}) {
    SCOPED_TRACE(c.name);
    float *positions = nullptr;
    unsigned int *elements = nullptr;
    ZelMesh_allocateCPUBuffers(3, &positions, nullptr, nullptr, nullptr, 3, &elements);
    const float data[9] = {-0.5f, -0.25f, 0, 0.5f, -0.25f, 0, 0, 0.25f, 0};
    memcpy(positions, data, sizeof data);
    elements[0] = 0;
    elements[1] = 1;
    elements[2] = c.lastElement;
    Held<ZelMesh> mesh(ZelMesh_makeFromCPUBuffers(3, positions, nullptr, nullptr, nullptr, 3, elements,
                                                  ZelMesh_IndividualTriangles));
    std::vector<std::string> messages;
    ZelGlContext_perform([&](CGLContextObj cgl_ctx) {
      unsigned int combinedBuffer = 0, elementBuffer = 0;
      ZelMesh_getGPUBuffers(mesh.value, nullptr, &combinedBuffer, nullptr, nullptr, nullptr, nullptr, &elementBuffer);
      GLuint vertexArray = 0;
      glGenVertexArrays(1, &vertexArray);
      // The vertex array is bound first because the attribute pointer, its enabled flag and the
      // element buffer binding are all recorded in it.
      glBindVertexArray(vertexArray);
      glBindBuffer(GL_ARRAY_BUFFER, combinedBuffer);
      // This call stores the buffer currently bound to GL_ARRAY_BUFFER, so combinedBuffer must be
      // bound by now. The stride of 12 is three 4-byte floats.
      glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
      if (c.enabled) glEnableVertexAttribArray(0);
      glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, elementBuffer);
      // The GL_ARRAY_BUFFER binding is not part of the vertex array, so clearing it leaves the
      // attribute's source intact.
      if (!c.arrayBufferBound) glBindBuffer(GL_ARRAY_BUFFER, 0);
      {
        // Opened only around the check, so messages from the setup calls are not counted.
        LogCapture log;
        ZelSceneRenderer_checkDataBounds(cgl_ctx, mesh.value, 0);
        messages = log.messages();
      }
      glBindVertexArray(0);
      // Needed for the case that leaves the buffer bound, so that the binding does not leak into
      // later GL work.
      glBindBuffer(GL_ARRAY_BUFFER, 0);
      glDeleteVertexArrays(1, &vertexArray);
    });
    std::vector<std::string> errors;
    for (const std::string &message : messages)
      if (message.find("Error") != std::string::npos) errors.push_back(message);
    if (!c.expected) {
      // The streamed text is evaluated only on failure, when errors has a first entry.
      EXPECT_TRUE(errors.empty()) << errors.front();
    } else {
      ASSERT_EQ(errors.size(), 1u) << (errors.empty() ? "" : errors.front());
      // Searching backwards from position 0 matches only at the start, which makes this a prefix
      // test. The binding error goes on with text that is not fixed here.
      EXPECT_EQ(errors[0].rfind(c.expected, 0), 0u) << errors[0];
    }
  }
}

TEST(SceneRendererDebug, UnbuildableShaderIsReportedAndSkipped) {
  ZelShader broken = ZelShader_make("broken");
  // The name nonsense is undeclared in the fragment source, so compilation fails.
  ZelShader_addSource(broken, ZelMesh_IndividualTriangles, nullptr, nullptr,
                      "#version 120\nvoid main() { gl_FragColor = nonsense; }");
  LogCapture log;
  Bytes pixels = render(group({ZelSceneObject_makeQuad(broken, ZelPoint3d{0, 0, 0}, ZelPoint3d{0, 0, 0}, 4, 4),
                               ZelSceneObject_makeQuad(ZelShader_makeUnlitColorShader({1, 0, 0, 1}),
                                                       ZelPoint3d{0, 0, 0}, ZelPoint3d{0, 0, 0}, 1, 0.25)}));
  EXPECT_TRUE(log.contains("Error: Couldn't fetch the shader's attribute locations."));
  EXPECT_TRUE(log.contains("Shader activation failed."));
  ASSERT_EQ(pixels.size(), 32u * 16 * 4);
  EXPECT_EQ(pixelAt(pixels, 32, 16, 8), Bytes({0, 0, 255, 255}));
  // Row 1 lies at scene y = -0.41, outside the red quad's ±0.125 but inside the 4 × 4 quad, so a
  // transparent pixel shows that the broken shader drew nothing.
  EXPECT_EQ(pixelAt(pixels, 32, 1, 8), Bytes({0, 0, 0, 0}));
}

}  // namespace

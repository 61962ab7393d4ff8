// The image renderer's diagnostics that only run with debugging enabled (ZEL_DEBUG, set here before
// anything reads it).
#include <gtest/gtest.h>

#include <stdlib.h>

#include "../runner/gl/ZelGlTestSanitizers.h"
#include "ZelImageRenderer.h"
#include "ZelLibraryTestSupport.h"
#include "ZelTestSupport.h"

using namespace zeltest;

namespace {

// Renders a 4 by 4 image with a shader that names an undeclared identifier, then with a valid one,
// and checks the log captured around each render. The variable is set while statics are
// initialized, so it is in place before a test body runs.
[[maybe_unused]] const bool debugEnabled = [] { return setenv("ZEL_DEBUG", "1", 1) == 0; }();
[[maybe_unused]] ::testing::Environment *const contextEnvironment =
    ::testing::AddGlobalTestEnvironment(new ContextEnvironment);

TEST(ImageRendererDebug, FailedAttributeLookupIsLogged) {
  ASSERT_TRUE(ZelIsDebugEnabled());
  Held<ZelShader> broken(fragmentShader("broken", "#version 120\nvoid main() { gl_FragColor = nonsense; }"));
  LogCapture log;
  EXPECT_EQ(ZelImageRenderer_render(broken.value, 4, 4, ZelImageColorDepth_8), nullptr);
  EXPECT_TRUE(log.contains("Error: Failed to get attribute locations."));
  // Activation must not even be tried once the lookup has failed.
  EXPECT_FALSE(log.contains("Shader activation failed."));

  // Without this the first render's message would still be found by the last check.
  log.clear();
  Held<ZelShader> fine(fragmentShader("fine", "#version 120\nvoid main() { gl_FragColor = vec4(1.); }"));
  Held<ZelImage> image(ZelImageRenderer_render(fine.value, 4, 4, ZelImageColorDepth_8));
  EXPECT_NE(image.value, nullptr);
  EXPECT_FALSE(log.contains("Failed to get attribute locations"));
}

}  // namespace

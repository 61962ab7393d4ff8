// Shader diagnostics that only run with debugging enabled (ZEL_DEBUG, set here before anything reads
// it): uniforms the program lacks, list types activation cannot upload, and the program's validation
// log when it is made current.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "ZelGlContext.h"
#include "ZelHeap.h"
#include "ZelList_ZelReal.h"
#include "ZelShader.h"
#include "ZelShaderInternal.h"
#include "ZelTestSupport.h"
#include "../runner/gl/ZelGlTestSanitizers.h"

namespace {

using zeltest::Held;

[[maybe_unused]] const bool debugEnabled = [] { return setenv("ZEL_DEBUG", "1", 1) == 0; }();

// Makes the context before any test captures the log (making it logs which renderer it got).
class ContextEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ZelGlContext_perform([](CGLContextObj) {}); }
};
[[maybe_unused]] ::testing::Environment *const contextEnvironment =
    ::testing::AddGlobalTestEnvironment(new ContextEnvironment);

bool activateOnce(ZelShader shader) {
  bool activated = false;
  ZelGlContext_perform([&](CGLContextObj ctx) {
    activated = ZelShader_activate(shader, 0, ctx, nullptr);
    if (activated) ZelShader_deactivate(shader, 0, ctx);
    ZelShader_resetContext(ctx);
  });
  return activated;
}

}  // namespace

TEST(ShaderDebug, UniformsTheProgramLacks) {
  ASSERT_TRUE(ZelIsDebugEnabled());
  Held h(ZelShader_make("Sparse"));
  ZelShader s = h.value;
  ZelShader_addSource(s, 0, nullptr, nullptr,
                      "#version 120\nuniform float used; uniform float values[2];\n"
                      "void main() { gl_FragColor = vec4(used + values[0] + values[1]); }\n");
  ZelList_ZelReal list = ZelListCreate_ZelReal();
  ZelShader_setUniform_ZelReal(s, "used", 1);
  ZelShader_setUniform_ZelReal(s, "missing", 1);
  ZelShader_setUniform_ZelList_ZelReal(s, "values", list);
  ZelShader_setUniform_ZelList_ZelReal(s, "missingList", list);
  ZelShader_setUniform_ZelImage(s, "missingImage", nullptr);
  LogCapture log;
  ASSERT_TRUE(activateOnce(s));
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{
                "Warning: Shader 'Sparse' has a value for 'missing', but the linked program has no uniform by that name.",
                "Warning: Shader 'Sparse' has a value for 'missingList', but the linked program has no uniform by that "
                "name.",
                "Warning: Shader 'Sparse' has a value for 'missingImage', but the linked program has no uniform by that "
                "name."}));
}

TEST(ShaderDebug, ListOfAnUnknownType) {
  Held h(ZelShader_make("Texts"));
  ZelShader s = h.value;
  ZelShader_addSource(s, 0, nullptr, nullptr,
                      "#version 120\nuniform float names[2]; uniform int _names_length;\n"
                      "void main() { gl_FragColor = vec4(names[0] + names[1] + float(_names_length)); }\n");
  ZelList_ZelReal list = ZelListCreate_ZelReal();
  ZelShader_setUniform_ZelList_ZelReal(s, "names", list);
  {
    // A list type activation has no upload for (no setter makes one).
    ZelShaderLock lock(s);
    ZelText type = ZelText_make("ZelList_ZelText");
    ZelRetain(type);
    ZelRelease(s->uniforms[0].type);
    s->uniforms[0].type = type;
  }
  LogCapture log;
  ASSERT_TRUE(activateOnce(s));
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{"Warning: Shader 'Texts' has unknown type 'ZelList_ZelText' for uniform 'names'."}));
}

TEST(ShaderDebug, ValidationLogIsReported) {
  // Two samplers of different types on the same unit (both uniforms still 0 when the program is made
  // current) don't validate; the program's log says why.
  Held h(ZelShader_make("Clashing Samplers"));
  ZelShader s = h.value;
  ZelShader_addSource(s, 0, nullptr, nullptr,
                      "#version 120\nuniform sampler2D flat; uniform sampler2DRect rect;\n"
                      "void main() { gl_FragColor = texture2D(flat, vec2(0.)) + texture2DRect(rect, vec2(0.)); }\n");
  LogCapture log;
  ASSERT_TRUE(activateOnce(s));
  ASSERT_EQ(log.count(), 1u);
  EXPECT_FALSE(log.messages()[0].empty());
  // Once the program is in use in the context, it is not validated again.
  log.clear();
  ZelGlContext_perform([&](CGLContextObj ctx) {
    ASSERT_TRUE(ZelShader_activate(s, 0, ctx, nullptr));
    ZelShader_deactivate(s, 0, ctx);
    ASSERT_TRUE(ZelShader_activate(s, 0, ctx, nullptr));
    ZelShader_deactivate(s, 0, ctx);
    ZelShader_resetContext(ctx);
  });
  EXPECT_EQ(log.count(), 1u);
}

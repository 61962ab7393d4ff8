// The ready-made shaders' GLSL texts, byte for byte. The texts live in type/glsl/ and are put together
// at first use; each shader's nine stage texts (vertex, geometry and fragment of its point, line and
// triangle programs) are checked against their length and FNV-1a hash as first released, so that any
// change to a file, a placeholder or the way the texts are joined shows here.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "ZelHeap.h"
#include "ZelShaderShaders.h"

namespace {

// The nine texts of a shader, each followed by a 0 byte (a missing stage gives only the 0 byte).
std::string stageTexts(ZelShader shader) {
  std::string all;
  for (const ZelShaderProgram *p : {&shader->pointProgram, &shader->lineProgram, &shader->triangleProgram})
    for (const char *text : {p->vertexSource, p->geometrySource, p->fragmentSource}) {
      if (text) all += text;
      all += '\0';
    }
  return all;
}

uint64_t fnv1a(const std::string &bytes) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

ZelImage oneTexel() {
  auto *pixels = static_cast<unsigned char *>(calloc(4, 1));
  return ZelImage_makeFromBuffer(pixels, GL_BGRA, 1, 1, ZelImageColorDepth_8, free);
}

struct Case {
  const char *label;
  std::function<ZelShader(ZelImage)> make;
  size_t length;
  uint64_t hash;
};

}  // namespace

TEST(ShaderCatalogSources, EveryShadersTextsAreTheReleasedBytes) {
  ZelImage image = oneTexel();
  ZelRetain(image);
  const ZelColor c = {1, 1, 1, 1};
  const std::vector<Case> cases = {
      {"default", [](ZelImage) { return ZelShader_makeDefaultShader(); }, 3635, 0xc306852e72d5db94ull},
      {"lit color", [&](ZelImage) { return ZelShader_makeLitColorShader(c, c, 0.5); }, 3943, 0xb283d0aa01fbdf3aull},
      {"lit image", [&](ZelImage i) { return ZelShader_makeLitImageShader(i, 1, c, 0.5); }, 4348,
       0x81e2e51deaf2ce46ull},
      {"unlit image", [](ZelImage i) { return ZelShader_makeUnlitImageShader(i, 1); }, 3229, 0xde341d25ba0e00f5ull},
      {"pass-through", [](ZelImage i) { return ZelShader_makeUnlitAlphaPassthruImageShader(i, false); }, 577,
       0x4b80e4e37eeeb762ull},
      {"pass-through flipped", [](ZelImage i) { return ZelShader_makeUnlitAlphaPassthruImageShader(i, true); }, 619,
       0x327a2849f4d18fb9ull},
      {"rectangle", [](ZelImage i) { return ZelShader_makeGlTextureRectangleShader(i, 1); }, 660,
       0x00d7f7e957a4ae93ull},
      {"rectangle pass-through",
       [](ZelImage i) { return ZelShader_makeGlTextureRectangleAlphaPassthruShader(i, false); }, 631,
       0xcbb86e0a4d64030eull},
      {"rectangle pass-through flipped",
       [](ZelImage i) { return ZelShader_makeGlTextureRectangleAlphaPassthruShader(i, true); }, 673,
       0xe2e2b42488903857ull},
      {"unlit color", [&](ZelImage) { return ZelShader_makeUnlitColorShader(c); }, 2348, 0xa70adae483a6dabaull},
      {"circle", [&](ZelImage) { return ZelShader_makeUnlitCircleShader(c, 0.5); }, 2812, 0xd03d3542b8bee6adull},
      {"check mark", [&](ZelImage) { return ZelShader_makeUnlitCheckmarkShader(c, c, 0.1f); }, 2012,
       0xec8569426ee69689ull},
      {"rounded rectangle", [&](ZelImage) { return ZelShader_makeUnlitRoundedRectangleShader(c, 0.5, 0.5, 1); }, 1875,
       0x3ad256fecf641588ull},
      {"track", [&](ZelImage) { return ZelShader_makeUnlitRoundedRectangleTrackShader(c, c, 0.5, 0.5, 1, 0.5, true); },
       2161, 0x2c6957cb3448b86dull},
      {"details", [](ZelImage i) { return ZelShader_makeLitImageDetailsShader(i, i, i, 1); }, 6698,
       0x9b842872d975aae0ull},
      {"linear gradient", [](ZelImage) { return ZelShader_makeLinearGradientShader(); }, 1752, 0x593d1188fd830ef9ull},
      {"radial gradient", [](ZelImage) { return ZelShader_makeRadialGradientShader(); }, 1407, 0x50d3759920d178cbull},
      {"frosted glass", [](ZelImage) { return ZelShader_makeFrostedGlassShader(); }, 5968, 0xd0a0519b131d5ae7ull},
  };
  for (const Case &row : cases) {
    ZelShader shader = row.make(image);
    ASSERT_NE(shader, nullptr) << row.label;
    ZelRetain(shader);
    std::string texts = stageTexts(shader);
    EXPECT_EQ(texts.size(), row.length) << row.label;
    EXPECT_EQ(fnv1a(texts), row.hash) << row.label;
    ZelRelease(shader);
  }
  ZelRelease(image);
}

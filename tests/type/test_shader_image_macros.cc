// Rewriting image macros: every macro for 2D and rectangle images, the declaration placeholders, the
// syntax-error and unknown-image reports (to an issues collector and to the log), and what the rewrite
// records in the uniform entries. Pure text: the images wrap client texture names and no GL runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZelHeap.h"
#include "ZelShader.h"
#include "ZelShaderInternal.h"
#include "ZelShaderIssues.h"
#include "ZelTestSupport.h"

namespace {

void forgetTexture(struct _ZelImage *) {}

// A shader with a rectangle image "inputImage", a 2D image "twoD" and a null image "nothing".
class ImageMacros : public ::testing::Test {
 protected:
  void SetUp() override {
    shader = ZelShader_make("Macros");
    ZelRetain(shader);
    rect = ZelImage_makeClientOwnedGlTextureRectangle(9001, GL_RGBA, 640, 480, forgetTexture, nullptr);
    twoD = ZelImage_makeClientOwned(9002, GL_RGBA, 16, 16, forgetTexture, nullptr);
    ZelShader_setUniform_ZelImage(shader, "inputImage", rect);
    ZelShader_setUniform_ZelImage(shader, "twoD", twoD);
    ZelShader_setUniform_ZelImage(shader, "nothing", nullptr);
  }
  void TearDown() override { ZelRelease(shader); }

  std::string rewrite(const std::string &source, ZelShaderIssues *issues, int stage = 2,
                      ZelShaderImageTargetMap *targets = nullptr) {
    std::string text = source;
    ZelShaderLock lock(shader);
    ZelShaderImageTargetMap used = ZelShader_rewriteImageMacros(shader, text, stage, issues);
    if (targets) *targets = used;
    return text;
  }

  ZelShader shader = nullptr;
  ZelImage rect = nullptr, twoD = nullptr;
};

std::vector<std::string> issueTexts(const ZelShaderIssues &issues) {
  std::vector<std::string> out;
  for (const auto &issue : issues.issues()) {
    EXPECT_EQ(issue.line, ZelShaderIssues::NoLine);
    out.push_back(std::to_string(issue.stage) + ": " + issue.message);
  }
  return out;
}

}  // namespace

TEST_F(ImageMacros, EveryMacroForBothTargets) {
  struct {
    const char *source;
    const char *expected;
    std::vector<std::string> issues;  // "stage: message"
  } cases[] = {
      // The coordinate macros, for a rectangle image and a 2D one.
      {"//uniform ZelImage inputImage\nvoid main() { gl_FragColor = IMG_PIXEL(inputImage, gl_FragCoord.xy); }",
       "uniform sampler2DRect inputImage\nvoid main() { gl_FragColor = VVSAMPLER_2DRECTBYPIXEL(inputImage, "
       "_inputImage_imgRect, _inputImage_imgSize, _inputImage_flip, gl_FragCoord.xy); }",
       {}},
      {"//uniform ZelImage twoD\nIMG_PIXEL(twoD, p)",
       "uniform sampler2D twoD\nVVSAMPLER_2DBYPIXEL(twoD, _twoD_imgRect, _twoD_imgSize, _twoD_flip, p)",
       {}},
      {"//uniform ZelImage inputImage\nIMG_NORM_PIXEL(inputImage, uv)",
       "uniform sampler2DRect inputImage\nVVSAMPLER_2DRECTBYNORM(inputImage, _inputImage_imgRect, "
       "_inputImage_imgSize, _inputImage_flip, uv)",
       {}},
      {"//uniform ZelImage twoD\nIMG_NORM_PIXEL(twoD, uv)",
       "uniform sampler2D twoD\nVVSAMPLER_2DBYNORM(twoD, _twoD_imgRect, _twoD_imgSize, _twoD_flip, uv)",
       {}},
      // The this-pixel macros; white space before the parenthesis is allowed.
      {"//uniform ZelImage inputImage\nIMG_THIS_PIXEL(inputImage)",
       "uniform sampler2DRect inputImage\ntexture2DRect(inputImage, isf_FragNormCoord)",
       {}},
      {"//uniform ZelImage twoD\nIMG_THIS_PIXEL \t(twoD)", "uniform sampler2D twoD\ntexture2D \t(twoD, isf_FragNormCoord)",
       {}},
      {"//uniform ZelImage inputImage\nIMG_THIS_NORM_PIXEL(inputImage)",
       "uniform sampler2DRect inputImage\ntexture2DRect(inputImage, isf_FragNormCoord)",
       {}},
      {"//uniform ZelImage twoD\nIMG_THIS_NORM_PIXEL(twoD)",
       "uniform sampler2D twoD\ntexture2D(twoD, isf_FragNormCoord)",
       {}},
      // A null image and an image the shader doesn't have are sampled as 2D.
      {"//uniform ZelImage nothing\nIMG_THIS_PIXEL(nothing)",
       "uniform sampler2D nothing\ntexture2D(nothing, isf_FragNormCoord)",
       {}},
      {"//uniform ZelImage stranger\nIMG_PIXEL(stranger, p)",
       "uniform sampler2D stranger\nVVSAMPLER_2DBYPIXEL(stranger, _stranger_imgRect, _stranger_imgSize, "
       "_stranger_flip, p)",
       {}},
      // The name is taken verbatim, up to the first "," or ")".
      {"IMG_PIXEL( twoD , p)", "VVSAMPLER_2DBYPIXEL( twoD , _ twoD _imgRect, _ twoD _imgSize, _ twoD _flip, p)",
       {"2: Unknown image \" twoD \"."}},
      // Sizes and list lengths: only the exact text followed by "(" is matched.
      {"IMG_SIZE(inputImage) + IMG_SIZE(twoD)", "_inputImage_imgSize + _twoD_imgSize", {}},
      {"IMG_SIZE (twoD)", "IMG_SIZE (twoD)", {}},
      {"for (int i = 0; i < LIST_LENGTH(weights); ++i)", "for (int i = 0; i < _weights_length; ++i)", {}},
      // Syntax errors leave the text alone there and go on.
      {"IMG_PIXEL;", "IMG_PIXEL;", {"2: Syntax error in IMG_PIXEL: expected '('."}},
      {"IMG_NORM_PIXEL x(twoD, p)", "IMG_NORM_PIXEL x(twoD, p)", {"2: Syntax error in IMG_NORM_PIXEL: expected '('."}},
      {"IMG_THIS_PIXEL", "IMG_THIS_PIXEL", {"2: Syntax error in IMG_THIS_PIXEL: expected '('."}},
      {"IMG_THIS_NORM_PIXEL[twoD]", "IMG_THIS_NORM_PIXEL[twoD]",
       {"2: Syntax error in IMG_THIS_NORM_PIXEL: expected '('."}},
      {"//uniform ZelImage twoD\nIMG_PIXEL x IMG_PIXEL(twoD, p)",
       "uniform sampler2D twoD\nIMG_PIXEL x VVSAMPLER_2DBYPIXEL(twoD, _twoD_imgRect, _twoD_imgSize, _twoD_flip, p)",
       {"2: Syntax error in IMG_PIXEL: expected '('."}},
      // An argument list that never reaches its terminator.
      {"IMG_PIXEL(twoD)", "IMG_PIXEL(twoD)", {"2: Syntax error in IMG_PIXEL: expected ','."}},
      {"IMG_THIS_PIXEL(twoD", "IMG_THIS_PIXEL(twoD", {"2: Syntax error in IMG_THIS_PIXEL: expected ')'."}},
      // A macro naming an image without a placeholder is still rewritten, and reported once.
      {"IMG_THIS_PIXEL(inputImage) * IMG_NORM_PIXEL(inputImage, uv)",
       "texture2DRect(inputImage, isf_FragNormCoord) * VVSAMPLER_2DRECTBYNORM(inputImage, _inputImage_imgRect, "
       "_inputImage_imgSize, _inputImage_flip, uv)",
       {"2: Unknown image \"inputImage\"."}},
      // Several images, reported in name order; each placeholder replaced once.
      {"IMG_THIS_PIXEL(zeta) IMG_THIS_PIXEL(alpha) IMG_THIS_PIXEL(zeta)",
       "texture2D(zeta, isf_FragNormCoord) texture2D(alpha, isf_FragNormCoord) texture2D(zeta, isf_FragNormCoord)",
       {"2: Unknown image \"alpha\".", "2: Unknown image \"zeta\"."}},
      {"//uniform ZelImage twoD\n//uniform ZelImage twoD\nIMG_THIS_PIXEL(twoD)",
       "uniform sampler2D twoD\n//uniform ZelImage twoD\ntexture2D(twoD, isf_FragNormCoord)",
       {}},
      // Placeholders of images no macro uses stay as they are.
      {"//uniform ZelImage twoD\nvoid main() {}", "//uniform ZelImage twoD\nvoid main() {}", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.source);
    ZelShaderIssues issues;
    EXPECT_EQ(rewrite(c.source, &issues), c.expected);
    EXPECT_EQ(issueTexts(issues), c.issues);
  }
}

TEST_F(ImageMacros, IssuesCarryTheStage) {
  ZelShaderIssues issues;
  rewrite("IMG_PIXEL; IMG_THIS_PIXEL(unknown)", &issues, 0);
  EXPECT_EQ(issueTexts(issues),
            (std::vector<std::string>{"0: Syntax error in IMG_PIXEL: expected '('.", "0: Unknown image \"unknown\"."}));
}

TEST_F(ImageMacros, WithoutCollectorTheReportsAreLogged) {
  LogCapture log;
  EXPECT_EQ(rewrite("IMG_NORM_PIXEL; IMG_THIS_PIXEL(unknown)", nullptr),
            "IMG_NORM_PIXEL; texture2D(unknown, isf_FragNormCoord)");
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"Syntax error in IMG_NORM_PIXEL: expected '('.",
                                                      "Unknown image \"unknown\"."}));
}

TEST_F(ImageMacros, RecordsTheTargetsItUsed) {
  ZelShaderImageTargetMap targets;
  ZelShaderIssues issues;
  rewrite("//uniform ZelImage inputImage\n//uniform ZelImage twoD\n//uniform ZelImage nothing\n"
          "IMG_PIXEL(inputImage, p) IMG_THIS_PIXEL(twoD) IMG_THIS_PIXEL(nothing)",
          &issues, 2, &targets);
  EXPECT_TRUE(issues.isEmpty());
  EXPECT_EQ(targets, (ZelShaderImageTargetMap{
                         {"inputImage", GL_TEXTURE_RECTANGLE}, {"nothing", GL_TEXTURE_2D}, {"twoD", GL_TEXTURE_2D}}));
  // The entries of non-null images remember the target their sources were rewritten for.
  ASSERT_EQ(shader->uniformsCount, 3u);
  EXPECT_EQ(shader->uniforms[0].compiledTextureTarget, static_cast<uint32_t>(GL_TEXTURE_RECTANGLE));
  EXPECT_EQ(shader->uniforms[1].compiledTextureTarget, static_cast<uint32_t>(GL_TEXTURE_2D));
  EXPECT_EQ(shader->uniforms[2].compiledTextureTarget, 0u);
}

TEST_F(ImageMacros, AnImageSetAgainKeepsItsRecordedTarget) {
  ZelShaderIssues issues;
  rewrite("//uniform ZelImage inputImage\nIMG_THIS_PIXEL(inputImage)", &issues);
  ZelShader_setUniform_ZelImage(shader, "inputImage", twoD);
  EXPECT_EQ(shader->uniforms[0].compiledTextureTarget, static_cast<uint32_t>(GL_TEXTURE_RECTANGLE));
  // The next rewrite follows the new image.
  EXPECT_EQ(rewrite("//uniform ZelImage inputImage\nIMG_THIS_PIXEL(inputImage)", &issues),
            "uniform sampler2D inputImage\ntexture2D(inputImage, isf_FragNormCoord)");
  EXPECT_EQ(shader->uniforms[0].compiledTextureTarget, static_cast<uint32_t>(GL_TEXTURE_2D));
}

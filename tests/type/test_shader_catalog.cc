// The ready-made shaders as records: every factory's name, programs, uniforms and settings, the null
// cases, and the values that the gradient and frosted-glass setters store, with the gradient strip's
// bytes. (What the shaders draw is tested in test_shader_catalog_render.cc.)
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "ZelGlContext.h"
#include "ZelGlTexture.h"
#include "ZelHeap.h"
#include "ZelList_ZelColor.h"
#include "ZelShaderShaders.h"
#include "ZelTestSupport.h"

namespace {

using zeltest::Held;

using Bytes = std::vector<unsigned char>;

// An image of width × height texels of one BGRA color.
ZelImage solidImage(unsigned int width, unsigned int height, Bytes bgra) {
  // The pixels must come from malloc, because free is handed to ZelImage_makeFromBuffer as the
  // function that disposes of them. The caller therefore never frees the buffer itself. The bgra
  // argument needs at least four bytes, since each memcpy reads exactly four.
  auto *pixels = static_cast<unsigned char *>(malloc(width * height * 4));
  for (unsigned int i = 0; i < width * height; ++i) memcpy(pixels + 4 * i, bgra.data(), 4);
  return ZelImage_makeFromBuffer(pixels, GL_BGRA, width, height, ZelImageColorDepth_8, free);
}

// Appends in the order given, which matters because the gradient tests work out texels from the
// position of each color. The list comes back unheld, so callers wrap it in Held.
ZelList_ZelColor colorList(std::vector<ZelColor> colors) {
  ZelList_ZelColor list = ZelListCreate_ZelColor();
  for (ZelColor c : colors) ZelListAppendValue_ZelColor(list, c);
  return list;
}

// Returns the first entry with that name, or nullptr if there is none. The pointer leads into the
// shader's own array, so look it up again after a setter call rather than keeping it across one.
const ZelShaderUniform *uniformNamed(ZelShader shader, const char *name) {
  for (unsigned int i = 0; i < shader->uniformsCount; ++i)
    if (strcmp(shader->uniforms[i].name, name) == 0) return &shader->uniforms[i];
  return nullptr;
}

// What a test expects of one uniform: its name, type and value (floats for points and colors, one
// number for reals, integers and booleans, an image pointer for images).
struct Expected {
  // The first three fields are filled by position in the brace lists of the tables below, so their
  // order here must not change.
  std::string name;
  std::string type;
  std::vector<double> numbers;
  // Defaults to null so that entries for numbers and colors can leave it out. An image entry for a
  // shader made without an image spells the null out.
  ZelImage image = nullptr;
};

// Uniforms are compared by position as well as by name, so a setter or factory that stores the
// same values in another order fails here. The ASSERT macros return from this helper only: after a
// wrong count the calling test carries on with its next statement.
void expectUniforms(ZelShader shader, const std::vector<Expected> &expected) {
  // The count has to match before the loop, which indexes both arrays with the same i and would
  // otherwise read past the shorter one.
  ASSERT_EQ(shader->uniformsCount, expected.size()) << shader->name;
  for (size_t i = 0; i < expected.size(); ++i) {
    const ZelShaderUniform &u = shader->uniforms[i];
    const Expected &e = expected[i];
    SCOPED_TRACE(std::string(shader->name) + " uniform " + e.name);
    EXPECT_STREQ(u.name, e.name.c_str());
    EXPECT_STREQ(u.type, e.type.c_str());
    // The expected type string decides which member of value is read. A wrong type in the shader
    // has already been reported by the comparison just above, so a confusing number after it is
    // only a consequence.
    if (e.type == "ZelImage") {
      EXPECT_EQ(u.value.reference, e.image);
    } else if (e.type == "ZelReal") {
      ASSERT_EQ(e.numbers.size(), 1u);
      // The tolerance allows for expectations written as quotients, such as 1 / 0.5001, yet it is
      // tight enough to tell 0.1f from 0.1, which differ by about 1.5e-9.
      EXPECT_NEAR(u.value.real, e.numbers[0], 1e-9);
    } else if (e.type == "ZelBoolean" || e.type == "ZelInteger") {
      // Booleans are read through the integer member as well, so true is written as 1 in the
      // tables.
      ASSERT_EQ(e.numbers.size(), 1u);
      EXPECT_EQ(u.value.integer, static_cast<int64_t>(e.numbers[0]));
    } else {
      // The number of expected values sets how many floats are compared: two for a ZelPoint2d,
      // four for a ZelColor or ZelPoint4d. A list that is too short would leave the remaining
      // components unchecked.
      for (size_t k = 0; k < e.numbers.size(); ++k) EXPECT_FLOAT_EQ(u.value.floats[k], e.numbers[k]) << k;
    }
  }
}

// These are compared as whole strings, so the blank line after the version directive is part of
// the expectation.
const char pointGeometry[] = "#version 120\n\n#include \"trianglePoint.glsl\"";
const char lineGeometry[] = "#version 120\n\n#include \"triangleLine.glsl\"";

// Which programs a shader has: triangles only, or points and lines too.
enum class Programs { TrianglesOnly, PointsLinesAndTriangles };

// One row of the factory table. The last two fields have the values that most rows need, so only
// the rows that differ write them.
struct Case {
  const char *label;
  // A function rather than a finished shader, so that each shader is made inside the loop, under
  // its own trace label, and released before the next one is made.
  std::function<ZelShader()> make;
  const char *name;
  Programs programs;
  std::vector<Expected> uniforms;
  float objectScale = 1;
  bool isTransparent = false;
};

}  // namespace

TEST(ShaderCatalog, EveryFactorysNameProgramsUniformsAndSettings) {
  // The 4 × 2 size is deliberately not square: the rectangle shaders must report it as textureSize
  // (4, 2), and a swap of width and height would show.
  Held<ZelImage> image(solidImage(4, 2, {10, 20, 30, 255}));
  Held<ZelImage> specular(solidImage(1, 1, {0, 0, 0, 0}));
  Held<ZelImage> normals(solidImage(1, 1, {255, 128, 128, 255}));
  // The color halfBlue shows premultiplication: (0, 0, 1, 0.5) must be stored as (0, 0, 0.5, 0.5),
  // with blue multiplied by alpha. The opaque red and green come through unchanged.
  const ZelColor red = {1, 0, 0, 1}, halfBlue = {0, 0, 1, 0.5f}, green = {0, 1, 0, 1};
  // Used for red, green and blue beside an alpha of 42, so it follows the same color-times-alpha
  // rule as halfBlue: 42 · 42 = 1764.
  const double placeholder = 42 * 42;

  // The rows agree with specularPower = 1 / (1 − h + 0.0001), where h is the factory's last
  // number: 0.5 gives 1 / 0.5001 and 0 gives 1 / 1.0001, so an h of 0 causes no trouble. Sharpness
  // and roundness are limited to 0–1: 1.5 becomes 1, while −2 and −1 become 0. The check mark's
  // thickness is expected as the double value of 0.1f because the factory is given a float. The
  // lambdas capture by reference, so the images and colors must be declared before this table and
  // outlive it.
  const std::vector<Case> cases = {
      {"default",
       [] { return ZelShader_makeDefaultShader(); },
       "Default Shader (Checkerboard)",
       Programs::PointsLinesAndTriangles,
       {{"blah", "ZelColor", {placeholder, placeholder, placeholder, 42}}}},
      {"lit color",
       [&] { return ZelShader_makeLitColorShader(halfBlue, red, 0.5); },
       "Color Shader (Lit)",
       Programs::PointsLinesAndTriangles,
       {{"diffuseColor", "ZelColor", {0, 0, 0.5, 0.5}},
        {"specularColor", "ZelColor", {1, 0, 0, 1}},
        {"specularPower", "ZelReal", {1 / 0.5001}}}},
      {"color",
       [&] { return ZelShader_make_ZelColor(red); },
       "Color Shader (Lit)",
       Programs::PointsLinesAndTriangles,
       {{"diffuseColor", "ZelColor", {1, 0, 0, 1}},
        {"specularColor", "ZelColor", {1, 1, 1, 1}},
        {"specularPower", "ZelReal", {1 / 0.1001}}}},
      {"lit image",
       [&] { return ZelShader_makeLitImageShader(image.value, 0.25, halfBlue, 0); },
       "Image Shader (Lit)",
       Programs::PointsLinesAndTriangles,
       {{"texture", "ZelImage", {}, image.value},
        {"alpha", "ZelReal", {0.25}},
        {"specularColor", "ZelColor", {0, 0, 0.5, 0.5}},
        {"specularPower", "ZelReal", {1 / 1.0001}}}},
      {"image",
       [&] { return ZelShader_make_ZelImage(image.value); },
       "Image Shader (Lit)",
       Programs::PointsLinesAndTriangles,
       {{"texture", "ZelImage", {}, image.value},
        {"alpha", "ZelReal", {1}},
        {"specularColor", "ZelColor", {1, 1, 1, 1}},
        {"specularPower", "ZelReal", {1 / 0.1001}}}},
      {"unlit image",
       [&] { return ZelShader_makeUnlitImageShader(image.value, 0.75); },
       "Image Shader (Unlit)",
       Programs::PointsLinesAndTriangles,
       {{"texture", "ZelImage", {}, image.value},
        {"alpha", "ZelReal", {0.75}},
        {"blah", "ZelColor", {placeholder, placeholder, placeholder, 42}}}},
      {"unlit image without image",
       [] { return ZelShader_makeUnlitImageShader(nullptr, 1); },
       "Image Shader (Unlit)",
       Programs::PointsLinesAndTriangles,
       {{"texture", "ZelImage", {}, nullptr},
        {"alpha", "ZelReal", {1}},
        {"blah", "ZelColor", {placeholder, placeholder, placeholder, 42}}}},
      {"pass-through",
       [&] { return ZelShader_makeUnlitAlphaPassthruImageShader(image.value, true); },
       "Image Shader (Unlit, AlphaPassthru)",
       Programs::TrianglesOnly,
       {{"texture", "ZelImage", {}, image.value}}},
      {"pass-through without image",
       [] { return ZelShader_makeUnlitAlphaPassthruImageShader(nullptr, false); },
       "Image Shader (Unlit, AlphaPassthru)",
       Programs::TrianglesOnly,
       {{"texture", "ZelImage", {}, nullptr}}},
      {"rectangle",
       [&] { return ZelShader_makeGlTextureRectangleShader(image.value, 0.5); },
       "Image Shader (GL_TEXTURE_RECTANGLE)",
       Programs::TrianglesOnly,
       {{"texture", "ZelImage", {}, image.value}, {"alpha", "ZelReal", {0.5}}, {"textureSize", "ZelPoint2d", {4, 2}}}},
      {"rectangle pass-through",
       [&] { return ZelShader_makeGlTextureRectangleAlphaPassthruShader(image.value, false); },
       "Image Shader (GL_TEXTURE_RECTANGLE, AlphaPassthru)",
       Programs::TrianglesOnly,
       {{"texture", "ZelImage", {}, image.value}, {"textureSize", "ZelPoint2d", {4, 2}}}},
      {"unlit color",
       [&] { return ZelShader_makeUnlitColorShader(halfBlue); },
       "Color Shader (Unlit)",
       Programs::PointsLinesAndTriangles,
       {{"color", "ZelColor", {0, 0, 0.5, 0.5}}}},
      {"circle",
       [&] { return ZelShader_makeUnlitCircleShader(green, 1.5); },
       "Circle Shader",
       Programs::PointsLinesAndTriangles,
       {{"color", "ZelColor", {0, 1, 0, 1}}, {"sharpness", "ZelReal", {1}}},
       0.5f},
      {"circle, negative sharpness",
       [&] { return ZelShader_makeUnlitCircleShader(green, -2); },
       "Circle Shader",
       Programs::PointsLinesAndTriangles,
       {{"color", "ZelColor", {0, 1, 0, 1}}, {"sharpness", "ZelReal", {0}}},
       0.5f},
      {"check mark",
       [&] { return ZelShader_makeUnlitCheckmarkShader(green, halfBlue, 0.1f); },
       "Checkmark Shader",
       Programs::TrianglesOnly,
       {{"color", "ZelColor", {0, 1, 0, 1}},
        {"lineColor", "ZelColor", {0, 0, 0.5, 0.5}},
        {"thickness", "ZelReal", {static_cast<double>(0.1f)}}}},
      {"rounded rectangle",
       [&] { return ZelShader_makeUnlitRoundedRectangleShader(red, 2, -1, 1.5); },
       "Rounded Rectangle Shader",
       Programs::TrianglesOnly,
       {{"color", "ZelColor", {1, 0, 0, 1}},
        {"sharpness", "ZelReal", {1}},
        {"roundness", "ZelReal", {0}},
        {"aspect", "ZelReal", {1.5}}},
       0.5f},
      {"track",
       [&] { return ZelShader_makeUnlitRoundedRectangleTrackShader(red, green, 0.25, 0.75, 3, 0.4, true); },
       "Rounded Rectangle Track Shader",
       Programs::TrianglesOnly,
       {{"backgroundColor", "ZelColor", {1, 0, 0, 1}},
        {"activeColor", "ZelColor", {0, 1, 0, 1}},
        {"sharpness", "ZelReal", {0.25}},
        {"roundness", "ZelReal", {0.75}},
        {"aspect", "ZelReal", {3}},
        {"isHorizontal", "ZelBoolean", {1}},
        {"progress", "ZelReal", {0.4}}},
       0.5f},
      {"details",
       [&] { return ZelShader_makeLitImageDetailsShader(image.value, specular.value, normals.value, 0.5); },
       "Image Details Shader (Lit)",
       Programs::PointsLinesAndTriangles,
       {{"texture", "ZelImage", {}, image.value},
        {"alpha", "ZelReal", {0.5}},
        {"specularImage", "ZelImage", {}, specular.value},
        {"normalImage", "ZelImage", {}, normals.value},
        {"blah", "ZelColor", {placeholder, placeholder, placeholder, 42}}}},
      {"linear gradient",
       [] { return ZelShader_makeLinearGradientShader(); },
       "Linear Gradient Shader",
       Programs::TrianglesOnly,
       {}},
      {"radial gradient",
       [] { return ZelShader_makeRadialGradientShader(); },
       "Radial Gradient Shader",
       Programs::TrianglesOnly,
       {}},
      {"frosted glass",
       [] { return ZelShader_makeFrostedGlassShader(); },
       "Frosted Glass Shader",
       Programs::PointsLinesAndTriangles,
       {},
       1,
       true},
  };

  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // Held lives for one pass of the loop, so the shader is also let go when the pass ends early
    // at the continue below.
    Held<ZelShader> shader(c.make());
    ZelShader s = shader.value;
    // Everything after this reads through s, so a null ends the whole test instead of crashing it.
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->name, c.name);
    EXPECT_FLOAT_EQ(s->objectScale, c.objectScale);
    EXPECT_EQ(s->isTransparent, c.isTransparent);
    EXPECT_FALSE(s->useAlphaAsCoverage);
    // A mismatch in the uniforms does not stop this pass; the programs below are still checked.
    expectUniforms(s, c.uniforms);

    ASSERT_NE(s->triangleProgram.vertexSource, nullptr);
    ASSERT_NE(s->triangleProgram.fragmentSource, nullptr);
    EXPECT_EQ(s->triangleProgram.expectedOutputPrimitiveCount, 1u);
    // A null vertex source is how a shader shows that it has no program for points or lines. The
    // pass ends here because the string comparisons below need those sources.
    if (c.programs == Programs::TrianglesOnly) {
      EXPECT_EQ(s->pointProgram.vertexSource, nullptr);
      EXPECT_EQ(s->lineProgram.vertexSource, nullptr);
      continue;
    }
    // Points and lines share their vertex and fragment stages and differ in the geometry stage.
    ASSERT_NE(s->pointProgram.vertexSource, nullptr);
    // Both vertex sources must be known to exist before they are compared, since EXPECT_STREQ
    // accepts two nulls as equal and would hide a missing pair.
    ASSERT_NE(s->lineProgram.vertexSource, nullptr);
    EXPECT_STREQ(s->pointProgram.vertexSource, s->lineProgram.vertexSource);
    EXPECT_STREQ(s->pointProgram.fragmentSource, s->lineProgram.fragmentSource);
    EXPECT_STREQ(s->pointProgram.geometrySource, pointGeometry);
    EXPECT_STREQ(s->lineProgram.geometrySource, lineGeometry);
    EXPECT_EQ(s->pointProgram.expectedOutputPrimitiveCount, 2u);
    EXPECT_EQ(s->lineProgram.expectedOutputPrimitiveCount, 2u);
  }
}

// These factories give no shader at all, so there is nothing to hold or release. The unlit and
// pass-through image factories behave differently: the table above expects them to make a shader
// whose texture is null.
TEST(ShaderCatalog, FactoriesThatNeedImagesGiveNullWithoutThem) {
  Held<ZelImage> image(solidImage(1, 1, {0, 0, 0, 255}));
  const ZelColor white = {1, 1, 1, 1};
  EXPECT_EQ(ZelShader_makeLitImageShader(nullptr, 1, white, 0.5), nullptr);
  EXPECT_EQ(ZelShader_make_ZelImage(nullptr), nullptr);
  EXPECT_EQ(ZelShader_makeGlTextureRectangleShader(nullptr, 1), nullptr);
  EXPECT_EQ(ZelShader_makeGlTextureRectangleAlphaPassthruShader(nullptr, true), nullptr);
  // Each of the three calls leaves out a different image and supplies the other two, so every
  // argument is shown to be checked by itself.
  EXPECT_EQ(ZelShader_makeLitImageDetailsShader(nullptr, image.value, image.value, 1), nullptr);
  EXPECT_EQ(ZelShader_makeLitImageDetailsShader(image.value, nullptr, image.value, 1), nullptr);
  EXPECT_EQ(ZelShader_makeLitImageDetailsShader(image.value, image.value, nullptr, 1), nullptr);
}

TEST(ShaderCatalog, FactoriesMakeANewShaderEachTimeAtCountZero) {
  const ZelColor c = {1, 1, 1, 1};
  ZelShader a = ZelShader_makeUnlitColorShader(c);
  ZelShader b = ZelShader_makeUnlitColorShader(c);
  // The comparison comes while both shaders are alive. Had a been released first, b could have
  // been given the same address and the test would prove nothing.
  EXPECT_NE(a, b);
  // Count 0: one retain and one release free it (the sanitizer build reports a leak otherwise).
  ZelRetain(a);
  ZelRelease(a);
  ZelRetain(b);
  ZelRelease(b);
}

// EXPECT_STREQ compares whole strings, so a changed space, line break or include in a shader
// source fails here even when it would draw the same.
TEST(ShaderCatalog, SourcesGivenWordForWord) {
  Held<ZelImage> image(solidImage(1, 1, {0, 0, 0, 255}));
  const ZelColor c = {1, 1, 1, 1};
  Held<ZelShader> passthru(ZelShader_makeUnlitAlphaPassthruImageShader(image.value, false));
  EXPECT_STREQ(passthru.value->triangleProgram.fragmentSource,
               "#version 120\n\n#include \"ZelGlslAlpha.glsl\" uniform sampler2D texture; varying vec2 "
               "fragmentTextureCoordinate; void main() { vec4 color = ZelGlsl_sample(texture, "
               "fragmentTextureCoordinate); ZelGlsl_discardInvisible(color.a); gl_FragColor = color; }");
  // The second argument alone changes the source: with true, the texture is sampled at 1 − y in
  // place of y, which turns the image upside down.
  Held<ZelShader> flipped(ZelShader_makeUnlitAlphaPassthruImageShader(image.value, true));
  EXPECT_STREQ(flipped.value->triangleProgram.fragmentSource,
               "#version 120\n\n#include \"ZelGlslAlpha.glsl\" uniform sampler2D texture; varying vec2 "
               "fragmentTextureCoordinate; void main() { vec4 color = ZelGlsl_sample(texture, "
               "vec2(fragmentTextureCoordinate.x, 1. - fragmentTextureCoordinate.y)); "
               "ZelGlsl_discardInvisible(color.a); gl_FragColor = color; }");
  Held<ZelShader> unlit(ZelShader_makeUnlitColorShader(c));
  EXPECT_STREQ(unlit.value->triangleProgram.fragmentSource,
               "#version 120\nuniform vec4 color; varying vec4 fragmentVertexColor; void main() { gl_FragColor = "
               "color * fragmentVertexColor; }");
  // The blend runs over dist*2, from sharpness/2 − delta to 1 − sharpness/2 + delta. With
  // sharpness 1 both ends lie within delta of 0.5, a thin rim at distance 0.25 from the center;
  // with 0 the blend spreads from −delta to 1 + delta, over the full radius.
  const char circle[] =
      "#version 120\nuniform vec4 color; uniform float sharpness; varying vec2 fragmentTextureCoordinate; void "
      "main(void) { float dist = distance(fragmentTextureCoordinate, vec2(0.5,0.5)); float delta = fwidth(dist); "
      "gl_FragColor = mix(color, vec4(0.), smoothstep(sharpness/2 - delta, 1 - sharpness/2 + delta, dist*2)); }";
  Held<ZelShader> disc(ZelShader_makeUnlitCircleShader(c, 1));
  EXPECT_STREQ(disc.value->triangleProgram.fragmentSource, circle);
  // Points use the same fragment source as triangles, so one expected string serves both.
  EXPECT_STREQ(disc.value->pointProgram.fragmentSource, circle);
}

// ---- Gradient strips

namespace {

struct StripCase {
  const char *label;
  std::vector<ZelColor> colors;
  // Bytes per texel: 3 when every color is opaque, 4 as soon as one has an alpha below 1.
  unsigned int channels;
  // Sixteen steps between neighboring colors plus the last color itself, (n − 1) · 16 + 1: one
  // color gives 1, two give 17 and three give 33.
  unsigned long width;
  // Hand-worked texels: index, then the bytes in memory order (blue, green, red[, alpha]).
  std::vector<std::pair<unsigned long, Bytes>> texels;
};

// The strip image's bytes as uploaded: 3 or 4 per texel.
Bytes stripBytes(ZelImage strip, unsigned int channels) {
  // The format asked for must match the channel count, because the copy below takes pixelsWide ·
  // channels bytes. That covers a single row, which is enough because a strip is one texel high.
  const unsigned char *bytes = ZelImage_getBuffer(strip, channels == 3 ? GL_BGR : GL_BGRA);
  // An empty result makes the caller's size check fail with a message instead of reading through a
  // null pointer.
  if (!bytes) return {};
  return Bytes(bytes, bytes + strip->pixelsWide * channels);
}

}  // namespace

TEST(ShaderCatalog, GradientStripBytes) {
  // Values are cut off, not rounded: 0.5 · 255 = 127.5 gives 127, and 0.25 · 255 = 63.75 gives 63.
  // With three colors the second one sits at texel 16, so texel 24 is halfway from white to green:
  // (127, 255, 127). The transparent row has an alpha of 0 throughout, where dividing by alpha has
  // no meaning, and must give plain zeros. In the last row 2 is limited to 255 and −1 to 0.
  const std::vector<StripCase> cases = {
      {"two opaque colors",
       {{1, 0, 0, 1}, {0, 0, 1, 1}},
       3,
       17,
       // t = e/16: red 255·(1 − t), blue 255·t, truncated.
       {{0, {0, 0, 255}}, {1, {15, 0, 239}}, {8, {127, 0, 127}}, {15, {239, 0, 15}}, {16, {255, 0, 0}}}},
      {"one color", {{0.5f, 0.25f, 1, 1}}, 3, 1, {{0, {255, 63, 127}}}},
      {"three colors",
       {{0, 0, 0, 1}, {1, 1, 1, 1}, {0, 1, 0, 1}},
       3,
       33,
       {{0, {0, 0, 0}}, {4, {63, 63, 63}}, {16, {255, 255, 255}}, {24, {127, 255, 127}}, {32, {0, 255, 0}}}},
      {"a translucent color",
       {{1, 0, 0, 1}, {0, 0, 1, 0.5f}},
       4,
       17,
       // Alpha 1 − t/2; red and blue premultiplied: (1 − t) and t/2.
       {{0, {0, 0, 255, 255}}, {8, {63, 0, 127, 191}}, {16, {127, 0, 0, 127}}}},
      {"a transparent color", {{0, 1, 0, 0}, {0, 0, 0, 0}}, 4, 17, {{0, {0, 0, 0, 0}}, {8, {0, 0, 0, 0}}}},
      {"components out of range", {{2, -1, 0.5f, 1}, {2, -1, 0.5f, 1}}, 3, 17, {{5, {127, 0, 255}}}},
  };
  for (const StripCase &c : cases) {
    SCOPED_TRACE(c.label);
    Held<ZelShader> shader(ZelShader_makeLinearGradientShader());
    ZelList_ZelColor colors = colorList(c.colors);
    Held<ZelList_ZelColor> heldColors(colors);
    // Only the color list decides the strip's width and bytes in these rows; the points, aspect
    // and noise are the same for all of them and are tested further down.
    ZelShader_setLinearGradientShaderValues(shader.value, colors, {-1, 0}, {1, 0}, 1, 0);

    ZelImage strip = ZelShader_getUniform_ZelImage(shader.value, "gradientStrip");
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->pixelsWide, c.width);
    EXPECT_EQ(strip->pixelsHigh, 1u);
    EXPECT_EQ(ZelImage_getColorDepth(strip), ZelImageColorDepth_8);
    // The stored format must agree with the channel count, so an opaque list must not end up with
    // an alpha channel, nor a translucent one lose it.
    EXPECT_EQ(ZelGlTexture_formatHasAlphaChannel(strip->glInternalFormat), c.channels == 4);
    Bytes bytes = stripBytes(strip, c.channels);
    // The slices below use iterator arithmetic, which is undefined past the end, so a short buffer
    // has to stop the test here.
    ASSERT_EQ(bytes.size(), c.width * c.channels);
    for (const auto &[index, expected] : c.texels) {
      // Texel 8 of a three-channel strip, for example, covers bytes 24 to 26.
      Bytes texel(bytes.begin() + static_cast<long>(index * c.channels),
                  bytes.begin() + static_cast<long>((index + 1) * c.channels));
      EXPECT_EQ(texel, expected) << "texel " << index;
    }
    const ZelShaderUniform *inputCount = uniformNamed(shader.value, "inputColorCount");
    const ZelShaderUniform *stripCount = uniformNamed(shader.value, "stripColorCount");
    ASSERT_NE(inputCount, nullptr);
    ASSERT_NE(stripCount, nullptr);
    EXPECT_STREQ(inputCount->type, "ZelReal");
    // The counts are stored as reals although they are whole numbers. Values this small are exact
    // in a double, so plain equality is enough.
    EXPECT_EQ(inputCount->value.real, static_cast<double>(c.colors.size()));
    EXPECT_EQ(stripCount->value.real, static_cast<double>(c.width));
  }
}

TEST(ShaderCatalog, EveryTexelOfAStripFollowsTheBlendFormula) {
  // Colors chosen so that no product lands on a whole byte, compared with the formula in double
  // precision: truncation may differ by one only where float and double round differently.
  std::vector<ZelColor> colors = {{0.9f, 0.3f, 0.1f, 0.8f}, {0.2f, 0.7f, 0.6f, 0.4f}, {0.5f, 0.5f, 0.95f, 1}};
  // The radial setter is used here and the linear one in the byte table above, so the strips of
  // both are held to the same formula.
  Held<ZelShader> shader(ZelShader_makeRadialGradientShader());
  Held<ZelList_ZelColor> list(colorList(colors));
  ZelShader_setRadialGradientShaderValues(shader.value, list.value, {0, 0}, 1, 2, 2, 0);
  ZelImage strip = ZelShader_getUniform_ZelImage(shader.value, "gradientStrip");
  ASSERT_NE(strip, nullptr);
  // Two of the colors have an alpha below 1, so the strip has four channels.
  Bytes bytes = stripBytes(strip, 4);
  ASSERT_EQ(bytes.size(), 33u * 4);
  for (unsigned long k = 0; k < 33; ++k) {
    // Texel 20 lies between colors 1 and 2, with t = 4/16 = 0.25. At texel 32 the second index
    // would be 3, past the end, so it is held at 2 and both ends are the last color. The explicit
    // template argument is needed because k / 16 and the literal 2 have different types.
    const ZelColor &c1 = colors[std::min<unsigned long>(k / 16, 2)];
    const ZelColor &c2 = colors[std::min<unsigned long>(k / 16 + 1, 2)];
    double t = k == 32 ? 0 : (k % 16) / 16.0;
    double a = t * c2.a + (1 - t) * c1.a;
    // Premultiplied blend: (t·c2·a2 + (1 − t)·c1·a1) / a · a.
    double expected[4] = {t * c2.b * c2.a + (1 - t) * c1.b * c1.a, t * c2.g * c2.a + (1 - t) * c1.g * c1.a,
                          t * c2.r * c2.a + (1 - t) * c1.r * c1.a, a};
    // The channels run blue, green, red, alpha, the order of both the expected array and the
    // GL_BGRA bytes.
    for (int ch = 0; ch < 4; ++ch)
      EXPECT_NEAR(bytes[k * 4 + static_cast<unsigned long>(ch)], floor(expected[ch] * 255), 1)
          << "texel " << k << " channel " << ch;
  }
}

TEST(ShaderCatalog, ASetterCallReplacesTheStrip) {
  Held<ZelShader> shader(ZelShader_makeLinearGradientShader());
  Held<ZelList_ZelColor> two(colorList({{1, 0, 0, 1}, {0, 1, 0, 1}}));
  Held<ZelList_ZelColor> three(colorList({{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 0.5f}}));
  ZelShader_setLinearGradientShaderValues(shader.value, two.value, {-1, 0}, {1, 0}, 1, 0);
  // This pointer is good only until the next setter call: nothing here keeps the first strip alive
  // once it is replaced, so its width is checked before that call.
  ZelImage first = ZelShader_getUniform_ZelImage(shader.value, "gradientStrip");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->pixelsWide, 17u);
  // The new list is longer and has a translucent color, so the strip must change in both width,
  // from 17 to 33, and format, gaining an alpha channel.
  ZelShader_setLinearGradientShaderValues(shader.value, three.value, {-1, 0}, {1, 0}, 1, 0);
  ZelImage second = ZelShader_getUniform_ZelImage(shader.value, "gradientStrip");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->pixelsWide, 33u);
  EXPECT_TRUE(ZelGlTexture_formatHasAlphaChannel(second->glInternalFormat));
  // The entry is replaced in place: the shader still has one strip and one of each count.
  EXPECT_EQ(shader.value->uniformsCount, 7u);
  EXPECT_FALSE(ZelShader_isOpaque(shader.value));
}

TEST(ShaderCatalog, AnEmptyColorListGivesOneTransparentTexel) {
  Held<ZelShader> shader(ZelShader_makeLinearGradientShader());
  Held<ZelList_ZelColor> none(ZelListCreate_ZelColor());
  ZelShader_setLinearGradientShaderValues(shader.value, none.value, {-1, 0}, {1, 0}, 1, 0);
  ZelImage strip = ZelShader_getUniform_ZelImage(shader.value, "gradientStrip");
  ASSERT_NE(strip, nullptr);
  // The width rule would give (0 − 1) · 16 + 1 = −15 for no colors, so the empty list is a case of
  // its own with a width of 1.
  EXPECT_EQ(strip->pixelsWide, 1u);
  EXPECT_EQ(stripBytes(strip, 4), (Bytes{0, 0, 0, 0}));
  // The input count stays at the true 0 and is not raised to match the single texel.
  EXPECT_EQ(uniformNamed(shader.value, "inputColorCount")->value.real, 0);
}

TEST(ShaderCatalog, LinearGradientValues) {
  Held<ZelShader> shader(ZelShader_makeLinearGradientShader());
  Held<ZelList_ZelColor> colors(colorList({{1, 0, 0, 1}, {0, 0, 1, 1}}));
  // Points go from the −1 to 1 range to 0 to 1 by (v + 1) / 2: x = −0.5 becomes 0.25 and y = −1
  // becomes 0. The 4 is stored as its reciprocal, 0.25, and the noise amount is divided by 10, so
  // 5 becomes 0.5.
  ZelShader_setLinearGradientShaderValues(shader.value, colors.value, {-0.5f, 1}, {1, -1}, 4, 5);
  // The strip is made by the setter, so its address cannot be written down beforehand and is asked
  // of the shader. This entry therefore tests the name, type and position; the bytes are tested
  // above.
  expectUniforms(shader.value, {{"gradientStrip", "ZelImage", {}, ZelShader_getFirstImage(shader.value)},
                                {"inputColorCount", "ZelReal", {2}},
                                {"stripColorCount", "ZelReal", {17}},
                                {"start", "ZelPoint2d", {0.25, 1}},
                                {"end", "ZelPoint2d", {1, 0}},
                                {"aspect", "ZelReal", {0.25}},
                                {"noiseAmount", "ZelReal", {0.5}}});
  // A negative noise amount is stored as 0 rather than as −0.3.
  ZelShader_setLinearGradientShaderValues(shader.value, colors.value, {0, 0}, {1, 0}, 1, -3);
  EXPECT_EQ(uniformNamed(shader.value, "noiseAmount")->value.real, 0);
}

TEST(ShaderCatalog, RadialGradientValues) {
  Held<ZelShader> shader(ZelShader_makeRadialGradientShader());
  Held<ZelList_ZelColor> colors(colorList({{1, 0, 0, 1}, {0, 0, 1, 1}}));
  // The center is mapped as for the linear gradient, (0.5, −1) to (0.75, 0), and the radius is
  // halved, 1.5 to 0.75. The 4 and 3 give a scale of (1, 3/4), and the noise of 2 becomes 0.2.
  ZelShader_setRadialGradientShaderValues(shader.value, colors.value, {0.5f, -1}, 1.5, 4, 3, 2);
  expectUniforms(shader.value, {{"gradientStrip", "ZelImage", {}, ZelShader_getFirstImage(shader.value)},
                                {"inputColorCount", "ZelReal", {2}},
                                {"stripColorCount", "ZelReal", {17}},
                                {"center", "ZelPoint2d", {0.75, 0}},
                                {"radius", "ZelReal", {0.75}},
                                {"scale", "ZelPoint2d", {1, 0.75}},
                                {"noiseAmount", "ZelReal", {0.2}}});
  // A radius that is not positive becomes 0; the width is rounded to a float before dividing.
  ZelShader_setRadialGradientShaderValues(shader.value, colors.value, {0, 0}, -1, 0.1, 1, 0);
  EXPECT_EQ(uniformNamed(shader.value, "radius")->value.real, 0);
  EXPECT_FLOAT_EQ(uniformNamed(shader.value, "scale")->value.floats[1],
                  static_cast<float>(1 / static_cast<double>(0.1f)));
}

TEST(ShaderCatalog, FrostedGlassValues) {
  Held<ZelShader> shader(ZelShader_makeFrostedGlassShader());
  // Checked before any value is set: the shader counts as not opaque from the start, whatever
  // color it is given later.
  EXPECT_FALSE(ZelShader_isOpaque(shader.value));
  // The 2 after the color multiplies red, green and blue but not alpha: (1, 0.5, 0.25, 0.5)
  // becomes (2, 1, 0.5, 0.5). The color is not premultiplied and may go above 1, and it is stored
  // as a ZelPoint4d. The noise amount is divided by 10, so 15 gives 1.5, and the scale is stored
  // as its reciprocal, 0.5 giving 2.
  ZelShader_setFrostedGlassShaderValues(shader.value, 3, 4, ZelColor{1, 0.5f, 0.25f, 0.5f}, 2, ZelPoint2d{0, 1}, 7, 15,
                                        0.5, 1.5, 0.6, 2.5, 2);
  // The setter takes levels before iterations but stores them the other way round, so 4 is
  // expected ahead of 3.
  expectUniforms(shader.value, {{"color", "ZelPoint4d", {2, 1, 0.5, 0.5}},
                                {"noisePosition", "ZelPoint2d", {0.5, 2}},
                                {"noiseTime", "ZelReal", {7}},
                                {"noiseAmount", "ZelReal", {1.5}},
                                {"noiseScale", "ZelReal", {2}},
                                {"chromaticAberration", "ZelReal", {1.5}},
                                {"iterations", "ZelInteger", {4}},
                                {"levels", "ZelInteger", {3}},
                                {"roughness", "ZelReal", {0.6}},
                                {"spacing", "ZelReal", {2.5}}});
  // Counts below 1 become 1, the aberration is clamped to 0–2, a scale near 0 keeps its sign, and a
  // negative amount gives no noise.
  struct {
    // Inputs come first in each row, then the results in the same order. In the last row 16, 8 and
    // 0.5 lie within their limits and pass through unchanged.
    int64_t levels, iterations;
    // A scale of 0 gives 1e6 and −1e−9 gives −1e6, so the divisor is kept at least 1e−6 away from
    // zero; −4 is far enough away and simply gives −0.25.
    double amount, scale, aberration;
    int64_t expectedLevels, expectedIterations;
    double expectedAmount, expectedScale, expectedAberration;
  } cases[] = {
      {0, -2, -1, 0, 5, 1, 1, 0, 1e6, 2},
      {1, 1, 0, -1e-9, -1, 1, 1, 0, -1e6, 0},
      {16, 8, 10, -4, 0.5, 16, 8, 1, -0.25, 0.5},
  };
  // All rows use the one shader, so each call must also overwrite what the row before it stored.
  for (const auto &c : cases) {
    ZelShader_setFrostedGlassShaderValues(shader.value, c.levels, c.iterations, ZelColor{1, 1, 1, 1}, 1,
                                          ZelPoint2d{0, 0}, 0, c.amount, c.scale, c.aberration, 0.5, 2, 1);
    EXPECT_EQ(uniformNamed(shader.value, "levels")->value.integer, c.expectedLevels);
    EXPECT_EQ(uniformNamed(shader.value, "iterations")->value.integer, c.expectedIterations);
    EXPECT_DOUBLE_EQ(uniformNamed(shader.value, "noiseAmount")->value.real, c.expectedAmount);
    // The tolerance is for the reciprocal, which at a size of 1e6 need not come out exact; the
    // other reals are compared almost exactly.
    EXPECT_NEAR(uniformNamed(shader.value, "noiseScale")->value.real, c.expectedScale, 1e-3);
    EXPECT_DOUBLE_EQ(uniformNamed(shader.value, "chromaticAberration")->value.real, c.expectedAberration);
  }
  // After four setter calls the shader still has the ten uniforms of the first, so values are
  // replaced and not appended.
  EXPECT_EQ(shader.value->uniformsCount, 10u);
}

// The ready-made shaders on the software rasteriser: each one draws the shared quad (or a point or a
// line) into a 64 × 64 framebuffer through ZelShader_activate / ZelShader_deactivate, and the pixels
// read back are compared with what the shader's fragment stage computes, worked out here on the CPU.
// The quad fills the framebuffer, so the pixel (x, y) shows texture coordinate ((x + ½) / 64,
// (y + ½) / 64). Uniforms that a renderer would set (matrices, lights, viewport) are set by hand.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ZelGlContext.h"
#include "ZelHeap.h"
#include "ZelList_ZelColor.h"
#include "ZelMesh.h"
#include "ZelShaderShaders.h"
#include "ZelTestSupport.h"

namespace {

using zeltest::Held;

using Bytes = std::vector<unsigned char>;  // RGBA
constexpr int kSize = 64;

// The texture coordinate at the center of pixel i (in x or y).
double uvAt(int i) { return (i + 0.5) / kSize; }
// The pixel whose center is nearest to texture coordinate u.
int pixelAt(double u) { return std::clamp(static_cast<int>(floor(u * kSize)), 0, kSize - 1); }

Bytes rgbaBytes(double r, double g, double b, double a) {
  auto byte = [](double v) { return static_cast<unsigned char>(std::clamp(v, 0.0, 1.0) * 255 + 0.5); };
  return {byte(r), byte(g), byte(b), byte(a)};
}

::testing::AssertionResult near(const Bytes &actual, const Bytes &expected, int tolerance = 2) {
  for (size_t i = 0; i < 4; ++i)
    if (abs(actual[i] - expected[i]) > tolerance) {
      auto show = [](const Bytes &b) {
        return "(" + std::to_string(b[0]) + ", " + std::to_string(b[1]) + ", " + std::to_string(b[2]) + ", " +
               std::to_string(b[3]) + ")";
      };
      return ::testing::AssertionFailure() << show(actual) << " is not " << show(expected);
    }
  return ::testing::AssertionSuccess();
}

// Light and camera uniforms as the scene renderer would set them.
struct Lighting {
  float ambient[4] = {1, 1, 1, 1};
  float ambientBrightness = 0;
  int pointLightCount = 0;
  float lightColor[4] = {1, 1, 1, 1};
  float lightBrightness = 1;
  float lightPosition[3] = {0, 0, 1};
  float cameraPosition[3] = {0, 0, 1};
};

struct DrawOptions {
  float modelview[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};  // the quad fills the view
  float primitiveHalfSize = 0.5f;
  Lighting lighting;
  bool cullFaces = true;
};

const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

void setLighting(const ZelGlProgram &program, const Lighting &l) {
  auto location = [&](const char *name) { return ZelGlProgram_getUniformLocation(program, name); };
  glUniform4fv(location("ambientColor"), 1, l.ambient);
  glUniform1f(location("ambientBrightness"), l.ambientBrightness);
  glUniform1i(location("pointLightCount"), l.pointLightCount);
  glUniform1i(location("spotLightCount"), 0);
  glUniform4fv(location("pointLights[0].color"), 1, l.lightColor);
  glUniform1f(location("pointLights[0].brightness"), l.lightBrightness);
  glUniform3fv(location("pointLights[0].position"), 1, l.lightPosition);
  glUniform1f(location("pointLights[0].range"), 100);
  glUniform1f(location("pointLights[0].sharpness"), 1);
  glUniform3fv(location("cameraPosition"), 1, l.cameraPosition);
}

// Draws `mesh` with `shader` in the current framebuffer, as the scene renderer does: attribute
// locations, activation, the renderer's uniforms, the mesh's buffers, the draw call, deactivation.
::testing::AssertionResult drawMesh(CGLContextObj ctx, ZelShader shader, ZelMesh mesh, const DrawOptions &options) {
  ZelMesh_ElementAssemblyMethod method = ZelMesh_getElementAssemblyMethod(mesh);
  unsigned int vertexCount = 0, combined = 0, elementCount = 0, elementBuffer = 0;
  uintptr_t normalOffset = 0, textureCoordinateOffset = 0, colorOffset = 0;
  ZelMesh_getGPUBuffers(mesh, &vertexCount, &combined, &normalOffset, &textureCoordinateOffset, &colorOffset,
                        &elementCount, &elementBuffer);
  int attributes[4] = {-1, -1, -1, -1};
  if (!ZelShader_getAttributeLocations(shader, method, ctx, &attributes[0], &attributes[1], &attributes[2],
                                       &attributes[3]))
    return ::testing::AssertionFailure() << "no attribute locations for " << shader->name << " method " << method;
  ZelGlProgram program;
  if (!ZelShader_activate(shader, method, ctx, &program))
    return ::testing::AssertionFailure() << "activation failed for " << shader->name << " method " << method;

  auto location = [&](const char *name) { return ZelGlProgram_getUniformLocation(program, name); };
  glUniformMatrix4fv(location("projectionMatrix"), 1, GL_FALSE, identity);
  glUniformMatrix4fv(location("cameraMatrixInverse"), 1, GL_FALSE, identity);
  glUniformMatrix4fv(location("modelviewMatrix"), 1, GL_FALSE, options.modelview);
  glUniform1i(location("useFisheyeProjection"), 0);
  glUniform1f(location("aspectRatio"), 1);
  glUniform2f(location("viewportSize"), kSize, kSize);
  glUniform1i(location("hasVertexColors"), colorOffset != 0);
  glUniform1f(location("primitiveHalfSize"), options.primitiveHalfSize);
  setLighting(program, options.lighting);

  const uintptr_t offsets[4] = {0, normalOffset, textureCoordinateOffset, colorOffset};
  const int sizes[4] = {3, 3, 2, 4};
  glBindBuffer(GL_ARRAY_BUFFER, combined);
  for (int i = 0; i < 4; ++i) {
    if (attributes[i] < 0 || (i > 0 && offsets[i] == 0)) continue;
    glEnableVertexAttribArray(static_cast<GLuint>(attributes[i]));
    glVertexAttribPointer(static_cast<GLuint>(attributes[i]), sizes[i], GL_FLOAT, GL_FALSE, 0,
                          reinterpret_cast<const void *>(offsets[i]));
  }
  if (!options.cullFaces) glDisable(GL_CULL_FACE);
  if (elementCount) {
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, elementBuffer);
    glDrawElements(ZelMesh_getGlMode(mesh), static_cast<GLsizei>(elementCount), GL_UNSIGNED_INT, nullptr);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  } else {
    glDrawArrays(ZelMesh_getGlMode(mesh), 0, static_cast<GLsizei>(vertexCount));
  }
  if (!options.cullFaces) glEnable(GL_CULL_FACE);
  for (int i = 0; i < 4; ++i)
    if (attributes[i] >= 0) glDisableVertexAttribArray(static_cast<GLuint>(attributes[i]));
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  ZelShader_deactivate(shader, method, ctx);
  GLenum error = glGetError();
  if (error != GL_NO_ERROR) return ::testing::AssertionFailure() << "GL error " << error;
  return ::testing::AssertionSuccess();
}

// A 64 × 64 RGBA framebuffer, bound with its viewport while it lives (inside a GL block), cleared to
// `clear` (RGBA 0 to 1).
class Framebuffer {
 public:
  explicit Framebuffer(std::vector<float> clear = {0, 0, 0, 0}) {
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous_);
    glGetIntegerv(GL_VIEWPORT, previousViewport_);
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    glViewport(0, 0, kSize, kSize);
    glClearColor(clear[0], clear[1], clear[2], clear[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(0, 0, 0, 0);
  }
  ~Framebuffer() {
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous_));
    glViewport(previousViewport_[0], previousViewport_[1], previousViewport_[2], previousViewport_[3]);
    glDeleteFramebuffers(1, &framebuffer_);
    glDeleteTextures(1, &texture_);
  }
  Framebuffer(const Framebuffer &) = delete;
  Framebuffer &operator=(const Framebuffer &) = delete;

  bool complete() const { return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE; }
  // Reads every pixel, bottom row first.
  void read() {
    pixels_.assign(kSize * kSize * 4, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels_.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
  }
  Bytes at(int x, int y) const {
    auto i = static_cast<long>((y * kSize + x) * 4);
    return Bytes(pixels_.begin() + i, pixels_.begin() + i + 4);
  }
  // The pixel whose center is nearest texture coordinate (u, v).
  Bytes atUv(double u, double v) const { return at(pixelAt(u), pixelAt(v)); }
  // Fills the left and right halves with two RGBA colors.
  void paintHalves(std::vector<float> left, std::vector<float> right) {
    glEnable(GL_SCISSOR_TEST);
    for (int half = 0; half < 2; ++half) {
      const std::vector<float> &c = half ? right : left;
      glScissor(half * kSize / 2, 0, kSize / 2, kSize);
      glClearColor(c[0], c[1], c[2], c[3]);
      glClear(GL_COLOR_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
  }

 private:
  GLint previous_ = 0, previousViewport_[4] = {0, 0, 0, 0};
  GLuint framebuffer_ = 0, texture_ = 0;
  Bytes pixels_;
};

// Renders `mesh` (the shared quad by default) with `shader` into a fresh framebuffer cleared to `clear`
// (after `prepare`, if given, painted it), reads it back and hands it to `check`.
void render(ZelShader shader, const std::function<void(Framebuffer &)> &check, DrawOptions options = {},
            ZelMesh mesh = nullptr, std::vector<float> clear = {0, 0, 0, 0},
            const std::function<void(Framebuffer &)> &prepare = nullptr) {
  ASSERT_NE(shader, nullptr);
  if (!mesh) mesh = ZelMesh_makeQuad();
  ZelGlContext_perform([&](CGLContextObj ctx) {
    Framebuffer framebuffer(clear);
    ASSERT_TRUE(framebuffer.complete());
    if (prepare) prepare(framebuffer);
    ASSERT_TRUE(drawMesh(ctx, shader, mesh, options));
    framebuffer.read();
    check(framebuffer);
  });
}

// An image of width × height texels from BGRA bytes, rows from the bottom.
ZelImage imageOf(unsigned int width, unsigned int height, const Bytes &bgra) {
  auto *pixels = static_cast<unsigned char *>(malloc(bgra.size()));
  memcpy(pixels, bgra.data(), bgra.size());
  return ZelImage_makeFromBuffer(pixels, GL_BGRA, width, height, ZelImageColorDepth_8, free);
}

ZelImage solidImage(const Bytes &bgra) { return imageOf(1, 1, bgra); }

// A 2 × 2 image, bottom row red, green; top row blue, white (BGRA bytes, opaque).
ZelImage quadrantImage() { return imageOf(2, 2, {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255}); }

// The same on a rectangle texture, owned by the test.
ZelImage quadrantRectangleImage() {
  GLuint texture = 0;
  ZelGlContext_perform([&](CGLContextObj) {
    const unsigned char bgra[] = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255};
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_RECTANGLE, texture);
    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA, 2, 2, 0, GL_BGRA, GL_UNSIGNED_BYTE, bgra);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_RECTANGLE, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
  });
  return ZelImage_makeClientOwnedGlTextureRectangle(
      texture, GL_RGBA, 2, 2,
      [](struct _ZelImage *record) {
        GLuint name = record->glTextureName;
        ZelGlContext_perform([&](CGLContextObj) { glDeleteTextures(1, &name); });
      },
      nullptr);
}

const Bytes kRed = {255, 0, 0, 255}, kGreen = {0, 255, 0, 255}, kBlue = {0, 0, 255, 255}, kWhite = {255, 255, 255, 255},
            kClear = {0, 0, 0, 0};

// Pixels well inside each quadrant of the 2 × 2 image (clamped to the edge texel's pure color).
const int kLow = 8, kHigh = kSize - 9;

// A mesh of one point at the origin, or of one line across the middle.
ZelMesh pointMesh() {
  float *positions, *normals, *coordinates;
  ZelMesh_allocateCPUBuffers(1, &positions, &normals, &coordinates, nullptr, 0, nullptr);
  const float p[3] = {0, 0, 0}, n[3] = {0, 0, 1}, t[2] = {0.5f, 0.5f};
  memcpy(positions, p, sizeof p);
  memcpy(normals, n, sizeof n);
  memcpy(coordinates, t, sizeof t);
  return ZelMesh_makeFromCPUBuffers(1, positions, normals, coordinates, nullptr, 0, nullptr, ZelMesh_Points);
}

ZelMesh lineMesh() {
  float *positions, *normals, *coordinates;
  ZelMesh_allocateCPUBuffers(2, &positions, &normals, &coordinates, nullptr, 0, nullptr);
  const float p[6] = {-0.25f, 0, 0, 0.25f, 0, 0}, n[6] = {0, 0, 1, 0, 0, 1}, t[4] = {0, 0.5f, 1, 0.5f};
  memcpy(positions, p, sizeof p);
  memcpy(normals, n, sizeof n);
  memcpy(coordinates, t, sizeof t);
  return ZelMesh_makeFromCPUBuffers(2, positions, normals, coordinates, nullptr, 0, nullptr, ZelMesh_IndividualLines);
}

// The shared quad with one color on every vertex (premultiplied, as meshes keep them).
ZelMesh coloredQuad(const float rgba[4]) {
  ZelMesh quad = ZelMesh_makeQuad();
  unsigned int vertexCount = 0, elementCount = 0;
  float *positions, *normals, *coordinates;
  unsigned int *elements;
  ZelMesh_getCPUBuffers(quad, &vertexCount, &positions, &normals, &coordinates, nullptr, &elementCount, &elements);
  float *p, *n, *t, *c;
  unsigned int *e;
  ZelMesh_allocateCPUBuffers(vertexCount, &p, &n, &t, &c, elementCount, &e);
  memcpy(p, positions, vertexCount * 12);
  memcpy(n, normals, vertexCount * 12);
  memcpy(t, coordinates, vertexCount * 8);
  for (unsigned int i = 0; i < vertexCount; ++i) memcpy(c + 4 * i, rgba, 16);
  memcpy(e, elements, elementCount * 4);
  return ZelMesh_makeFromCPUBuffers(vertexCount, p, n, t, c, elementCount, e, ZelMesh_IndividualTriangles);
}

double smoothstep(double edge0, double edge1, double x) {
  double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
  return t * t * (3 - 2 * t);
}

}  // namespace

// ---- The default checkerboard

namespace {

// The checkerboard's color at a pixel center (filter width 8/64 across), front or back face.
Bytes checkerboardAt(int x, int y, bool front) {
  double uv[2] = {uvAt(x), uvAt(y)}, p[2];
  for (int i = 0; i < 2; ++i) {
    double checkPos = uv[i] * 8 - floor(uv[i] * 8);
    p[i] = smoothstep(0.5, 0.125 + 0.5, checkPos) + (1 - smoothstep(0, 0.125, checkPos));
  }
  double facing = front ? 1 : 0.25;
  double c0[3] = {1 - uv[0], uv[1], 1}, c1[3] = {0.75 - uv[0], uv[1] - 0.25, 0.75};
  double m = p[0] * p[1] + (1 - p[0]) * (1 - p[1]);
  return rgbaBytes((c0[0] + (c1[0] - c0[0]) * m) * facing, (c0[1] + (c1[1] - c0[1]) * m) * facing,
                   (c0[2] + (c1[2] - c0[2]) * m) * facing, 1);
}

}  // namespace

TEST(ShaderCatalogRender, CheckerboardFrontAndBack) {
  ZelShader shader = ZelShader_makeDefaultShader();
  render(shader, [](Framebuffer &f) {
    for (int y : {1, 5, 20, 42, 62})
      for (int x : {2, 6, 17, 45, 61}) EXPECT_TRUE(near(f.at(x, y), checkerboardAt(x, y, true))) << x << ", " << y;
  });
  // Mirrored in x the quad shows its back: a quarter as bright, and u runs from right to left.
  DrawOptions mirrored;
  mirrored.modelview[0] = -2;
  mirrored.cullFaces = false;
  render(
      shader,
      [](Framebuffer &f) {
        for (int y : {1, 5, 20, 42})
          for (int x : {2, 6, 17, 45})
            EXPECT_TRUE(near(f.at(kSize - 1 - x, y), checkerboardAt(x, y, false))) << x << ", " << y;
      },
      mirrored);
}

// ---- Unlit colors and images

TEST(ShaderCatalogRender, UnlitColorTimesVertexColors) {
  Held<ZelShader> shader(ZelShader_makeUnlitColorShader(ZelColor{1, 0.5f, 0, 0.5f}));
  // Premultiplied: (0.5, 0.25, 0, 0.5).
  render(shader.value, [](Framebuffer &f) {
    EXPECT_TRUE(near(f.atUv(0.5, 0.5), rgbaBytes(0.5, 0.25, 0, 0.5)));
    EXPECT_TRUE(near(f.at(0, 0), rgbaBytes(0.5, 0.25, 0, 0.5)));
  });
  const float gray[4] = {0.5f, 0.5f, 0.5f, 1};
  Held<ZelMesh> colored(coloredQuad(gray));
  render(
      shader.value, [](Framebuffer &f) { EXPECT_TRUE(near(f.atUv(0.5, 0.5), rgbaBytes(0.25, 0.125, 0, 0.5))); }, {},
      colored.value);
}

TEST(ShaderCatalogRender, UnlitImageTimesAlphaAndVertexColors) {
  Held<ZelImage> image(quadrantImage());
  Held<ZelShader> shader(ZelShader_makeUnlitImageShader(image.value, 0.5));
  render(shader.value, [](Framebuffer &f) {
    EXPECT_TRUE(near(f.at(kLow, kLow), rgbaBytes(0.5, 0, 0, 0.5)));
    EXPECT_TRUE(near(f.at(kHigh, kLow), rgbaBytes(0, 0.5, 0, 0.5)));
    EXPECT_TRUE(near(f.at(kLow, kHigh), rgbaBytes(0, 0, 0.5, 0.5)));
    EXPECT_TRUE(near(f.at(kHigh, kHigh), rgbaBytes(0.5, 0.5, 0.5, 0.5)));
  });
  const float tint[4] = {1, 0.5f, 0.25f, 1};
  Held<ZelMesh> colored(coloredQuad(tint));
  render(
      shader.value, [](Framebuffer &f) { EXPECT_TRUE(near(f.at(kHigh, kHigh), rgbaBytes(0.5, 0.25, 0.125, 0.5))); }, {},
      colored.value);
}

TEST(ShaderCatalogRender, UnlitImageWithoutImageDrawsWithoutTexture) {
  // Without an image the sampler reads an unbound unit: the draw works and nothing breaks.
  Held<ZelShader> shader(ZelShader_makeUnlitImageShader(nullptr, 1));
  render(shader.value, [](Framebuffer &) {});
}

TEST(ShaderCatalogRender, PassThroughKeepsAlphaAndFlips) {
  // The bottom-left texel is translucent: the pass-through neither multiplies nor drops its alpha.
  Held<ZelImage> image(imageOf(2, 2, {0, 0, 128, 128, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255}));
  struct {
    bool flip;
    Bytes lowLeft, highLeft;
  } cases[] = {{false, {128, 0, 0, 128}, kBlue}, {true, kBlue, {128, 0, 0, 128}}};
  for (const auto &c : cases) {
    Held<ZelShader> shader(ZelShader_makeUnlitAlphaPassthruImageShader(image.value, c.flip));
    render(shader.value, [&](Framebuffer &f) {
      EXPECT_TRUE(near(f.at(kLow, kLow), c.lowLeft)) << c.flip;
      EXPECT_TRUE(near(f.at(kLow, kHigh), c.highLeft)) << c.flip;
      EXPECT_TRUE(near(f.at(kHigh, c.flip ? kHigh : kLow), kGreen)) << c.flip;
    });
  }
}

TEST(ShaderCatalogRender, RectangleTextures) {
  Held<ZelImage> image(quadrantRectangleImage());
  ASSERT_EQ(image.value->glTextureTarget, static_cast<uint64_t>(GL_TEXTURE_RECTANGLE));
  Held<ZelShader> withAlpha(ZelShader_makeGlTextureRectangleShader(image.value, 0.5));
  render(withAlpha.value, [](Framebuffer &f) {
    EXPECT_TRUE(near(f.at(kLow, kLow), rgbaBytes(0.5, 0, 0, 0.5)));
    EXPECT_TRUE(near(f.at(kHigh, kLow), rgbaBytes(0, 0.5, 0, 0.5)));
    EXPECT_TRUE(near(f.at(kLow, kHigh), rgbaBytes(0, 0, 0.5, 0.5)));
  });
  for (bool flip : {false, true}) {
    Held<ZelShader> passthru(ZelShader_makeGlTextureRectangleAlphaPassthruShader(image.value, flip));
    render(passthru.value, [&](Framebuffer &f) {
      EXPECT_TRUE(near(f.at(kLow, kLow), flip ? kBlue : kRed)) << flip;
      EXPECT_TRUE(near(f.at(kHigh, kHigh), flip ? kGreen : kWhite)) << flip;
    });
  }
}

// ---- Shapes

TEST(ShaderCatalogRender, CircleCoverage) {
  Held<ZelShader> sharp(ZelShader_makeUnlitCircleShader(ZelColor{0, 0.5f, 1, 1}, 1));
  const Bytes color = rgbaBytes(0, 0.5, 1, 1);
  render(sharp.value, [&](Framebuffer &f) {
    EXPECT_TRUE(near(f.atUv(0.5, 0.5), color));
    EXPECT_TRUE(near(f.atUv(0.5 + 0.2, 0.5), color));  // inside the radius of 0.25
    EXPECT_TRUE(near(f.atUv(0.5, 0.5 - 0.22), color));
    EXPECT_TRUE(near(f.atUv(0.5 + 0.3, 0.5), kClear));  // outside
    EXPECT_TRUE(near(f.atUv(0.05, 0.05), kClear));      // the quad's corner
    EXPECT_TRUE(near(f.atUv(0.5 + 0.19, 0.5 + 0.19), kClear));
  });
  // Sharpness 0 blurs from the center to twice the radius: dist·2 = 0.5 is half covered.
  Held<ZelShader> soft(ZelShader_makeUnlitCircleShader(ZelColor{1, 1, 1, 1}, 0));
  render(soft.value, [](Framebuffer &f) {
    int x = pixelAt(0.75);
    double dist = fabs(uvAt(x) - 0.5) * 2;
    double delta = 1.0 / kSize;
    double coverage = 1 - smoothstep(-delta, 1 + delta, dist);
    EXPECT_TRUE(near(f.at(x, kSize / 2), rgbaBytes(coverage, coverage, coverage, coverage), 3));
    EXPECT_TRUE(near(f.atUv(0.5, 0.5), kWhite, 4));
  });
}

namespace {

// The check mark's outline: the polygon's edges, closed.
const double kCheck[6][2] = {{0, .47}, {.175, .66}, {.37, .46}, {.82, .9}, {1, .72}, {.37, .1}};

// The distance from (u, v) to the line through edge i.
double distanceToEdgeLine(int i, double u, double v) {
  const double *a = kCheck[i], *b = kCheck[(i + 1) % 6];
  double dx = b[0] - a[0], dy = b[1] - a[1];
  return fabs((u - a[0]) * dy - (v - a[1]) * dx) / hypot(dx, dy);
}

}  // namespace

TEST(ShaderCatalogRender, CheckMarkFillAndOutline) {
  const float thickness = 0.04f;
  Held<ZelShader> shader(ZelShader_makeUnlitCheckmarkShader(ZelColor{0, 1, 0, 1}, ZelColor{1, 0, 0, 1}, thickness));
  render(shader.value, [&](Framebuffer &f) {
    // Inside, far from every edge: the fill color.
    EXPECT_TRUE(near(f.atUv(0.37, 0.25), kGreen));
    EXPECT_TRUE(near(f.atUv(0.6, 0.52), kGreen));
    // Outside: nothing (below the right arm, above the notch, left of the short arm).
    EXPECT_TRUE(near(f.atUv(0.8, 0.3), kClear));
    EXPECT_TRUE(near(f.atUv(0.37, 0.7), kClear));
    EXPECT_TRUE(near(f.atUv(0.05, 0.2), kClear));
    // On the outline (within half a thickness of an edge, between its ends): the outline color, inside
    // or outside the fill. Every pixel of the long edge from (.37, .1) to (1, .72) near it is checked.
    int checked = 0;
    for (int y = 0; y < kSize; ++y)
      for (int x = 0; x < kSize; ++x) {
        double u = uvAt(x), v = uvAt(y);
        if (u < 0.45 || u > 0.92 || distanceToEdgeLine(4, u, v) > 0.4 * thickness) continue;
        bool nearOtherEdge = false;
        for (int i = 0; i < 6; ++i)
          if (i != 4 && distanceToEdgeLine(i, u, v) < 2 * thickness) nearOtherEdge = true;
        if (nearOtherEdge) continue;
        EXPECT_TRUE(near(f.at(x, y), kRed, 3)) << x << ", " << y;
        ++checked;
      }
    EXPECT_GT(checked, 20);
    // Beyond one and a half thicknesses from every edge the outline is gone.
    EXPECT_TRUE(near(f.atUv(0.37 + 0.0, 0.1 + 0.15), kGreen));
  });
}

TEST(ShaderCatalogRender, RoundedRectangleCoverage) {
  // Sharpness 1 and roundness 0.5: the rectangle 0.25 to 0.75 with corners of radius 0.125.
  Held<ZelShader> shader(ZelShader_makeUnlitRoundedRectangleShader(ZelColor{1, 1, 0, 1}, 1, 0.5, 1));
  const Bytes yellow = {255, 255, 0, 255};
  render(shader.value, [&](Framebuffer &f) {
    struct {
      double u, v;
      bool inside;
    } points[] = {
        {0.5, 0.5, true},
        {0.3, 0.5, true},
        {0.7, 0.5, true},
        {0.5, 0.27, true},
        {0.5, 0.73, true},
        {0.2, 0.5, false},
        {0.8, 0.5, false},
        {0.5, 0.2, false},
        {0.5, 0.8, false},
        {0.05, 0.95, false},
        {0.3, 0.3, true},
        {0.7, 0.7, true},
        {0.3, 0.7, true},
        {0.7, 0.3, true},
        // Inside the square but cut off by the rounded corners.
        {0.27, 0.27, false},
        {0.73, 0.73, false},
        {0.27, 0.73, false},
        {0.73, 0.27, false},
    };
    for (const auto &p : points) EXPECT_TRUE(near(f.atUv(p.u, p.v), p.inside ? yellow : kClear)) << p.u << ", " << p.v;
  });
  // Roundness 0 keeps the corners square (down to the smallest diameter).
  Held<ZelShader> square(ZelShader_makeUnlitRoundedRectangleShader(ZelColor{1, 1, 0, 1}, 1, 0, 1));
  render(square.value, [&](Framebuffer &f) {
    EXPECT_TRUE(near(f.atUv(0.27, 0.27), yellow));
    EXPECT_TRUE(near(f.atUv(0.73, 0.73), yellow));
    EXPECT_TRUE(near(f.atUv(0.23, 0.23), kClear));
  });
}

TEST(ShaderCatalogRender, TrackFillsUpToProgress) {
  const ZelColor background = {0, 0, 1, 1}, active = {0, 1, 0, 1};
  struct {
    bool horizontal;
    double activeU, activeV, backgroundU, backgroundV;
  } cases[] = {{true, 0.35, 0.5, 0.65, 0.5}, {false, 0.5, 0.35, 0.5, 0.65}};
  for (const auto &c : cases) {
    Held<ZelShader> shader(
        ZelShader_makeUnlitRoundedRectangleTrackShader(background, active, 1, 0.5, 1, 0.5, c.horizontal));
    render(shader.value, [&](Framebuffer &f) {
      EXPECT_TRUE(near(f.atUv(c.activeU, c.activeV), kGreen)) << c.horizontal;
      EXPECT_TRUE(near(f.atUv(c.backgroundU, c.backgroundV), kBlue)) << c.horizontal;
      EXPECT_TRUE(near(f.atUv(0.1, 0.5), kClear)) << c.horizontal;
      EXPECT_TRUE(near(f.atUv(0.27, 0.27), kClear)) << c.horizontal;
    });
  }
}

// ---- Lit shaders, with one point light straight in front of the quad and the camera beside it

namespace {

// The quad's world position of pixel x (it spans −1 to 1).
double worldAt(int i) { return uvAt(i) * 2 - 1; }

// Diffuse and specular factors of the point light at (0, 0, 1) seen from a camera at (0, 0, 1), for the
// quad's point under pixel (x, y) with normal `n`.
void lightAt(int x, int y, const double n[3], double power, double *diffuse, double *specular) {
  double p[3] = {worldAt(x), worldAt(y), 0};
  double l[3] = {-p[0], -p[1], 1};
  double length = sqrt(l[0] * l[0] + l[1] * l[1] + l[2] * l[2]);
  for (double &c : l) c /= length;
  double nl = n[0] * l[0] + n[1] * l[1] + n[2] * l[2];
  *diffuse = std::max(nl, 0.0);
  // The camera sits at the light, so the halfway vector is the direction to the light.
  *specular = nl > 0 ? pow(std::max(nl, 0.0), power) : 0;
}

}  // namespace

TEST(ShaderCatalogRender, LitColorAmbientDiffuseAndSpecular) {
  const double flat[3] = {0, 0, 1};
  // No highlight: ambient 0.25 plus the light's diffuse, times the color.
  Held<ZelShader> matte(ZelShader_makeLitColorShader(ZelColor{0.8f, 0.4f, 0.2f, 1}, ZelColor{0, 0, 0, 1}, 0.5));
  DrawOptions lit;
  lit.lighting.ambientBrightness = 0.25f;
  lit.lighting.pointLightCount = 1;
  render(
      matte.value,
      [&](Framebuffer &f) {
        for (int x : {32, 48, 60}) {
          double diffuse, specular;
          lightAt(x, 32, flat, 1, &diffuse, &specular);
          double k = 0.25 + diffuse;
          EXPECT_TRUE(near(f.at(x, 32), rgbaBytes(0.8 * k, 0.4 * k, 0.2 * k, 1))) << x;
        }
      },
      lit);
  DrawOptions dark = lit;
  dark.lighting.pointLightCount = 0;
  render(
      matte.value, [](Framebuffer &f) { EXPECT_TRUE(near(f.at(40, 20), rgbaBytes(0.2, 0.1, 0.05, 1))); }, dark);

  // A blue highlight on red with shininess 0.9: specular power 1 / 0.1001.
  Held<ZelShader> shiny(ZelShader_make_ZelColor(ZelColor{1, 0, 0, 1}));
  ZelShader_setUniform_ZelColor(shiny.value, "specularColor", ZelColor{0, 0, 1, 1});
  DrawOptions lightOnly = lit;
  lightOnly.lighting.ambientBrightness = 0;
  render(
      shiny.value,
      [&](Framebuffer &f) {
        for (int x : {32, 44, 56}) {
          double diffuse, specular;
          lightAt(x, 32, flat, 1 / 0.1001, &diffuse, &specular);
          EXPECT_TRUE(near(f.at(x, 32), rgbaBytes(diffuse, 0, specular, 1))) << x;
        }
      },
      lightOnly);
}

TEST(ShaderCatalogRender, LitImageIsTheImageLit) {
  Held<ZelImage> image(quadrantImage());
  Held<ZelShader> shader(ZelShader_makeLitImageShader(image.value, 1, ZelColor{0, 0, 0, 1}, 0.5));
  DrawOptions options;
  options.lighting.ambientBrightness = 0.5f;
  render(
      shader.value,
      [](Framebuffer &f) {
        EXPECT_TRUE(near(f.at(kLow, kLow), rgbaBytes(0.5, 0, 0, 1)));
        EXPECT_TRUE(near(f.at(kHigh, kHigh), rgbaBytes(0.5, 0.5, 0.5, 1)));
      },
      options);
  const double flat[3] = {0, 0, 1};
  options.lighting.ambientBrightness = 0;
  options.lighting.pointLightCount = 1;
  Held<ZelShader> translucent(ZelShader_makeLitImageShader(image.value, 0.5, ZelColor{0, 0, 0, 1}, 0.5));
  render(
      translucent.value,
      [&](Framebuffer &f) {
        double diffuse, specular;
        lightAt(kHigh, kLow, flat, 1, &diffuse, &specular);
        // Green at half alpha, premultiplied, times the diffuse light.
        EXPECT_TRUE(near(f.at(kHigh, kLow), rgbaBytes(0, 0.5 * diffuse, 0, 0.5)));
      },
      options);
}

TEST(ShaderCatalogRender, LitImageDetailsFollowsTheNormalMap) {
  Held<ZelImage> image(solidImage({255, 255, 255, 255}));
  Held<ZelImage> noSpecular(solidImage({0, 0, 0, 0}));
  // A normal tilted to +x: (2·1 − 1, 2·0.5 − 1, 0.5), normalized (0.894, 0, 0.447); as BGRA bytes.
  Held<ZelImage> tilted(solidImage({128, 128, 255, 255}));
  Held<ZelImage> straight(solidImage({255, 128, 128, 255}));
  DrawOptions options;
  options.lighting.pointLightCount = 1;
  for (bool tilt : {false, true}) {
    Held<ZelShader> shader(
        ZelShader_makeLitImageDetailsShader(image.value, noSpecular.value, tilt ? tilted.value : straight.value, 1));
    render(
        shader.value,
        [&](Framebuffer &f) {
          double n[3] = {2 * (tilt ? 1 : 128 / 255.) - 1, 2 * (128 / 255.) - 1, tilt ? 128 / 255. : 1};
          double length = sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
          for (double &c : n) c /= length;
          for (int x : {20, 32, 50}) {
            double diffuse, specular;
            lightAt(x, 32, n, 1, &diffuse, &specular);
            EXPECT_TRUE(near(f.at(x, 32), rgbaBytes(diffuse, diffuse, diffuse, 1), 3)) << tilt << " " << x;
          }
        },
        options);
  }
  // The specular map gives the highlight: its color times its alpha, with its alpha as shininess.
  Held<ZelImage> blueShine(solidImage({255, 0, 0, 128}));
  Held<ZelImage> black(solidImage({0, 0, 0, 255}));
  Held<ZelShader> shiny(ZelShader_makeLitImageDetailsShader(black.value, blueShine.value, straight.value, 1));
  render(
      shiny.value,
      [&](Framebuffer &f) {
        const double a = 128 / 255.;
        double n[3] = {2 * (128 / 255.) - 1, 2 * (128 / 255.) - 1, 1};
        double length = sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (double &c : n) c /= length;
        for (int x : {32, 48, 60}) {
          double diffuse, specular;
          lightAt(x, 32, n, 1 / (1.0001 - a), &diffuse, &specular);
          EXPECT_TRUE(near(f.at(x, 32), rgbaBytes(0, 0, a * specular, 1), 3)) << x;
        }
      },
      options);
}

// ---- Gradients

namespace {

// Samples a strip of BGR(A) bytes with linear filtering at a normalized coordinate, as RGBA 0 to 1.
std::vector<double> sampleStrip(const Bytes &strip, unsigned int channels, double x) {
  double width = static_cast<double>(strip.size() / channels);
  double texel = std::clamp(x * width - 0.5, 0.0, width - 1);
  auto i0 = static_cast<size_t>(floor(texel));
  size_t i1 = std::min(i0 + 1, static_cast<size_t>(width) - 1);
  double f = texel - static_cast<double>(i0);
  std::vector<double> rgba(4, 1);
  const int order[4] = {2, 1, 0, 3};
  for (unsigned int c = 0; c < channels; ++c)
    rgba[order[c]] = ((1 - f) * strip[i0 * channels + c] + f * strip[i1 * channels + c]) / 255;
  return rgba;
}

// The gradient's color at position x (0 first color, 1 last), eased and looked up as the shader does.
Bytes gradientAt(const Bytes &strip, unsigned int channels, double colorCount, double x) {
  double stripCount = static_cast<double>(strip.size() / channels);
  x = std::min(x, 1.0);
  if (colorCount > 1) {
    x *= colorCount - 1;
    x = floor(x) + smoothstep(0, 1, x - floor(x));
    x /= colorCount - 1;
  } else {
    x = 0;
  }
  double w = 1 / stripCount / 2;
  x = std::clamp(x * (1 - 2 * w) + w, w, 1 - w);
  std::vector<double> c = sampleStrip(strip, channels, x);
  return rgbaBytes(c[0], c[1], c[2], c[3]);
}

Bytes stripOf(ZelShader shader, unsigned int channels) {
  ZelImage strip = ZelShader_getUniform_ZelImage(shader, "gradientStrip");
  const unsigned char *bytes = ZelImage_getBuffer(strip, channels == 3 ? GL_BGR : GL_BGRA);
  return Bytes(bytes, bytes + strip->pixelsWide * channels);
}

ZelList_ZelColor colorList(std::vector<ZelColor> colors) {
  ZelList_ZelColor list = ZelListCreate_ZelColor();
  for (ZelColor c : colors) ZelListAppendValue_ZelColor(list, c);
  return list;
}

}  // namespace

TEST(ShaderCatalogRender, LinearGradientAlongTheLine) {
  Held<ZelShader> shader(ZelShader_makeLinearGradientShader());
  Held<ZelList_ZelColor> colors(colorList({{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}}));
  // From the left edge to the right edge: x = u.
  ZelShader_setLinearGradientShaderValues(shader.value, colors.value, {-1, 0}, {1, 0}, 1, 0);
  Bytes strip = stripOf(shader.value, 3);
  ASSERT_EQ(strip.size(), 33u * 3);
  render(shader.value, [&](Framebuffer &f) {
    for (int x : {0, 10, 16, 24, 31, 32, 40, 50, 63})
      for (int y : {3, 40}) EXPECT_TRUE(near(f.at(x, y), gradientAt(strip, 3, 3, uvAt(x)))) << x << ", " << y;
    EXPECT_TRUE(near(f.at(0, 0), rgbaBytes(1, 0, 0, 1), 4));
    EXPECT_TRUE(near(f.at(63, 63), rgbaBytes(0, 0, 1, 1), 4));
  });
  // Diagonally from the bottom-right quarter point to the top: positions before the start take the
  // first color, those past the end the last.
  ZelShader_setLinearGradientShaderValues(shader.value, colors.value, {0.5f, -0.5f}, {0, 1}, 1, 0);
  render(shader.value, [&](Framebuffer &f) {
    const double start[2] = {0.75, 0.25}, end[2] = {0.5, 1};
    const double line[2] = {end[0] - start[0], end[1] - start[1]};
    const double length2 = line[0] * line[0] + line[1] * line[1];
    for (int y : {0, 12, 30, 45, 63})
      for (int x : {0, 20, 48, 63}) {
        double t = ((uvAt(x) - start[0]) * line[0] + (uvAt(y) - start[1]) * line[1]) / length2;
        EXPECT_TRUE(near(f.at(x, y), gradientAt(strip, 3, 3, std::max(t, 0.0)))) << x << ", " << y;
      }
  });
}

TEST(ShaderCatalogRender, LinearGradientAspect) {
  // A mesh twice as wide as high: v is stretched by 1/2 about the middle before the projection, so a
  // vertical gradient from the bottom to the top of the scene spans only the middle half in v.
  Held<ZelShader> shader(ZelShader_makeLinearGradientShader());
  Held<ZelList_ZelColor> colors(colorList({{0, 0, 0, 1}, {1, 1, 1, 1}}));
  ZelShader_setLinearGradientShaderValues(shader.value, colors.value, {0, -1}, {0, 1}, 2, 0);
  Bytes strip = stripOf(shader.value, 3);
  render(shader.value, [&](Framebuffer &f) {
    for (int y : {0, 20, 32, 40, 63}) {
      double v = (uvAt(y) - 0.5) * 0.5 + 0.5;
      EXPECT_TRUE(near(f.at(10, y), gradientAt(strip, 3, 2, v))) << y;
    }
  });
}

TEST(ShaderCatalogRender, RadialGradientFromTheCenter) {
  Held<ZelShader> shader(ZelShader_makeRadialGradientShader());
  Held<ZelList_ZelColor> colors(colorList({{1, 1, 1, 1}, {1, 0, 0, 0.5f}}));
  // Center (0, 0), radius 1 in scene units: x = distance from the middle / 0.5.
  ZelShader_setRadialGradientShaderValues(shader.value, colors.value, {0, 0}, 1, 2, 2, 0);
  Bytes strip = stripOf(shader.value, 4);
  ASSERT_EQ(strip.size(), 17u * 4);
  render(shader.value, [&](Framebuffer &f) {
    for (int y : {2, 20, 32, 50})
      for (int x : {5, 32, 40, 60}) {
        double d = hypot(uvAt(x) - 0.5, uvAt(y) - 0.5);
        EXPECT_TRUE(near(f.at(x, y), gradientAt(strip, 4, 2, d / 0.5))) << x << ", " << y;
      }
    // Past the radius: the last color, premultiplied half-transparent red.
    EXPECT_TRUE(near(f.at(1, 1), rgbaBytes(0.5, 0, 0, 0.5)));
  });
  // A height of half the width squeezes the circle: distances in v count half.
  ZelShader_setRadialGradientShaderValues(shader.value, colors.value, {0, 0}, 1, 2, 1, 0);
  render(shader.value, [&](Framebuffer &f) {
    for (int y : {2, 20, 50}) {
      double d = hypot(uvAt(40) - 0.5, (uvAt(y) - 0.5) * 0.5);
      EXPECT_TRUE(near(f.at(40, y), gradientAt(strip, 4, 2, d / 0.5))) << y;
    }
  });
}

TEST(ShaderCatalogRender, GradientNoiseDithers) {
  Held<ZelShader> shader(ZelShader_makeLinearGradientShader());
  Held<ZelList_ZelColor> colors(colorList({{0.5f, 0.5f, 0.5f, 1}}));
  ZelShader_setLinearGradientShaderValues(shader.value, colors.value, {-1, 0}, {1, 0}, 1, 1);
  render(shader.value, [](Framebuffer &f) {
    // One color, dithered by up to ±0.05: every pixel stays near gray, and not all alike.
    int different = 0;
    for (int y = 0; y < kSize; y += 7)
      for (int x = 0; x < kSize; x += 5) {
        Bytes p = f.at(x, y);
        EXPECT_TRUE(near(p, rgbaBytes(0.5, 0.5, 0.5, 1), 14)) << x << ", " << y;
        if (p != f.at(0, 0)) ++different;
      }
    EXPECT_GT(different, 20);
  });
}

// ---- Frosted glass

TEST(ShaderCatalogRender, FrostedGlassTintsWhatIsBehind) {
  Held<ZelShader> shader(ZelShader_makeFrostedGlassShader());
  ZelShader_setFrostedGlassShaderValues(shader.value, 2, 2, ZelColor{1, 0.5f, 0.25f, 1}, 1, ZelPoint2d{0, 0}, 0, 0, 1,
                                        0, 0.5, 2, 1);
  auto halves = [](Framebuffer &f) { f.paintHalves({1, 1, 1, 1}, {0, 0.5f, 1, 1}); };
  // No noise: the color buffer under each pixel, times the tint.
  render(
      shader.value,
      [](Framebuffer &f) {
        EXPECT_TRUE(near(f.at(10, 30), rgbaBytes(1, 0.5, 0.25, 1)));
        EXPECT_TRUE(near(f.at(50, 30), rgbaBytes(0, 0.25, 0.25, 1)));
      },
      {}, nullptr, {0, 0, 0, 0}, halves);
  // Noise and chromatic aberration displace the samples: near the boundary between the halves some
  // pixels mix the two sides, and the channels come from different places.
  ZelShader_setFrostedGlassShaderValues(shader.value, 3, 2, ZelColor{1, 1, 1, 1}, 1, ZelPoint2d{0, 0}, 0.5, 2, 0.2, 2,
                                        0.5, 2, 1);
  render(
      shader.value,
      [](Framebuffer &f) {
        int mixed = 0;
        for (int y = 0; y < kSize; ++y)
          for (int x = 26; x < 38; ++x) {
            Bytes p = f.at(x, y);
            if (!near(p, kWhite, 8) && !near(p, rgbaBytes(0, 0.5, 1, 1), 8)) ++mixed;
          }
        EXPECT_GT(mixed, 10);
      },
      {}, nullptr, {0, 0, 0, 0}, halves);
}

TEST(ShaderCatalogRender, FrostedGlassTriangleProgramUsesVertexColors) {
  Held<ZelShader> shader(ZelShader_makeFrostedGlassShader());
  ZelShader_setFrostedGlassShaderValues(shader.value, 1, 1, ZelColor{1, 1, 1, 1}, 0.5, ZelPoint2d{0, 0}, 0, 0, 1, 0,
                                        0.5, 2, 1);
  const float tint[4] = {1, 0, 1, 1};
  Held<ZelMesh> colored(coloredQuad(tint));
  // White behind, brightness 0.5, vertex color magenta.
  render(shader.value, [](Framebuffer &f) { EXPECT_TRUE(near(f.at(30, 30), rgbaBytes(0.5, 0, 0.5, 1))); }, {},
         colored.value, {1, 1, 1, 1});
}

// ---- Point and line programs

TEST(ShaderCatalogRender, PointAndLineProgramsDrawVisiblePixels) {
  Held<ZelImage> image(solidImage({0, 255, 255, 255}));
  Held<ZelImage> noSpecular(solidImage({0, 0, 0, 0}));
  Held<ZelImage> straight(solidImage({255, 128, 128, 255}));
  const ZelColor orange = {1, 0.5f, 0, 1};
  struct Case {
    const char *label;
    ZelShader shader;
  };
  Held<ZelShader> litColor(ZelShader_makeLitColorShader(orange, ZelColor{0, 0, 0, 1}, 0.5));
  Held<ZelShader> litImage(ZelShader_makeLitImageShader(image.value, 1, ZelColor{0, 0, 0, 1}, 0.5));
  Held<ZelShader> unlitImage(ZelShader_makeUnlitImageShader(image.value, 1));
  Held<ZelShader> unlitColor(ZelShader_makeUnlitColorShader(orange));
  Held<ZelShader> circle(ZelShader_makeUnlitCircleShader(orange, 1));
  Held<ZelShader> details(ZelShader_makeLitImageDetailsShader(image.value, noSpecular.value, straight.value, 1));
  Held<ZelShader> glass(ZelShader_makeFrostedGlassShader());
  ZelShader_setFrostedGlassShaderValues(glass.value, 1, 1, orange, 1, ZelPoint2d{0, 0}, 0, 0, 1, 0, 0.5, 2, 1);
  const Case cases[] = {
      {"default", ZelShader_makeDefaultShader()},
      {"lit color", litColor.value},
      {"lit image", litImage.value},
      {"unlit image", unlitImage.value},
      {"unlit color", unlitColor.value},
      {"circle", circle.value},
      {"details", details.value},
      {"frosted glass", glass.value},
  };
  Held<ZelMesh> point(pointMesh());
  Held<ZelMesh> line(lineMesh());
  DrawOptions options;
  memcpy(options.modelview, identity, sizeof identity);
  options.primitiveHalfSize = 0.25f;
  options.lighting.ambientBrightness = 1;
  // The frosted glass needs something behind it: a gray background, which the others must change.
  const std::vector<float> gray = {0.5f, 0.5f, 0.5f, 1};
  const Bytes grayBytes = rgbaBytes(0.5, 0.5, 0.5, 1);
  // Lines are drawn with back faces culled, as every mesh starts: their bands must be front faces.
  DrawOptions lineOptions = options;
  for (const Case &c : cases) {
    for (ZelMesh mesh : {point.value, line.value}) {
      SCOPED_TRACE(std::string(c.label) + (mesh == point.value ? " points" : " lines"));
      render(
          c.shader,
          [&](Framebuffer &f) {
            // The middle is drawn over; the square or band of half size 0.25 leaves the corners alone.
            EXPECT_FALSE(near(f.at(32, 32), grayBytes, 6));
            EXPECT_TRUE(near(f.at(2, 2), grayBytes));
            EXPECT_TRUE(near(f.at(61, 61), grayBytes));
          },
          mesh == point.value ? options : lineOptions, mesh, gray);
    }
  }
  // The circle fills a point's square with a disc: its corners stay clear.
  render(
      circle.value,
      [](Framebuffer &f) {
        EXPECT_TRUE(near(f.at(32, 32), rgbaBytes(1, 0.5, 0, 1)));
        EXPECT_TRUE(near(f.at(25, 25), kClear));
      },
      options, point.value);
  // A line's band runs from one end to the other, a quarter of the view high.
  render(
      unlitColor.value,
      [](Framebuffer &f) {
        EXPECT_TRUE(near(f.at(26, 32), rgbaBytes(1, 0.5, 0, 1)));
        EXPECT_TRUE(near(f.at(38, 36), rgbaBytes(1, 0.5, 0, 1)));
        EXPECT_TRUE(near(f.at(32, 44), kClear));
        EXPECT_TRUE(near(f.at(16, 32), kClear));
      },
      lineOptions, line.value);
}

TEST(ShaderCatalogRender, TriangleOnlyShadersRefusePointsAndLines) {
  Held<ZelShader> shader(ZelShader_makeUnlitCheckmarkShader(ZelColor{1, 1, 1, 1}, ZelColor{0, 0, 0, 1}, 0.1f));
  LogCapture log;
  ZelGlContext_perform([&](CGLContextObj ctx) {
    ZelGlProgram program;
    EXPECT_FALSE(ZelShader_activate(shader.value, ZelMesh_Points, ctx, &program));
    EXPECT_FALSE(ZelShader_activate(shader.value, ZelMesh_IndividualLines, ctx, &program));
  });
  EXPECT_TRUE(log.contains("Error: 'Checkmark Shader' doesn't have a program for inputPrimitiveMode 'points'."));
  EXPECT_TRUE(log.contains("inputPrimitiveMode 'individualLines'"));
}

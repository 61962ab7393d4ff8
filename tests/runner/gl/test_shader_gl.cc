// The shader compiler and linker on Mesa, and the GLSL include library drawn with it: each family of
// include files is compiled into a program, drawn into a float framebuffer and checked pixel by pixel
// where its functions have a result that can be worked out by hand.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ZelGlContext.h"
#include "ZelGlTestSanitizers.h"
#include "ZelGlShader.h"
#include "ZelGlslLibrary.h"
#include "ZelTestSupport.h"

namespace {

using Pixels = std::vector<float>;  // RGBA floats, row by row from the bottom

// One pixel as read back from a Target, or a clear color. The channels are plain floats, so values
// outside 0 to 1 are allowed; the projection and noise tests store negative ones.
struct Rgba {
  float r, g, b, a;
};

// Runs a test body in a GL block with blending off (restored afterwards).
void inContext(const std::function<void(CGLContextObj)> &body) {
  // ZelGlContext_perform may return without calling its block, and then no expectation in the body
  // would run and the test would pass. The flag turns that case into a failure.
  bool ran = false;
  ZelGlContext_perform([&](CGLContextObj ctx) {
    ran = true;
    // With blending on, a fragment would be mixed with the clear color by its alpha, and tests
    // that use alpha as a fourth data channel would read back something else than the shader
    // wrote.
    glDisable(GL_BLEND);
    // Culling is off so that triangles of either winding are drawn, including those put out by the
    // geometry stages.
    glDisable(GL_CULL_FACE);
    // A failed ASSERT inside the body returns from the body's lambda only, so the state below is
    // still put back. The body's local Targets are destroyed before that, while the context is
    // still current.
    body(ctx);
    glUseProgram(0);
    // Both switches are turned on without asking for their earlier state, so a block leaves them
    // enabled whatever they were before.
    glEnable(GL_CULL_FACE);
    glEnable(GL_BLEND);
  });
  // This ASSERT returns from inContext, not from the test that called it. Code after an inContext
  // call therefore runs even if there was no context.
  ASSERT_TRUE(ran) << "no GL context";
}

// Compiles and links; fails the test with the issues if anything goes wrong.
ZelGlProgram makeProgram(CGLContextObj ctx, const std::string &vertex, const std::string &geometry,
                         const std::string &fragment, unsigned method = 0, unsigned primitiveCount = 1) {
  // One collector takes the problems of the compilations and of the link, so every message below
  // can show the full list.
  ZelShaderIssues issues;
  GLuint v = ZelGlShader_use(ctx, GL_VERTEX_SHADER, vertex.c_str(), &issues);
  // The name 0 stands for a program without a geometry stage, so an empty source is not compiled
  // and g is not checked for it.
  GLuint g = geometry.empty() ? 0 : ZelGlShader_use(ctx, GL_GEOMETRY_SHADER_EXT, geometry.c_str(), &issues);
  GLuint f = ZelGlShader_use(ctx, GL_FRAGMENT_SHADER, fragment.c_str(), &issues);
  // These are EXPECTs because ASSERT can't be used in a function that returns a value. After a
  // failed compilation the link is still tried, and the caller may get a program whose name is 0.
  EXPECT_NE(v, 0u) << issues.getText();
  EXPECT_NE(f, 0u) << issues.getText();
  if (!geometry.empty()) {
    EXPECT_NE(g, 0u) << issues.getText();
  }
  ZelGlProgram program = ZelGlProgram_use(ctx, "test", v, g, f, method, primitiveCount, &issues);
  EXPECT_NE(program.programName, 0u) << issues.getText();
  // A valid name is not enough: an issue reported alongside a successful compile or link fails the
  // test too.
  EXPECT_TRUE(issues.isEmpty()) << issues.getText();
  return program;
}

// A float framebuffer to draw into, made current with its viewport; read() gives its pixels.
class Target {
 public:
  // Sets up texture, framebuffer, viewport and clear color in one go, so that a test can draw
  // right after declaring a Target. It must be created, read and destroyed inside a GL block.
  Target(int width, int height, Rgba clear = {0, 0, 0, 0}) : width_(width), height_(height) {
    // The viewport belongs to the context and not to the framebuffer object, so it has to be saved
    // here and put back by the destructor.
    glGetIntegerv(GL_VIEWPORT, viewport_);
    GLint bound = 0;  // the test's own texture on this unit stays bound
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    // 32-bit float channels keep results unclamped and unrounded, for example the -1.5 expected
    // from the fisheye projection. An 8-bit texture would store that as 0.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
    // The texture has level 0 only, while the default minifying filter expects mipmaps.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    // Several tests bind their input texture first and declare the Target afterwards. Leaving the
    // new texture bound would make their shader sample the image it is drawing into.
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, width, height);
    glClearColor(clear.r, clear.g, clear.b, clear.a);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  // Goes back to framebuffer 0, not to whichever one was bound before, so Targets are meant to be
  // used one after the other and not nested.
  ~Target() {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer_);
    glDeleteTextures(1, &texture_);
    glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
  }
  // Reads from the framebuffer that is bound now, so call it while this Target is still the
  // current one. An RGBA float pixel has 16 bytes, so rows are packed without padding and the
  // vector's size fits exactly.
  Pixels read() const {
    Pixels pixels(static_cast<size_t>(width_ * height_ * 4));
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_FLOAT, pixels.data());
    return pixels;
  }
  Rgba at(const Pixels &pixels, int x, int y) const {
    // Row y starts after y * width_ pixels of four floats. In a 2x2 target, pixel (1, 1) starts at
    // float (1 * 2 + 1) * 4 = 12. The coordinates are not checked against the size.
    const float *p = &pixels[static_cast<size_t>((y * width_ + x) * 4)];
    return {p[0], p[1], p[2], p[3]};
  }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  int width_, height_;
  GLint viewport_[4];
  GLuint texture_ = 0, framebuffer_ = 0;
};

// Draws vertices (each a list of float attributes, by name and component count) with a program.
struct Attribute {
  // The name is looked up in the linked program at draw time, so one layout can serve programs
  // that use different subsets of it.
  const char *name;
  int components;
};
// Uploads interleaved vertices into a temporary buffer, points the program's attributes at it,
// draws and deletes everything again. Uniforms have to be set before the call. It leaves the
// program in use, so tests can go on setting uniforms between draws.
void draw(const ZelGlProgram &program, GLenum mode, const std::vector<Attribute> &layout, const std::vector<float> &data) {
  // Stride and offset are counted in floats here and converted to bytes only where GL needs them.
  int stride = 0;
  for (const Attribute &a : layout) stride += a.components;
  GLuint vertexArray = 0, buffer = 0;
  glGenVertexArrays(1, &vertexArray);
  glBindVertexArray(vertexArray);
  glGenBuffers(1, &buffer);
  // glVertexAttribPointer records the buffer bound at the time of its call, so the binding has to
  // come before the attribute loop.
  glBindBuffer(GL_ARRAY_BUFFER, buffer);
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(data.size() * sizeof(float)), data.data(), GL_STATIC_DRAW);
  int offset = 0;
  for (const Attribute &a : layout) {
    GLint location = glGetAttribLocation(program.programName, a.name);
    // The location is -1 if the program has no such attribute or the linker dropped it as unused.
    // It is then skipped, as a cast of -1 would give an invalid index.
    if (location >= 0) {
      glEnableVertexAttribArray(static_cast<GLuint>(location));
      glVertexAttribPointer(static_cast<GLuint>(location), a.components, GL_FLOAT, GL_FALSE,
                            stride * static_cast<int>(sizeof(float)),
                            reinterpret_cast<const void *>(static_cast<uintptr_t>(offset * sizeof(float))));
    }
    // The offset moves on for skipped attributes too, because their floats are still in the data;
    // otherwise the following attributes would read from the wrong place.
    offset += a.components;
  }
  glUseProgram(program.programName);
  // The vertex count follows from the data: the quad's 20 floats with a stride of 3 + 2 = 5 make 4
  // vertices. Floats left over from an incomplete vertex are ignored.
  glDrawArrays(mode, 0, static_cast<GLsizei>(data.size() / static_cast<size_t>(stride)));
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindVertexArray(0);
  glDeleteBuffers(1, &buffer);
  glDeleteVertexArrays(1, &vertexArray);
  // GL keeps an error flag until it is read, so this also catches errors of the uniform and
  // texture calls made before the draw.
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A quad over the whole target: position (x, y, 0) and texture coordinate 0 to 1.
const std::vector<Attribute> quadLayout = {{"position", 3}, {"textureCoordinate", 2}};
// The corners are ordered for a triangle strip: lower left, lower right, upper left, upper right.
// Texture coordinate (0, 0) is at the lower left, matching the bottom-up rows of Pixels.
const std::vector<float> quad = {-1, -1, 0, 0, 0, 1, -1, 0, 1, 0, -1, 1, 0, 0, 1, 1, 1, 0, 1, 1};

// Sets the matrix on the program in use, which must therefore be this one. GL_FALSE means that the
// 16 floats are already in column-major order.
void setMatrix(const ZelGlProgram &program, const char *name, const float *matrix) {
  glUniformMatrix4fv(ZelGlProgram_getUniformLocation(program, name), 1, GL_FALSE, matrix);
}
const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// The default vertex stage of the shader type: model matrix, then projection.
const std::string defaultVertex =
    "#version 120\n#include \"ZelGlslProjection.glsl\"\n"
    "uniform mat4 modelviewMatrix; attribute vec3 position; attribute vec2 textureCoordinate;\n"
    "varying vec2 fragmentTextureCoordinate;\n"
    "void main() { fragmentTextureCoordinate = textureCoordinate;\n"
    "  gl_Position = ZelGlsl_projectPosition(modelviewMatrix * vec4(position, 1.)); }\n";

// Makes positions pass through as clip coordinates, so the quad covers the target exactly. It also
// puts the program in use, which the glUniform calls following it in the tests rely on. A uniform
// the program lacks has location -1, which GL silently ignores.
void useIdentityProjection(const ZelGlProgram &program) {
  glUseProgram(program.programName);
  for (const char *name : {"projectionMatrix", "cameraMatrixInverse", "modelviewMatrix"}) setMatrix(program, name, identity);
  glUniform1i(ZelGlProgram_getUniformLocation(program, "useFisheyeProjection"), 0);
}

// Creates a texture whose first row of data is the bottom one. It stays bound to the active
// texture unit, so the caller selects the unit beforehand and deletes the texture afterwards.
GLuint makeTexture(GLenum target, int width, int height, const std::vector<float> &rgba) {
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(target, texture);
  glTexImage2D(target, 0, GL_RGBA32F, width, height, 0, GL_RGBA, GL_FLOAT, rgba.data());
  // Nearest filtering returns unmixed texels, which lets tests compare colors with those of the
  // source image.
  glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  return texture;
}

MATCHER_P4(IsRgba, r, g, b, a, "") {
  // The tolerance is absolute and applies to each channel by itself. A NaN fails, since every
  // comparison with it is false.
  const float tolerance = 1e-3f;
  return std::fabs(arg.r - r) < tolerance && std::fabs(arg.g - g) < tolerance && std::fabs(arg.b - b) < tolerance &&
         std::fabs(arg.a - a) < tolerance;
}

}  // namespace

// Texels of a 2x2 test image: red, green / blue, and an all but invisible white at the upper right.
const std::vector<float> testImage = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 1, 0.001f};

// The target has the image's size, so each pixel shows one texel: the pixel centers are at texture
// coordinates 0.25 and 0.75, which are the texel centers.
TEST(ShaderLibrary, AlphaSamplesImagesAndDiscardsInvisibleFragments) {
  struct Case {
    const char *name;
    GLenum target;
    std::string fragment;
  };
  // Both sources go on with code on the include's own line. If including a file dropped the rest
  // of that line, the uniform declarations and main would be gone.
  const Case cases[] = {
      {"2D texture", GL_TEXTURE_2D,
       "#version 120\n\n#include \"ZelGlslAlpha.glsl\" uniform sampler2D texture; varying vec2 fragmentTextureCoordinate; "
       "void main() { vec4 color = ZelGlsl_sample(texture, fragmentTextureCoordinate); "
       "ZelGlsl_discardInvisible(color.a); gl_FragColor = color; }"},
      {"rectangle texture", GL_TEXTURE_RECTANGLE,
       "#version 120\n\n#include \"ZelGlslAlpha.glsl\" uniform sampler2DRect texture; uniform vec2 textureSize; "
       "varying vec2 fragmentTextureCoordinate; void main() { vec4 color = ZelGlsl_sampleRect(texture, "
       "fragmentTextureCoordinate * textureSize); ZelGlsl_discardInvisible(color.a); gl_FragColor = color; }"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    inContext([&](CGLContextObj ctx) {
      ZelGlProgram program = makeProgram(ctx, defaultVertex, "", c.fragment);
      GLuint texture = makeTexture(c.target, 2, 2, testImage);
      // The clear color differs from the four texel colors, so a pixel that keeps it was surely
      // not written.
      Target target(2, 2, {0.25f, 0.5f, 0.75f, 1});
      useIdentityProjection(program);
      glUniform1i(ZelGlProgram_getUniformLocation(program, "texture"), 0);
      // Rectangle textures are addressed in texels: 0.75 * 2 = 1.5 is the center of the second
      // texel. The 2D program has no such uniform, and the call has no effect there.
      glUniform2f(ZelGlProgram_getUniformLocation(program, "textureSize"), 2, 2);
      draw(program, GL_TRIANGLE_STRIP, quadLayout, quad);
      Pixels pixels = target.read();
      EXPECT_THAT(target.at(pixels, 0, 0), IsRgba(1, 0, 0, 1));
      EXPECT_THAT(target.at(pixels, 1, 0), IsRgba(0, 1, 0, 1));
      EXPECT_THAT(target.at(pixels, 0, 1), IsRgba(0, 0, 1, 1));
      EXPECT_THAT(target.at(pixels, 1, 1), IsRgba(0.25f, 0.5f, 0.75f, 1));  // discarded: the clear color stays
      glBindTexture(c.target, 0);
      glDeleteTextures(1, &texture);
    });
  }
}

// Multiplies a column-major 4x4 matrix with a column vector.
std::array<float, 4> multiply(const float *m, std::array<float, 4> v) {
  // The braces set the sums to zero, which the += below depends on.
  std::array<float, 4> r{};
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 4; ++column) r[row] += m[column * 4 + row] * v[column];
  // Element (row, column) is at column * 4 + row, as in the arrays given to setMatrix. The same
  // matrices can therefore be used on the CPU and in the shader.
  return r;
}

// The projected position is passed to the fragment stage as a varying and read back as a color, so
// the four clip coordinates can be compared directly, before any division by w.
TEST(ShaderLibrary, ProjectPositionWithAndWithoutFisheye) {
  const float n = 0.1f, f = 10.f;
  // Perspective, 90 degrees across, aspect 2, camera at (0, 0, 1).
  const float perspective[16] = {1, 0, 0, 0, 0, 2, 0, 0, 0, 0, (n + f) / (n - f), -1, 0, 0, n * 2 * f / (n - f), 0};
  // Takes world to camera space by moving z by -1: the world point (0, 0, -1) becomes (0, 0, -2),
  // two units in front of the camera.
  const float cameraAtZ1[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -1, 1};
  // Fisheye of 180 and of 90 degrees (aspect 1 and 2), near 0, far 10: scale and depth only.
  const float fisheye180[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -0.2f, 0, 0, 0, -1, 1};
  // The fisheye result is the angle from the view axis divided by 90 degrees, times these scales.
  // At 45 degrees that is 0.5 * 2 = 1 across, the edge of the view, and 0.5 * 4 = 2 upwards.
  const float fisheye90[16] = {2, 0, 0, 0, 0, 4, 0, 0, 0, 0, -0.2f, 0, 0, 0, -1, 1};
  struct Case {
    const char *name;
    const float *projection;
    bool fisheye;
    std::array<float, 3> world;
    std::array<float, 4> expected;
  };
  // Fisheye depth depends on the distance from the camera and not on z alone. The matrix maps
  // distance 0 to -1, 2 to -0.6 and 10 to 1.
  auto depth = [](float distance) { return -0.2f * -distance - 1; };
  // World points are turned into camera space first. For the point behind, (-1, 0, 2) becomes (-1,
  // 0, 1), which is 135 degrees from the view axis to the left: -135 / 90 = -1.5, at distance
  // sqrt(2).
  std::vector<Case> cases = {
      {"fisheye on the axis", fisheye180, true, {0, 0, -1}, {0, 0, depth(2), 1}},
      {"fisheye 45 degrees right", fisheye180, true, {2, 0, -1}, {0.5f, 0, depth(std::sqrt(8.f)), 1}},
      {"fisheye 90 degrees up", fisheye180, true, {0, 3, 1}, {0, 1, depth(3), 1}},
      {"fisheye behind, to the left", fisheye180, true, {-1, 0, 2}, {-1.5f, 0, depth(std::sqrt(2.f)), 1}},
      {"fisheye 90: 45 degrees is the edge", fisheye90, true, {2, 0, -1}, {1, 0, depth(std::sqrt(8.f)), 1}},
      {"fisheye 90: aspect scales y", fisheye90, true, {0, 1, 0}, {0, 2, depth(std::sqrt(2.f)), 1}},
  };
  // The expected values come from the same matrices multiplied on the CPU. The world origin is at
  // camera z -1 and gives z = 1.0202 - 0.2020 = 0.818 and w = 1.
  for (std::array<float, 3> world : {std::array<float, 3>{0, 0, 0}, {0.5f, 0.25f, -1}, {-3, 2, -5}}) {
    std::array<float, 4> expected = multiply(perspective, multiply(cameraAtZ1, {world[0], world[1], world[2], 1}));
    cases.push_back({"perspective", perspective, false, world, expected});
  }

  inContext([&](CGLContextObj ctx) {
    // The point is placed by its slot and not by its projected position, so results outside the
    // clip volume, such as y = 2, are still drawn. With slot 0 of 1 it lands at (0.5 / 1) * 2 - 1
    // = 0, the middle of the only pixel.
    ZelGlProgram program = makeProgram(
        ctx,
        "#version 120\n#include \"ZelGlslProjection.glsl\"\nattribute vec3 position; attribute float slot; "
        "uniform float slots; varying vec4 projected;\n"
        "void main() { projected = ZelGlsl_projectPosition(position);\n"
        "  gl_Position = vec4((slot + 0.5) / slots * 2. - 1., 0., 0., 1.); }\n",
        "", "#version 120\nvarying vec4 projected; void main() { gl_FragColor = projected; }\n");
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      Target target(1, 1);
      glUseProgram(program.programName);
      setMatrix(program, "projectionMatrix", c.projection);
      setMatrix(program, "cameraMatrixInverse", cameraAtZ1);
      glUniform1i(ZelGlProgram_getUniformLocation(program, "useFisheyeProjection"), c.fisheye);
      glUniform1f(ZelGlProgram_getUniformLocation(program, "slots"), 1);
      // Four floats with a stride of 3 + 1 make a single point.
      draw(program, GL_POINTS, {{"position", 3}, {"slot", 1}}, {c.world[0], c.world[1], c.world[2], 0});
      EXPECT_THAT(target.at(target.read(), 0, 0), IsRgba(c.expected[0], c.expected[1], c.expected[2], c.expected[3]));
    }
  });
}

// Takes one sample per pixel and checks range, mean, variance and the relation between horizontal
// neighbours. The limits are several standard errors wide: for 4096 even samples the mean is off
// by about 0.0045, and 0.03 is allowed.
TEST(ShaderLibrary, RandomValuesAreEvenlySpreadInTheUnitInterval) {
  const int size = 64;
  inContext([&](CGLContextObj ctx) {
    // Red, green and blue hold the 3D form. Alpha holds the second component of the 2D form minus
    // the 1D form, so a single draw compares all three functions.
    ZelGlProgram program = makeProgram(
        ctx, defaultVertex, "",
        "#version 120\n#include \"ZelGlslRandom.glsl\"\nvarying vec2 fragmentTextureCoordinate;\n"
        "void main() { gl_FragColor = vec4(ZelGlsl_random2D3D(fragmentTextureCoordinate),\n"
        "  ZelGlsl_random2D2D(fragmentTextureCoordinate).y - ZelGlsl_random2D(fragmentTextureCoordinate)); }\n");
    Target target(size, size);
    useIdentityProjection(program);
    draw(program, GL_TRIANGLE_STRIP, quadLayout, quad);
    Pixels pixels = target.read();
    double sum[3] = {}, squares[3] = {}, neighbours = 0;
    int count = size * size;
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        Rgba p = target.at(pixels, x, y);
        float values[3] = {p.r, p.g, p.b};
        for (int i = 0; i < 3; ++i) {
          // The interval is half open: 0 may occur, 1 may not.
          ASSERT_GE(values[i], 0.f);
          ASSERT_LT(values[i], 1.f);
          sum[i] += values[i];
          squares[i] += values[i] * values[i];
        }
        EXPECT_NEAR(p.a, p.g - p.r, 1e-6) << "the 2D and 1D forms are the first components";
        // Sums the products of the deviations from 0.5 of a pixel and its left neighbour. The
        // first pixel of a row has no such neighbour and is left out.
        if (x > 0) neighbours += (p.r - 0.5) * (target.at(pixels, x - 1, y).r - 0.5);
      }
    for (int i = 0; i < 3; ++i) {
      // The variance is the mean of the squares minus the square of the mean. For an even spread
      // over 0 to 1 it is 1/12, about 0.083.
      double mean = sum[i] / count, variance = squares[i] / count - mean * mean;
      EXPECT_NEAR(mean, 0.5, 0.03) << i;
      EXPECT_NEAR(variance, 1.0 / 12, 0.01) << i;
    }
    // Dividing by the variance 1/12 turns the mean product into a correlation between -1 and 1.
    // Independent samples stay near 0, with a spread of about 1/64.
    EXPECT_LT(std::fabs(neighbours / count * 12), 0.1) << "neighbouring pixels are unrelated";
  });
}

// Draws a slice through the noise at z = 0.37, 3 units wide and high, with a different check in
// each color channel.
TEST(ShaderLibrary, SimplexNoiseIsSmoothBoundedAndZeroOnTheLattice) {
  const int size = 64;
  inContext([&](CGLContextObj ctx) {
    // Alpha samples the noise at lattice corners only. At the lower left pixel the corner is (0,
    // 0, 1) + (5, -7, 2) = (5, -7, 3); its sum is 1, so 1/6 is taken from each component. The
    // negative offset brings negative coordinates into the check.
    ZelGlProgram program = makeProgram(
        ctx, defaultVertex, "",
        "#version 120\n#include \"noise3D.glsl\"\nvarying vec2 fragmentTextureCoordinate;\n"
        // A corner of the tetrahedral lattice: an integer point of skewed space, unskewed.
        "vec3 lattice(vec3 corner) { return corner - dot(corner, vec3(1. / 6.)); }\n"
        "void main() { vec3 p = vec3(fragmentTextureCoordinate * 3., 0.37);\n"
        "  gl_FragColor = vec4(snoise3D(p), snoise3D2DFractal(p, 4, 0.5, 2.).x,\n"
        "    snoise3D2DFractal(p, 4., 0.5, 2.).y - snoise3D2DFractal(p, 4, 0.5, 2.).y,\n"
        "    snoise3D(lattice(floor(p * 4.) + vec3(5., -7., 2.)))); }\n");
    Target target(size, size);
    useIdentityProjection(program);
    draw(program, GL_TRIANGLE_STRIP, quadLayout, quad);
    Pixels pixels = target.read();
    // Each starts at the opposite end of the noise's range, so the first pixel replaces both.
    float lowest = 1, highest = -1;
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        Rgba p = target.at(pixels, x, y);
        ASSERT_LE(std::fabs(p.r), 1.f);
        ASSERT_LE(std::fabs(p.g), 1.f);
        EXPECT_NEAR(p.b, 0, 1e-6) << "int and float level counts agree";
        EXPECT_NEAR(p.a, 0, 1e-5) << "noise vanishes on lattice points";
        lowest = std::min(lowest, p.r);
        highest = std::max(highest, p.r);
        // Continuous, with slopes of at most about 7 per unit (a step here is 3/64 of a unit).
        if (x > 0) {
          // A slope of 7 over 3/64 of a unit changes the value by about 0.33, just under the
          // limit. Unrelated neighbouring values would exceed it somewhere.
          EXPECT_LT(std::fabs(p.r - target.at(pixels, x - 1, y).r), 0.35f) << "smooth";
        }
      }
    // Noise that is zero everywhere would pass all the checks above; these two make sure that it
    // really varies in both directions.
    EXPECT_LT(lowest, -0.3f);
    EXPECT_GT(highest, 0.3f);
  });
}

// One light is placed one unit above the center of the quad, so each lighting term at a pixel
// depends only on its distance from the center and has a simple formula.
TEST(ShaderLibrary, LightingFromKnownLights) {
  const int size = 16;
  // The quad spans world x and y from -2 to 2 at z = 0, facing +z; the camera is at (0, 0, 1).
  const std::string vertex =
      "#version 120\nattribute vec3 position; varying vec3 fragmentPosition; varying vec3 fragmentNormal;\n"
      "void main() { fragmentPosition = position * 2.; fragmentNormal = vec3(0., 0., 3.);\n"
      "  gl_Position = vec4(position.xy, 0., 1.); }\n";
  // The three terms are read from different channels in one draw: ambient in red, diffuse in
  // green, specular in blue. The vertex stage gives a normal of length 3, so the expected plain
  // cosine comes out only if the length has no influence on the result.
  const std::string fragment =
      "#version 120\n#include \"lighting.glsl\"\nvarying vec3 fragmentNormal; uniform float specularPower;\n"
      "void main() { vec3 a = vec3(0.), d = vec3(0.), s = vec3(0.);\n"
      "  calculateLighting(specularPower, fragmentNormal, a, d, s); gl_FragColor = vec4(a.g, d.r, s.b, 1.); }\n";
  struct Light {
    const char *prefix;
    float cone, range, sharpness;
  };
  struct Case {
    const char *name;
    int pointLights, spotLights;
    Light light;
    // The expected diffuse term at distance r from the centre of the quad (-1: don't check there).
    std::function<float(float)> diffuse;
  };
  // With the light at height 1, the cosine between normal and light direction is height over
  // distance: 1 at the center and 0.707 at r = 1.
  auto cosine = [](float r) { return 1 / std::sqrt(r * r + 1); };
  // Pixels near an edge are left out, as the exact falloff there is not tested. Range 1.5 ends at
  // r = sqrt(1.5 * 1.5 - 1) = 1.118. A 90 degree cone opens 45 degrees to each side and so reaches
  // r = 1 from height 1.
  const Case cases[] = {
      {"point light in range", 1, 0, {"pointLights[0]", 0, 100, 1}, cosine},
      {"point light with a hard edge at 1.5", 1, 0, {"pointLights[0]", 0, 1.5f, 1},
       [&](float r) { float d = std::sqrt(r * r + 1); return std::fabs(d - 1.5f) < 0.15f ? -1 : d < 1.5f ? cosine(r) : 0; }},
      {"spotlight with a 90 degree cone", 0, 1, {"spotLights[0]", 90, 100, 1},
       [&](float r) { return std::fabs(r - 1) < 0.2f ? -1 : r < 1 ? cosine(r) : 0; }},
      {"no lights", 0, 0, {"pointLights[0]", 0, 100, 1}, [](float) { return 0.f; }},
  };
  inContext([&](CGLContextObj ctx) {
    ZelGlProgram program = makeProgram(ctx, vertex, "", fragment);
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      Target target(size, size);
      glUseProgram(program.programName);
      auto location = [&](const std::string &name) { return ZelGlProgram_getUniformLocation(program, name.c_str()); };
      std::string p = c.light.prefix;
      // The cases share one program, and uniforms keep their values between draws. Each case
      // therefore sets all of them, and names that the program doesn't have are ignored.
      glUniform4f(location(p + ".color"), 1, 1, 1, 1);
      glUniform1f(location(p + ".brightness"), 1);
      glUniform3f(location(p + ".position"), 0, 0, 1);
      glUniform3f(location(p + ".direction"), 0, 0, -1);
      glUniform1f(location(p + ".cone"), c.light.cone);
      glUniform1f(location(p + ".range"), c.light.range);
      glUniform1f(location(p + ".sharpness"), c.light.sharpness);
      // Both counts are set for each case, since a count left from the case before would keep that
      // case's light switched on.
      glUniform1i(location("pointLightCount"), c.pointLights);
      glUniform1i(location("spotLightCount"), c.spotLights);
      // Red is 1 and green 0.5, and the shader shows the green of the ambient term: 0.5 * 0.25 =
      // 0.125. Mixed-up channels would give 0.25.
      glUniform4f(location("ambientColor"), 1, 0.5f, 0.5f, 1);
      glUniform1f(location("ambientBrightness"), 0.25f);
      glUniform3f(location("cameraPosition"), 0, 0, 1);
      glUniform1f(location("specularPower"), 4);
      draw(program, GL_TRIANGLE_STRIP, {{"position", 3}}, {-1, -1, 0, 1, -1, 0, -1, 1, 0, 1, 1, 0});
      Pixels pixels = target.read();
      for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
          // Goes from the pixel's center to clip space and then to the world, which is twice as
          // large: column 0 is at (0.5 / 16 * 2 - 1) * 2 = -1.875.
          float wx = ((x + 0.5f) / size * 2 - 1) * 2, wy = ((y + 0.5f) / size * 2 - 1) * 2;
          float expected = c.diffuse(std::hypot(wx, wy));
          // Skips the pixel altogether, so its ambient and specular terms aren't checked either.
          if (expected < 0) continue;
          Rgba pixel = target.at(pixels, x, y);
          EXPECT_NEAR(pixel.r, 0.125f, 1e-4) << "ambient";
          EXPECT_NEAR(pixel.g, expected, 2e-3) << x << "," << y;
          // Seen from the light's own place, the highlight is the cosine to the specular power.
          EXPECT_NEAR(pixel.b, std::pow(expected, 4.f), 2e-3) << x << "," << y;
        }
    }
  });
}

// A vertex stage like the catalog's for point and line programs.
const std::string pointLineVertex =
    "#version 120\n#include \"ZelGlslProjection.glsl\"\n"
    "uniform mat4 modelviewMatrix; attribute vec3 position; attribute vec4 vertexColor;\n"
    "varying vec3 geometryPosition; varying vec3 geometryNormal; varying vec2 geometryTextureCoordinate;\n"
    "varying vec4 geometryVertexColor;\n"
    "void main() { vec4 world = modelviewMatrix * vec4(position, 1.); geometryPosition = world.xyz;\n"
    "  geometryNormal = vec3(0., 0., 1.); geometryTextureCoordinate = vec2(0.); geometryVertexColor = vertexColor;\n"
    "  gl_Position = ZelGlsl_projectPosition(world); }\n";
// Shows the texture coordinate in red and green and the vertex color's blue in blue. Alpha is 1
// wherever something was drawn, which tells covered pixels from the cleared ones.
const std::string pointLineFragment =
    "#version 120\nvarying vec2 fragmentTextureCoordinate; varying vec4 fragmentVertexColor;\n"
    "void main() { gl_FragColor = vec4(fragmentTextureCoordinate, fragmentVertexColor.b, 1.); }\n";

// Each shape's edges lie exactly on pixel borders, so the covered pixels form a rectangle that can
// be stated without rounding.
TEST(ShaderLibrary, PointAndLineProgramsDrawSquaresAndBands) {
  struct Case {
    const char *name;
    const char *geometry;
    unsigned method;
    GLenum mode;
    std::vector<float> vertices;  // position, color
    int left, right, bottom, top;  // the pixels expected covered, inclusive
    float firstU, firstV;          // texture coordinate at (left, bottom)
  };
  // A pixel is 2 / 16 = 0.125 wide in clip space. A point of half size 0.25 thus reaches 2 pixels
  // each way from the middle, pixels 6 to 9, and its first pixel center is at 0.5 / 4 = 0.125. On
  // lines, u runs along the segment, 0.5 / 8 = 0.0625, and v across it, from right to left for the
  // upward strip: 0.75.
  const Case cases[] = {
      {"point", "#version 120\n\n#include \"trianglePoint.glsl\"", 5, GL_POINTS,
       {0, 0, 0, 0, 0, 0.5f, 1}, 6, 9, 6, 9, 0.125f, 0.125f},
      {"line", "#version 120\n\n#include \"triangleLine.glsl\"", 3, GL_LINES,
       {-0.5f, 0, 0, 0, 0, 0.5f, 1, 0.5f, 0, 0, 0, 0, 0.5f, 1}, 4, 11, 7, 8, 0.0625f, 0.25f},
      {"line strip", "#version 120\n\n#include \"triangleLine.glsl\"", 4, GL_LINE_STRIP,
       {0, -0.5f, 0, 0, 0, 0.5f, 1, 0, 0.5f, 0, 0, 0, 0.5f, 1}, 7, 8, 4, 11, 0.0625f, 0.75f},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    inContext([&](CGLContextObj ctx) {
      // The method tells the program which primitives the geometry stage receives: 5 goes with
      // points, 3 with lines and 4 with line strips. It has to agree with the mode given to draw.
      ZelGlProgram program = makeProgram(ctx, pointLineVertex, c.geometry, pointLineFragment, c.method, 2);
      Target target(16, 16);
      useIdentityProjection(program);
      glUniform1f(ZelGlProgram_getUniformLocation(program, "primitiveHalfSize"), 0.125f * (c.method == 5 ? 2 : 1));
      draw(program, c.mode, {{"position", 3}, {"vertexColor", 4}}, c.vertices);
      Pixels pixels = target.read();
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
          bool inside = x >= c.left && x <= c.right && y >= c.bottom && y <= c.top;
          Rgba pixel = target.at(pixels, x, y);
          // Exact comparison is fine here, because alpha is either the constant 1 from the shader
          // or the 0 of the clear color.
          EXPECT_EQ(pixel.a, inside ? 1.f : 0.f) << x << "," << y;
          if (inside) {
            EXPECT_NEAR(pixel.b, 0.5f, 1e-6);
          }
        }
      Rgba first = target.at(pixels, c.left, c.bottom);
      EXPECT_NEAR(first.r, c.firstU, 1e-4);
      EXPECT_NEAR(first.g, c.firstV, 1e-4);
    });
  }
}

// Sends the tangent frame computed in the geometry stage on to the fragment stage and reads it
// back as a color, once with x and y as texture coordinates and once with the two exchanged.
TEST(ShaderLibrary, TangentFramesFollowTheTextureCoordinates) {
  const std::string vertex =
      "#version 120\nattribute vec3 position; uniform bool swapped;\n"
      "varying vec3 geometryPosition; varying vec3 geometryNormal; varying vec2 geometryTextureCoordinate;\n"
      "varying vec4 geometryVertexColor;\n"
      "void main() { geometryPosition = position; geometryNormal = vec3(0., 0., 1.);\n"
      "  geometryTextureCoordinate = swapped ? position.yx : position.xy; geometryVertexColor = vec4(1.);\n"
      "  gl_Position = vec4(position, 1.); }\n";
  // The two names after the include stand on lines of their own without semicolons; the varyings
  // that main reads and writes are not declared anywhere else in this source.
  const std::string geometry =
      "#version 120\n#extension GL_EXT_geometry_shader4 : enable\n#include \"ZelGlslTangent.glsl\"\n"
      "ZelGlslTangent_In\nZelGlslTangent_Out\n"
      "void main() { vec3 t; vec3 b;\n"
      "  ZelGlsl_calculateTangent(geometryPosition[0], geometryPosition[1], geometryPosition[2],\n"
      "    geometryNormal[0], geometryNormal[1], geometryNormal[2],\n"
      "    geometryTextureCoordinate[0], geometryTextureCoordinate[1], geometryTextureCoordinate[2], t, b);\n"
      "  for (int i = 0; i < gl_VerticesIn; ++i) {\n"
      "    gl_Position = gl_PositionIn[i]; fragmentPosition = geometryPosition[i]; fragmentNormal = geometryNormal[i];\n"
      "    fragmentTextureCoordinate = geometryTextureCoordinate[i]; fragmentVertexColor = geometryVertexColor[i];\n"
      "    vertexPlaneToWorld = mat3(t, b, geometryNormal[i]); EmitVertex(); }\n"
      "  EndPrimitive(); }\n";
  // Four channels have no room for both vectors, so only the x of the bitangent is shown. That
  // tells the two expected bitangents, +y and +x, apart.
  const std::string fragment =
      "#version 120\nvarying mat3 vertexPlaneToWorld;\n"
      "void main() { gl_FragColor = vec4(vertexPlaneToWorld[0], vertexPlaneToWorld[1].x); }\n";
  inContext([&](CGLContextObj ctx) {
    ZelGlProgram program = makeProgram(ctx, vertex, geometry, fragment, 1, 1);
    for (bool swapped : {false, true}) {
      // The three pixels checked below cover both triangles of the strip: (0, 0) is in the lower
      // left one, (3, 3) in the upper right one, and (1, 2) has its center on the diagonal they
      // share.
      Target target(4, 4);
      glUseProgram(program.programName);
      glUniform1i(ZelGlProgram_getUniformLocation(program, "swapped"), swapped);
      draw(program, GL_TRIANGLE_STRIP, {{"position", 3}}, {-1, -1, 0, 1, -1, 0, -1, 1, 0, 1, 1, 0});
      Pixels pixels = target.read();
      // Unswapped: the tangent is +x and the bitangent +y (its x 0); swapped, the tangent is +y and the
      // bitangent +x (mirrored mapping, kept mirrored).
      for (auto [x, y] : {std::pair{0, 0}, {3, 3}, {1, 2}})
        EXPECT_THAT(target.at(pixels, x, y), swapped ? IsRgba(0, 1, 0, 1) : IsRgba(1, 0, 0, 0)) << x << "," << y;
    }
  });
}

// Draws one point per color into a target that is one pixel high, first to check the HSL values
// and then to check that converting back gives the original color.
TEST(ShaderLibrary, HslConversionBothWays) {
  struct Case {
    std::array<float, 3> rgb, hsl;
  };
  // Hue is a fraction of the full circle. For (0.2, 0.4, 0.6) blue is largest, so the hue is (4 +
  // (0.2 - 0.4) / 0.4) / 6 = 7/12; the lightness is (0.6 + 0.2) / 2 = 0.4 and the saturation 0.4 /
  // 0.8 = 0.5. Greys, black and white have no hue, and 0 is expected for them.
  const Case cases[] = {
      {{1, 0, 0}, {0, 1, 0.5f}},          {{0, 1, 0}, {1.f / 3, 1, 0.5f}},      {{0, 0, 1}, {2.f / 3, 1, 0.5f}},
      {{0.5f, 0.5f, 0.5f}, {0, 0, 0.5f}}, {{1, 0.5f, 0.5f}, {0, 1, 0.75f}},     {{0.2f, 0.4f, 0.6f}, {7.f / 12, 0.5f, 0.4f}},
      {{1, 0, 1}, {5.f / 6, 1, 0.5f}},    {{0, 0, 0}, {0, 0, 0}},               {{1, 1, 1}, {0, 0, 1}},
  };
  const int count = static_cast<int>(std::size(cases));
  inContext([&](CGLContextObj ctx) {
    ZelGlProgram program = makeProgram(
        ctx,
        "#version 120\nattribute float slot; attribute vec3 color; uniform float slots; varying vec3 c;\n"
        "void main() { c = color; gl_Position = vec4((slot + 0.5) / slots * 2. - 1., 0., 0., 1.); }\n",
        "",
        "#version 120\n#include \"ZelGlslHsl.glsl\"\nvarying vec3 c; uniform bool roundTrip;\n"
        "void main() { gl_FragColor = vec4(roundTrip ? ZelGlsl_hslToRgb(ZelGlsl_rgbToHsl(c)) : ZelGlsl_rgbToHsl(c), 1.); }\n");
    std::vector<float> vertices;
    // The slot is the color's index and decides its pixel: of 9 slots, slot 0 goes to 0.5 / 9 * 2
    // - 1 = -0.889, the middle of pixel 0.
    for (int i = 0; i < count; ++i) vertices.insert(vertices.end(), {float(i), cases[i].rgb[0], cases[i].rgb[1], cases[i].rgb[2]});
    for (bool roundTrip : {false, true}) {
      Target target(count, 1);
      glUseProgram(program.programName);
      glUniform1f(ZelGlProgram_getUniformLocation(program, "slots"), float(count));
      glUniform1i(ZelGlProgram_getUniformLocation(program, "roundTrip"), roundTrip);
      draw(program, GL_POINTS, {{"slot", 1}, {"color", 3}}, vertices);
      Pixels pixels = target.read();
      for (int i = 0; i < count; ++i) {
        const std::array<float, 3> &want = roundTrip ? cases[i].rgb : cases[i].hsl;
        EXPECT_THAT(target.at(pixels, i, 0), IsRgba(want[0], want[1], want[2], 1)) << i << (roundTrip ? " round trip" : "");
      }
    }
  });
}

// Samples the test image at one given position per case and compares the color with the texel that
// should be hit. A last draw checks the normalized coordinate itself.
TEST(ShaderLibrary, IsfSamplersAndNormalizedCoordinate) {
  struct Case {
    const char *name;
    int mode;  // 0 2D by pixel, 1 2D by normalized position, 2 and 3 the same for rectangles, 4 isf_FragNormCoord
    bool flip;
    float x, y;
    Rgba expected;
  };
  // Flipping mirrors y only. Pixel position (1.5, 0.5) becomes (1.5, 1.5), so the upper right
  // texel is expected instead of the lower right one; normalized (0.25, 0.75) becomes (0.25,
  // 0.25), the red texel.
  const Case cases[] = {
      {"2D by pixel", 0, false, 1.5f, 0.5f, {0, 1, 0, 1}},
      {"2D by pixel, flipped", 0, true, 1.5f, 0.5f, {1, 1, 1, 0.001f}},
      {"2D by normalized position", 1, false, 0.25f, 0.75f, {0, 0, 1, 1}},
      {"2D by normalized position, flipped", 1, true, 0.25f, 0.75f, {1, 0, 0, 1}},
      {"rectangle by pixel", 2, false, 0.5f, 0.5f, {1, 0, 0, 1}},
      {"rectangle by normalized position", 3, false, 0.75f, 0.75f, {1, 1, 1, 0.001f}},
      {"rectangle by normalized position, flipped", 3, true, 0.75f, 0.75f, {0, 1, 0, 1}},
  };
  inContext([&](CGLContextObj ctx) {
    // The mode picks one sampler per draw, so a single program serves all cases. The image area is
    // given as 1 by 1 for the 2D texture but as 2 by 2 for the rectangle, whose coordinates count
    // texels.
    ZelGlProgram program = makeProgram(
        ctx, "#version 120\n#include \"ZelGlslIsfVertex.glsl\"\nvoid main() { isf_vertShaderInit(); }\n", "",
        "#version 120\n#include \"ZelGlslIsf.glsl\"\nuniform sampler2D image; uniform sampler2DRect rectImage;\n"
        "uniform bool flip; uniform int mode; uniform vec2 where;\n"
        "void main() { vec4 rect = vec4(0., 0., 1., 1.); vec4 rectRect = vec4(0., 0., 2., 2.); vec2 size = vec2(2.);\n"
        "  if (mode == 0) gl_FragColor = VVSAMPLER_2DBYPIXEL(image, rect, size, flip, where);\n"
        "  else if (mode == 1) gl_FragColor = VVSAMPLER_2DBYNORM(image, rect, size, flip, where);\n"
        "  else if (mode == 2) gl_FragColor = VVSAMPLER_2DRECTBYPIXEL(rectImage, rectRect, size, flip, where);\n"
        "  else if (mode == 3) gl_FragColor = VVSAMPLER_2DRECTBYNORM(rectImage, rectRect, size, flip, where);\n"
        "  else gl_FragColor = vec4(isf_FragNormCoord, 0., 1.); }\n");
    GLuint image = makeTexture(GL_TEXTURE_2D, 2, 2, testImage);
    // The two samplers have different types, and GL refuses to draw if samplers of different types
    // in one program use the same texture unit.
    glActiveTexture(GL_TEXTURE1);
    GLuint rectImage = makeTexture(GL_TEXTURE_RECTANGLE, 2, 2, testImage);
    // Unit 0 has to be active again before the loop, because a Target creates its texture on the
    // active unit and restores that unit's binding.
    glActiveTexture(GL_TEXTURE0);
    useIdentityProjection(program);
    glUniform1i(ZelGlProgram_getUniformLocation(program, "image"), 0);
    glUniform1i(ZelGlProgram_getUniformLocation(program, "rectImage"), 1);
    for (const Case &c : cases) {
      SCOPED_TRACE(c.name);
      Target target(1, 1);
      glUniform1i(ZelGlProgram_getUniformLocation(program, "mode"), c.mode);
      glUniform1i(ZelGlProgram_getUniformLocation(program, "flip"), c.flip);
      glUniform2f(ZelGlProgram_getUniformLocation(program, "where"), c.x, c.y);
      draw(program, GL_TRIANGLE_STRIP, quadLayout, quad);
      EXPECT_THAT(target.at(target.read(), 0, 0), IsRgba(c.expected.r, c.expected.g, c.expected.b, c.expected.a));
    }
    Target target(4, 4);
    // Mode 4 doesn't read the flip and position left over from the last case. At pixel (1, 2) of a
    // 4x4 target the coordinate is taken at the pixel's center, 1.5 / 4 and 2.5 / 4.
    glUniform1i(ZelGlProgram_getUniformLocation(program, "mode"), 4);
    draw(program, GL_TRIANGLE_STRIP, quadLayout, quad);
    EXPECT_THAT(target.at(target.read(), 1, 2), IsRgba(1.5f / 4, 2.5f / 4, 0, 1));
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &image);
    glDeleteTextures(1, &rectImage);
  });
}

// The 1-based line of a library file that holds `text`.
int lineOf(const char *file, const std::string &text) {
  std::string contents = ZelGlslLibrary_find(file);
  size_t at = contents.find(text);
  // Counts the line breaks before the first occurrence and adds one, so text on the first line
  // gives 1. The result is -1 if the text doesn't occur.
  return at == std::string::npos ? -1 : static_cast<int>(std::count(contents.begin(), contents.begin() + at, '\n')) + 1;
}

// Compiles a broken source per case and checks the first issue only. The line must be the one in
// the source as passed in, whatever including files or rewriting did to the text before it reached
// the compiler.
TEST(ShaderCompiler, ProblemsAreReportedPerStageAndSourceLine) {
  struct Case {
    const char *name;
    GLenum type;
    std::string source;
    int stage, line;
    std::string messageStart;  // the issue's message begins with it
    std::string messagePart;   // and contains it
  };
  // An error inside an included file is reported at the line of the include, with the position
  // within that file in the message. The macro causes such an error by renaming a function that
  // the file calls, and lineOf finds the line, so edits to the library file don't break the case.
  const Case cases[] = {
      {"vertex", GL_VERTEX_SHADER, "#version 120\nvoid main() {\n  gl_Position = undefinedThing;\n}\n",
       ZelShaderFile::Vertex, 3, "error:", "undefinedThing"},
      {"fragment after an include", GL_FRAGMENT_SHADER,
       "#version 120\n\n#include \"ZelGlslAlpha.glsl\"\nuniform sampler2D t;\nvoid main() {\n"
       "  gl_FragColor = ZelGlsl_sample(t);\n}\n",
       ZelShaderFile::Fragment, 6, "error:", "ZelGlsl_sample"},
      {"fragment on the include's line", GL_FRAGMENT_SHADER,
       "#version 120\n#include \"ZelGlslAlpha.glsl\" void main() { gl_FragColor = nothing; }\n", ZelShaderFile::Fragment,
       2, "error:", "nothing"},
      {"inside an included file", GL_FRAGMENT_SHADER,
       "#version 120\n#define texture2D brokenSampler\n#include \"ZelGlslAlpha.glsl\"\nvoid main() { gl_FragColor = vec4(1.); }\n",
       ZelShaderFile::Fragment, 3,
       "In \"ZelGlslAlpha.glsl\" line " + std::to_string(lineOf("ZelGlslAlpha.glsl", "return texture2D(")) + ": error:",
       "brokenSampler"},
      {"geometry after rewriting", GL_GEOMETRY_SHADER_EXT,
       "#version 120\n#extension GL_EXT_geometry_shader4 : enable\nvarying in vec3 a[];\nvoid main() {\n"
       "  gl_Position = gl_PositionIn[0] + missing;\n  EmitVertex();\n}\n",
       ZelShaderFile::Geometry, 5, "error:", "missing"},
      {"unknown include", GL_FRAGMENT_SHADER, "#version 120\n\n#include \"nowhere.glsl\"\nvoid main() {}\n",
       ZelShaderFile::Fragment, 3, "Unknown include file \"nowhere.glsl\".", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    inContext([&](CGLContextObj ctx) {
      ZelShaderIssues issues;
      EXPECT_EQ(ZelGlShader_use(ctx, c.type, c.source.c_str(), &issues), 0u);
      // Has to be an ASSERT, as the first element is read next.
      ASSERT_FALSE(issues.isEmpty());
      const ZelShaderIssues::Issue &issue = issues.issues()[0];
      EXPECT_EQ(issue.stage, c.stage);
      EXPECT_EQ(issue.line, c.line) << issues.getText();
      // rfind with start position 0 can only match at the very beginning, so this tests for a
      // prefix.
      EXPECT_EQ(issue.message.rfind(c.messageStart, 0), 0u) << issue.message;
      // An empty part is found in any message, so the unknown include case is checked by its start
      // alone.
      EXPECT_NE(issue.message.find(c.messagePart), std::string::npos) << issue.message;
    });
  }
}

// Covers problems that a stage doesn't show when compiled by itself: they depend on the other
// stages or on the kind of primitive, and come up in ZelGlProgram_use.
TEST(ShaderCompiler, LinkProblemsAndLayoutDependentGeometryProblems) {
  inContext([&](CGLContextObj ctx) {
    ZelShaderIssues issues;
    GLuint vertex = ZelGlShader_use(
        ctx, GL_VERTEX_SHADER, "#version 120\nvarying vec3 shared; void main() { shared = vec3(1.); gl_Position = vec4(0.); }",
        &issues);
    GLuint fragment = ZelGlShader_use(
        ctx, GL_FRAGMENT_SHADER, "#version 120\nvarying vec4 shared; void main() { gl_FragColor = shared; }", &issues);
    // Each stage is valid alone; only the type of the varying differs, vec3 against vec4. If one
    // failed to compile, the link result below would say nothing about the mismatch.
    ASSERT_TRUE(vertex && fragment) << issues.getText();
    ZelGlProgram program = ZelGlProgram_use(ctx, "mismatch", vertex, 0, fragment, 0, 1, &issues);
    EXPECT_EQ(program.programName, 0u);
    ASSERT_FALSE(issues.isEmpty());
    EXPECT_EQ(issues.issues()[0].stage, ZelShaderFile::Link);
    // A link problem belongs to no single source, so it carries NoLine and its own stage value.
    EXPECT_EQ(issues.issues()[0].line, ZelShaderIssues::NoLine);
    EXPECT_NE(issues.getText().find("shared"), std::string::npos) << issues.getText();

    // A geometry stage that reads a third vertex compiles for triangles, but not for points.
    issues.clear();
    // The collector is emptied first because the issues of later calls are added to it, and the
    // checks below look at the first one.
    GLuint good = ZelGlShader_use(ctx, GL_VERTEX_SHADER, pointLineVertex.c_str(), &issues);
    GLuint geometry = ZelGlShader_use(ctx, GL_GEOMETRY_SHADER_EXT,
                                      "#version 120\nvoid main() { gl_Position = gl_PositionIn[2]; EmitVertex(); }\n", &issues);
    GLuint plain = ZelGlShader_use(ctx, GL_FRAGMENT_SHADER, "#version 120\nvoid main() { gl_FragColor = vec4(1.); }", &issues);
    ASSERT_TRUE(good && geometry && plain) << issues.getText();
    // The same three shader names are used twice with different methods. Method 0 supplies three
    // vertices, so index 2 exists; method 5 supplies one, and the problem is then reported for the
    // geometry stage at its source line.
    EXPECT_NE(ZelGlProgram_use(ctx, "triangles", good, geometry, plain, 0, 1, &issues).programName, 0u);
    EXPECT_TRUE(issues.isEmpty()) << issues.getText();
    EXPECT_EQ(ZelGlProgram_use(ctx, "points", good, geometry, plain, 5, 1, &issues).programName, 0u);
    ASSERT_FALSE(issues.isEmpty());
    EXPECT_EQ(issues.issues()[0].stage, ZelShaderFile::Geometry);
    EXPECT_EQ(issues.issues()[0].line, 2);

    issues.clear();
    // A missing vertex stage gives name 0 and an issue, too, so a caller can treat it like any
    // other failure.
    EXPECT_EQ(ZelGlProgram_use(ctx, "no vertex stage", 0, 0, plain, 0, 1, &issues).programName, 0u);
    EXPECT_FALSE(issues.isEmpty());
  });
  // Outside a GL block the context is not current: nothing is compiled or linked.
  CGLContextObj held = nullptr;
  // Keeps the context's handle beyond the block, to call the functions with a real context that is
  // merely not current.
  inContext([&](CGLContextObj ctx) { held = ctx; });
  ZelShaderIssues issues;
  EXPECT_EQ(ZelGlShader_use(held, GL_FRAGMENT_SHADER, "#version 120\nvoid main() {}\n", &issues), 0u);
  EXPECT_EQ(ZelGlProgram_use(held, "outside", 1, 0, 0, 0, 1, &issues).programName, 0u);
  // Each of the two calls adds exactly one issue. The size is asserted because the second element
  // is read next.
  ASSERT_EQ(issues.issues().size(), 2u);
  EXPECT_EQ(issues.issues()[1].message, "error: the GL context is not current on this thread");
}

// With a null collector the issues go to the log: a headline that names the stage, then the
// problem with stage and source line.
TEST(ShaderCompiler, WithoutCollectorProblemsAreLogged) {
  // Declared before the block, so that it is already in place when the compilation logs its
  // problem.
  LogCapture log;
  inContext([&](CGLContextObj ctx) {
    EXPECT_EQ(ZelGlShader_use(ctx, GL_FRAGMENT_SHADER, "#version 120\nvoid main() { oops }\n", nullptr), 0u);
  });
  EXPECT_TRUE(log.contains("Error: Couldn't compile a fragment shader:"));
  EXPECT_TRUE(log.contains("fragment shader, line 2: error:"));
}

// Shaders and programs are reused. The test shows what counts as the same: the source text for a
// shader, and the stages together with the input layout for a program.
TEST(ShaderCompiler, SameSourceAndStagesGiveTheSameGlNames) {
  inContext([&](CGLContextObj ctx) {
    ZelShaderIssues issues;
    std::string vertexSource = pointLineVertex;
    GLuint vertex = ZelGlShader_use(ctx, GL_VERTEX_SHADER, vertexSource.c_str(), &issues);
    EXPECT_NE(vertex, 0u) << issues.getText();
    // The copy has the same text at another address, so getting the same name back shows that the
    // text is compared and not the pointer.
    EXPECT_EQ(ZelGlShader_use(ctx, GL_VERTEX_SHADER, std::string(vertexSource).c_str(), &issues), vertex);
    // One more line break already makes it a different source, even though it means the same.
    EXPECT_NE(ZelGlShader_use(ctx, GL_VERTEX_SHADER, (vertexSource + "\n").c_str(), &issues), vertex);
    GLuint fragment = ZelGlShader_use(ctx, GL_FRAGMENT_SHADER, pointLineFragment.c_str(), &issues);
    GLuint geometry = ZelGlShader_use(ctx, GL_GEOMETRY_SHADER_EXT, "#version 120\n\n#include \"trianglePoint.glsl\"", &issues);
    ASSERT_TRUE(fragment && geometry) << issues.getText();

    ZelGlProgram points = ZelGlProgram_use(ctx, "points", vertex, geometry, fragment, 5, 2, &issues);
    // Only the label differs from the call before. It has no influence on which program is
    // returned.
    ZelGlProgram pointsAgain = ZelGlProgram_use(ctx, "points again", vertex, geometry, fragment, 5, 2, &issues);
    ZelGlProgram lines = ZelGlProgram_use(ctx, "lines", vertex, geometry, fragment, 3, 2, &issues);
    // Lines and line strips both hand two vertices to the geometry stage, so they can share a
    // program although their methods differ.
    ZelGlProgram lineStrips = ZelGlProgram_use(ctx, "line strips", vertex, geometry, fragment, 4, 2, &issues);
    // The fragment source used above reads varyings that only the geometry stage writes, so it
    // can't be linked without one. A constant color needs no input.
    GLuint white = ZelGlShader_use(ctx, GL_FRAGMENT_SHADER, "#version 120\nvoid main() { gl_FragColor = vec4(1.); }", &issues);
    ZelGlProgram plain = ZelGlProgram_use(ctx, "no geometry", vertex, 0, white, 5, 2, &issues);
    EXPECT_TRUE(issues.isEmpty()) << issues.getText();
    EXPECT_NE(points.programName, 0u);
    EXPECT_EQ(pointsAgain.programName, points.programName);
    EXPECT_EQ(pointsAgain.uniforms, points.uniforms);
    EXPECT_NE(lines.programName, points.programName);  // another input layout
    EXPECT_EQ(lineStrips.programName, lines.programName);
    EXPECT_NE(plain.programName, points.programName);
    EXPECT_NE(plain.programName, 0u);
  });
}

// Checks the locations against GL's own answers first, and then asks again where GL can't be asked
// any more.
TEST(ShaderCompiler, UniformLocationsAreCachedPerProgram) {
  // Program and locations are declared outside the block because they are used again after it has
  // ended.
  ZelGlProgram program{};
  GLint locations[3] = {};
  inContext([&](CGLContextObj ctx) {
    // The linker removes uniforms that have no effect, so the color depends on a, b and c[2];
    // otherwise their locations could be -1.
    program = makeProgram(ctx, defaultVertex, "",
                          "#version 120\nuniform float a; uniform vec2 b; uniform vec4 c[3];\n"
                          "void main() { gl_FragColor = vec4(a, b, 1.) + c[2]; }\n");
    const char *names[] = {"a", "b", "c[2]"};
    for (int i = 0; i < 3; ++i) {
      locations[i] = ZelGlProgram_getUniformLocation(program, names[i]);
      EXPECT_EQ(locations[i], glGetUniformLocation(program.programName, names[i]));
      EXPECT_GE(locations[i], 0);
      // The second request for the same name must give the same answer as the first.
      EXPECT_EQ(ZelGlProgram_getUniformLocation(program, names[i]), locations[i]);
    }
    EXPECT_EQ(ZelGlProgram_getUniformLocation(program, "absent"), -1);
    // Asked twice, so that a name already known to be missing gives -1 as well.
    EXPECT_EQ(ZelGlProgram_getUniformLocation(program, "absent"), -1);
    EXPECT_EQ(ZelGlProgram_getUniformLocation(program, nullptr), -1);
  });
  // Outside any GL block, the answers come from the cache alone.
  EXPECT_EQ(ZelGlProgram_getUniformLocation(program, "c[2]"), locations[2]);
  EXPECT_EQ(ZelGlProgram_getUniformLocation(program, "b"), locations[1]);
  // An empty program has no locations to offer: even a name that the other program knows gives -1.
  EXPECT_EQ(ZelGlProgram_getUniformLocation(ZelGlProgram{}, "a"), -1);
}

// Shaders on the GL context: compiling on demand, activation and deactivation (texture units, every
// uniform type, the built-in inputs, the color and depth buffer copies, the noise textures), the
// program in use per context, recompiling for a changed texture target, and the shader's lock. Pixels
// are rendered on the software rasteriser and read back.
#include <gtest/gtest.h>

#include <math.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ZelGlContext.h"
#include "ZelGlTexturePool.h"
#include "ZelHeap.h"
#include "ZelList_ZelBoolean.h"
#include "ZelList_ZelColor.h"
#include "ZelList_ZelInteger.h"
#include "ZelList_ZelPoint2d.h"
#include "ZelList_ZelPoint3d.h"
#include "ZelList_ZelPoint4d.h"
#include "ZelList_ZelReal.h"
#include "ZelShader.h"
#include "ZelShaderFile.h"
#include "ZelShaderInternal.h"
#include "ZelShaderIssues.h"
#include "ZelTestSupport.h"
#include "../runner/gl/ZelGlTestSanitizers.h"

namespace {

using Bytes = std::vector<unsigned char>;

GLuint nameOf(const ZelGlProgram &program) { return program.programName; }

// Retains the shader for the life of the scope and releases it at the end, also when an ASSERT
// leaves the test early. Copying is deleted because a copy would release the shader a second time
// without having retained it.
struct Held {
  explicit Held(ZelShader s) : shader(s) { ZelRetain(shader); }
  ~Held() { ZelRelease(shader); }
  Held(const Held &) = delete;
  Held &operator=(const Held &) = delete;
  ZelShader shader;
};

// The same ownership for an image. The helpers below return images that they have not retained
// themselves, so the tests wrap the result at once.
struct HeldImage {
  explicit HeldImage(ZelImage i) : image(i) { ZelRetain(image); }
  ~HeldImage() { ZelRelease(image); }
  HeldImage(const HeldImage &) = delete;
  HeldImage &operator=(const HeldImage &) = delete;
  ZelImage image;
};

// A width × height image of one BGRA color, on a 2D or a rectangle texture.
ZelImage solidImage(unsigned short width, unsigned short height, Bytes bgra, GLenum target = GL_TEXTURE_2D) {
  // Filled in inside the block, because the GL calls need the context that the block is given.
  ZelImage image = nullptr;
  ZelGlContext_perform([&](CGLContextObj ctx) {
    GLuint texture = ZelGlTexturePool_use(ctx, ZelGlTexturePool_Allocate, target, GL_RGBA, width, height, GL_BGRA,
                                          nullptr);
    Bytes pixels;
    // Appends the 4-byte color once per pixel: a 2 × 2 image gets 4 copies, 16 bytes. With 4 bytes
    // per pixel each row is a multiple of 4 long, which suits GL's default unpack alignment.
    for (int i = 0; i < width * height; ++i) pixels.insert(pixels.end(), bgra.begin(), bgra.end());
    glBindTexture(target, texture);
    glTexSubImage2D(target, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    glBindTexture(target, 0);
    image = ZelImage_make(texture, GL_RGBA, width, height);
    // ZelImage_make isn't told the target, so it is set here. The tests with rectangle images
    // depend on it.
    image->glTextureTarget = target;
  });
  return image;
}

// A width × height image of the given BGRA pixels (bottom row first), on a 2D or a rectangle texture.
ZelImage imageOf(unsigned short width, unsigned short height, const Bytes &bgra, GLenum target) {
  ZelImage image = nullptr;
  ZelGlContext_perform([&](CGLContextObj ctx) {
    // The pool gets a null pointer for the pixels, so the texture is filled afterwards by
    // glTexSubImage2D.
    GLuint texture = ZelGlTexturePool_use(ctx, ZelGlTexturePool_Allocate, target, GL_RGBA, width, height, GL_BGRA,
                                          nullptr);
    glBindTexture(target, texture);
    // GL reads width × height × 4 bytes from the vector without knowing its length, so the caller
    // must pass that many: 8 bytes for the 2 × 1 image of the last test.
    glTexSubImage2D(target, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, bgra.data());
    glBindTexture(target, 0);
    image = ZelImage_make(texture, GL_RGBA, width, height);
    image->glTextureTarget = target;
  });
  return image;
}

// An offscreen framebuffer (color texture or multisample renderbuffer, and a depth renderbuffer),
// bound with its viewport while it lives. Use inside a block.
class Framebuffer {
 public:
  // With samples at 0 the color goes to a texture, otherwise to a multisample renderbuffer. The
  // constructor and destructor both make GL calls, so the object has to be created and destroyed
  // within the same block.
  Framebuffer(int width, int height, int samples = 0) : width_(width), height_(height), samples_(samples) {
    // The binding and viewport are saved before anything changes them, so that the destructor can
    // put them back.
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous_);
    glGetIntegerv(GL_VIEWPORT, previousViewport_);
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    // Two names are made in either case. The first gets storage only when multisampling, the
    // second holds the depth.
    glGenRenderbuffers(2, renderbuffers_);
    if (samples) {
      glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers_[0]);
      glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, width, height);
      glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffers_[0]);
    } else {
      glGenTextures(1, &texture_);
      glBindTexture(GL_TEXTURE_2D, texture_);
      // A single level is enough: attaching level 0 doesn't need mipmaps, and the tests read this
      // texture through the framebuffer rather than sample it.
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
      glBindTexture(GL_TEXTURE_2D, 0);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    }
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffers_[1]);
    // The depth buffer must have the same number of samples as the color buffer, or the
    // framebuffer would be incomplete.
    if (samples)
      glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_DEPTH_COMPONENT24, width, height);
    else
      glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, renderbuffers_[1]);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    // Recorded instead of asserted, since a constructor can't use the ASSERT macros. Tests can
    // check it through complete().
    complete_ = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glViewport(0, 0, width, height);
  }
  ~Framebuffer() {
    // The earlier framebuffer is bound again before the delete, because deleting the framebuffer
    // that is bound would reset the binding to 0.
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous_));
    glViewport(previousViewport_[0], previousViewport_[1], previousViewport_[2], previousViewport_[3]);
    glDeleteFramebuffers(1, &framebuffer_);
    glDeleteRenderbuffers(2, renderbuffers_);
    // Stays 0 in the multisampled case, where no texture was made.
    if (texture_) glDeleteTextures(1, &texture_);
  }
  bool complete() const { return complete_; }

  // The pixels, bottom row first, 4 bytes RGBA each (a multisampled one resolved first).
  Bytes read() {
    // Four bytes per pixel: an 8 × 4 framebuffer gives 128 bytes.
    Bytes out(static_cast<size_t>(width_ * height_ * 4));
    GLuint resolved = 0, color = 0;
    // glReadPixels can't read a multisampled framebuffer, so the samples are first resolved by a
    // blit into a temporary single-sampled one.
    if (samples_) {
      glGenFramebuffers(1, &resolved);
      glGenRenderbuffers(1, &color);
      glBindRenderbuffer(GL_RENDERBUFFER, color);
      glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width_, height_);
      glBindRenderbuffer(GL_RENDERBUFFER, 0);
      // Bound for drawing only. This framebuffer stays bound for reading and so is the source of
      // the blit.
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolved);
      glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
      // A blit from a multisampled source needs rectangles of equal size, hence the same corners
      // twice.
      glBlitFramebuffer(0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
      // From here glReadPixels takes the resolved pixels.
      glBindFramebuffer(GL_READ_FRAMEBUFFER, resolved);
    }
    // Rows are packed without padding, so that the index computed in pixel() holds. Afterwards the
    // alignment goes back to 4, GL's default.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    if (samples_) {
      // GL_FRAMEBUFFER sets both the read and the draw binding, so later draws land in this
      // framebuffer again and not in the temporary one about to be deleted.
      glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
      glDeleteFramebuffers(1, &resolved);
      glDeleteRenderbuffers(1, &color);
    }
    return out;
  }
  // Reads back the whole framebuffer and cuts out one pixel, with y counted from the bottom. In an
  // 8 wide one, (6, 2) starts at byte (2 × 8 + 6) × 4 = 88.
  Bytes pixel(int x, int y) {
    Bytes all = read();
    size_t at = static_cast<size_t>((y * width_ + x) * 4);
    return Bytes(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(at) + 4);
  }

 private:
  int width_, height_, samples_;
  GLint previous_ = 0, previousViewport_[4] = {0, 0, 0, 0};
  GLuint framebuffer_ = 0, renderbuffers_[2] = {0, 0}, texture_ = 0;
  bool complete_ = false;
};

// Fills the framebuffer: the left half with `left`, the right half with `right` (RGBA bytes).
void paintHalves(int width, int height, Bytes left, Bytes right) {
  // glClear ignores the viewport but respects the scissor box, which is what confines each clear
  // to its half.
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, 0, width / 2, height);
  glClearColor(left[0] / 255.f, left[1] / 255.f, left[2] / 255.f, left[3] / 255.f);
  glClear(GL_COLOR_BUFFER_BIT);
  // Subtracting, rather than halving again, covers the last column of an odd width: 5 splits into
  // 2 and 3.
  glScissor(width / 2, 0, width - width / 2, height);
  glClearColor(right[0] / 255.f, right[1] / 255.f, right[2] / 255.f, right[3] / 255.f);
  glClear(GL_COLOR_BUFFER_BIT);
  // The scissor test and clear color go back to GL's defaults, so that later clears and draws
  // cover the whole framebuffer.
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 0, 0);
}

// The square is given directly in clip coordinates, so each matrix a shader declares is set to
// this one. It reads the same by rows or by columns.
const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Draws the square (−1, −1) to (1, 1) with texture coordinates 0 to 1 and, if given, one RGBA color per
// corner (lower left, lower right, upper left, upper right), as a triangle strip.
void drawSquare(CGLContextObj ctx, ZelShader shader, const float *colors = nullptr) {
  // Four corners of three floats, in strip order: the triangles are corners 0, 1, 2 and 1, 2, 3.
  // The texture coordinates below follow the same order.
  const float positions[] = {-1, -1, 0, 1, -1, 0, -1, 1, 0, 1, 1, 0};
  const float coordinates[] = {0, 0, 1, 0, 0, 1, 1, 1};
  // A location of −1 means that the program has no such attribute, and the loop below then skips
  // it.
  int position = -1, textureCoordinate = -1, color = -1;
  ASSERT_TRUE(
      ZelShader_getAttributeLocations(shader, ZelMesh_TriangleStrip, ctx, &position, nullptr, &textureCoordinate, &color));
  ZelGlProgram program;
  // Activation binds the textures, sends the uniforms and holds the shader's lock until the
  // deactivation at the end. A failed ASSERT returns from this function only, so the calling test
  // goes on.
  ASSERT_TRUE(ZelShader_activate(shader, ZelMesh_TriangleStrip, ctx, &program));
  for (const char *matrix : {"projectionMatrix", "cameraMatrixInverse", "modelviewMatrix"}) {
    GLint loc = ZelGlProgram_getUniformLocation(program, matrix);
    // GL_FALSE: no transposing.
    if (loc != -1) glUniformMatrix4fv(loc, 1, GL_FALSE, identity);
  }
  GLint hasColors = ZelGlProgram_getUniformLocation(program, "hasVertexColors");
  // Tells a vertex stage that declares this uniform whether the color attribute carries data.
  // Without colors that attribute stays disabled.
  if (hasColors != -1) glUniform1i(hasColors, colors ? 1 : 0);
  // With no buffer bound, glVertexAttribPointer takes its last argument as an address in client
  // memory. With one bound it would be read as an offset into that buffer.
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  struct {
    int location, size;
    const float *data;
  } attributes[] = {{position, 3, positions}, {textureCoordinate, 2, coordinates}, {color, 4, colors}};
  for (const auto &a : attributes) {
    // Skips an attribute that the program lacks and the colors when none were passed.
    if (a.location < 0 || !a.data) continue;
    glEnableVertexAttribArray(static_cast<GLuint>(a.location));
    glVertexAttribPointer(static_cast<GLuint>(a.location), a.size, GL_FLOAT, GL_FALSE, 0, a.data);
  }
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  // The pointers lead to arrays that end with this function, so a later draw must not find these
  // attributes still enabled.
  for (const auto &a : attributes)
    if (a.location >= 0 && a.data) glDisableVertexAttribArray(static_cast<GLuint>(a.location));
  // Unbinds the textures and gives the lock back. Without it, a setter called after the draw would
  // have to wait.
  ZelShader_deactivate(shader, ZelMesh_TriangleStrip, ctx);
}

// The texture bound to `target` on each of units 0 to count − 1.
std::vector<GLint> boundTextures(GLenum target, int count) {
  // Looking at a unit means making it active, so the active unit is saved first and put back at
  // the end. A check through this function therefore doesn't disturb the state under test.
  GLint active = 0;
  glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
  std::vector<GLint> out;
  for (int unit = 0; unit < count; ++unit) {
    glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
    GLint name = 0;
    // Each unit has separate bindings for 2D and rectangle textures, so a call sees those of one
    // target only.
    glGetIntegerv(target == GL_TEXTURE_2D ? GL_TEXTURE_BINDING_2D : GL_TEXTURE_BINDING_RECTANGLE, &name);
    out.push_back(name);
  }
  glActiveTexture(static_cast<GLenum>(active));
  return out;
}

// Reads a float, vector or matrix uniform back from the linked program, which shows what really
// reached GL.
std::vector<float> uniformFloats(GLuint program, const char *name, int count) {
  // Sixteen floats hold a mat4, the largest uniform read here; glGetUniformfv writes as many as
  // the uniform has, whatever count says. NaN equals nothing, so a value that wasn't written fails
  // an equality check.
  std::vector<float> out(16, NAN);
  GLint loc = glGetUniformLocation(program, name);
  EXPECT_NE(loc, -1) << name;
  if (loc != -1) glGetUniformfv(program, loc, out.data());
  out.resize(static_cast<size_t>(count));
  return out;
}

GLint uniformInt(GLuint program, const char *name) {
  // None of the tests expects this value, so a uniform that is missing also fails the caller's
  // comparison.
  GLint value = -12345;
  GLint loc = glGetUniformLocation(program, name);
  EXPECT_NE(loc, -1) << name;
  if (loc != -1) glGetUniformiv(program, loc, &value);
  return value;
}

// Shows the color handed over by the vertex stage unchanged. The tests pass no vertex source with
// it, so it runs with the default one.
const char vertexColorFragment[] =
    "#version 120\nvarying vec4 fragmentVertexColor;\nvoid main() { gl_FragColor = fragmentVertexColor; }\n";

}  // namespace

// Image uniforms get their texture units in the order in which they were set, counting only those
// the program declares, and the noise texture comes after them: a is 0, b is 1, c is 2 and
// perlinTexture is 3.
TEST(ShaderActivation, ImageUnitsWithANullImageInTheMiddle) {
  HeldImage a(solidImage(2, 2, {0, 0, 255, 255})), c(solidImage(2, 2, {255, 0, 0, 255}));
  Held h(ZelShader_make("Three Images"));
  // The tests work with this plain pointer. It stays valid as long as the holder above it.
  ZelShader s = h.shader;
  ZelShader_addSource(s, ZelMesh_IndividualTriangles, nullptr, nullptr,
                      "#version 120\nuniform sampler2D a, b, c, perlinTexture;\n"
                      "varying vec2 fragmentTextureCoordinate;\n"
                      "void main() { vec2 uv = fragmentTextureCoordinate;\n"
                      "  gl_FragColor = texture2D(a, uv) + texture2D(b, uv) + texture2D(c, uv)\n"
                      "    + 0.001 * texture2D(perlinTexture, uv); }\n");
  ZelShader_setUniform_ZelImage(s, "a", a.image);
  ZelShader_setUniform_ZelImage(s, "b", nullptr);
  ZelShader_setUniform_ZelImage(s, "unused", c.image);  // the program has no such uniform: takes no unit
  ZelShader_setUniform_ZelImage(s, "c", c.image);
  ZelGlContext_perform([&](CGLContextObj ctx) {
    // Something left bound on unit 1 beforehand is unbound for the null image.
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, a.image->glTextureName);
    glActiveTexture(GL_TEXTURE0);

    ZelGlProgram program;
    // An ASSERT that fails in here returns from the block, not from the test, so code after a
    // block still runs.
    ASSERT_TRUE(ZelShader_activate(s, ZelMesh_IndividualTriangles, ctx, &program));
    GLuint p = nameOf(program);
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(static_cast<GLuint>(current), p);
    // Reads one unit more than the four in use, to see that the fifth is left alone.
    std::vector<GLint> bound = boundTextures(GL_TEXTURE_2D, 5);
    EXPECT_EQ(bound[0], static_cast<GLint>(a.image->glTextureName));
    // The null image keeps unit 1 with nothing bound. If it were skipped instead, c would move
    // down to unit 1.
    EXPECT_EQ(bound[1], 0);
    EXPECT_EQ(bound[2], static_cast<GLint>(c.image->glTextureName));
    EXPECT_NE(bound[3], 0);  // the Perlin noise texture
    EXPECT_NE(bound[3], bound[0]);
    EXPECT_NE(bound[3], bound[2]);
    EXPECT_EQ(bound[4], 0);
    EXPECT_EQ(uniformInt(p, "a"), 0);
    EXPECT_EQ(uniformInt(p, "b"), 1);
    EXPECT_EQ(uniformInt(p, "c"), 2);
    EXPECT_EQ(uniformInt(p, "perlinTexture"), 3);
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE0);  // the active unit is left as it was found

    ZelShader_deactivate(s, ZelMesh_IndividualTriangles, ctx);
    // Deactivation clears the noise texture's unit as well as those of the images.
    EXPECT_EQ(boundTextures(GL_TEXTURE_2D, 5), std::vector<GLint>(5, 0));
  });
}

// The order of the setters decides the units here too: n, set first, has unit 0 and r has unit 1,
// though the source declares r first.
TEST(ShaderActivation, RectangleImagesBindToTheirTarget) {
  HeldImage r(solidImage(3, 2, {0, 255, 0, 255}, GL_TEXTURE_RECTANGLE));
  Held h(ZelShader_make("Rectangle"));
  ZelShader s = h.shader;
  // texture2DRect takes pixel coordinates, so (1, 1) lies inside the 3 × 2 image. Both samplers
  // are used in the output because the linker may drop a uniform that has no effect.
  ZelShader_addSource(s, 0, nullptr, nullptr,
                      "#version 120\nuniform sampler2DRect r; uniform sampler2D n;\n"
                      "void main() { gl_FragColor = texture2DRect(r, vec2(1.)) + texture2D(n, vec2(0.)); }\n");
  ZelShader_setUniform_ZelImage(s, "n", nullptr);
  ZelShader_setUniform_ZelImage(s, "r", r.image);
  ZelGlContext_perform([&](CGLContextObj ctx) {
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_RECTANGLE, r.image->glTextureName);  // unbound again for the null image
    // The null image is for a sampler2D, yet the rectangle texture left on its unit must go too:
    // the null image clears both targets.
    ASSERT_TRUE(ZelShader_activate(s, 0, ctx, nullptr));
    EXPECT_EQ(boundTextures(GL_TEXTURE_RECTANGLE, 2), (std::vector<GLint>{0, static_cast<GLint>(r.image->glTextureName)}));
    ZelShader_deactivate(s, 0, ctx);
    EXPECT_EQ(boundTextures(GL_TEXTURE_RECTANGLE, 2), (std::vector<GLint>{0, 0}));
  });
}

// Sets one uniform of each type through its setter, activates once, and compares what GL holds
// afterwards. The fragment adds every uniform into its result, since one that doesn't affect the
// output can be dropped by the linker and would then have no location.
TEST(ShaderActivation, EveryUniformTypeReachesTheProgram) {
  HeldImage img(solidImage(4, 3, {0, 0, 0, 255})), rect(solidImage(5, 6, {0, 0, 0, 255}, GL_TEXTURE_RECTANGLE));
  Held h(ZelShader_make("Uniform Types"));
  ZelShader s = h.shader;
  ZelShader_addSource(
      s, 0, nullptr, nullptr,
      "#version 120\n"
      "uniform bool b; uniform int i; uniform float r; uniform vec2 p2; uniform vec3 p3; uniform vec4 p4;\n"
      "uniform vec4 c; uniform mat2 m2; uniform mat3 m3; uniform mat4 m4;\n"
      "uniform bool bl[2]; uniform int il[3]; uniform float rl[2]; uniform vec2 p2l[2]; uniform vec3 p3l[1];\n"
      "uniform vec4 p4l[1]; uniform vec4 cl[2]; uniform int _rl_length; uniform int _cl_length;\n"
      "uniform sampler2D img; uniform vec4 _img_imgRect; uniform vec2 _img_imgSize; uniform bool _img_flip;\n"
      "uniform sampler2DRect rect; uniform vec4 _rect_imgRect; uniform vec2 _rect_imgSize;\n"
      "void main() {\n"
      "  vec4 s = vec4(b ? 1. : 0.) + float(i) + r + p2.xyxy + p3.xyzx + p4 + c + m2[0].xyxy + m2[1].xyxy\n"
      "    + m3[0].xyzx + m3[1].xyzx + m3[2].xyzx + m4[0] + m4[1] + m4[2] + m4[3];\n"
      "  s += vec4(bl[0] ? 1. : 0.) + vec4(bl[1] ? 1. : 0.) + float(il[0] + il[1] + il[2]) + rl[0] + rl[1]\n"
      "    + p2l[0].xyxy + p2l[1].xyxy + p3l[0].xyzx + p4l[0] + cl[0] + cl[1] + float(_rl_length + _cl_length);\n"
      "  s += texture2D(img, vec2(0.)) + _img_imgRect + _img_imgSize.xyxy + vec4(_img_flip ? 1. : 0.)\n"
      "    + texture2DRect(rect, vec2(0.)) + _rect_imgRect + _rect_imgSize.xyxy;\n"
      "  gl_FragColor = s;\n"
      "}\n");
  // Matrices are heap arrays that the shader retains.
  auto heapFloats = [](size_t count) {
    // Registered with free as its destructor and retained once for the test. That hold is given up
    // again as soon as the shader has its own.
    auto *block = static_cast<float *>(calloc(count, sizeof(float)));
    ZelRegister(block, free);
    ZelRetain(block);
    return block;
  };
  float *m2 = heapFloats(4), *m3 = heapFloats(9), *m4 = heapFloats(16);
  for (int k = 0; k < 4; ++k) m2[k] = static_cast<float>(k + 1);
  for (int k = 0; k < 9; ++k) m3[k] = static_cast<float>(k + 1);
  // The halves tell these values from those of the other two matrices, and a float represents them
  // exactly.
  for (int k = 0; k < 16; ++k) m4[k] = static_cast<float>(k) + 0.5f;
  ZelShader_setUniform_ZelBoolean(s, "b", true);
  // GLSL integers have 32 bits. The value is 4294967303, of which the low 32 bits are 7, the
  // number expected below.
  ZelShader_setUniform_ZelInteger(s, "i", (1LL << 32) + 7);
  ZelShader_setUniform_ZelReal(s, "r", 0.25);
  ZelShader_setUniform_ZelPoint2d(s, "p2", ZelPoint2d{1, 2});
  ZelShader_setUniform_ZelPoint3d(s, "p3", ZelPoint3d{1, 2, 3});
  ZelShader_setUniform_ZelPoint4d(s, "p4", ZelPoint4d{1, 2, 3, 4});
  // Colors are given with straight alpha and reach the program premultiplied: (1, 0.5, 0.25, 0.5)
  // becomes (0.5, 0.25, 0.125, 0.5).
  ZelShader_setUniform_ZelColor(s, "c", ZelColor{1, 0.5f, 0.25f, 0.5f});
  ZelShader_setUniform_mat2(s, "m2", m2);
  ZelShader_setUniform_mat3(s, "m3", m3);
  ZelShader_setUniform_mat4(s, "m4", m4);
  // Safe to drop before the activation, which still reads the arrays, because the shader retains
  // them.
  for (float *m : {m2, m3, m4}) ZelRelease(m);

  ZelList_ZelBoolean bl = ZelListCreate_ZelBoolean();
  ZelListAppendValue_ZelBoolean(bl, true);
  ZelListAppendValue_ZelBoolean(bl, false);
  ZelList_ZelInteger il = ZelListCreate_ZelInteger();
  // The third value has low 32 bits of 2, so list elements are cut down in the same way as a
  // single integer, and −3 keeps its sign.
  for (ZelInteger v : {5LL, -3LL, (1LL << 33) + 2}) ZelListAppendValue_ZelInteger(il, v);
  ZelList_ZelReal rl = ZelListCreate_ZelReal();
  ZelListAppendValue_ZelReal(rl, 0.25);
  ZelListAppendValue_ZelReal(rl, 0.75);
  ZelList_ZelPoint2d p2l = ZelListCreate_ZelPoint2d();
  ZelListAppendValue_ZelPoint2d(p2l, ZelPoint2d{1, 2});
  ZelListAppendValue_ZelPoint2d(p2l, ZelPoint2d{3, 4});
  ZelList_ZelPoint3d p3l = ZelListCreate_ZelPoint3d();
  ZelListAppendValue_ZelPoint3d(p3l, ZelPoint3d{5, 6, 7});
  ZelList_ZelPoint4d p4l = ZelListCreate_ZelPoint4d();
  ZelListAppendValue_ZelPoint4d(p4l, ZelPoint4d{8, 9, 10, 11});
  ZelList_ZelColor cl = ZelListCreate_ZelColor();
  // Each color of a list is premultiplied by its own alpha: white at 0.5 becomes four times 0.5,
  // while the opaque gray below is unchanged.
  ZelListAppendValue_ZelColor(cl, ZelColor{1, 1, 1, 0.5f});
  ZelListAppendValue_ZelColor(cl, ZelColor{0.5f, 0.5f, 0.5f, 1});
  ZelShader_setUniform_ZelList_ZelBoolean(s, "bl", bl);
  ZelShader_setUniform_ZelList_ZelInteger(s, "il", il);
  ZelShader_setUniform_ZelList_ZelReal(s, "rl", rl);
  ZelShader_setUniform_ZelList_ZelPoint2d(s, "p2l", p2l);
  ZelShader_setUniform_ZelList_ZelPoint3d(s, "p3l", p3l);
  ZelShader_setUniform_ZelList_ZelPoint4d(s, "p4l", p4l);
  ZelShader_setUniform_ZelList_ZelColor(s, "cl", cl);
  // The images are set in this order, which gives img unit 0 and rect unit 1. Each also fills the
  // companion uniforms built from its name, such as _img_imgSize.
  ZelShader_setUniform_ZelImage(s, "img", img.image);
  ZelShader_setUniform_ZelImage(s, "rect", rect.image);

  ZelGlContext_perform([&](CGLContextObj ctx) {
    ZelGlProgram program;
    ASSERT_TRUE(ZelShader_activate(s, 0, ctx, &program));
    GLuint p = nameOf(program);
    // Matrices are expected in the order of the heap arrays, so they are sent without transposing.
    // The image rectangle is (0, 0, 1, 1) for a 2D texture and in pixels, (0, 0, 5, 6), for a
    // rectangle one, matching how each is sampled.
    struct {
      const char *name;
      std::vector<float> expected;
    } floats[] = {
        {"r", {0.25f}},
        {"p2", {1, 2}},
        {"p3", {1, 2, 3}},
        {"p4", {1, 2, 3, 4}},
        {"c", {0.5f, 0.25f, 0.125f, 0.5f}},  // premultiplied
        {"m2", {1, 2, 3, 4}},
        {"m3", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"m4", {0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5, 10.5, 11.5, 12.5, 13.5, 14.5, 15.5}},
        {"rl[0]", {0.25f}},
        {"rl[1]", {0.75f}},
        {"p2l[0]", {1, 2}},
        {"p2l[1]", {3, 4}},
        {"p3l[0]", {5, 6, 7}},
        {"p4l[0]", {8, 9, 10, 11}},
        {"cl[0]", {0.5f, 0.5f, 0.5f, 0.5f}},
        {"cl[1]", {0.5f, 0.5f, 0.5f, 1}},
        {"_img_imgRect", {0, 0, 1, 1}},
        {"_img_imgSize", {4, 3}},
        {"_rect_imgRect", {0, 0, 5, 6}},
        {"_rect_imgSize", {5, 6}},
    };
    for (const auto &f : floats)
      EXPECT_EQ(uniformFloats(p, f.name, static_cast<int>(f.expected.size())), f.expected) << f.name;
    // Booleans are read back as 0 or 1, samplers as their texture unit. The length uniforms hold
    // the number of list elements, 2 for both rl and cl.
    struct {
      const char *name;
      GLint expected;
    } ints[] = {
        {"b", 1},      {"i", 7},      {"bl[0]", 1},       {"bl[1]", 0},       {"il[0]", 5},     {"il[1]", -3},
        {"il[2]", 2},  {"_rl_length", 2}, {"_cl_length", 2}, {"_img_flip", 0}, {"img", 0},       {"rect", 1},
    };
    for (const auto &i : ints) EXPECT_EQ(uniformInt(p, i.name), i.expected) << i.name;
    ZelShader_deactivate(s, 0, ctx);
  });
}

// TIMEDELTA is the time since the shader's previous activation, and FRAMEINDEX is the number of
// activations before this one.
TEST(ShaderActivation, TimeDeltaAndFrameIndexAcrossActivations) {
  Held h(ZelShader_make("Clock"));
  ZelShader s = h.shader;
  ZelShader_addSource(s, 0, nullptr, nullptr,
                      "#version 120\nuniform float TIMEDELTA; uniform int FRAMEINDEX;\n"
                      "void main() { gl_FragColor = vec4(TIMEDELTA, float(FRAMEINDEX), 0., 1.); }\n");
  float first = 0, second = 0;
  GLint firstIndex = -1, secondIndex = -1;
  double before = 0, after = 0;
  ZelGlContext_perform([&](CGLContextObj ctx) {
    ZelGlProgram program;
    // Compiling beforehand keeps the two clock readings close together, so they bracket the
    // activation tightly. Uploading doesn't count as an activation: the index read below is still
    // 0.
    ASSERT_TRUE(ZelShader_upload(s, 0, ctx, nullptr));
    before = ZelLogGetElapsedTime();
    ASSERT_TRUE(ZelShader_activate(s, 0, ctx, &program));
    after = ZelLogGetElapsedTime();
    first = uniformFloats(nameOf(program), "TIMEDELTA", 1)[0];
    firstIndex = uniformInt(nameOf(program), "FRAMEINDEX");
    ZelShader_deactivate(s, 0, ctx);
  });
  // Spent outside the block and without the shader's lock. It must show up in the second delta.
  usleep(300 * 1000);
  ZelGlContext_perform([&](CGLContextObj ctx) {
    ZelGlProgram program;
    ASSERT_TRUE(ZelShader_activate(s, 0, ctx, &program));
    second = uniformFloats(nameOf(program), "TIMEDELTA", 1)[0];
    secondIndex = uniformInt(nameOf(program), "FRAMEINDEX");
    ZelShader_deactivate(s, 0, ctx);
  });
  // The first activation reports the time since the clock's start.
  EXPECT_GE(first, static_cast<float>(before) - 1e-3f);
  // The thousandth allows for the rounding from double to float.
  EXPECT_LE(first, static_cast<float>(after) + 1e-3f);
  EXPECT_GE(second, 0.3f);
  // Far above the 0.3 seconds slept, to leave room for a busy machine, but low enough to notice a
  // delta that isn't measured from the previous activation on a process that has run longer.
  EXPECT_LT(second, 1.5f);
  EXPECT_EQ(firstIndex, 0);
  // One activation came before this one, while the count after both is 2.
  EXPECT_EQ(secondIndex, 1);
  EXPECT_EQ(s->activationCount, 2u);
}

// The program declares neither TIMEDELTA nor FRAMEINDEX, and the count and time must advance all
// the same: they belong to the shader, not to its uniforms.
TEST(ShaderActivation, ActivationCountsAdvanceWithoutTheUniforms) {
  Held h(ZelShader_make("No Built-ins"));
  ZelShader s = h.shader;
  ZelShader_addSource(s, 0, nullptr, nullptr, "#version 120\nvoid main() { gl_FragColor = vec4(1.); }\n");
  ZelGlContext_perform([&](CGLContextObj ctx) {
    for (int k = 0; k < 3; ++k) {
      ASSERT_TRUE(ZelShader_activate(s, 0, ctx, nullptr));
      ZelShader_deactivate(s, 0, ctx);
    }
  });
  EXPECT_EQ(s->activationCount, 3u);
  EXPECT_GT(s->lastActivationTime, 0.);
}

// DATE holds the year, the month from 1, the day of the month and the seconds since local
// midnight.
TEST(ShaderActivation, Date) {
  Held h(ZelShader_make("Date"));
  ZelShader s = h.shader;
  ZelShader_addSource(s, 0, nullptr, nullptr, "#version 120\nuniform vec4 DATE;\nvoid main() { gl_FragColor = DATE; }\n");
  std::vector<float> date;
  // Taken before the activation, so the shader's time can be later than this one but not earlier,
  // apart from rounding.
  time_t now = time(nullptr);
  ZelGlContext_perform([&](CGLContextObj ctx) {
    ZelGlProgram program;
    ASSERT_TRUE(ZelShader_activate(s, 0, ctx, &program));
    date = uniformFloats(nameOf(program), "DATE", 4);
    ZelShader_deactivate(s, 0, ctx);
  });
  struct tm local;
  localtime_r(&now, &local);
  // For example, 13:05:09 gives 13 × 3600 + 5 × 60 + 9 = 47109.
  double secondsToday = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  // struct tm counts years from 1900 and months from 0, hence the additions here and in the next
  // line.
  EXPECT_EQ(date[0], static_cast<float>(local.tm_year + 1900));
  EXPECT_EQ(date[1], static_cast<float>(local.tm_mon + 1));
  EXPECT_EQ(date[2], static_cast<float>(local.tm_mday));
  // Late in the day neighboring floats are 1/128 of a second apart, so 0.01 covers the rounding.
  // The 5 seconds below leave time for compiling.
  EXPECT_GE(date[3], secondsToday - 0.01);
  EXPECT_LT(date[3], secondsToday + 5);
}

// A shader that declares colorBuffer without being given an image for it receives a copy of the
// current framebuffer, made at activation and dropped at deactivation. Sampling a copy lets the
// shader read what it is drawing over.
TEST(ShaderActivation, ColorBufferCopy) {
  // Drawing with a shader that samples colorBuffer at the mirrored position swaps the two halves.
  Held h(ZelShader_make("Mirror"));
  ZelShader s = h.shader;
  // The noise is weighted by 0.0001, far less than one step of 1/255, so it keeps the sampler in
  // the program without changing a pixel.
  ZelShader_addSource(s, 0, nullptr, nullptr,
                      "#version 120\nuniform sampler2D colorBuffer; uniform sampler2D perlinTexture;\n"
                      "uniform vec2 size;\n"
                      "void main() { vec2 t = gl_FragCoord.xy / size;\n"
                      "  gl_FragColor = texture2D(colorBuffer, vec2(1. - t.x, t.y)) + 0.0001 * texture2D(perlinTexture, t); }\n");
  ZelShader_setUniform_ZelPoint2d(s, "size", ZelPoint2d{8, 4});
  // A multisampled framebuffer can't be copied to a texture directly, so it is tried as well as
  // the plain one.
  for (int samples : {0, 4}) {
    SCOPED_TRACE(samples);
    ZelGlContext_perform([&](CGLContextObj ctx) {
      Framebuffer target(8, 4, samples);
      ASSERT_TRUE(target.complete());
      paintHalves(8, 4, {255, 0, 0, 255}, {0, 0, 255, 255});

      ZelGlProgram program;
      // Activated once without drawing, to look at the copy and the bindings. The painted halves
      // are still untouched for the draw further down.
      ASSERT_TRUE(ZelShader_activate(s, 0, ctx, &program));
      ASSERT_NE(s->colorBuffer, nullptr);
      EXPECT_EQ(s->colorBuffer->pixelsWide, 8u);
      EXPECT_EQ(s->colorBuffer->pixelsHigh, 4u);
      EXPECT_EQ(s->colorBuffer->glInternalFormat, static_cast<uint32_t>(GL_RGBA));
      // After the perlin texture: units 0 (perlinTexture), 1 (colorBuffer).
      EXPECT_EQ(uniformInt(nameOf(program), "perlinTexture"), 0);
      EXPECT_EQ(uniformInt(nameOf(program), "colorBuffer"), 1);
      EXPECT_EQ(boundTextures(GL_TEXTURE_2D, 2)[1], static_cast<GLint>(s->colorBuffer->glTextureName));
      // The framebuffer is bound as before, for reading and drawing.
      GLint read = 0, draw = 0;
      glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
      glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
      // Making the copy may need other framebuffers bound. A draw after it must still reach the
      // target, and the next read must come from it.
      EXPECT_EQ(read, draw);
      EXPECT_NE(read, 0);
      ZelShader_deactivate(s, 0, ctx);
      EXPECT_EQ(s->colorBuffer, nullptr);
      EXPECT_EQ(boundTextures(GL_TEXTURE_2D, 2), (std::vector<GLint>{0, 0}));

      // Activates again, which takes a fresh copy.
      drawSquare(ctx, s);
      // The center of column 1 is at 1.5 / 8 = 0.1875 and is mirrored to 0.8125, which is column 6
      // in the blue half. Column 6 finds red in the same way.
      EXPECT_EQ(target.pixel(1, 1), (Bytes{0, 0, 255, 255}));
      EXPECT_EQ(target.pixel(6, 2), (Bytes{255, 0, 0, 255}));
    });
  }
}

// An image set by the caller under the name colorBuffer wins over the built-in copy. It is bound
// like any other image, here to unit 0, and no copy is made.
TEST(ShaderActivation, CallerSuppliedColorBufferIsNotCopied) {
  HeldImage green(solidImage(2, 2, {0, 255, 0, 255}));
  Held h(ZelShader_make("Given Color Buffer"));
  ZelShader s = h.shader;
  ZelShader_addSource(s, 0, nullptr, nullptr,
                      "#version 120\nuniform sampler2D colorBuffer;\n"
                      "void main() { gl_FragColor = texture2D(colorBuffer, vec2(0.5)); }\n");
  ZelShader_setUniform_ZelImage(s, "colorBuffer", green.image);
  ZelGlContext_perform([&](CGLContextObj ctx) {
    Framebuffer target(4, 4);
    paintHalves(4, 4, {255, 0, 0, 255}, {255, 0, 0, 255});
    ASSERT_TRUE(ZelShader_activate(s, 0, ctx, nullptr));
    EXPECT_EQ(s->colorBuffer, nullptr);
    EXPECT_EQ(boundTextures(GL_TEXTURE_2D, 2), (std::vector<GLint>{static_cast<GLint>(green.image->glTextureName), 0}));
    ZelShader_deactivate(s, 0, ctx);
    drawSquare(ctx, s);
    // Green comes from the caller's image. A copy of the framebuffer would have given the red
    // painted above.
    EXPECT_EQ(target.pixel(2, 2), (Bytes{0, 255, 0, 255}));
  });
}

// The depth is copied into a 16-bit texture in the same way as the color, with the color taking
// the earlier unit although the source declares depthBuffer first.
TEST(ShaderActivation, DepthBufferCopy) {
  Held h(ZelShader_make("Depth"));
  ZelShader s = h.shader;
  ZelShader_addSource(s, 0, nullptr, nullptr,
                      "#version 120\nuniform sampler2D depthBuffer; uniform sampler2D colorBuffer;\n"
                      "void main() { gl_FragColor = texture2D(depthBuffer, vec2(0.5)) + texture2D(colorBuffer, vec2(0.5)); }\n");
  ZelGlContext_perform([&](CGLContextObj ctx) {
    Framebuffer target(4, 2);
    // The clear writes a known depth into all pixels. The clear value then goes back to 1, GL's
    // default.
    glClearDepth(0.25);
    glClear(GL_DEPTH_BUFFER_BIT | GL_COLOR_BUFFER_BIT);
    glClearDepth(1);
    ZelGlProgram program;
    ASSERT_TRUE(ZelShader_activate(s, 0, ctx, &program));
    ASSERT_NE(s->depthBuffer, nullptr);
    ASSERT_NE(s->colorBuffer, nullptr);
    EXPECT_EQ(s->depthBuffer->glInternalFormat, static_cast<uint32_t>(GL_DEPTH_COMPONENT16));
    EXPECT_EQ(s->depthBuffer->pixelsWide, 4u);
    EXPECT_EQ(s->depthBuffer->pixelsHigh, 2u);
    EXPECT_EQ(uniformInt(nameOf(program), "colorBuffer"), 0);
    EXPECT_EQ(uniformInt(nameOf(program), "depthBuffer"), 1);
    std::vector<GLint> bound = boundTextures(GL_TEXTURE_2D, 2);
    EXPECT_EQ(bound[1], static_cast<GLint>(s->depthBuffer->glTextureName));
    // One 16-bit value for each of the 4 × 2 pixels.
    std::vector<unsigned short> depth(8);
    // glGetTexImage reads the texture of the active unit, and the depth copy is on unit 1.
    glActiveTexture(GL_TEXTURE1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, depth.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glActiveTexture(GL_TEXTURE0);
    // 0.25 × 65535 is 16383.75. The margin of 2 allows for rounding on the way from 24 bits to 16.
    for (unsigned short d : depth) EXPECT_NEAR(d, 0.25 * 65535, 2);
    ZelShader_deactivate(s, 0, ctx);
    EXPECT_EQ(s->depthBuffer, nullptr);
    EXPECT_EQ(s->colorBuffer, nullptr);
    EXPECT_EQ(boundTextures(GL_TEXTURE_2D, 2), (std::vector<GLint>{0, 0}));
  });
}

// The source is added for mode 0, individual triangles, and also serves the triangle fan. Points
// and lines have programs of their own, which get no source here.
TEST(ShaderActivation, NoProgramForTheMethod) {
  Held h(ZelShader_make("Only Triangles"));
  ZelShader s = h.shader;
  ZelShader_addSource(s, 0, nullptr, nullptr, "#version 120\nvoid main() { gl_FragColor = vec4(1.); }\n");
  // Compared as a whole below, so it also shows that a failed upload, a failed attribute query and
  // a null shader log nothing. Only the activations report a missing program.
  LogCapture log;
  ZelGlContext_perform([&](CGLContextObj ctx) {
    EXPECT_FALSE(ZelShader_activate(s, ZelMesh_Points, ctx, nullptr));
    EXPECT_FALSE(ZelShader_activate(s, ZelMesh_LineStrip, ctx, nullptr));
    EXPECT_FALSE(ZelShader_upload(s, ZelMesh_Points, ctx, nullptr));
    EXPECT_FALSE(ZelShader_getAttributeLocations(s, ZelMesh_Points, ctx, nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(ZelShader_activate(s, ZelMesh_TriangleFan, ctx, nullptr));
    ZelShader_deactivate(s, ZelMesh_TriangleFan, ctx);
    EXPECT_FALSE(ZelShader_activate(nullptr, 0, ctx, nullptr));
  });
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{"Error: 'Only Triangles' doesn't have a program for inputPrimitiveMode 'points'.",
                                      "Error: 'Only Triangles' doesn't have a program for inputPrimitiveMode 'lineStrip'."}));
  // A failed activation gave the lock back.
  ZelShader_setUniform_ZelReal(s, "after", 1);
  // Reached only if the setter got the lock. The value was stored although no program declares a
  // uniform of that name.
  EXPECT_EQ(s->uniformsCount, 1u);
}

// A failure is remembered, so that a broken shader isn't compiled anew, with the same issues
// reported, at each draw.
TEST(ShaderActivation, FailedCompilationIsNotTriedAgain) {
  Held h(ZelShader_make("Broken"));
  ZelShader s = h.shader;
  // The name nonsense isn't declared, so the fragment stage fails, while the default vertex stage
  // compiles.
  ZelShader_addSource(s, 0, nullptr, nullptr, "#version 120\nvoid main() { gl_FragColor = nonsense; }\n");
  ZelGlContext_perform([&](CGLContextObj ctx) {
    ZelShaderIssues issues;
    EXPECT_FALSE(ZelShader_upload(s, 0, ctx, &issues));
    EXPECT_FALSE(issues.isEmpty());
    EXPECT_TRUE(s->triangleProgram.compilationAttempted);
    // The vertex shader is kept although the program was never linked. A fragment shader that
    // failed leaves 0.
    EXPECT_NE(s->triangleProgram.vertexShaderName, 0u);
    EXPECT_EQ(s->triangleProgram.fragmentShaderName, 0u);
    ZelShaderIssues again;
    EXPECT_FALSE(ZelShader_upload(s, 0, ctx, &again));
    EXPECT_TRUE(again.isEmpty());  // not compiled a second time
    LogCapture log;
    EXPECT_FALSE(ZelShader_activate(s, 0, ctx, nullptr));
    // The message is the same as for a mode without source: activation only sees that there is no
    // linked program.
    EXPECT_TRUE(log.contains("Error: 'Broken' doesn't have a program for inputPrimitiveMode 'individualTriangles'."));
  });
  // Answers true as long as no program has been linked, here because compiling failed.
  EXPECT_TRUE(ZelShader_isTransformFeedback(s));
}

// Uploading links the program without activating it, and the attribute locations can be asked for
// without an activation too.
TEST(ShaderActivation, UploadAndAttributes) {
  Held h(ZelShader_make("Attributes"));
  ZelShader s = h.shader;
  ZelShader_addSource(s, 0, nullptr, nullptr,
                      "#version 120\nvarying vec4 fragmentVertexColor; varying vec2 fragmentTextureCoordinate;\n"
                      "void main() { gl_FragColor = fragmentVertexColor * fragmentTextureCoordinate.x; }\n");
  EXPECT_TRUE(ZelShader_isTransformFeedback(s));
  ZelGlContext_perform([&](CGLContextObj ctx) {
    ZelShaderIssues issues;
    EXPECT_TRUE(ZelShader_upload(s, 0, ctx, &issues)) << issues.getText();
    // Mode 1 uses the same triangle program as mode 0 and finds it ready.
    EXPECT_TRUE(ZelShader_upload(s, 1, ctx, &issues));  // already linked
    // −2 is neither a location nor GL's −1 for a missing attribute, so an output that wasn't
    // written would show.
    int position = -2, normal = -2, coordinate = -2, color = -2;
    EXPECT_TRUE(ZelShader_getAttributeLocations(s, 0, ctx, &position, &normal, &coordinate, &color));
    EXPECT_GE(position, 0);
    EXPECT_EQ(normal, -1);  // the default vertex stage has no normals
    EXPECT_GE(coordinate, 0);
    EXPECT_GE(color, 0);
    // Any output may be null. The call then just tells whether there is a program.
    EXPECT_TRUE(ZelShader_getAttributeLocations(s, 0, ctx, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(ZelShader_upload(nullptr, 0, ctx, nullptr));
  });
  // The answer changes from true to false once the program is linked.
  EXPECT_FALSE(ZelShader_isTransformFeedback(s));
}

TEST(ShaderActivation, DefaultVertexStagePassesVertexColors) {
  // A fragment stage that reads fragmentVertexColor gets the vertex-color default stage: the corners'
  // colors arrive (interpolated) when the mesh has colors, and white when it has none.
  Held h(ZelShader_make("Vertex Colors"));
  ZelShader s = h.shader;
  // Added for the strip, the mode that drawSquare uses for its queries and its activation.
  ZelShader_addSource(s, ZelMesh_TriangleStrip, nullptr, nullptr, vertexColorFragment);
  const float colors[] = {1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 1};  // red below, blue above
  ZelGlContext_perform([&](CGLContextObj ctx) {
    Framebuffer target(8, 8);
    drawSquare(ctx, s, colors);
    Bytes bottom = target.pixel(4, 0), top = target.pixel(4, 7);
    // The lowest row's center is 1/16 of the way up, so red is about 239 and blue about 16. The
    // limits leave room for the rasteriser's rounding, and the top row mirrors this.
    EXPECT_GT(bottom[0], 200);
    EXPECT_LT(bottom[2], 40);
    EXPECT_LT(top[0], 40);
    EXPECT_GT(top[2], 200);
    // Drawn over the first square. Exact white shows that the disabled color attribute had no
    // influence.
    drawSquare(ctx, s, nullptr);
    EXPECT_EQ(target.pixel(4, 4), (Bytes{255, 255, 255, 255}));
  });
}

// Checks the textures' size, wrapping and filtering and each texel, and then that a second shader
// is given the same two.
TEST(ShaderActivation, NoiseTextures) {
  Held a(ZelShader_make("Noise A")), b(ZelShader_make("Noise B"));
  const char *fragment =
      "#version 120\nuniform sampler2D perlinTexture; uniform sampler2D gradTexture;\n"
      "void main() { gl_FragColor = texture2D(perlinTexture, vec2(0.)) + texture2D(gradTexture, vec2(0.)); }\n";
  ZelShader_addSource(a.shader, 0, nullptr, nullptr, fragment);
  ZelShader_addSource(b.shader, 0, nullptr, nullptr, fragment);
  ZelGlContext_perform([&](CGLContextObj ctx) {
    ZelGlProgram program;
    ASSERT_TRUE(ZelShader_activate(a.shader, 0, ctx, &program));
    EXPECT_EQ(uniformInt(nameOf(program), "perlinTexture"), 0);
    EXPECT_EQ(uniformInt(nameOf(program), "gradTexture"), 1);
    std::vector<GLint> textures = boundTextures(GL_TEXTURE_2D, 2);
    ASSERT_NE(textures[0], 0);
    ASSERT_NE(textures[1], 0);
    // In the order of the units checked above, Perlin on 0 and gradient on 1, since the loop uses
    // the unit as its index.
    ZelShaderNoise kinds[] = {ZelShaderNoise::Perlin, ZelShaderNoise::Gradient};
    for (int unit = 0; unit < 2; ++unit) {
      SCOPED_TRACE(unit);
      glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
      GLint width = 0, height = 0, format = 0, wrapS = 0, wrapT = 0, minFilter = 0, magFilter = 0;
      glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
      glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
      glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
      glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
      glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
      glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
      glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
      EXPECT_EQ(width, 256);
      EXPECT_EQ(height, 256);
      EXPECT_EQ(wrapS, GL_REPEAT);
      EXPECT_EQ(wrapT, GL_REPEAT);
      // Nearest filtering returns the stored texels unblended, and repeating lets a shader use
      // coordinates beyond 0 to 1.
      EXPECT_EQ(minFilter, GL_NEAREST);
      EXPECT_EQ(magFilter, GL_NEAREST);
      Bytes texels(256 * 256 * 4);
      glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
      // Read back as BGRA, the byte order in which the generator delivers them. 256 × 256 × 4
      // makes 262144 bytes.
      EXPECT_EQ(texels, ZelShader_makeNoiseTexels(kinds[unit]));
    }
    glActiveTexture(GL_TEXTURE0);
    ZelShader_deactivate(a.shader, 0, ctx);
    EXPECT_EQ(boundTextures(GL_TEXTURE_2D, 2), (std::vector<GLint>{0, 0}));
    // Made once per process: another shader gets the same textures.
    ASSERT_TRUE(ZelShader_activate(b.shader, 0, ctx, nullptr));
    // The names are compared, so these are the same textures and not equal copies.
    EXPECT_EQ(boundTextures(GL_TEXTURE_2D, 2), textures);
    ZelShader_deactivate(b.shader, 0, ctx);
  });
}

// An image macro is turned into a call for the image's texture target when the program is
// compiled, so a program fits one target. Setting an image of the other target must replace it
// before the next draw.
TEST(ShaderActivation, RecompilesWhenAnImageChangesTarget) {
  HeldImage flat(solidImage(2, 2, {0, 0, 255, 255})), rect(solidImage(4, 4, {0, 255, 0, 255}, GL_TEXTURE_RECTANGLE));
  Held h(ZelShader_make("Either Target"));
  ZelShader s = h.shader;
  // The two functions are written out because this source doesn't come from a ZelShaderFile. Both
  // work on the image rectangle: the middle is 0 + 0.5 × 1 for the 2D image and 0 + 0.5 × 4 = 2
  // for the rectangle one.
  ZelShader_addSource(s, 0, nullptr, nullptr,
                      "#version 120\nuniform vec4 _inputImage_imgRect; uniform vec2 _inputImage_imgSize;\n"
                      "uniform bool _inputImage_flip; //uniform ZelImage inputImage;\n"
                      "vec4 VVSAMPLER_2DBYNORM(sampler2D i, vec4 r, vec2 s, bool f, vec2 n) { return texture2D(i, r.xy + n * r.zw); }\n"
                      "vec4 VVSAMPLER_2DRECTBYNORM(sampler2DRect i, vec4 r, vec2 s, bool f, vec2 n) { return texture2DRect(i, r.xy + n * r.zw); }\n"
                      "void main() { gl_FragColor = IMG_NORM_PIXEL(inputImage, vec2(0.5)); }\n");
  ZelShader_setUniform_ZelImage(s, "inputImage", flat.image);
  ZelGlContext_perform([&](CGLContextObj ctx) {
    Framebuffer target(4, 4);
    drawSquare(ctx, s);
    // Red: the image's bytes are BGRA, the pixels read back are RGBA.
    EXPECT_EQ(target.pixel(2, 2), (Bytes{255, 0, 0, 255}));
    GLuint firstProgram = nameOf(s->triangleProgram.program);

    // Possible inside the block because drawSquare has already deactivated the shader and given up
    // its lock.
    ZelShader_setUniform_ZelImage(s, "inputImage", rect.image);
    drawSquare(ctx, s);
    EXPECT_EQ(target.pixel(2, 2), (Bytes{0, 255, 0, 255}));
    EXPECT_NE(nameOf(s->triangleProgram.program), firstProgram);
    // The target for which the program was compiled is kept with the uniform, and a difference
    // from the current image's target is what calls for compiling again.
    EXPECT_EQ(s->uniforms[0].compiledTextureTarget, static_cast<uint32_t>(GL_TEXTURE_RECTANGLE));

    // And back.
    ZelShader_setUniform_ZelImage(s, "inputImage", flat.image);
    drawSquare(ctx, s);
    EXPECT_EQ(target.pixel(2, 2), (Bytes{255, 0, 0, 255}));
    // A null image changes nothing.
    GLuint program = nameOf(s->triangleProgram.program);
    ZelShader_setUniform_ZelImage(s, "inputImage", nullptr);
    EXPECT_TRUE(ZelShader_upload(s, 0, ctx, nullptr));
    // A null image has no target to compare, so the program compiled for the last image is kept.
    EXPECT_EQ(nameOf(s->triangleProgram.program), program);
  });
}

// The program in use is recorded per context, which saves a glUseProgram when the same shader is
// activated again. The price is that code calling glUseProgram itself must reset the record
// afterwards.
TEST(ShaderActivation, ProgramInUsePerContext) {
  Held a(ZelShader_make("First")), b(ZelShader_make("Second"));
  ZelShader_addSource(a.shader, 0, nullptr, nullptr, "#version 120\nvoid main() { gl_FragColor = vec4(1.); }\n");
  ZelShader_addSource(b.shader, 0, nullptr, nullptr, "#version 120\nvoid main() { gl_FragColor = vec4(0.5); }\n");
  ZelGlContext_perform([&](CGLContextObj ctx) {
    auto current = [] {
      GLint p = 0;
      glGetIntegerv(GL_CURRENT_PROGRAM, &p);
      return static_cast<GLuint>(p);
    };
    ZelGlProgram pa, pb;
    ASSERT_TRUE(ZelShader_activate(a.shader, 0, ctx, &pa));
    ZelShader_deactivate(a.shader, 0, ctx);
    EXPECT_EQ(current(), nameOf(pa));  // deactivation leaves the program in use
    ASSERT_TRUE(ZelShader_activate(b.shader, 0, ctx, &pb));
    ZelShader_deactivate(b.shader, 0, ctx);
    EXPECT_EQ(current(), nameOf(pb));

    // Other code switches programs behind the shaders' back: activation trusts its record...
    glUseProgram(nameOf(pa));
    // The record still names b's program, so the activation doesn't call glUseProgram and a's
    // program stays in use.
    ASSERT_TRUE(ZelShader_activate(b.shader, 0, ctx, nullptr));
    ZelShader_deactivate(b.shader, 0, ctx);
    EXPECT_EQ(current(), nameOf(pa));
    // ...until the context is reset.
    ZelShader_resetContext(ctx);
    // Resetting takes the program out of use and clears the record, so the two agree again.
    EXPECT_EQ(current(), 0u);
    ASSERT_TRUE(ZelShader_activate(b.shader, 0, ctx, nullptr));
    ZelShader_deactivate(b.shader, 0, ctx);
    // With the record empty, the activation puts b's program in use once more.
    EXPECT_EQ(current(), nameOf(pb));
    // Leaves no program in use or on record for the tests that follow.
    ZelShader_resetContext(ctx);
  });
}

// Activation takes the shader's lock and deactivation releases it, so a setter on another thread
// can't change a uniform in the middle of a draw.
TEST(ShaderActivation, SettersWaitForTheDrawInProgress) {
  Held h(ZelShader_make("Locked"));
  ZelShader s = h.shader;
  ZelShader_addSource(s, 0, nullptr, nullptr, "#version 120\nuniform float value;\nvoid main() { gl_FragColor = vec4(value); }\n");
  ZelShader_setUniform_ZelReal(s, "value", 0.25);
  // Atomic because the setter's thread writes it while this one reads it.
  std::atomic<bool> set{false};
  std::thread setter;
  ZelGlContext_perform([&](CGLContextObj ctx) {
    ZelGlProgram program;
    ASSERT_TRUE(ZelShader_activate(s, 0, ctx, &program));
    // Started after the activation, when the lock is certainly held.
    setter = std::thread([&] {
      ZelShader_setUniform_ZelReal(s, "value", 0.75);
      set = true;
    });
    // Gives the thread time to reach the lock. Without the pause the next check could pass just
    // because the thread hadn't started.
    usleep(100 * 1000);
    EXPECT_FALSE(set.load());
    EXPECT_EQ(uniformFloats(nameOf(program), "value", 1)[0], 0.25f);
    ZelShader_deactivate(s, 0, ctx);
  });
  // Joined after the deactivation, since the setter can't finish before it. The join also makes
  // the next check certain and ends the thread before the variables it refers to.
  setter.join();
  EXPECT_TRUE(set.load());
  ZelGlContext_perform([&](CGLContextObj ctx) {
    ZelGlProgram program;
    ASSERT_TRUE(ZelShader_activate(s, 0, ctx, &program));
    // The new value reaches GL with the next activation, not when it is set.
    EXPECT_EQ(uniformFloats(nameOf(program), "value", 1)[0], 0.75f);
    ZelShader_deactivate(s, 0, ctx);
  });
}

// A uniform whose type isn't known is logged and passed over, and the activation still succeeds
// and sends the uniforms after it.
TEST(ShaderActivation, UnknownUniformTypeIsSkipped) {
  Held h(ZelShader_make("Odd"));
  ZelShader s = h.shader;
  ZelShader_addSource(s, 0, nullptr, nullptr,
                      "#version 120\nuniform float odd; uniform float after;\nvoid main() { gl_FragColor = vec4(odd + after); }\n");
  ZelShader_setUniform_ZelReal(s, "odd", 1);
  ZelShader_setUniform_ZelReal(s, "after", 0.5);
  ZelShader_setUniform_ZelReal(s, "absent", 0.5);  // warned about only when debugging
  {
    // A type no setter makes (as a corrupted or newer entry would carry).
    ZelShaderLock lock(s);
    ZelText type = ZelText_make("vec7");
    // The new text is retained before it takes the place of the old one, whose hold the uniform
    // gives up.
    ZelRetain(type);
    ZelRelease(s->uniforms[0].type);
    s->uniforms[0].type = type;
  }
  LogCapture log;
  ZelGlContext_perform([&](CGLContextObj ctx) {
    ZelGlProgram program;
    ASSERT_TRUE(ZelShader_activate(s, 0, ctx, &program));
    EXPECT_EQ(uniformFloats(nameOf(program), "after", 1)[0], 0.5f);
    ZelShader_deactivate(s, 0, ctx);
  });
  // With debugging on, the uniform named absent adds a message of its own, so the exact list is
  // compared only when it is off.
  if (!ZelIsDebugEnabled()) {
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"Error: Unknown type vec7 for 'odd'"}));
  }
  EXPECT_TRUE(log.contains("Error: Unknown type vec7 for 'odd'"));
}

// Takes a shader from file source to pixels, with three ways of sampling the image in different
// parts of the output and a size check that turns everything blue if it fails.
TEST(ShaderActivation, ShaderFileWithImageMacros) {
  // An ISF-style file: the default vertex stage of shader files, the sampling functions of the fragment
  // support, and image macros rewritten for the image's target. The image is 2 × 1: red, then green.
  ZelShaderIssues issues;
  ZelShaderFile file("Macros", "", "",
                     "#version 120\n"
                     "//uniform ZelImage inputImage;\n"
                     "void main() {\n"
                     "  if (isf_FragNormCoord.y < 0.5)\n"
                     "    gl_FragColor = isf_FragNormCoord.x < 0.5 ? IMG_PIXEL(inputImage, vec2(1.5, 0.5))\n"
                     "                                             : IMG_NORM_PIXEL(inputImage, vec2(0.25, 0.5));\n"
                     "  else\n"
                     "    gl_FragColor = IMG_THIS_PIXEL(inputImage);\n"
                     "  if (IMG_SIZE(inputImage) != vec2(2., 1.)) gl_FragColor = vec4(0., 0., 1., 1.);\n"
                     "}\n",
                     &issues);
  ASSERT_TRUE(issues.isEmpty()) << issues.getText();
  // The shader made from the file takes its name from it.
  Held h(ZelShader_makeFromFile(&file));
  ZelShader s = h.shader;
  EXPECT_EQ(std::string(s->name), "Macros");
  // The file supplies triangles here and leaves the points program without a vertex source.
  EXPECT_EQ(s->pointProgram.vertexSource, nullptr);
  // These are BGRA bytes for the upload, while the two colors below are RGBA as read back.
  const Bytes redGreen = {0, 0, 255, 255, 0, 255, 0, 255};
  const Bytes red = {255, 0, 0, 255}, green = {0, 255, 0, 255};
  // The second pass sets an image of the other target on the same shader, so the upload has to
  // compile the macros again.
  for (GLenum target : {GL_TEXTURE_2D, GL_TEXTURE_RECTANGLE}) {
    SCOPED_TRACE(target);
    HeldImage image(imageOf(2, 1, redGreen, target));
    ZelShader_setUniform_ZelImage(s, "inputImage", image.image);
    ZelGlContext_perform([&](CGLContextObj ctx) {
      Framebuffer out(8, 8);
      ZelShaderIssues compileIssues;
      ASSERT_TRUE(ZelShader_upload(s, 0, ctx, &compileIssues)) << compileIssues.getText();
      drawSquare(ctx, s);
      // The lower left pixel lies at 0.0625 in both directions, which selects IMG_PIXEL. Pixel
      // coordinates (1.5, 0.5) are the center of the second, green pixel.
      EXPECT_EQ(out.pixel(0, 0), green);  // IMG_PIXEL at pixel (1.5, 0.5)
      // At 0.9375 across, the other branch samples at a normalized 0.25, which is 0.25 × 2 = 0.5
      // pixels and so the center of the red one.
      EXPECT_EQ(out.pixel(7, 0), red);    // IMG_NORM_PIXEL at (0.25, 0.5)
      if (target == GL_TEXTURE_2D) {      // IMG_THIS_PIXEL at the fragment's place
        EXPECT_EQ(out.pixel(0, 7), red);
        EXPECT_EQ(out.pixel(7, 7), green);
      }
    });
  }
}

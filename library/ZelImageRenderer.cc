// The image renderer: draws a shader over the whole frame into a pool texture, a shared surface or the
// caller's texture, with the GL objects that every render shares.
#include "ZelImageRenderer.h"

#include "ZelGlPool.h"
#include "ZelGlTexturePool.h"
#include "ZelHeap.h"
#include "ZelIoSurfacePool.h"
#include "ZelMesh.h"

extern "C" {

const char ZelImageRenderer_moduleDetails[] =
    "{ \"title\" : \"ZelImageRenderer\", \"dependencies\" : [ \"ZelImage\", \"ZelImageColorDepth\", \"ZelShader\", "
    "\"ZelGlContext\", \"ZelGlPool\", \"OpenGL.framework\" ] }";

// The runtime's composition-end callbacks (the application module). Weak: a process without that
// module (the tests, tools) has no composition end and calls ZelImageRenderer_cleanup itself.
void ZelAddCompositionFiniCallback(void (*callback)(void)) __attribute__((weak));
}

namespace {

// The GL objects every render shares.
struct ZelImageRendererGlobal {
  GLuint framebuffer;  // every render draws through it
  GLuint vertexArray;  // bound during each draw
  GLuint quadBuffer;   // pooled vertex buffer of quadBufferBytes
};

constexpr unsigned long quadBufferBytes = 128;

// A triangle strip over the whole frame: positions (x, y, z, w), then texture coordinates (s, t, 0, 0).
const GLfloat quadData[32] = {
    -1, -1, 0, 1,  //
    1,  -1, 0, 1,  //
    -1, 1,  0, 1,  //
    1,  1,  0, 1,  //
    0,  0,  0, 0,  //
    1,  0,  0, 0,  //
    0,  1,  0, 0,  //
    1,  1,  0, 0,  //
};
static_assert(sizeof(quadData) == quadBufferBytes);

const GLfloat identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Made by the first render after start or after a clean-up; read and changed only inside GL blocks,
// which the graphics library runs one at a time, so the context is its lock.
ZelImageRendererGlobal *global = nullptr;

// The shared objects, made if there are none yet (then `made` is set). Inside a GL block.
ZelImageRendererGlobal *useGlobal(CGLContextObj cgl_ctx, bool &made) {
  if (global) return global;
  auto *g = new ZelImageRendererGlobal{};
  glGenVertexArrays(1, &g->vertexArray);
  glBindVertexArray(g->vertexArray);
  g->quadBuffer = ZelGlPool_use(cgl_ctx, ZelGlPool_ArrayBuffer, quadBufferBytes);
  ZelGlPool_retain(g->quadBuffer);
  glBindBuffer(GL_ARRAY_BUFFER, g->quadBuffer);
  glBufferSubData(GL_ARRAY_BUFFER, 0, quadBufferBytes, quadData);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindVertexArray(0);
  glFlush();
  glGenFramebuffers(1, &g->framebuffer);
  global = g;
  made = true;
  return g;
}

void registerCleanup() {
  if (ZelAddCompositionFiniCallback) ZelAddCompositionFiniCallback(ZelImageRenderer_cleanup);
}

// What a draw writes into.
struct Output {
  GLuint texture = 0;
  GLenum target = GL_TEXTURE_2D;
  IOSurfaceRef surface = nullptr;
  bool fromPool = false;
};

// The texture (or the shared surface with its texture) that a draw writes into: the caller's texture,
// a surface from the surface pool, or a pool texture of the internal format. No texture on failure.
Output useOutput(CGLContextObj cgl_ctx, unsigned int width, unsigned int height, GLuint internalFormat,
                 GLenum baseFormat, bool outputToIOSurface, bool outputToGlTextureRectangle,
                 unsigned int outputToSpecificTexture) {
  Output output;
  output.target = (outputToIOSurface || outputToGlTextureRectangle) ? GL_TEXTURE_RECTANGLE : GL_TEXTURE_2D;
  if (outputToIOSurface) {
    output.surface = ZelIoSurfacePool_use(cgl_ctx, width, height, &output.texture);
    if (!output.surface) output.texture = 0;
  } else if (outputToSpecificTexture) {
    output.texture = outputToSpecificTexture;
  } else {
    output.texture = ZelGlTexturePool_use(cgl_ctx, ZelGlTexturePool_Allocate, output.target, internalFormat, width,
                                          height, baseFormat, nullptr);
    output.fromPool = true;
  }
  return output;
}

// Gives a pool texture that no image holds back to the texture pool (a draw that failed, or an image
// record that could not be made).
void giveBackPoolTexture(GLenum target, GLuint internalFormat, unsigned int width, unsigned int height,
                         GLuint texture) {
  ZelGlTexturePool_disuse(ZelGlTexturePool_Allocate, target, internalFormat, static_cast<unsigned short>(width),
                          static_cast<unsigned short>(height), texture);
}

// Gives back the output of a draw that failed: the surface to the surface pool (not handed on), a pool
// texture to the texture pool; the caller's own texture stays the caller's.
void giveBackOutput(const Output &output, GLuint internalFormat, unsigned int width, unsigned int height) {
  if (output.surface)
    ZelIoSurfacePool_disuse(output.surface, false);
  else if (output.fromPool)
    giveBackPoolTexture(output.target, internalFormat, width, height, output.texture);
}

// The built-in uniforms of a full-frame draw: identity matrices, no fisheye projection, and the
// aspect ratio and viewport size where the program has them.
void setFrameUniforms(const ZelGlProgram &program, unsigned int width, unsigned int height) {
  glUniformMatrix4fv(ZelGlProgram_getUniformLocation(program, "projectionMatrix"), 1, GL_FALSE, identity);
  glUniformMatrix4fv(ZelGlProgram_getUniformLocation(program, "cameraMatrixInverse"), 1, GL_FALSE, identity);
  glUniformMatrix4fv(ZelGlProgram_getUniformLocation(program, "modelviewMatrix"), 1, GL_FALSE, identity);
  glUniform1i(ZelGlProgram_getUniformLocation(program, "useFisheyeProjection"), 0);
  GLint aspectRatio = ZelGlProgram_getUniformLocation(program, "aspectRatio");
  if (aspectRatio != -1) glUniform1f(aspectRatio, (float)width / (float)height);
  GLint viewportSize = ZelGlProgram_getUniformLocation(program, "viewportSize");
  if (viewportSize != -1) glUniform2f(viewportSize, (float)width, (float)height);
}

// Draws the full-frame quad with the attribute locations of the active program (-1: not used), inside
// the renderer's vertex array.
void drawQuad(const ZelImageRendererGlobal &g, GLint positionAttribute, GLint textureCoordinateAttribute) {
  glBindBuffer(GL_ARRAY_BUFFER, g.quadBuffer);
  if (positionAttribute != -1) {
    glEnableVertexAttribArray(positionAttribute);
    glVertexAttribPointer(positionAttribute, 4, GL_FLOAT, GL_FALSE, 16, (const GLvoid *)0);
  }
  if (textureCoordinateAttribute != -1) {
    glEnableVertexAttribArray(textureCoordinateAttribute);
    glVertexAttribPointer(textureCoordinateAttribute, 4, GL_FLOAT, GL_FALSE, 16, (const GLvoid *)64);
  }

  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);

  if (textureCoordinateAttribute != -1) glDisableVertexAttribArray(textureCoordinateAttribute);
  if (positionAttribute != -1) glDisableVertexAttribArray(positionAttribute);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

}  // namespace

ZelImageRenderer ZelImageRenderer_make(void) { return nullptr; }

unsigned int ZelImageRenderer_draw_internal(ZelShader shader, unsigned int width, unsigned int height,
                                            ZelImageColorDepth colorDepth, bool outputToIOSurface,
                                            bool outputToGlTextureRectangle, unsigned int outputToSpecificTexture,
                                            GLuint *outputInternalFormat) {
  if (width == 0 || height == 0) return 0;
  // The pools count sizes in 16 bits; a larger size would silently give a smaller texture.
  if (width > 0xffff || height > 0xffff) return 0;

  unsigned int result = 0;
  bool madeGlobal = false;
  ZelGlContext_perform([&](CGLContextObj cgl_ctx) {
    ZelImageRendererGlobal *g = useGlobal(cgl_ctx, madeGlobal);

    // Left as the caller had them (a caller may draw into a framebuffer of its own around this).
    GLint previousViewport[4], previousDrawFramebuffer, previousReadFramebuffer;
    glGetIntegerv(GL_VIEWPORT, previousViewport);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previousDrawFramebuffer);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousReadFramebuffer);
    auto restoreCallersState = [&] {
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, previousDrawFramebuffer);
      glBindFramebuffer(GL_READ_FRAMEBUFFER, previousReadFramebuffer);
      glViewport(previousViewport[0], previousViewport[1], previousViewport[2], previousViewport[3]);
    };

    glViewport(0, 0, width, height);

    const bool opaque = ZelShader_isOpaque(shader);
    const GLenum baseFormat = opaque ? GL_BGR : GL_BGRA;
    const GLuint internalFormat = ZelImageColorDepth_getGlInternalFormat(baseFormat, colorDepth);
    if (outputInternalFormat) *outputInternalFormat = internalFormat;

    const Output output = useOutput(cgl_ctx, width, height, internalFormat, baseFormat, outputToIOSurface,
                                    outputToGlTextureRectangle, outputToSpecificTexture);
    if (!output.texture) {
      restoreCallersState();
      return;
    }

    glBindFramebuffer(GL_FRAMEBUFFER, g->framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, output.target, output.texture, 0);
    auto detachOutput = [&] {
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, output.target, 0, 0);
      restoreCallersState();
    };

    if (!opaque) {
      glClearColor(0, 0, 0, 0);
      glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    GLint positionAttribute = -1, textureCoordinateAttribute = -1;
    if (!ZelShader_getAttributeLocations(shader, ZelMesh_IndividualTriangles, cgl_ctx, &positionAttribute, nullptr,
                                         &textureCoordinateAttribute, nullptr)) {
      if (ZelIsDebugEnabled()) ZEL_LOG("Error: Failed to get attribute locations.");
      detachOutput();
      giveBackOutput(output, internalFormat, width, height);
      return;
    }

    ZelGlProgram program{};
    if (!ZelShader_activate(shader, ZelMesh_IndividualTriangles, cgl_ctx, &program)) {
      ZEL_LOG("Shader activation failed.");
      detachOutput();
      giveBackOutput(output, internalFormat, width, height);
      return;
    }

    glBindVertexArray(g->vertexArray);
    setFrameUniforms(program, width, height);
    drawQuad(*g, positionAttribute, textureCoordinateAttribute);
    glBindVertexArray(0);
    ZelShader_deactivate(shader, ZelMesh_IndividualTriangles, cgl_ctx);
    detachOutput();

    if (output.surface) {
      result = ZelIoSurfacePool_getId(output.surface);
      ZelIoSurfacePool_disuse(output.surface, true);
    } else {
      result = output.texture;
    }
    glFlush();
  });
  if (madeGlobal) registerCleanup();
  return result;
}

ZelImage ZelImageRenderer_render(ZelShader shader, unsigned int width, unsigned int height,
                                 ZelImageColorDepth colorDepth) {
  if (width == 0 || height == 0) return nullptr;
  GLuint internalFormat = 0;
  unsigned int texture =
      ZelImageRenderer_draw_internal(shader, width, height, colorDepth, false, false, 0, &internalFormat);
  if (!texture) return nullptr;
  ZelImage image = ZelImage_make(texture, internalFormat, width, height);
  if (!image) {
    giveBackPoolTexture(GL_TEXTURE_2D, internalFormat, width, height, texture);
    return nullptr;
  }
  if (ZelImage firstImage = ZelShader_getFirstImage(shader)) image->scaleFactor = firstImage->scaleFactor;
  return image;
}

ZelImage ZelImageRenderer_draw(ZelImageRenderer, ZelShader shader, unsigned int width, unsigned int height,
                               ZelImageColorDepth colorDepth) {
  return ZelImageRenderer_render(shader, width, height, colorDepth);
}

void ZelImageRenderer_cleanup(void) {
  ZelGlContext_perform([](CGLContextObj) {
    if (!global) return;
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    ZelGlPool_release(ZelGlPool_ArrayBuffer, quadBufferBytes, global->quadBuffer);
    glDeleteVertexArrays(1, &global->vertexArray);
    glDeleteFramebuffers(1, &global->framebuffer);
    delete global;
    global = nullptr;
  });
}

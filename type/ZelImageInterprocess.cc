// The image's JSON forms, its summary, and the transfer of images between processes through shared
// surfaces: writing the interprocess form, reading every form back, and the three ways a client
// process resolves an interprocess image into its own texture or framebuffer.

#include <json-c/json.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <cmath>
#include <string>

#include "ZelColor.h"
#include "ZelGlConstant.h"
#include "ZelGlContext.h"
#include "ZelGlPool.h"
#include "ZelGlTexturePool.h"
#include "ZelHeap.h"
#include "ZelImage.h"
#include "ZelImageCopies.h"
#include "ZelImageInterprocessInternal.h"
#include "ZelImageRenderer.h"
#include "ZelIoSurfacePool.h"
#include "ZelJsonUtil.h"
#include "ZelShader.h"
#include "ZelShaderShaders.h"

namespace {

// ---- Reading JSON members

// The member `key` of an object, or null.
json_object *member(json_object *js, const char *key) {
  json_object *value = nullptr;
  return json_object_object_get_ex(js, key, &value) ? value : nullptr;
}

// An image's size as the interprocess and color forms give it: both present and non-zero. Sizes are
// counted in 16 bits by the texture pools; larger (or negative) ones are refused with a message here,
// before any surface is touched.
bool readSize(json_object *js, uint64_t &pixelsWide, uint64_t &pixelsHigh) {
  json_object *wide = member(js, "pixelsWide"), *high = member(js, "pixelsHigh");
  if (!wide || !high) return false;
  const int64_t w = json_object_get_int64(wide), h = json_object_get_int64(high);
  if (!w || !h) return false;
  if (w < 0 || h < 0 || w > 0xffff || h > 0xffff) {
    ZEL_LOG("Error: An image of %lldx%lld pixels can't be made into a texture.", static_cast<long long>(w),
            static_cast<long long>(h));
    return false;
  }
  pixelsWide = static_cast<uint64_t>(w);
  pixelsHigh = static_cast<uint64_t>(h);
  return true;
}

// The surface identifier of the interprocess form. Identifiers are unsigned 32-bit numbers; a writer
// that stored one as a signed 32-bit number names the same surface. Anything else names none (0).
IOSurfaceID readSurfaceId(json_object *value) {
  const int64_t id = json_object_get_int64(value);
  if (id < INT32_MIN || id > static_cast<int64_t>(UINT32_MAX)) return 0;
  return static_cast<IOSurfaceID>(id);
}

// Looks a surface up, logging the failure as every reader does.
IOSurfaceRef lookUp(IOSurfaceID id) {
  IOSurfaceRef surface = IOSurfaceLookup(id);
  if (!surface) ZEL_LOG("Error: IOSurfaceLookup(%d) failed.", static_cast<int>(id));
  return surface;
}

// True when the surface holds exactly the image the JSON describes; otherwise logs why not. Only then
// is a texture of the JSON's size made from it, so a wrong size can never read past the surface.
bool surfaceMatches(IOSurfaceRef surface, uint64_t pixelsWide, uint64_t pixelsHigh) {
  const uint32_t surfaceWide = IOSurfaceGetWidth(surface), surfaceHigh = IOSurfaceGetHeight(surface);
  if (surfaceWide == pixelsWide && surfaceHigh == pixelsHigh) return true;
  ZEL_LOG("Error: The image's size (%llux%llu) doesn't match its IOSurface's (%ux%u).",
          static_cast<unsigned long long>(pixelsWide), static_cast<unsigned long long>(pixelsHigh), surfaceWide,
          surfaceHigh);
  return false;
}

// The size and surface of the interprocess form, as the resolve entry points read them: all three keys
// present, the size non-zero and within 16 bits.
struct InterprocessKeys {
  uint64_t pixelsWide = 0, pixelsHigh = 0;
  IOSurfaceID id = 0;
};

bool readInterprocessKeys(json_object *js, InterprocessKeys &keys) {
  json_object *id = member(js, "ioSurface");
  if (!id || !readSize(js, keys.pixelsWide, keys.pixelsHigh)) return false;
  keys.id = readSurfaceId(id);
  return true;
}

// ---- The in-process form

// The image an address read from JSON names, if it is one: a live image registered with the heap in
// this process. Anything else (a freed image, another type's record, a made-up number) is refused
// without reading through the address.
ZelImage liveImageAt(json_object *pointer) {
  if (!json_object_is_type(pointer, json_type_int)) {
    ZEL_LOG("Error: The image's \"pointer\" isn't an integer.");
    return nullptr;
  }
  const auto address = static_cast<uintptr_t>(json_object_get_int64(pointer));
  auto image = reinterpret_cast<ZelImage>(address);
  if (!image || !ZelHeap_isLive(image, ZelImage_free)) {
    ZEL_LOG("Error: The image's \"pointer\" (0x%llx) doesn't name a live image in this process.",
            static_cast<unsigned long long>(address));
    return nullptr;
  }
  return image;
}

ZelImage makeFromPointer(json_object *pointer, unsigned int pixelsWide, unsigned int pixelsHigh) {
  ZelImage source = liveImageAt(pointer);
  if (!source) return nullptr;
  if ((pixelsWide == 0 && pixelsHigh == 0) || (pixelsWide == source->pixelsWide && pixelsHigh == source->pixelsHigh))
    return source;
  ZelImage image =
      ZelImage_make(source->glTextureName, source->glInternalFormat, pixelsWide ? pixelsWide : source->pixelsWide,
                    pixelsHigh ? pixelsHigh : source->pixelsHigh);
  if (!image) return nullptr;
  image->glTextureTarget = source->glTextureTarget;
  image->scaleFactor = source->scaleFactor;
  return image;
}

// ---- The two roads of the interprocess form
//
// The plain road draws the image into the sender's surface texture with the alpha-passthrough shader,
// and draws the receiver's surface texture into a new image with the rectangle image shader: a
// full-frame draw on each side. Both draws put every texel at its own pixel centre with opacity 1, so
// they give the texel itself, except where its alpha is 0, which they leave transparent black: for a
// premultiplied 8-bit texel (no color channel above its alpha) that is the texel too. So where the
// draw would not convert or resample, the fast road copies texels instead:
//   - write: a 2D 8-bit RGBA image whose texture's level 0 is the image's size is read straight from
//     its texture into the surface's memory (the hand-over's one copy, which the plain road makes
//     from the surface texture it drew into);
//   - read: at the surface's own size, the surface's pixels are uploaded straight into the new image's
//     texture, instead of into a rectangle texture that is then drawn.

std::atomic<bool> &plainRoad() {
  static std::atomic<bool> plain{ZelIsPlainRoadRequested()};
  return plain;
}

// Whether the image's texture is, at level 0, an 8-bit RGBA picture of the image's size, like the
// surface texture it is written into. Inside a GL block.
bool copiesTexelForTexel(ZelImage image) {
  return image->glInternalFormat == GL_RGBA && ZelImage_isWholeTexture2D(image);
}

// The write's fast road: a surface holding the image's texels, handed on; its identifier, or 0 when
// no surface could be had. Inside a GL block.
IOSurfaceID writeTexels(CGLContextObj cgl_ctx, ZelImage image) {
  IOSurfaceRef surface = ZelIoSurfacePool_use(cgl_ctx, static_cast<unsigned short>(image->pixelsWide),
                                              static_cast<unsigned short>(image->pixelsHigh), nullptr);
  if (!surface) return 0;
  // The image's own texture is read into the surface: no copy into the surface's texture first.
  const IOSurfaceID id = ZelIoSurfacePool_getId(surface);
  ZelIoSurfacePool_handOnTexture(surface, image->glTextureName, GL_TEXTURE_2D);
  return id;
}

// The read's fast road: a new image of the surface's pixels, or null. Inside a GL block.
ZelImage readTexels(CGLContextObj cgl_ctx, IOSurfaceRef surface, uint64_t pixelsWide, uint64_t pixelsHigh) {
  const auto w = static_cast<unsigned short>(pixelsWide), h = static_cast<unsigned short>(pixelsHigh);
  const GLuint texture =
      ZelGlTexturePool_use(cgl_ctx, ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, w, h, GL_BGRA, nullptr);
  if (!texture) return nullptr;
  GLint previous = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
  glBindTexture(GL_TEXTURE_2D, texture);
  const CGLError error =
      CGLTexImageIOSurface2D(cgl_ctx, GL_TEXTURE_2D, GL_RGBA, w, h, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, surface, 0);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  ZelImage image = error == kCGLNoError ? ZelImage_make(texture, GL_RGBA, pixelsWide, pixelsHigh) : nullptr;
  if (!image) {
    if (error != kCGLNoError) ZEL_LOG("Error in CGLTexImageIOSurface2D(): %s", CGLErrorString(error));
    ZelGlTexturePool_disuse(ZelGlTexturePool_Allocate, GL_TEXTURE_2D, GL_RGBA, w, h, texture);
  }
  return image;
}

// ---- The interprocess form

// What a surface-backed texture wrapped in an image does at its last release: back to the pool.
void giveSurfaceTextureBack(struct _ZelImage *record) {
  ZelGlTexturePool_disuse(ZelGlTexturePool_AllocateIOSurface, static_cast<GLenum>(record->glTextureTarget),
                          record->glInternalFormat, static_cast<unsigned short>(record->pixelsWide),
                          static_cast<unsigned short>(record->pixelsHigh), record->glTextureName);
}

ZelImage makeFromSurface(IOSurfaceID id, uint64_t pixelsWide, uint64_t pixelsHigh, float scaleFactor,
                         unsigned int requestedWide, unsigned int requestedHigh) {
  IOSurfaceRef surface = nullptr;
  GLuint texture = 0;
  ZelImage rendered = nullptr;
  const bool sameSize = (requestedWide == 0 || requestedWide == pixelsWide) &&
                        (requestedHigh == 0 || requestedHigh == pixelsHigh);
  bool read = false;
  ZelGlContext_perform([&](CGLContextObj cgl_ctx) {
    surface = lookUp(id);
    if (!surface || !surfaceMatches(surface, pixelsWide, pixelsHigh)) return;
    if (sameSize && !zel::image::interprocessTakesThePlainRoad()) {
      rendered = readTexels(cgl_ctx, surface, pixelsWide, pixelsHigh);
      read = true;
      glFlush();
      return;
    }
    texture = ZelGlTexturePool_use(cgl_ctx, ZelGlTexturePool_AllocateIOSurface, GL_TEXTURE_RECTANGLE, GL_RGBA,
                                   static_cast<unsigned short>(pixelsWide), static_cast<unsigned short>(pixelsHigh),
                                   GL_BGRA, surface);
    glFlush();
  });
  if (!surface) return nullptr;

  if (texture && !read) {
    ZelImage wrapped = ZelImage_makeClientOwnedGlTextureRectangle(texture, GL_RGBA, pixelsWide, pixelsHigh,
                                                                  giveSurfaceTextureBack, nullptr);
    if (!wrapped) {
      ZelGlTexturePool_disuse(ZelGlTexturePool_AllocateIOSurface, GL_TEXTURE_RECTANGLE, GL_RGBA,
                              static_cast<unsigned short>(pixelsWide), static_cast<unsigned short>(pixelsHigh),
                              texture);
    } else {
      ZelImage_retain(wrapped);
      ZelShader shader = ZelShader_makeGlTextureRectangleShader(wrapped, 1);
      ZelShader_retain(shader);
      rendered = ZelImageRenderer_render(shader, requestedWide ? requestedWide : static_cast<unsigned int>(pixelsWide),
                                         requestedHigh ? requestedHigh : static_cast<unsigned int>(pixelsHigh),
                                         ZelImage_getColorDepth(wrapped));
      ZelShader_release(shader);
      ZelImage_release(wrapped);
    }
  }
  // This side is done with the surface, whatever became of it: the sender may reuse it.
  ZelIoSurfacePool_signal(surface);
  IOSurfaceRelease(surface);
  if (rendered) rendered->scaleFactor = scaleFactor;
  return rendered;
}

// ---- The framebuffer resolver

constexpr const char *kCoreVertexSource =
    "#version 150\nin vec2 position; in vec2 textureCoordinate; out vec2 fragmentTextureCoordinate; void main() { "
    "fragmentTextureCoordinate = textureCoordinate; gl_Position = vec4(position.x, position.y, 0., 1.); }";
constexpr const char *kCoreFragmentSource =
    "#version 150\nuniform sampler2DRect receiveTexture; uniform vec4 receiveTextureOffsetAndSize; in vec2 "
    "fragmentTextureCoordinate; out vec4 FragColor; void main() { FragColor = texture(receiveTexture, "
    "receiveTextureOffsetAndSize.xy + fragmentTextureCoordinate * receiveTextureOffsetAndSize.zw); }";
constexpr const char *kLegacyVertexSource =
    "#version 120\nattribute vec2 position; attribute vec2 textureCoordinate; varying vec2 fragmentTextureCoordinate; "
    "void main() { fragmentTextureCoordinate = textureCoordinate; gl_Position = vec4(position.x, position.y, 0., 1.); "
    "}";
constexpr const char *kLegacyFragmentSource =
    "#version 120\nuniform sampler2DRect receiveTexture; uniform vec4 receiveTextureOffsetAndSize; varying vec2 "
    "fragmentTextureCoordinate; void main() { gl_FragColor = texture2DRect(receiveTexture, "
    "receiveTextureOffsetAndSize.xy + fragmentTextureCoordinate * receiveTextureOffsetAndSize.zw); }";

// Two triangles over clip space: (x, y, u, v) per vertex.
constexpr GLfloat kQuad[24] = {
    -1, -1, 0, 0,  //
    1,  -1, 1, 0,  //
    -1, 1,  0, 1,  //
    1,  1,  1, 1,  //
    -1, 1,  0, 1,  //
    1,  -1, 1, 0,  //
};
static_assert(sizeof kQuad == 96);

GLuint CompileShader(GLenum type, const char *source) {
  const GLuint shader = glCreateShader(type);
  const GLint length = static_cast<GLint>(strlen(source));
  glShaderSource(shader, 1, &source, &length);
  glCompileShader(shader);
  GLint logLength = 0;
  glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &logLength);
  if (logLength > 0) {
    std::string log(static_cast<size_t>(logLength), '\0');
    glGetShaderInfoLog(shader, logLength, nullptr, log.data());
    ZEL_LOG("%s", log.c_str());
  }
  return shader;
}

// Made once per process in the context of the first resolve, then only read.
struct Resolver {
  bool core = false;
  GLuint vertexArray = 0;
  GLuint vertexBuffer = 0;
  GLuint program = 0;
  GLint offsetAndSizeUniform = -1;
};

Resolver resolver;
dispatch_once_t resolverMade = 0;

void bindResolverVertexArray(CGLContextObj cgl_ctx, GLuint vertexArray) {
  // A core context binds through the context made current; ours is current in the block already.
  if (resolver.core) CGLSetCurrentContext(cgl_ctx);
  glBindVertexArray(vertexArray);
}

void makeResolver(CGLContextObj cgl_ctx) {
  resolver.core = ZelGlContext_isOpenGL32Core(cgl_ctx);
  if (resolver.core) CGLSetCurrentContext(cgl_ctx);
  glGenVertexArrays(1, &resolver.vertexArray);
  bindResolverVertexArray(cgl_ctx, resolver.vertexArray);

  glGenBuffers(1, &resolver.vertexBuffer);
  glBindBuffer(GL_ARRAY_BUFFER, resolver.vertexBuffer);
  glBufferData(GL_ARRAY_BUFFER, sizeof kQuad, kQuad, GL_STATIC_DRAW);
  ZelGlPool_logVRAMAllocated(sizeof kQuad);

  const GLuint vertexShader = CompileShader(GL_VERTEX_SHADER, resolver.core ? kCoreVertexSource : kLegacyVertexSource);
  const GLuint fragmentShader =
      CompileShader(GL_FRAGMENT_SHADER, resolver.core ? kCoreFragmentSource : kLegacyFragmentSource);
  resolver.program = glCreateProgram();
  glAttachShader(resolver.program, vertexShader);
  glAttachShader(resolver.program, fragmentShader);
  glLinkProgram(resolver.program);
  // The program keeps them; they go when it does (never: it lives for the process).
  glDeleteShader(vertexShader);
  glDeleteShader(fragmentShader);

  const GLint position = glGetAttribLocation(resolver.program, "position");
  const GLint textureCoordinate = glGetAttribLocation(resolver.program, "textureCoordinate");
  const GLint receiveTexture = glGetUniformLocation(resolver.program, "receiveTexture");
  resolver.offsetAndSizeUniform = glGetUniformLocation(resolver.program, "receiveTextureOffsetAndSize");
  glUseProgram(resolver.program);
  if (position >= 0) {
    glVertexAttribPointer(static_cast<GLuint>(position), 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<const void *>(0));
    glEnableVertexAttribArray(static_cast<GLuint>(position));
  }
  if (textureCoordinate >= 0) {
    glVertexAttribPointer(static_cast<GLuint>(textureCoordinate), 2, GL_FLOAT, GL_FALSE, 16,
                          reinterpret_cast<const void *>(8));
    glEnableVertexAttribArray(static_cast<GLuint>(textureCoordinate));
  }
  glUniform1i(receiveTexture, 0);
  glUseProgram(0);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// Draws the surface's w × h pixels into the current framebuffer and viewport. Inside a GL block.
bool drawSurface(IOSurfaceRef surface, CGLContextObj cgl_ctx, unsigned short w, unsigned short h, bool flip,
                 bool stretch) {
  // The shaders remember which program the context uses; this one is not theirs.
  ZelShader_resetContext(cgl_ctx);
  dispatch_once(&resolverMade, [cgl_ctx] { makeResolver(cgl_ctx); });
  bindResolverVertexArray(cgl_ctx, resolver.vertexArray);

  const GLuint texture = ZelGlTexturePool_use(cgl_ctx, ZelGlTexturePool_AllocateIOSurface, GL_TEXTURE_RECTANGLE,
                                              GL_RGBA, w, h, GL_BGRA, surface);
  if (!texture) {
    ZEL_LOG("Error: Couldn't allocate texture.");
    ZEL_GL_LOG_ERRORS(cgl_ctx);
    glBindVertexArray(0);
    return false;
  }
  ZelGlTexture_retain(texture, nullptr, nullptr);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_RECTANGLE, texture);
  glUseProgram(resolver.program);

  if (stretch) {
    glUniform4f(resolver.offsetAndSizeUniform, 0, flip ? h : 0, w, flip ? -h : h);
  } else {
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    const float vw = static_cast<float>(viewport[2]), vh = static_cast<float>(viewport[3]);
    glUniform4f(resolver.offsetAndSizeUniform, (w - vw) * 0.5f, flip ? vh : 0, vw, flip ? -vh : vh);
  }
  glDrawArrays(GL_TRIANGLES, 0, 6);

  glBindTexture(GL_TEXTURE_RECTANGLE, 0);
  ZelGlTexture_release(ZelGlTexturePool_AllocateIOSurface, GL_TEXTURE_RECTANGLE, GL_RGBA, w, h, texture);
  glUseProgram(0);
  glBindVertexArray(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  return true;
}

// Binds the surface's pixels to the texture bound to GL_TEXTURE_RECTANGLE; logs a failure.
bool bindSurface(CGLContextObj cgl_ctx, IOSurfaceRef surface, GLsizei w, GLsizei h) {
  const CGLError error = CGLTexImageIOSurface2D(cgl_ctx, GL_TEXTURE_RECTANGLE, GL_RGBA, w, h, GL_BGRA,
                                                GL_UNSIGNED_INT_8_8_8_8_REV, surface, 0);
  if (error == kCGLNoError) return true;
  ZEL_LOG("Error in CGLTexImageIOSurface2D(): %s", CGLErrorString(error));
  return false;
}

const char *describeInternalFormat(GLuint internalFormat) {
  switch (internalFormat) {
    case GL_RGB:
      return "RGB, each channel 8-bit unsigned integer";
    case GL_RGBA:
      return "RGBA, each channel 8-bit unsigned integer";
    case GL_LUMINANCE8:
      return "intensity, 8-bit unsigned integer";
    case GL_LUMINANCE8_ALPHA8:
      return "intensity+alpha, each channel 8-bit unsigned integer";
    case GL_DEPTH_COMPONENT:
    case GL_LUMINANCE16F_ARB:
      return "intensity, 16-bit signed float";
    case GL_LUMINANCE_ALPHA16F_ARB:
      return "intensity+alpha, each channel 16-bit signed float";
    case GL_RGB16F_ARB:
      return "RGB, each channel 16-bit signed float";
    case GL_RGBA16F_ARB:
      return "RGBA, each channel 16-bit signed float";
    case GL_LUMINANCE32F_ARB:
      return "intensity, 32-bit signed float";
    case GL_LUMINANCE_ALPHA32F_ARB:
      return "intensity+alpha, each channel 32-bit signed float";
    case GL_RGB32F_ARB:
      return "RGB, each channel 32-bit signed float";
    case GL_RGBA32F_ARB:
      return "RGBA, each channel 32-bit signed float";
    default:
      return "(unknown)";
  }
}

}  // namespace

extern "C" {

struct json_object *ZelImage_getJson(ZelImage image) {
  if (!image) return nullptr;
  json_object *js = json_object_new_object();
  json_object_object_add(js, "pointer", json_object_new_int64(static_cast<int64_t>(reinterpret_cast<intptr_t>(image))));
  return js;
}

struct json_object *ZelImage_getInterprocessJson(ZelImage image) {
  if (!image) return nullptr;
  IOSurfaceID id = 0;
  ZelGlContext_perform([&](CGLContextObj cgl_ctx) {
    if (!zel::image::interprocessTakesThePlainRoad() && copiesTexelForTexel(image)) {
      id = writeTexels(cgl_ctx, image);
      glFlush();
      return;
    }
    const auto target = static_cast<GLenum>(image->glTextureTarget);
    ZelShader shader = target == GL_TEXTURE_2D ? ZelShader_makeUnlitAlphaPassthruImageShader(image, false)
                       : target == GL_TEXTURE_RECTANGLE
                           ? ZelShader_makeGlTextureRectangleAlphaPassthruShader(image, false)
                           : nullptr;
    if (!shader) return;
    ZelShader_retain(shader);
    id = ZelImageRenderer_draw_internal(shader, static_cast<unsigned int>(image->pixelsWide),
                                        static_cast<unsigned int>(image->pixelsHigh), ZelImage_getColorDepth(image),
                                        true, true, 0, nullptr);
    glFlush();
    ZelShader_release(shader);
  });
  if (!id) return nullptr;
  json_object *js = json_object_new_object();
  json_object_object_add(js, "ioSurface", json_object_new_int64(id));
  json_object_object_add(js, "pixelsWide", json_object_new_int64(static_cast<int64_t>(image->pixelsWide)));
  json_object_object_add(js, "pixelsHigh", json_object_new_int64(static_cast<int64_t>(image->pixelsHigh)));
  json_object_object_add(js, "scaleFactor", json_object_new_double(image->scaleFactor));
  return js;
}

ZelImage ZelImage_makeFromJson(struct json_object *js) { return ZelImage_makeFromJsonWithDimensions(js, 0, 0); }

ZelImage ZelImage_makeFromJsonWithDimensions(struct json_object *js, unsigned int pixelsWide, unsigned int pixelsHigh) {
  if (!js) return nullptr;
  if (json_object *pointer = member(js, "pointer")) return makeFromPointer(pointer, pixelsWide, pixelsHigh);

  uint64_t sourceWide = 0, sourceHigh = 0;
  if (!readSize(js, sourceWide, sourceHigh)) return nullptr;
  float scaleFactor = 1;
  if (json_object *scale = member(js, "scaleFactor")) scaleFactor = static_cast<float>(json_object_get_double(scale));

  if (json_object *color = member(js, "color"))
    return ZelImage_makeColorImage(ZelColor_makeFromJson(color), static_cast<uint32_t>(sourceWide),
                                   static_cast<uint32_t>(sourceHigh));
  if (json_object *id = member(js, "ioSurface"))
    return makeFromSurface(readSurfaceId(id), sourceWide, sourceHigh, scaleFactor, pixelsWide, pixelsHigh);
  return nullptr;
}

ZelImage ZelImage_makeFromString(const char *text) { return ZelJson_makeFromString(text, ZelImage_makeFromJson); }

char *ZelImage_getString(ZelImage image) { return ZelJson_takeCompactString(ZelImage_getJson(image)); }

char *ZelImage_getInterprocessString(ZelImage image) {
  return ZelJson_takeCompactString(ZelImage_getInterprocessJson(image));
}

GLuint ZelImage_resolveInterprocessJsonUsingTextureProvider(struct json_object *js, ZelImage_textureProvider provider,
                                                            void *providerContext, unsigned int *outputPixelsWide,
                                                            unsigned int *outputPixelsHigh,
                                                            IOSurfaceRef *outputIOSurface) {
  InterprocessKeys keys;
  if (!provider || !readInterprocessKeys(js, keys)) return 0;
  if (outputPixelsWide) *outputPixelsWide = static_cast<unsigned int>(keys.pixelsWide);
  if (outputPixelsHigh) *outputPixelsHigh = static_cast<unsigned int>(keys.pixelsHigh);
  const GLuint texture =
      provider(static_cast<unsigned int>(keys.pixelsWide), static_cast<unsigned int>(keys.pixelsHigh), providerContext);
  if (!texture) return 0;

  ZelGlContext_perform([&](CGLContextObj cgl_ctx) {
    glBindTexture(GL_TEXTURE_RECTANGLE, texture);
    IOSurfaceRef surface = lookUp(keys.id);
    if (outputIOSurface) *outputIOSurface = surface;
    if (surface && surfaceMatches(surface, keys.pixelsWide, keys.pixelsHigh))
      bindSurface(cgl_ctx, surface, static_cast<GLsizei>(keys.pixelsWide), static_cast<GLsizei>(keys.pixelsHigh));
    glBindTexture(GL_TEXTURE_RECTANGLE, 0);
    glFlush();
    // Without a place to hand the surface to, this side is done with it.
    if (surface && !outputIOSurface) {
      ZelIoSurfacePool_signal(surface);
      IOSurfaceRelease(surface);
    }
  });
  return texture;
}

bool ZelImage_resolveInterprocessJsonUsingClientTexture(struct json_object *js, GLuint clientTexture,
                                                        unsigned int clientPixelsWide, unsigned int clientPixelsHigh,
                                                        IOSurfaceRef *outputIOSurface) {
  InterprocessKeys keys;
  if (!clientTexture || !readInterprocessKeys(js, keys)) return false;
  bool ok = false;
  ZelGlContext_perform([&](CGLContextObj cgl_ctx) {
    IOSurfaceRef surface = lookUp(keys.id);
    if (outputIOSurface) *outputIOSurface = surface;
    if (!surface) return;
    if (surfaceMatches(surface, keys.pixelsWide, keys.pixelsHigh)) {
      const auto w = static_cast<unsigned short>(keys.pixelsWide), h = static_cast<unsigned short>(keys.pixelsHigh);
      if (clientPixelsWide == w && clientPixelsHigh == h) {
        // The same size: the texture takes the surface's pixels as they are.
        glBindTexture(GL_TEXTURE_RECTANGLE, clientTexture);
        ok = bindSurface(cgl_ctx, surface, w, h);
        glBindTexture(GL_TEXTURE_RECTANGLE, 0);
      } else if (clientPixelsWide && clientPixelsHigh) {
        // Another size: draw the surface stretched over the client's texture.
        ZelShader_resetContext(cgl_ctx);
        glBindTexture(GL_TEXTURE_RECTANGLE, clientTexture);
        glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, static_cast<GLsizei>(clientPixelsWide),
                     static_cast<GLsizei>(clientPixelsHigh), 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_RECTANGLE, 0);

        GLint previousViewport[4], previousDraw = 0, previousRead = 0;
        glGetIntegerv(GL_VIEWPORT, previousViewport);
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &previousDraw);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);
        GLuint framebuffer = 0;
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE, clientTexture, 0);
        glViewport(0, 0, static_cast<GLsizei>(clientPixelsWide), static_cast<GLsizei>(clientPixelsHigh));
        ok = drawSurface(surface, cgl_ctx, w, h, false, true);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_RECTANGLE, 0, 0);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(previousDraw));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(previousRead));
        glDeleteFramebuffers(1, &framebuffer);
        glViewport(previousViewport[0], previousViewport[1], previousViewport[2], previousViewport[3]);
      }
    }
    glFlush();
    if (!outputIOSurface) {
      ZelIoSurfacePool_signal(surface);
      IOSurfaceRelease(surface);
    }
  });
  return ok;
}

bool ZelImage_resolveInterprocessJsonOntoFramebuffer(struct json_object *js, CGLContextObj, bool flip, bool stretch) {
  InterprocessKeys keys;
  if (!readInterprocessKeys(js, keys)) return false;
  bool ok = false;
  // The process has one context: the caller's (it holds it in a block, and this block runs inline
  // there), or, called outside a block, the one this block holds. Only a handle the block got from the
  // graphics library is used.
  ZelGlContext_perform([&](CGLContextObj context) {
    IOSurfaceRef surface = lookUp(keys.id);
    if (!surface) return;
    if (surfaceMatches(surface, keys.pixelsWide, keys.pixelsHigh))
      ok = drawSurface(surface, context, static_cast<unsigned short>(keys.pixelsWide),
                       static_cast<unsigned short>(keys.pixelsHigh), flip, stretch);
    ZelIoSurfacePool_signal(surface);
    IOSurfaceRelease(surface);
  });
  return ok;
}

char *ZelImage_getSummary(ZelImage image) {
  if (!image) return strdup("No image");
  char *target = ZelGl_stringForConstant(static_cast<GLenum>(image->glTextureTarget));
  char *internalFormat = ZelGl_stringForConstant(image->glInternalFormat);
  char *summary = nullptr;
  if (asprintf(&summary, "<div>%lu×%lu pixels @ %gx</div><div>%s</div><div>OpenGL: %s, %s, ID %u</div>",
               static_cast<unsigned long>(image->pixelsWide), static_cast<unsigned long>(image->pixelsHigh),
               static_cast<double>(image->scaleFactor), describeInternalFormat(image->glInternalFormat),
               target ? target : "", internalFormat ? internalFormat : "", image->glTextureName) < 0)
    summary = nullptr;
  free(target);
  free(internalFormat);
  return summary;
}

}  // extern "C"

namespace zel::image {

bool interprocessTakesThePlainRoad() { return plainRoad().load(std::memory_order_relaxed); }
void setInterprocessPlainRoad(bool plain) { plainRoad().store(plain, std::memory_order_relaxed); }

}  // namespace zel::image

// Pixel-format tables.

#include "ZelGlTexture.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "ZelGlConstant.h"
#include "ZelHeap.h"

namespace {

// Answers questions about GL pixel formats from fixed switch tables, and measures once per process
// how much texture memory there is. The format helpers need no context and keep no state; a value
// missing from a table is logged or, for the alpha test, simply answered with false. The memory
// query does need a current context for its first measurement, and an override set by
// ZelGlTexture_setMaximumTextureBytes takes precedence over the measured figure.
void logUnknown(const char *function, GLuint format) {
  char *name = ZelGl_stringForConstant(format);
  ZelLog(__FILE__, __LINE__, function, "Error: Unknown format %s", name);
  free(name);
}

bool hasGlExtension(const char *name) {
  // Walks the indexed list because core profiles no longer offer the single extension string.
  // Comparing whole names also keeps a longer name with the same beginning from matching.
  GLint count = 0;
  glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; ++i) {
    const char *extension = reinterpret_cast<const char *>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
    if (extension && strcmp(extension, name) == 0) return true;
  }
  return false;
}

}  // namespace

extern "C" {

GLuint ZelGlTexture_getType(GLuint format) {
  switch (format) {
    case GL_YCBCR_422_APPLE:
      return GL_UNSIGNED_SHORT_8_8_APPLE;
    case GL_DEPTH_COMPONENT:
      return GL_UNSIGNED_SHORT;
    case GL_RGB:
    case GL_BGR:
    case GL_RGBA:
    case GL_BGRA:
    case GL_LUMINANCE:
    case GL_LUMINANCE_ALPHA:
    case GL_RED:
    case GL_RG:
    case GL_ALPHA:
      return GL_UNSIGNED_BYTE;
  }
  // Sized internal formats end up here too: GL_RGBA8 is logged as unknown and still gets
  // GL_UNSIGNED_BYTE.
  logUnknown(__func__, format);
  return GL_UNSIGNED_BYTE;
}

unsigned int ZelGlTexture_getChannelCount(GLuint format) {
  switch (format) {
    case GL_LUMINANCE:
    case GL_LUMINANCE8:
    case GL_LUMINANCE16:
    case GL_LUMINANCE16F_ARB:
    case GL_LUMINANCE32F_ARB:
    case GL_RED:
    case GL_R8:
    case GL_R16:
    case GL_R16F:
    case GL_R32F:
    case GL_ALPHA:
    case GL_ALPHA8:
    case GL_INTENSITY:
    case GL_INTENSITY8:
    case GL_DEPTH_COMPONENT:
    case GL_DEPTH_COMPONENT16:
    case GL_DEPTH_COMPONENT24:
    case GL_DEPTH_COMPONENT32:
    case GL_DEPTH_COMPONENT32F:
      return 1;
    case GL_LUMINANCE_ALPHA:
    case GL_LUMINANCE8_ALPHA8:
    case GL_LUMINANCE_ALPHA16F_ARB:
    case GL_LUMINANCE_ALPHA32F_ARB:
    case GL_RG:
    case GL_RG8:
    case GL_RG16:
    case GL_RG16F:
    case GL_RG32F:
    case GL_YCBCR_422_APPLE:
      return 2;
    case GL_RGB:
    case GL_BGR:
    case GL_RGB8:
    case GL_RGB16:
    case GL_RGB16F_ARB:
    case GL_RGB32F_ARB:
    case GL_COMPRESSED_RGB_S3TC_DXT1_EXT:
      return 3;
    case GL_RGBA:
    case GL_BGRA:
    case GL_RGBA8:
    case GL_RGBA16:
    case GL_RGBA16F_ARB:
    case GL_RGBA32F_ARB:
    case GL_RGBA16I_EXT:
    case GL_RGB10_A2:
    case GL_SRGB8_ALPHA8:
    case GL_COMPRESSED_RGBA_S3TC_DXT1_EXT:
    case GL_COMPRESSED_RGBA_S3TC_DXT3_EXT:
    case GL_COMPRESSED_RGBA_S3TC_DXT5_EXT:
      return 4;
  }
  logUnknown(__func__, format);
  // A caller that multiplies by this gets a size of 0 for an unknown format, so it must check
  // before allocating or dividing.
  return 0;
}

bool ZelGlTexture_formatHasAlphaChannel(GLuint format) {
  switch (format) {
    case GL_RGBA:
    case GL_BGRA:
    case GL_RGBA8:
    case GL_RGBA16:
    case GL_RGBA16F_ARB:
    case GL_RGBA32F_ARB:
    case GL_RGBA16I_EXT:
    case GL_RGB10_A2:
    case GL_SRGB8_ALPHA8:
    case GL_LUMINANCE_ALPHA:
    case GL_LUMINANCE8_ALPHA8:
    case GL_LUMINANCE_ALPHA16F_ARB:
    case GL_LUMINANCE_ALPHA32F_ARB:
    case GL_ALPHA:
    case GL_ALPHA8:
    case GL_COMPRESSED_RGBA_S3TC_DXT1_EXT:
    case GL_COMPRESSED_RGBA_S3TC_DXT3_EXT:
    case GL_COMPRESSED_RGBA_S3TC_DXT5_EXT:
      return true;
  }
  return false;
}

// The result is for estimating memory, not for laying out pixel rows. Three-channel formats count
// as four because of padding: a 1920 x 1080 GL_RGB8 texture comes to 8,294,400 bytes, not
// 6,220,800.
unsigned int ZelGlTexture_getBytesPerPixel(GLuint internalFormat, GLuint format) {
  switch (internalFormat) {
    case GL_LUMINANCE:
    case GL_LUMINANCE8:
    case GL_ALPHA:
    case GL_ALPHA8:
    case GL_INTENSITY:
    case GL_INTENSITY8:
    case GL_RED:
    case GL_R8:
    // DXT3 and DXT5 take exactly one byte per pixel, 16 bytes for a 4 x 4 block. DXT1 takes half
    // that, so for it the answer is rounded up.
    case GL_COMPRESSED_RGB_S3TC_DXT1_EXT:
    case GL_COMPRESSED_RGBA_S3TC_DXT1_EXT:
    case GL_COMPRESSED_RGBA_S3TC_DXT3_EXT:
    case GL_COMPRESSED_RGBA_S3TC_DXT5_EXT:
      return 1;
    case GL_LUMINANCE_ALPHA:
    case GL_LUMINANCE8_ALPHA8:
    case GL_LUMINANCE16:
    case GL_LUMINANCE16F_ARB:
    case GL_RG:
    case GL_RG8:
    case GL_R16:
    case GL_R16F:
    case GL_DEPTH_COMPONENT:
    case GL_DEPTH_COMPONENT16:
      return 2;
    case GL_RGB:
    case GL_BGR:
    case GL_RGBA:
    case GL_BGRA:
    case GL_RGB8:
    case GL_RGBA8:
    case GL_RGB10_A2:
    case GL_SRGB8_ALPHA8:
    case GL_LUMINANCE_ALPHA16F_ARB:
    case GL_LUMINANCE32F_ARB:
    case GL_RG16:
    case GL_RG16F:
    case GL_R32F:
    case GL_DEPTH_COMPONENT24:
    case GL_DEPTH_COMPONENT32:
    case GL_DEPTH_COMPONENT32F:
    case GL_DEPTH24_STENCIL8:
      return 4;
    case GL_RGB16:
    case GL_RGBA16:
    case GL_RGB16F_ARB:
    case GL_RGBA16F_ARB:
    case GL_RGBA16I_EXT:
    case GL_LUMINANCE_ALPHA32F_ARB:
    case GL_RG32F:
      return 8;
    case GL_RGB32F_ARB:
    case GL_RGBA32F_ARB:
      return 16;
  }
  // Reached for an internal format not listed above; if `format` is unknown as well, the call logs
  // it and the answer is 0.
  return ZelGlTexture_getChannelCount(format);
}

// Zero means no override, so a limit of zero bytes can't be forced.
static std::atomic<unsigned long> maximumTextureBytesOverride{0};

void ZelGlTexture_setMaximumTextureBytes(unsigned long bytes) { maximumTextureBytesOverride.store(bytes); }

unsigned long ZelGlTexture_getMaximumTextureBytes(CGLContextObj cgl_ctx) {
  static std::once_flag once;
  static unsigned long bytes = 0;
  if (!cgl_ctx) return 0;
  // Tested before the measurement, so a forced value neither triggers it nor is stored as its
  // result; clearing the override later still gives a real figure.
  if (unsigned long forced = maximumTextureBytesOverride.load()) return forced;
  // The first context to get here decides the answer for the whole process, even if later contexts
  // run on another renderer.
  std::call_once(once, [] {
    if (hasGlExtension("GL_NVX_gpu_memory_info")) {
      GLint kilobytes = 0;
      glGetIntegerv(0x9047 /* GL_GPU_MEMORY_INFO_DEDICATED_VIDMEM_NVX */, &kilobytes);
      // The driver reports kilobytes. Widening before the multiplication matters: 8,388,608 KB is
      // 8 GB, which would overflow a 32-bit int.
      bytes = static_cast<unsigned long>(kilobytes) * 1024;
    } else if (hasGlExtension("GL_ATI_meminfo")) {
      // The query writes four integers, so the array must hold four; the first is the total free
      // memory, in kilobytes.
      GLint free[4] = {0, 0, 0, 0};
      glGetIntegerv(0x87FC /* GL_TEXTURE_FREE_MEMORY_ATI */, free);
      bytes = static_cast<unsigned long>(free[0]) * 1024;
    } else {
      const char *renderer = reinterpret_cast<const char *>(glGetString(GL_RENDERER));
      if (renderer && (strstr(renderer, "llvmpipe") || strstr(renderer, "softpipe") || strstr(renderer, "swrast"))) {
        long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGESIZE);
        // sysconf gives -1 on failure, in which case the size stays 0, meaning unknown. With
        // 4,194,304 pages of 4,096 bytes the result is 16 GB.
        if (pages > 0 && pageSize > 0) bytes = static_cast<unsigned long>(pages) * static_cast<unsigned long>(pageSize);
      }
    }
    if (ZelIsDebugEnabled()) ZEL_LOG("Texture memory: %lu MB", bytes >> 20);
  });
  return bytes;
}

}  // extern "C"

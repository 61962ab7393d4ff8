// The image value: an immutable, reference-counted handle on one OpenGL texture of the graphics
// library's texture pool, with its size, internal format, target and scale factor, and a cache of
// CPU-side copies of its pixels in the formats callers asked for.
//
// Constructors give a new image with a reference count of 0 (the receiver retains it) or null.
// Every image holds one reference on its texture (ZelGlTexture_retain) and gives it back when it is
// freed; several images may share one texture, which lives while any of them does. A pool texture
// goes back to the pool at its last release; a client-owned texture goes to the client's free
// callback instead, exactly once.
//
// CPU pixel cache. ZelImage_getBuffer downloads the texture in the requested format once and keeps
// the buffer for the image's life under the format's name as the graphics library spells it
// ("GL_BGRA"). An image made from a CPU buffer keeps that buffer too (the image owns it and calls the
// caller's free callback when it is freed): under the bare format name when it is an 8-bit buffer
// with tightly packed rows, so a fetch in that format returns the caller's own buffer without a
// download; under a longer key that no fetch matches otherwise (" colorDepth=16bpc" for a 16- or
// 32-bit buffer, " alignment=%d" and " rowLength=%d" for padded rows, " bytesPerRow=%d" for rows that
// had to be uploaded one by one).
//
// Threads: an image may be used from any thread once it is made. The cache is guarded by the image's
// own serial queue ("org.zel.image.cpu"); concurrent first fetches of one format download once. All GL
// work runs inside ZelGlContext_perform, which may already be held by the caller.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "ZelCgl.h"
#include "ZelGlTexturePool.h"
#include "ZelImageColorDepth.h"
#include "ZelImageWrapMode.h"
#include "ZelListFamily.h"
#include "ZelRectangle.h"
#include "dispatch.h"

#ifdef __cplusplus
#include <functional>
#include <type_traits>
#include <utility>
extern "C" {
#endif

// The record. Its leading fields are laid out as the graphics library's ZelGlTextureRecord, which a
// client-owned texture's free callback receives. Only the constructors change it (the target and scale
// factor right after making it, before anyone else sees it), apart from the cache, which only grows.
struct _ZelImage {
  uint32_t glTextureName;               // never 0 in a made image
  uint32_t glInternalFormat;            // e.g. GL_RGBA, GL_RGBA16F_ARB, GL_LUMINANCE8, GL_DEPTH_COMPONENT
  uint64_t glTextureTarget;             // GL_TEXTURE_2D or GL_TEXTURE_RECTANGLE
  uint64_t pixelsWide;                  // never 0 in a made image
  uint64_t pixelsHigh;                  // never 0 in a made image
  float scaleFactor;                    // 1 unless a constructor carries another over from a source image
  void *freeCallbackContext;            // handed back to a client-owned texture's free callback; else null
  dispatch_once_t cpuQueueInitialized;  // guards the one-time creation of cpuQueue and cpuData
  dispatch_queue_t cpuQueue;            // "org.zel.image.cpu": serializes every use of cpuData
  struct ZelImageCpuData *cpuData;      // the CPU pixel cache (private to the image unit)
};
typedef struct _ZelImage *ZelImage;

// The type's module details (JSON text): title, description, keywords and version.
extern const char ZelImage_moduleDetails[];

// A client-owned texture's free callback: receives a record carrying the texture's name, internal
// format, target, width, height and freeCallbackContext (see ZelGlTextureRecord), valid during the
// call. The client disposes of the texture.
typedef ZelGlTextureFreeCallback ZelImage_freeCallback;

// What releases a CPU buffer handed to ZelImage_makeFromBuffer: called once with the pixel pointer.
typedef void (*ZelImage_bufferFreeCallback)(void *pixels);

// Wraps a texture obtained from the pool. Null if the name, width or height is 0.
ZelImage ZelImage_make(unsigned int glTextureName, unsigned int glInternalFormat, unsigned long pixelsWide,
                       unsigned long pixelsHigh);

// Wraps a texture the caller owns; at the texture's last release (when the last image on it is freed)
// the free callback is called once. A null callback logs "Error: freeCallback may not be NULL." and
// gives null; otherwise as ZelImage_make.
ZelImage ZelImage_makeClientOwned(unsigned int glTextureName, unsigned int glInternalFormat, unsigned long pixelsWide,
                                  unsigned long pixelsHigh, ZelImage_freeCallback freeCallback,
                                  void *freeCallbackContext);
// The same for a GL_TEXTURE_RECTANGLE texture.
ZelImage ZelImage_makeClientOwnedGlTextureRectangle(unsigned int glTextureName, unsigned int glInternalFormat,
                                                    unsigned long pixelsWide, unsigned long pixelsHigh,
                                                    ZelImage_freeCallback freeCallback, void *freeCallbackContext);

// ZelImage_makeFromBufferWithStride with tightly packed rows.
ZelImage ZelImage_makeFromBuffer(const void *pixels, unsigned int format, unsigned int pixelsWide,
                                 unsigned int pixelsHigh, ZelImageColorDepth colorDepth,
                                 ZelImage_bufferFreeCallback freeCallback);

// Uploads a CPU buffer into a new pool texture and takes ownership of the pixels. `format` is the
// buffer's layout (GL_BGRA, GL_RGBA, GL_RGB, GL_BGR, GL_LUMINANCE, GL_LUMINANCE_ALPHA, or
// GL_YCBCR_422_APPLE: 8-bit luma and alternating chroma, Cb Y0 Cr Y1, converted to RGB on upload);
// channels are bytes at 8 bits, half floats at 16 and floats at 32. `bytesPerRow` 0 means tightly
// packed rows.
//   - Null pixels, zero width or height: null at once; the buffer is not touched.
//   - Null free callback: null; the first time in the process a warning with a backtrace is logged.
//   - Otherwise the image owns the buffer from here on: it keeps it in its cache and calls
//     freeCallback(pixels) when it is freed, or at once if no image can be made (no texture, a row
//     shorter than width pixels).
// Rows that no unpack alignment or whole-pixel row length describes are logged ("Not sure how to
// handle this stride:" and four lines of figures) and uploaded one at a time.
ZelImage ZelImage_makeFromBufferWithStride(const void *pixels, unsigned int format, unsigned int pixelsWide,
                                           unsigned int pixelsHigh, unsigned int bytesPerRow,
                                           ZelImageColorDepth colorDepth, ZelImage_bufferFreeCallback freeCallback);

// The image's pixels in `requestedFormat`, tightly packed, in glGetTexImage's row order; owned by the
// image (valid while it lives; do not free). Null for a null image, an unknown format ("Error: Unknown
// format %s."), a depth image fetched as anything but GL_DEPTH_COMPONENT16, or a failed download.
//   GL_RGB, GL_BGR (3 bytes), GL_RGBA, GL_BGRA (4), GL_LUMINANCE (1), GL_LUMINANCE_ALPHA (2),
//   GL_DEPTH_COMPONENT16, GL_R16 (2), GL_RGBA16I_EXT (4 unsigned shorts, BGRA order),
//   GL_RGBA16F_ARB (4 half floats, BGRA), GL_RGBA32F_ARB (4 floats, BGRA).
const unsigned char *ZelImage_getBuffer(ZelImage image, unsigned int requestedFormat);

// Copies the image's pixels in `requestedFormat` (one of ZelImage_getBuffer's formats) into the caller's
// `destination`: rows `bytesPerRow` apart (0: tightly packed; otherwise at least a row, in whole
// pixels), in glGetTexImage's row order, or that order turned around when `reversedRows` (for a
// texture, rows top to bottom). The bytes are ZelImage_getBuffer's, row for row. From the image's CPU
// cache when it holds that format; otherwise read straight from the texture into the destination,
// without keeping a copy: the road of a caller that reads each image once. False for a null image or
// destination, an unknown format, rows that are too short or not whole pixels, or a failed read
// (logged as ZelImage_getBuffer logs them).
bool ZelImage_copyBuffer(ZelImage image, unsigned int requestedFormat, void *destination, size_t bytesPerRow,
                         bool reversedRows);

// Whether the image is its texture's level 0 as it stands: a GL_TEXTURE_2D whose level 0 has the
// image's size and internal format and whose base level is 0 (not a view of another's texture at
// another size), so that sampling it or reading its level 0 gives the image's own texels. False for a
// null image.
bool ZelImage_isWholeTexture2D(ZelImage image);

// The texture's wrap mode (a property of the texture, shared by every image on it).
ZelImageWrapMode ZelImage_getWrapMode(ZelImage image);
void ZelImage_setWrapMode(ZelImage image, ZelImageWrapMode wrapMode);

// The color depth of the image's internal format; 8 bits for a null image; an unknown internal
// format logs "Error: Unknown glInternalFormat %x (%s)" and gives 8 bits.
ZelImageColorDepth ZelImage_getColorDepth(ZelImage image);

// Equal when both are null, or of the same size and on the same texture, or of the same size with
// every 8-bit BGRA channel within `tolerance` (a 1-channel image compares its intensity with a
// 4-channel image's blue, green and red). Not equal when the pixels of either can't be read.
bool ZelImage_areEqualWithinTolerance(ZelImage a, ZelImage b, unsigned char tolerance);
bool ZelImage_areEqual(ZelImage a, ZelImage b);
// Null sorts after every image; otherwise by width, then height.
bool ZelImage_isLessThan(ZelImage a, ZelImage b);
// True for null or a zero size, or when every pixel's alpha is 0; false when the pixels can't be read.
bool ZelImage_isEmpty(ZelImage image);
// True when every luminance byte is at most `tolerance`; false for null, a zero size or unreadable
// pixels.
bool ZelImage_isBlackOrTransparent(ZelImage image, unsigned char tolerance);
// Non-null with a non-zero width and height.
bool ZelImage_isPopulated(ZelImage image);
// In scene units: center (0, 0), width 2, height 2 × pixelsHigh / pixelsWide; all zero for null.
ZelRectangle ZelImage_getRectangle(ZelImage image);

void ZelImage_retain(ZelImage image);
void ZelImage_release(ZelImage image);

// The heap's deallocator of images (run when the last reference goes).
void ZelImage_free(void *image);

// ---- JSON forms and transfer between processes (ZelImageInterprocess.cc)
//
// Three JSON forms, keys in this order:
//   in-process    {"pointer": address}: only meaningful in the process that wrote it, and it does not
//                 keep the image alive: the writer holds a reference while the JSON may be read. A
//                 reader accepts only an integer address of a live image (registered with the heap,
//                 count above zero); anything else is logged and gives null, and is never read through.
//   interprocess  {"ioSurface": id, "pixelsWide": w, "pixelsHigh": h, "scaleFactor": s}: a copy of the
//                 pixels in a shared surface (8-bit BGRA) that any process of the same user can read.
//                 A reader signals the surface (ZelIoSurfacePool_signal) when done, which lets the
//                 sender reuse it. Sizes must be 1 to 65535 and match the surface's own.
//   color         {"pixelsWide": w, "pixelsHigh": h, "color": ZelColor JSON}: a solid image.

// {"pointer": address}; null for a null image.
struct json_object *ZelImage_getJson(ZelImage image);
// Draws the image into a shared surface from the surface pool and gives the interprocess form; null for
// a null image or when no copy could be made.
struct json_object *ZelImage_getInterprocessJson(ZelImage image);
// ZelImage_makeFromJsonWithDimensions with 0, 0.
ZelImage ZelImage_makeFromJson(struct json_object *js);
// An image from any of the three forms, or null. Width and height 0 keep the source's.
//   - in-process: the addressed image itself (not retained) at 0 × 0 or its own size; else a new image
//     on the same texture with the other size, the source's target and scale factor.
//   - color: ZelImage_makeColorImage at pixelsWide × pixelsHigh (the requested size is not applied).
//   - interprocess: a new GL_TEXTURE_2D image of this process drawn from the surface at the requested
//     size, with the form's scale factor (default 1). An unknown surface logs
//     "Error: IOSurfaceLookup(%d) failed.".
ZelImage ZelImage_makeFromJsonWithDimensions(struct json_object *js, unsigned int pixelsWide,
                                             unsigned int pixelsHigh);
ZelImage ZelImage_makeFromString(const char *text);
char *ZelImage_getString(ZelImage image);              // newly allocated; the caller frees it
char *ZelImage_getInterprocessString(ZelImage image);  // newly allocated; "null" when there is no copy
// "<div>W×H pixels @ Sx</div><div>description</div><div>OpenGL: target, format, ID name</div>", or
// "No image"; newly allocated.
char *ZelImage_getSummary(ZelImage image);

// For client processes: turning an interprocess form into a texture of their own. Each needs the keys
// "ioSurface", "pixelsWide" and "pixelsHigh". Where an entry point gives the surface back through
// *outputIOSurface, the caller owns that reference and signals (ZelIoSurfacePool_signal) and releases
// it when done; a null outputIOSurface lets the entry point do both itself.

// Gives a texture name of at least pixelsWide × pixelsHigh for the caller, or 0.
typedef GLuint (*ZelImage_textureProvider)(unsigned int pixelsWide, unsigned int pixelsHigh, void *context);
// Asks the provider for a texture of the form's size and gives it, bound to the surface's pixels as a
// GL_TEXTURE_RECTANGLE (GL_RGBA); 0 for a missing key or when the provider gives none. The texture is
// the caller's, also when the surface can't be found (logged) and the texture stays empty.
GLuint ZelImage_resolveInterprocessJsonUsingTextureProvider(struct json_object *js,
                                                            ZelImage_textureProvider provider, void *providerContext,
                                                            unsigned int *outputPixelsWide,
                                                            unsigned int *outputPixelsHigh,
                                                            IOSurfaceRef *outputIOSurface);
// Puts the image into the client's GL_TEXTURE_RECTANGLE texture: bound to the surface's pixels when
// the client's size is the surface's, else drawn stretched over new GL_RGBA8 storage of the client's
// size. True on success.
bool ZelImage_resolveInterprocessJsonUsingClientTexture(struct json_object *js, GLuint clientTexture,
                                                        unsigned int clientPixelsWide, unsigned int clientPixelsHigh,
                                                        IOSurfaceRef *outputIOSurface);
// Draws the image into the current framebuffer and viewport of the context (a block's cgl_ctx);
// `stretch` fills the viewport with the whole image, else one texel per pixel, centred horizontally
// from the first row; `flip` turns it upside down. Signals and releases the surface. True on success.
bool ZelImage_resolveInterprocessJsonOntoFramebuffer(struct json_object *js, CGLContextObj cgl_ctx, bool flip,
                                                     bool stretch);

// Over lists of images (type/list/ZelList_ZelImage.h).
ZEL_LIST_TYPEDEF(ZelImage)

#ifdef __cplusplus
}

// In C++, ZelImage_makeFromBuffer and ZelImage_makeFromBufferWithStride also take any callable that
// releases the pixels (a lambda with captures, say). An empty std::function counts as null.
ZelImage ZelImage_makeFromBufferWithStrideAndCallable(const void *pixels, unsigned int format, unsigned int pixelsWide,
                                                      unsigned int pixelsHigh, unsigned int bytesPerRow,
                                                      ZelImageColorDepth colorDepth,
                                                      std::function<void(void *)> freeCallback);

template <typename Callback,
          typename = std::enable_if_t<!std::is_convertible_v<Callback, ZelImage_bufferFreeCallback> &&
                                      std::is_invocable_v<Callback &, void *>>>
inline ZelImage ZelImage_makeFromBufferWithStride(const void *pixels, unsigned int format, unsigned int pixelsWide,
                                                  unsigned int pixelsHigh, unsigned int bytesPerRow,
                                                  ZelImageColorDepth colorDepth, Callback &&freeCallback) {
  return ZelImage_makeFromBufferWithStrideAndCallable(
      pixels, format, pixelsWide, pixelsHigh, bytesPerRow, colorDepth,
      std::function<void(void *)>(std::forward<Callback>(freeCallback)));
}

template <typename Callback,
          typename = std::enable_if_t<!std::is_convertible_v<Callback, ZelImage_bufferFreeCallback> &&
                                      std::is_invocable_v<Callback &, void *>>>
inline ZelImage ZelImage_makeFromBuffer(const void *pixels, unsigned int format, unsigned int pixelsWide,
                                        unsigned int pixelsHigh, ZelImageColorDepth colorDepth,
                                        Callback &&freeCallback) {
  return ZelImage_makeFromBufferWithStrideAndCallable(
      pixels, format, pixelsWide, pixelsHigh, 0, colorDepth,
      std::function<void(void *)>(std::forward<Callback>(freeCallback)));
}

// In C++, the texture provider may be any callable `GLuint (unsigned int width, unsigned int height)`.
template <typename Provider,
          typename = std::enable_if_t<!std::is_convertible_v<Provider, ZelImage_textureProvider> &&
                                      std::is_invocable_r_v<GLuint, Provider &, unsigned int, unsigned int>>>
inline GLuint ZelImage_resolveInterprocessJsonUsingTextureProvider(struct json_object *js, Provider &&provider,
                                                                   unsigned int *outputPixelsWide,
                                                                   unsigned int *outputPixelsHigh,
                                                                   IOSurfaceRef *outputIOSurface) {
  using Callable = std::remove_reference_t<Provider>;
  return ZelImage_resolveInterprocessJsonUsingTextureProvider(
      js,
      [](unsigned int pixelsWide, unsigned int pixelsHigh, void *context) -> GLuint {
        return (*static_cast<Callable *>(context))(pixelsWide, pixelsHigh);
      },
      const_cast<void *>(static_cast<const void *>(&provider)), outputPixelsWide, outputPixelsHigh, outputIOSurface);
}
#endif

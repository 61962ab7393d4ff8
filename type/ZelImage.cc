/*
 * An image is a reference-counted record around a GL texture, with a lazily made CPU cache of its
 * pixels. Pixels handed in are uploaded to a pooled texture and then kept as the first cache
 * entry; pixels asked for come from the cache or are downloaded and, by ZelImage_getBuffer, stored
 * there. A serial queue per image guards the cache, and where both are held the GL context is
 * taken before the queue. Comparisons and emptiness tests work on the cached pixels. Freeing the
 * record gives back the texture and runs the release function of each cached buffer.
 */
#include "ZelImage.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <unordered_map>
#include <vector>

#include "ZelGlConstant.h"
#include "ZelGlContext.h"
#include "ZelGlPixelStore.h"
#include "ZelGlTexture.h"
#include "ZelHeap.h"

extern "C" const char ZelImage_moduleDetails[] =
    "{\"title\":\"Image\",\"description\":\"An image residing in GPU memory (GL Texture "
    "Object).\",\"keywords\":[],\"version\":\"1.0.0\"}";

// The CPU pixel cache: format key -> a buffer and what releases it.
struct ZelImageCpuData {
  // A buffer travels with the function that releases it, because the cache mixes buffers handed in
  // by callers, each with its own callback, and buffers allocated here, released with free.
  struct Entry {
    void *buffer;
    std::function<void(void *)> freeCallback;
  };
  // ZelImage_getBuffer hands out the raw buffer pointers, so an entry must not be dropped or
  // replaced while the image lives. It may be read or changed only on the image's queue once other
  // threads can see the image.
  std::unordered_map<std::string, Entry> entries;
};

// A client texture's free callback reads the graphics library's record as an image record.
static_assert(offsetof(struct _ZelImage, glTextureName) == offsetof(ZelGlTextureRecord, glTextureName));
// A field added or moved ahead of these in one record has to be matched in the other, or the build
// stops here.
static_assert(offsetof(struct _ZelImage, glInternalFormat) == offsetof(ZelGlTextureRecord, glInternalFormat));
static_assert(offsetof(struct _ZelImage, glTextureTarget) == offsetof(ZelGlTextureRecord, glTextureTarget));
static_assert(offsetof(struct _ZelImage, pixelsWide) == offsetof(ZelGlTextureRecord, pixelsWide));
static_assert(offsetof(struct _ZelImage, pixelsHigh) == offsetof(ZelGlTextureRecord, pixelsHigh));
static_assert(offsetof(struct _ZelImage, scaleFactor) == offsetof(ZelGlTextureRecord, scaleFactor));
static_assert(offsetof(struct _ZelImage, freeCallbackContext) == offsetof(ZelGlTextureRecord, freeCallbackContext));
// Reading the library's record through the image type must not run past its end, so the image
// record may be smaller but never larger.
static_assert(sizeof(struct _ZelImage) <= sizeof(ZelGlTextureRecord));

namespace {

// This is also GL's own initial pack alignment: each row starts at a multiple of 4 bytes.
constexpr GLint kDefaultAlignment = 4;

// Copies the name into a std::string and frees the allocated original, so callers have nothing to
// release. A constant without a name gives an empty string.
std::string constantName(GLenum value) {
  char *name = ZelGl_stringForConstant(value);
  std::string out = name ? name : "";
  free(name);
  return out;
}

// The common end of all the constructors. A zero texture name or a zero dimension gives null, so
// the rest of the code can divide by the width and subtract 1 from the height of any image made
// here. The target is set to GL_TEXTURE_2D; the rectangle constructor changes it afterwards.
ZelImage makeRecord(unsigned int glTextureName, unsigned int glInternalFormat, unsigned long pixelsWide,
                    unsigned long pixelsHigh, ZelImage_freeCallback freeCallback, void *freeCallbackContext) {
  if (!glTextureName || !pixelsWide || !pixelsHigh) return nullptr;
  auto image = static_cast<ZelImage>(calloc(1, sizeof(struct _ZelImage)));
  if (!image) return nullptr;
  // Names ZelImage_free as the function that disposes of the record, which is why that function
  // takes an untyped pointer.
  ZelRegister(image, ZelImage_free);
  image->glTextureName = glTextureName;
  image->glInternalFormat = glInternalFormat;
  image->glTextureTarget = GL_TEXTURE_2D;
  image->pixelsWide = pixelsWide;
  image->pixelsHigh = pixelsHigh;
  image->scaleFactor = 1;
  image->freeCallbackContext = freeCallbackContext;
  ZelGlTexture_retain(glTextureName, freeCallback, freeCallbackContext);
  // dispatch_once needs its token to start at zero. Zero also tells ZelImage_copyBuffer that there
  // is no cache to look in.
  image->cpuQueueInitialized = 0;
  return image;
}

// Must run once per image: a second run would replace the queue and the map and lose the buffers
// held there. It is reached either through ensureCache or directly from makeFromBuffer before the
// image is shared.
void createCache(ZelImage image) {
  image->cpuQueue = dispatch_queue_create("org.zel.image.cpu", DISPATCH_QUEUE_SERIAL);
  image->cpuData = new ZelImageCpuData;
}

// Threads that arrive together wait until the first has finished, so on return both the queue and
// the map exist.
void ensureCache(ZelImage image) {
  dispatch_once(&image->cpuQueueInitialized, [image] { createCache(image); });
}

// ---- Uploading

// How a buffer's rows are handed to GL.
struct RowLayout {
  enum Kind {
    Tight,      // rows of exactly width pixels
    Aligned,    // rows padded to the next multiple of `alignment` bytes
    RowLength,  // rows of `rowLength` whole pixels
    RowByRow,   // rows that neither describes: uploaded one at a time
    TooShort,   // rows shorter than width pixels: the buffer can't hold the image
  } kind;
  // 1 for every kind except Aligned, so GL assumes no padding of its own.
  GLint alignment;
  // 0 for every kind except RowLength; GL reads 0 as "the same as the width".
  GLint rowLength;
};

// Finds the cheapest way to describe the caller's rows to GL. For 5 RGB pixels a tight row is 15
// bytes: 16 bytes per row gives Aligned with 8, 24 gives RowLength with 8 pixels, 32 gives
// RowByRow since 32 is not a multiple of 3, and 12 gives TooShort. A bytesPerRow of 0 means tight.
RowLayout chooseRowLayout(unsigned int width, unsigned int height, unsigned int bytesPerRow,
                          unsigned int bytesPerPixel) {
  const uint64_t tight = static_cast<uint64_t>(width) * bytesPerPixel;
  if (bytesPerRow == 0 || bytesPerRow == tight) return {RowLayout::Tight, 1, 0};
  if (bytesPerRow > tight) {
    // Largest alignment first. With 10-byte rows stored 12 apart, 8 does not divide 12, but 4 does
    // and 10 rounded up to 4 is 12, so the result is Aligned with 4.
    for (GLint alignment : {8, 4, 2})
      if (bytesPerRow % alignment == 0) {
        // The alignment describes the rows only if they are padded by less than it.
        if ((tight + alignment - 1) / alignment * alignment == bytesPerRow) return {RowLayout::Aligned, alignment, 0};
        // Smaller alignments needn't be tried: if rounding up to this one falls short of
        // bytesPerRow, rounding up to a smaller one can't reach it either.
        break;
      }
    // Row length is counted in whole pixels, so it can describe the stride only when the stride
    // divides evenly by the pixel size.
    if (bytesPerRow % bytesPerPixel == 0)
      return {RowLayout::RowLength, 1, static_cast<GLint>(bytesPerRow / bytesPerPixel)};
  }
  ZEL_LOG("Not sure how to handle this stride:");
  ZEL_LOG("\t%dx%d", static_cast<int>(width), static_cast<int>(height));
  ZEL_LOG("\tbytesPerRow   = %d", static_cast<int>(bytesPerRow));
  ZEL_LOG("\tbytesPerPixel = %d", static_cast<int>(bytesPerPixel));
  // Signed arithmetic, because the difference is negative for rows that are too short: 24 bytes
  // for a 30-byte row logs -6.
  ZEL_LOG("\tleftoverBytes = %d", static_cast<int>(static_cast<int64_t>(bytesPerRow) - static_cast<int64_t>(tight)));
  return {bytesPerRow > tight ? RowLayout::RowByRow : RowLayout::TooShort, 1, 0};
}

// The cache key of a buffer handed in: the bare format name only for what a fetch of that format
// would give (8-bit, tightly packed).
std::string bufferKey(GLenum format, ZelImageColorDepth colorDepth, const RowLayout &layout, unsigned int bytesPerRow) {
  // ZelImage_getBuffer looks up the bare constant name, so any suffix added below keeps the buffer
  // from being returned as an ordinary fetch. An 8-bit, tight GL_RGBA buffer gets no suffix and is
  // later returned for GL_RGBA without a download.
  std::string key = constantName(format);
  if (colorDepth == ZelImageColorDepth_16 || colorDepth == ZelImageColorDepth_32) {
    json_object *depth = ZelImageColorDepth_getJson(colorDepth);
    key += std::string(" colorDepth=") + json_object_get_string(depth);
    // The string from json_object_get_string belongs to the JSON object, so it is copied into the
    // key before the object is released.
    json_object_put(depth);
  }
  if (layout.alignment != 1) key += " alignment=" + std::to_string(layout.alignment);
  if (layout.kind == RowLayout::RowLength) key += " rowLength=" + std::to_string(bytesPerRow);
  if (layout.kind == RowLayout::RowByRow) key += " bytesPerRow=" + std::to_string(bytesPerRow);
  return key;
}

// Adding a half before the cast truncates makes this round to nearest: 99.6 becomes 100. Clamping
// comes first because converting an out-of-range float to an integer type is undefined.
uint8_t clampToByte(float value) { return static_cast<uint8_t>(std::clamp(value + 0.5f, 0.f, 255.f)); }

// 8-bit 4:2:2 luma and chroma (bytes Cb Y0 Cr Y1 for each pair of pixels, video range) to tightly
// packed 8-bit RGB.
std::vector<uint8_t> convertYCbCr422ToRgb(const uint8_t *pixels, unsigned int width, unsigned int height,
                                          size_t bytesPerRow) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (unsigned int y = 0; y < height; ++y) {
    const uint8_t *row = pixels + y * bytesPerRow;
    uint8_t *out = rgb.data() + static_cast<size_t>(y) * width * 3;
    for (unsigned int x = 0; x < width; ++x) {
      // Clearing the lowest bit gives the first pixel of the pair, whose chroma both share. For x
      // = 3 the pair starts at 2, so Cb is byte 4, Cr is byte 6 and the pixel's own luma is byte
      // 7.
      const unsigned int pair = x & ~1u;
      const float cb = row[pair * 2] - 128.f;
      // A last unpaired pixel has no Cr of its own: it keeps the neighbour's, or none.
      const float cr = pair + 1 < width ? row[pair * 2 + 2] - 128.f : (pair >= 2 ? row[pair * 2 - 2] - 128.f : 0.f);
      // Expands video-range luma to full range: 16 gives 0, and 235 gives about 254.9, which
      // rounds to 255.
      const float luma = 1.164f * (row[x * 2 + 1] - 16.f);
      out[x * 3 + 0] = clampToByte(luma + 1.596f * cr);
      out[x * 3 + 1] = clampToByte(luma - 0.392f * cb - 0.813f * cr);
      out[x * 3 + 2] = clampToByte(luma + 2.017f * cb);
    }
  }
  return rgb;
}

// Runs in a GL block with a texture that already has a name. The pixels pointer is only read
// during the call, so the converted copy can be a local vector.
void upload(GLuint texture, GLenum internalFormat, GLenum format, GLenum type, unsigned int width, unsigned int height,
            const void *pixels, unsigned int bytesPerRow, unsigned int bytesPerPixel, const RowLayout &layout) {
  const GLsizei w = static_cast<GLsizei>(width), h = static_cast<GLsizei>(height);
  std::vector<uint8_t> converted;
  GLint alignment = layout.alignment;
  GLint rowLength = layout.rowLength;
  bool rowByRow = layout.kind == RowLayout::RowByRow;
  if (format == GL_YCBCR_422_APPLE) {
    // The conversion reads rows by their byte stride, so it handles any stride that
    // chooseRowLayout let through. Here a stride of 0 has to be replaced by the real tight size.
    converted = convertYCbCr422ToRgb(static_cast<const uint8_t *>(pixels), width, height,
                                     bytesPerRow ? bytesPerRow : static_cast<size_t>(width) * bytesPerPixel);
    pixels = converted.data();
    format = GL_RGB;
    type = GL_UNSIGNED_BYTE;
    // The converted rows are tight RGB, so the layout chosen for the caller's buffer no longer
    // applies. Leaving any of these settings as they were would make GL step through the new
    // buffer with the old stride.
    alignment = 1;
    rowLength = 0;
    rowByRow = false;
  }
  ZelGlPixelStore store(ZelGlPixelStore::Unpack, alignment, rowLength);
  glBindTexture(GL_TEXTURE_2D, texture);
  // The driver copies the pixels (it cannot keep using the caller's memory), so there is no client
  // storage to ask for.
  if (rowByRow) {
    // The pool gave the texture storage of this internal format and size.
    for (GLsizei y = 0; y < h; ++y)
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, w, 1, format, type,
                      static_cast<const uint8_t *>(pixels) + static_cast<size_t>(y) * bytesPerRow);
  } else {
    // Uploads all rows in one call, relying on the alignment and row length set above to skip the
    // padding.
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), w, h, 0, format, type, pixels);
  }
  glBindTexture(GL_TEXTURE_2D, 0);
}

std::atomic<bool> missingFreeCallbackLogged{false};

// Either returns an image whose cache owns the buffer or returns null. Checks that need no texture
// come first, so the failures before the pool is asked have only the buffer to give back.
ZelImage makeFromBuffer(const void *pixels, unsigned int format, unsigned int width, unsigned int height,
                        unsigned int bytesPerRow, ZelImageColorDepth colorDepth,
                        std::function<void(void *)> freeCallback) {
  // These two early exits come before ownership passes: the callback is not called, and the buffer
  // stays with the caller.
  if (!pixels || !width || !height) return nullptr;
  if (!freeCallback) {
    // exchange returns the previous value, so exactly one call sees false and logs, even when
    // several threads get here at once.
    if (!missingFreeCallbackLogged.exchange(true)) {
      ZEL_LOG(
          "ZelImage_makeFromBuffer() and ZelImage_makeFromBufferWithStride() now take ownership of `pixels`, and "
          "therefore `freeCallback` is required.  Since there's no `freeCallback`, I'm giving up and outputting an "
          "empty image.  Please update the plugin listed in the backtrace below.");
      ZelLog_backtrace();
    }
    return nullptr;
  }

  // From here on the buffer is ours: whatever happens, it is released exactly once.
  void *owned = const_cast<void *>(pixels);
  // Captures by reference, so it may be used only until freeCallback is moved into the cache at
  // the end.
  auto giveUp = [&]() -> ZelImage {
    freeCallback(owned);
    return nullptr;
  };

  const GLuint internalFormat = ZelImageColorDepth_getGlInternalFormat(format, colorDepth);
  const unsigned int channels = ZelGlTexture_getChannelCount(format);  // logs an unknown format
  if (!channels) return giveUp();
  const bool ycbcr = format == GL_YCBCR_422_APPLE;
  // 4:2:2 buffers are 8-bit whatever the texture's depth.
  const unsigned int bytesPerChannel = ycbcr                                 ? 1
                                       : colorDepth == ZelImageColorDepth_16 ? 2
                                       : colorDepth == ZelImageColorDepth_32 ? 4
                                                                             : 1;
  // Four channels at 32-bit depth make 4 × 4 = 16 bytes per pixel. The row layout is worked out
  // from this size.
  const unsigned int bytesPerPixel = channels * bytesPerChannel;
  // The depth decides the component type for half and full floats; otherwise the type follows from
  // the pixel format.
  const GLenum type = colorDepth == ZelImageColorDepth_16   ? GL_HALF_FLOAT
                      : colorDepth == ZelImageColorDepth_32 ? GL_FLOAT
                                                            : ZelGlTexture_getType(format);
  // The pool takes sizes as unsigned short. Without this check 65536 would be cast to 0 and a
  // texture of the wrong size requested.
  if (width > 0xffff || height > 0xffff) {
    ZEL_LOG("Error: %ux%u pixels is too large for a texture.", width, height);
    return giveUp();
  }
  const RowLayout layout = chooseRowLayout(width, height, bytesPerRow, bytesPerPixel);
  // Uploading rows that are too short would read beyond the caller's buffer, so this stops before
  // a texture is taken from the pool.
  if (layout.kind == RowLayout::TooShort) return giveUp();

  GLuint texture = 0;
  ZelGlContext_perform([&](CGLContextObj cgl_ctx) {
    texture =
        ZelGlTexturePool_use(cgl_ctx, ZelGlTexturePool_Allocate, GL_TEXTURE_2D, internalFormat,
                             static_cast<unsigned short>(width), static_cast<unsigned short>(height), format, nullptr);
    if (!texture) return;
    upload(texture, internalFormat, format, type, width, height, pixels, bytesPerRow, bytesPerPixel, layout);
    // Submits the upload before the block gives up the context.
    glFlush();
  });
  if (!texture) return giveUp();

  ZelImage image = makeRecord(texture, internalFormat, width, height, nullptr, nullptr);
  if (!image) {
    // No record took charge of the texture, so it goes straight back to the pool with the same
    // target, format and size it was requested with.
    ZelGlTexturePool_disuse(ZelGlTexturePool_Allocate, GL_TEXTURE_2D, internalFormat,
                            static_cast<unsigned short>(width), static_cast<unsigned short>(height), texture);
    return giveUp();
  }
  // Nobody else sees the image yet: make its cache now and put the caller's buffer in it.
  image->cpuQueueInitialized = DISPATCH_ONCE_DONE;
  createCache(image);
  // The key includes depth and padding, so a buffer that differs from what a fetch would give is
  // kept until the image is freed but not mistaken for one.
  image->cpuData->entries.emplace(bufferKey(format, colorDepth, layout, bytesPerRow),
                                  ZelImageCpuData::Entry{owned, std::move(freeCallback)});
  return image;
}

// ---- Downloading

struct FetchFormat {
  // The constant a caller asks for, which is also what the table is searched by. It can differ
  // from the format passed to GL.
  GLenum requested;
  unsigned int channels;
  unsigned int bytesPerChannel;
  // Passed to glGetTexImage together with type; channels and bytesPerChannel must agree with this
  // pair, since buffer sizes are computed from them.
  GLenum format;
  GLenum type;
};

// The four-channel 16-bit and 32-bit requests are named RGBA but are read as GL_BGRA, so their
// components arrive in the order blue, green, red, alpha. A new row here makes a format available
// to both ZelImage_getBuffer and ZelImage_copyBuffer.
constexpr FetchFormat kFetchFormats[] = {
    {GL_RGB, 3, 1, GL_RGB, GL_UNSIGNED_BYTE},
    {GL_BGR, 3, 1, GL_BGR, GL_UNSIGNED_BYTE},
    {GL_RGBA, 4, 1, GL_RGBA, GL_UNSIGNED_BYTE},
    {GL_BGRA, 4, 1, GL_BGRA, GL_UNSIGNED_BYTE},
    {GL_LUMINANCE, 1, 1, GL_LUMINANCE, GL_UNSIGNED_BYTE},
    {GL_LUMINANCE_ALPHA, 2, 1, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE},
    {GL_DEPTH_COMPONENT16, 1, 2, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT},
    {GL_R16, 1, 2, GL_RED, GL_UNSIGNED_SHORT},
    {GL_RGBA16I_EXT, 4, 2, GL_BGRA, GL_UNSIGNED_SHORT},
    {GL_RGBA16F_ARB, 4, 2, GL_BGRA, GL_HALF_FLOAT},
    {GL_RGBA32F_ARB, 4, 4, GL_BGRA, GL_FLOAT},
};

// Returns a pointer into the constant table, valid for the whole run, or null for a format that
// can't be fetched.
const FetchFormat *findFetchFormat(GLenum requested) {
  for (const FetchFormat &f : kFetchFormats)
    if (f.requested == requested) return &f;
  return nullptr;
}

// Written at the start of a download buffer: still there afterwards means nothing was copied.
constexpr char kMarker[4] = {'Z', 'e', 'l', 0};
// A second marker, to tell a texture whose first bytes happen to match the first from a copy that
// did not happen.
constexpr char kOtherMarker[4] = {'l', 'e', 'Z', 0};
// Download checks may compare as little as one byte, so the markers have to differ in the first.
static_assert(kMarker[0] != kOtherMarker[0]);

// Reads the texture into `buffer` (`bytes` of pixels, but room for at least a marker); true if pixels
// were copied. Runs in a GL block, on the image's queue.
bool download(ZelImage image, const FetchFormat &fetch, void *buffer, size_t bytes) {
  const GLenum target = static_cast<GLenum>(image->glTextureTarget);
  // Keeps rows tight. Three RGB pixels are 9 bytes, which 4-byte alignment would pad to 12 and so
  // overrun the buffer; alignment 1 prevents that. Four pixels are 12 bytes, where alignment 4
  // adds nothing.
  const bool packByte = (static_cast<uint64_t>(fetch.channels) * image->pixelsWide * fetch.bytesPerChannel) % 4 != 0;
  // The markers differ in their first byte, so even a 1-byte download tells a copy from none.
  const size_t checked = std::min(bytes, sizeof kMarker);
  // Writes the marker, reads the texture over it and reports whether the checked bytes changed.
  // The marker is copied whole, hence the buffer's minimum size.
  auto read = [&](const char *marker) {
    memcpy(buffer, marker, sizeof kMarker);
    ZelGlPixelStore store(ZelGlPixelStore::Pack, packByte ? 1 : kDefaultAlignment);
    glBindTexture(target, image->glTextureName);
    glGetTexImage(target, 0, fetch.format, fetch.type, buffer);
    glBindTexture(target, 0);
    return memcmp(buffer, marker, checked) != 0;
  };
  if (read(kMarker)) return true;
  // An unchanged marker means an error, no copy, or pixels equal to the marker. A 1-byte image
  // holding 90, the code of 'Z', looks uncopied on the first try, but the second try starts with
  // 'l' and so shows the change.
  const GLenum error = glGetError();
  if (error != GL_NO_ERROR) {
    ZEL_LOG("OpenGL Error: %d", static_cast<int>(error));
    return false;
  }
  if (read(kOtherMarker)) return true;
  ZEL_LOG(
      "Warning: glGetTexImage() says it was successful, but it didn't actually copy any data.  This might happen if "
      "the input texture has an IOSurface bound to it.");
  return false;
}

// Whether the context turns rows around on reading (GL_MESA_pack_invert). Inside a GL block.
bool packInvertAvailable() {
  // Worked out on the first call and kept for the rest of the run. That call queries GL, so it
  // needs a current context like the later ones.
  static const bool available = [] {
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
      const char *name = reinterpret_cast<const char *>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
      if (name && strcmp(name, "GL_MESA_pack_invert") == 0) return true;
    }
    return false;
  }();
  return available;
}

// Turns the order of `height` rows of `rowBytes` bytes, `stride` apart, around in place.
void reverseRowsInPlace(uint8_t *rows, size_t stride, size_t rowBytes, size_t height) {
  std::vector<uint8_t> spare(rowBytes);
  // Swaps from the outside in: of 5 rows, 0 and 4 change places, then 1 and 3, and row 2 stays.
  // The height must be at least 1, because height - 1 is unsigned and would wrap.
  for (size_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
    memcpy(spare.data(), rows + top * stride, rowBytes);
    memcpy(rows + top * stride, rows + bottom * stride, rowBytes);
    memcpy(rows + bottom * stride, spare.data(), rowBytes);
  }
}

// Reads the texture into the caller's rows (`bytesPerRow` apart, whole pixels), turned around when
// `reversed`; true if pixels were copied (checked with the markers, as `download` does). Runs in a GL
// block.
bool downloadInto(ZelImage image, const FetchFormat &fetch, uint8_t *destination, size_t bytesPerRow, bool reversed) {
  const GLenum target = static_cast<GLenum>(image->glTextureTarget);
  const size_t bytesPerPixel = static_cast<size_t>(fetch.channels) * fetch.bytesPerChannel;
  const size_t rowBytes = bytesPerPixel * image->pixelsWide, rows = image->pixelsHigh;
  // When the extension is there GL writes the rows in reversed order itself; otherwise they are
  // swapped afterwards.
  const bool invert = reversed && packInvertAvailable();
  // The first bytes the read writes: those of the destination's first row either way.
  const size_t checked = std::min(rowBytes, sizeof kMarker);
  auto read = [&](const char *marker) {
    // Copies only the checked bytes, unlike download: the destination is the caller's and may have
    // no room beyond a very short row.
    memcpy(destination, marker, checked);
    // Row length is in pixels, so a stride of 24 bytes at 3 bytes per pixel is passed as 8.
    // Alignment 1 stops GL from adding padding on top of it.
    ZelGlPixelStore store(ZelGlPixelStore::Pack, 1, static_cast<GLint>(bytesPerRow / bytesPerPixel), true);
    if (invert) glPixelStorei(GL_PACK_INVERT_MESA, GL_TRUE);
    glBindTexture(target, image->glTextureName);
    glGetTexImage(target, 0, fetch.format, fetch.type, destination);
    glBindTexture(target, 0);
    // Turned off again before the block ends, or later reads in this context would come out upside
    // down.
    if (invert) glPixelStorei(GL_PACK_INVERT_MESA, GL_FALSE);
    return memcmp(destination, marker, checked) != 0;
  };
  bool copied = read(kMarker);
  if (!copied) {
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
      ZEL_LOG("OpenGL Error: %d", static_cast<int>(error));
      return false;
    }
    copied = read(kOtherMarker);
  }
  if (!copied) {
    ZEL_LOG(
        "Warning: glGetTexImage() says it was successful, but it didn't actually copy any data.  This might happen "
        "if the input texture has an IOSurface bound to it.");
    return false;
  }
  // Must come after the marker checks, which look at the start of the destination as GL wrote it.
  if (reversed && !invert) reverseRowsInPlace(destination, bytesPerRow, rowBytes, rows);
  return true;
}

// Call it on the image's queue and only once the cache exists, since neither is checked here.
const unsigned char *findCached(ZelImage image, const std::string &key) {
  auto found = image->cpuData->entries.find(key);
  return found == image->cpuData->entries.end() ? nullptr : static_cast<const unsigned char *>(found->second.buffer);
}

// Any mode not listed, ZelImageWrapMode_None included, becomes clamping to the border.
// ZelImage_getWrapMode maps that back to None.
GLenum glWrapOf(ZelImageWrapMode mode) {
  switch (mode) {
    case ZelImageWrapMode_ClampEdge:
      return GL_CLAMP_TO_EDGE;
    case ZelImageWrapMode_Repeat:
      return GL_REPEAT;
    case ZelImageWrapMode_MirroredRepeat:
      return GL_MIRRORED_REPEAT;
    default:
      return GL_CLAMP_TO_BORDER;
  }
}

// Takes ints so that the difference of two bytes can go below zero: 3 and 5 differ by -2, hence by
// 2.
bool withinTolerance(int a, int b, int tolerance) { return abs(a - b) <= tolerance; }

}  // namespace

// Stands outside the extern "C" block since std::function is a C++ type; it lets a callback carry
// its own state.
ZelImage ZelImage_makeFromBufferWithStrideAndCallable(const void *pixels, unsigned int format, unsigned int pixelsWide,
                                                      unsigned int pixelsHigh, unsigned int bytesPerRow,
                                                      ZelImageColorDepth colorDepth,
                                                      std::function<void(void *)> freeCallback) {
  return makeFromBuffer(pixels, format, pixelsWide, pixelsHigh, bytesPerRow, colorDepth, std::move(freeCallback));
}

extern "C" {

ZelImage ZelImage_make(unsigned int glTextureName, unsigned int glInternalFormat, unsigned long pixelsWide,
                       unsigned long pixelsHigh) {
  return makeRecord(glTextureName, glInternalFormat, pixelsWide, pixelsHigh, nullptr, nullptr);
}

// The callback is passed on with the texture name when the texture is retained. Without one the
// owner could not learn that the texture is no longer in use, so null is refused.
ZelImage ZelImage_makeClientOwned(unsigned int glTextureName, unsigned int glInternalFormat, unsigned long pixelsWide,
                                  unsigned long pixelsHigh, ZelImage_freeCallback freeCallback,
                                  void *freeCallbackContext) {
  if (!freeCallback) {
    ZEL_LOG("Error: freeCallback may not be NULL.");
    return nullptr;
  }
  return makeRecord(glTextureName, glInternalFormat, pixelsWide, pixelsHigh, freeCallback, freeCallbackContext);
}

ZelImage ZelImage_makeClientOwnedGlTextureRectangle(unsigned int glTextureName, unsigned int glInternalFormat,
                                                    unsigned long pixelsWide, unsigned long pixelsHigh,
                                                    ZelImage_freeCallback freeCallback, void *freeCallbackContext) {
  ZelImage image = ZelImage_makeClientOwned(glTextureName, glInternalFormat, pixelsWide, pixelsHigh, freeCallback,
                                            freeCallbackContext);
  // The record starts out as GL_TEXTURE_2D. The target must be corrected before the image is used,
  // because binding, reading and releasing all go by this field.
  if (image) image->glTextureTarget = GL_TEXTURE_RECTANGLE;
  return image;
}

ZelImage ZelImage_makeFromBuffer(const void *pixels, unsigned int format, unsigned int pixelsWide,
                                 unsigned int pixelsHigh, ZelImageColorDepth colorDepth,
                                 ZelImage_bufferFreeCallback freeCallback) {
  // The stride of 0 means tightly packed rows.
  return ZelImage_makeFromBufferWithStride(pixels, format, pixelsWide, pixelsHigh, 0, colorDepth, freeCallback);
}

ZelImage ZelImage_makeFromBufferWithStride(const void *pixels, unsigned int format, unsigned int pixelsWide,
                                           unsigned int pixelsHigh, unsigned int bytesPerRow,
                                           ZelImageColorDepth colorDepth, ZelImage_bufferFreeCallback freeCallback) {
  // Stays empty when no callback is given, which is the state makeFromBuffer tests for.
  std::function<void(void *)> callback;
  if (freeCallback) callback = freeCallback;
  return makeFromBuffer(pixels, format, pixelsWide, pixelsHigh, bytesPerRow, colorDepth, std::move(callback));
}

// The result belongs to the image and lives as long as it does, so the caller must neither free it
// nor use it after releasing the image. A cached entry is returned without looking at the texture
// again. Rows are tightly packed.
const unsigned char *ZelImage_getBuffer(ZelImage image, unsigned int requestedFormat) {
  if (!image) return nullptr;
  if (image->glInternalFormat == GL_DEPTH_COMPONENT && requestedFormat != GL_DEPTH_COMPONENT16) {
    ZEL_LOG("Error: Image has format GL_DEPTH_COMPONENT, which must be fetched as GL_DEPTH_COMPONENT16.");
    return nullptr;
  }
  ensureCache(image);
  const std::string key = constantName(requestedFormat);

  const unsigned char *result = nullptr;
  const FetchFormat *fetch = nullptr;
  // A first look that needs no GL context, so repeated calls are cheap. The queue is let go before
  // the context is requested, since waiting for the context while holding the queue could deadlock
  // with a thread that took them in the other order.
  dispatch_sync(image->cpuQueue, [&] {
    result = findCached(image, key);
    if (result) return;
    fetch = findFetchFormat(requestedFormat);
    if (!fetch) ZEL_LOG("Error: Unknown format %s.", key.c_str());
  });
  if (result || !fetch) return result;

  // A miss downloads while holding both the GL context and the image's queue, taken in that order
  // (a caller may already hold the context), so that concurrent first fetches download once.
  ZelGlContext_perform([&](CGLContextObj) {
    dispatch_sync(image->cpuQueue, [&] {
      // Looks again because another thread may have stored the same format between the first look
      // and this block.
      result = findCached(image, key);
      if (result) return;
      const size_t bytes =
          static_cast<size_t>(fetch->channels) * fetch->bytesPerChannel * image->pixelsWide * image->pixelsHigh;
      // Never less than a marker: tiny downloads (a 1×1 image) are checked like any other.
      void *buffer = malloc(std::max(bytes, sizeof kMarker));
      if (!buffer) {
        ZEL_LOG("Error: couldn't allocate %zu bytes for the pixels.", bytes);
        return;
      }
      // A failed download leaves no entry, so the next call tries again.
      if (!download(image, *fetch, buffer, bytes)) {
        free(buffer);
        return;
      }
      // From here the cache owns the buffer, and ZelImage_free passes it to free.
      image->cpuData->entries.emplace(key, ZelImageCpuData::Entry{buffer, free});
      result = static_cast<const unsigned char *>(buffer);
    });
  });
  return result;
}

// Unlike ZelImage_getBuffer it writes to the caller's memory, can pad and reverse rows, and stores
// nothing in the cache. The destination needs room for every row at the given stride. After a
// false result its contents mean nothing, as a marker may have been written there.
bool ZelImage_copyBuffer(ZelImage image, unsigned int requestedFormat, void *destination, size_t bytesPerRow,
                         bool reversedRows) {
  if (!image || !destination) return false;
  if (image->glInternalFormat == GL_DEPTH_COMPONENT && requestedFormat != GL_DEPTH_COMPONENT16) {
    ZEL_LOG("Error: Image has format GL_DEPTH_COMPONENT, which must be fetched as GL_DEPTH_COMPONENT16.");
    return false;
  }
  const FetchFormat *fetch = findFetchFormat(requestedFormat);
  if (!fetch) {
    ZEL_LOG("Error: Unknown format %s.", constantName(requestedFormat).c_str());
    return false;
  }
  const size_t bytesPerPixel = static_cast<size_t>(fetch->channels) * fetch->bytesPerChannel;
  const size_t rowBytes = bytesPerPixel * image->pixelsWide, rows = image->pixelsHigh;
  if (bytesPerRow == 0) bytesPerRow = rowBytes;
  // GL is given the stride as a GLint count of whole pixels. For 5 RGB pixels, 15 bytes a row, 18
  // is accepted as 6 pixels, while 16 is refused because it is not a multiple of 3, and 12 because
  // it is too short.
  if (bytesPerRow < rowBytes || bytesPerRow % bytesPerPixel != 0 || bytesPerRow / bytesPerPixel > INT32_MAX) {
    ZEL_LOG("Error: Rows of %zu bytes can't hold the image's %zu-byte rows of whole pixels.", bytesPerRow, rowBytes);
    return false;
  }
  auto *to = static_cast<uint8_t *>(destination);

  // An image that never had a CPU copy has no cache to look in (nor is one made for it): a reader of
  // each frame's new image allocates nothing here.
  bool copied = false;
  // Acquire ordering ensures that a thread seeing the token as done also sees the queue and map
  // set up before it.
  if (std::atomic_ref<dispatch_once_t>(image->cpuQueueInitialized).load(std::memory_order_acquire) ==
      DISPATCH_ONCE_DONE) {
    const std::string key = constantName(requestedFormat);
    dispatch_sync(image->cpuQueue, [&] {
      const unsigned char *cached = findCached(image, key);
      if (!cached) return;
      // Cached rows are tight while the destination's are bytesPerRow apart. With 4 rows reversed,
      // destination row 0 takes cached row 3.
      for (size_t row = 0; row < rows; ++row)
        memcpy(to + row * bytesPerRow, cached + (reversedRows ? rows - 1 - row : row) * rowBytes, rowBytes);
      copied = true;
    });
  }
  if (copied) return true;
  // Reached with the queue already released, so this path never waits for the context while
  // holding the queue.
  ZelGlContext_perform([&](CGLContextObj) { copied = downloadInto(image, *fetch, to, bytesPerRow, reversedRows); });
  return copied;
}

// Compares the record with what GL reports for level 0, for callers that need the texture to be
// exactly what the record claims. Rectangle textures are ruled out at once.
bool ZelImage_isWholeTexture2D(ZelImage image) {
  if (!image || image->glTextureTarget != GL_TEXTURE_2D) return false;
  // The base level starts at -1 so that a query that writes nothing can't pass for level 0.
  GLint wide = 0, high = 0, format = 0, baseLevel = -1;
  ZelGlContext_perform([&](CGLContextObj) {
    GLint previous = 0;
    // Puts back whatever texture was bound before, so the caller's GL state isn't disturbed.
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    glBindTexture(GL_TEXTURE_2D, image->glTextureName);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &wide);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &high);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, &baseLevel);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
  });
  return static_cast<unsigned long>(wide) == image->pixelsWide && static_cast<unsigned long>(high) == image->pixelsHigh &&
         format == static_cast<GLint>(image->glInternalFormat) && baseLevel == 0;
}

ZelImageWrapMode ZelImage_getWrapMode(ZelImage image) {
  if (!image) return ZelImageWrapMode_None;
  GLint wrap = 0;
  ZelGlContext_perform([&](CGLContextObj) {
    const GLenum target = static_cast<GLenum>(image->glTextureTarget);
    glBindTexture(target, image->glTextureName);
    // Only the horizontal mode is read. ZelImage_setWrapMode sets both directions alike, so it
    // speaks for both after that call.
    glGetTexParameteriv(target, GL_TEXTURE_WRAP_S, &wrap);
    glBindTexture(target, 0);
  });
  switch (wrap) {
    case GL_CLAMP_TO_EDGE:
      return ZelImageWrapMode_ClampEdge;
    case GL_REPEAT:
      return ZelImageWrapMode_Repeat;
    case GL_MIRRORED_REPEAT:
      return ZelImageWrapMode_MirroredRepeat;
    default:
      return ZelImageWrapMode_None;
  }
}

// Changes the texture itself, so images that share the texture name change with it.
void ZelImage_setWrapMode(ZelImage image, ZelImageWrapMode wrapMode) {
  if (!image) return;
  const GLint wrap = static_cast<GLint>(glWrapOf(wrapMode));
  ZelGlContext_perform([&](CGLContextObj) {
    const GLenum target = static_cast<GLenum>(image->glTextureTarget);
    glBindTexture(target, image->glTextureName);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, wrap);
    glBindTexture(target, 0);
    glFlush();
  });
}

// Goes by the internal format in the record and asks nothing of GL. Formats not listed are logged
// and reported as 8-bit, so a new format needs a case here.
ZelImageColorDepth ZelImage_getColorDepth(ZelImage image) {
  if (!image) return ZelImageColorDepth_8;
  switch (image->glInternalFormat) {
    case GL_RGB:
    case GL_RGBA:
    case GL_BGRA:
    case GL_RGBA8:
    case GL_LUMINANCE8:
    case GL_LUMINANCE8_ALPHA8:
    case GL_COMPRESSED_RGB_S3TC_DXT1_EXT:
    case GL_COMPRESSED_RGBA_S3TC_DXT5_EXT:
      return ZelImageColorDepth_8;
    // Counted as 16-bit, in line with depth images being fetched only as GL_DEPTH_COMPONENT16.
    case GL_DEPTH_COMPONENT:
    case GL_RGB16:
    case GL_RGBA16:
    case GL_RGBA16F_ARB:
    case GL_RGB16F_ARB:
    case GL_LUMINANCE16F_ARB:
    case GL_LUMINANCE_ALPHA16F_ARB:
      return ZelImageColorDepth_16;
    case GL_RGBA32F_ARB:
    case GL_RGB32F_ARB:
    case GL_LUMINANCE32F_ARB:
    case GL_LUMINANCE_ALPHA32F_ARB:
      return ZelImageColorDepth_32;
  }
  const std::string name = constantName(image->glInternalFormat);
  ZEL_LOG("Error: Unknown glInternalFormat %x (%s)", image->glInternalFormat, name.c_str());
  return ZelImageColorDepth_8;
}

bool ZelImage_areEqualWithinTolerance(ZelImage a, ZelImage b, unsigned char tolerance) {
  if (!a && !b) return true;
  if (!a || !b) return false;
  if (a->pixelsWide != b->pixelsWide || a->pixelsHigh != b->pixelsHigh) return false;
  // The same texture at the same size must have equal pixels, so nothing is downloaded.
  if (a->glTextureName == b->glTextureName) return true;

  const unsigned char *pa = ZelImage_getBuffer(a, GL_BGRA);
  const unsigned char *pb = ZelImage_getBuffer(b, GL_BGRA);
  // Pixels that can't be read count as a difference, not as a match.
  if (!pa || !pb) return false;
  const unsigned int channelsA = ZelGlTexture_getChannelCount(a->glInternalFormat);
  const unsigned int channelsB = ZelGlTexture_getChannelCount(b->glInternalFormat);
  const uint64_t width = a->pixelsWide, pixels = a->pixelsWide * a->pixelsHigh;
  const int t = tolerance;

  // A one-channel texture read as BGRA need not repeat its value in green and blue, so a plain
  // byte comparison with a color image could fail for the same picture. Other channel combinations
  // use the byte comparison below.
  if ((channelsA == 4 && channelsB == 1) || (channelsA == 1 && channelsB == 4)) {
    // The 1-channel image's intensity is its red byte; the other's blue, green and red must match it.
    const bool aIsColor = channelsA == 4;
    const unsigned char *color = aIsColor ? pa : pb;
    const unsigned char *gray = aIsColor ? pb : pa;
    for (uint64_t i = 0; i < pixels; ++i) {
      const unsigned char *c = color + i * 4, *g = gray + i * 4;
      // Red is the third byte in BGRA order. With intensity 100, a color pixel of 100, 101, 100
      // matches at tolerance 1 but not at 0.
      const int intensity = g[2];
      if (withinTolerance(c[0], intensity, t) && withinTolerance(c[1], intensity, t) &&
          withinTolerance(c[2], intensity, t) && withinTolerance(c[3], g[3], t))
        continue;
      if (ZelIsDebugEnabled()) {
        const int colorRgba[4] = {c[2], c[1], c[0], c[3]};
        const int grayRgba[4] = {intensity, intensity, intensity, g[3]};
        const int *ra = aIsColor ? colorRgba : grayRgba, *rb = aIsColor ? grayRgba : colorRgba;
        ZEL_LOG("Difference found at pixel coordinate (%ld,%ld): RGBA %d,%d,%d,%d vs %d,%d,%d,%d",
                static_cast<long>(i % width), static_cast<long>(i / width), ra[0], ra[1], ra[2], ra[3], rb[0], rb[1],
                rb[2], rb[3]);
      }
      return false;
    }
    return true;
  }

  // Compares each byte, alpha included, and stops at the first that is too far apart. In an image
  // 10 wide, pixel 23 is logged as (3,2).
  for (uint64_t i = 0; i < pixels * 4; ++i) {
    if (withinTolerance(pa[i], pb[i], t)) continue;
    if (ZelIsDebugEnabled()) {
      const uint64_t pixel = i / 4;
      const unsigned char *x = pa + pixel * 4, *y = pb + pixel * 4;
      ZEL_LOG("Difference found at pixel coordinate (%ld,%ld): abs(%d - %d) > %d (RGBA %d,%d,%d,%d vs %d,%d,%d,%d)",
              static_cast<long>(pixel % width), static_cast<long>(pixel / width), pa[i], pb[i], t, x[2], x[1], x[0],
              x[3], y[2], y[1], y[0], y[3]);
    }
    return false;
  }
  return true;
}

bool ZelImage_areEqual(ZelImage a, ZelImage b) { return ZelImage_areEqualWithinTolerance(a, b, 0); }

// Orders by width, then height, without reading pixels. A null image sorts after every other, and
// two nulls are not less than each other. Images of equal size but different content are also
// unordered, so this must not be used to tell images apart.
bool ZelImage_isLessThan(ZelImage a, ZelImage b) {
  if (!a || !b) return a && !b;
  if (a->pixelsWide != b->pixelsWide) return a->pixelsWide < b->pixelsWide;
  return a->pixelsHigh < b->pixelsHigh;
}

bool ZelImage_isEmpty(ZelImage image) {
  if (!image || !image->pixelsWide || !image->pixelsHigh) return true;
  const unsigned char *pixels = ZelImage_getBuffer(image, GL_BGRA);
  // Unreadable pixels are not taken as proof of emptiness.
  if (!pixels) return false;
  const uint64_t count = image->pixelsWide * image->pixelsHigh;
  for (uint64_t i = 0; i < count; ++i)
    if (pixels[i * 4 + 3]) return false;
  return true;
}

// One luminance byte per pixel covers both cases, since textures hold premultiplied colors and a
// fully transparent pixel is therefore black. At tolerance 2 a value of 2 passes and 3 does not.
// Unlike ZelImage_isEmpty, a null image gives false.
bool ZelImage_isBlackOrTransparent(ZelImage image, unsigned char tolerance) {
  if (!image || !image->pixelsWide || !image->pixelsHigh) return false;
  const unsigned char *pixels = ZelImage_getBuffer(image, GL_LUMINANCE);
  if (!pixels) return false;
  const uint64_t count = image->pixelsWide * image->pixelsHigh;
  for (uint64_t i = 0; i < count; ++i)
    if (pixels[i] > tolerance) return false;
  return true;
}

bool ZelImage_isPopulated(ZelImage image) { return image && image->pixelsWide && image->pixelsHigh; }

// Centered on the origin and always 2 wide, with the height following the aspect ratio: 1920×1080
// gives 2 × 1080 / 1920 = 1.125. An unpopulated image gives a rectangle of zeros, which also
// avoids dividing by a zero width.
ZelRectangle ZelImage_getRectangle(ZelImage image) {
  ZelRectangle rectangle = {{0, 0}, {0, 0}};
  if (!ZelImage_isPopulated(image)) return rectangle;
  rectangle.size.x = 2;
  rectangle.size.y =
      static_cast<float>(2. * static_cast<double>(image->pixelsHigh) / static_cast<double>(image->pixelsWide));
  return rectangle;
}

void ZelImage_retain(ZelImage image) { ZelRetain(image); }

void ZelImage_release(ZelImage image) { ZelRelease(image); }

void ZelImage_free(void *pointer) {
  auto image = static_cast<ZelImage>(pointer);
  if (!image) return;
  // The texture holds its own copy of any buffer it was made from (the driver copies on upload), so
  // nothing needs detaching before the texture is given back; its pixels stay intact for other
  // images on the same texture.
  ZelGlTexture_release(ZelGlTexturePool_Allocate, static_cast<GLenum>(image->glTextureTarget), image->glInternalFormat,
                       static_cast<unsigned short>(image->pixelsWide), static_cast<unsigned short>(image->pixelsHigh),
                       image->glTextureName);
  // Images whose pixels were never asked for or handed in have neither queue nor map.
  if (image->cpuData) {
    dispatch_release(image->cpuQueue);
    // Callbacks supplied with handed-in buffers run here, on the thread that frees the image. The
    // map is read without the queue, since nobody may hold the image any more.
    for (auto &entry : image->cpuData->entries) entry.second.freeCallback(entry.second.buffer);
    delete image->cpuData;
  }
  free(image);
}

}  // extern "C"

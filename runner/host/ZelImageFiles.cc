/*
 * Reads picture files into RGBA pixels and writes such pixels out again. The reading road opens
 * the path, looks at the first eight bytes without moving the file position, and hands the
 * descriptor to the JPEG, TIFF or PNG decoder, so the content and not the name picks the decoder.
 * The decoders check the size before they make room for pixels, and a failed read leaves the image
 * empty. Output goes to a stdio stream that stays open for the caller; libtiff reaches it through
 * a set of small callbacks. Who closes the descriptor differs from decoder to decoder, which
 * matters when one is added or changed.
 */
#include "ZelImageFiles.h"

#include <errno.h>
#include <stdarg.h>
#include <string.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <vector>

#include "ZelFiles.h"

namespace zelhost {

namespace {

// A dot counts only after the last slash: "shots.d/frame" gives "", "shots.d/Frame.TIF" gives
// ".tif". The dot is part of the result.
std::string lowerExtension(const std::string &name) {
  size_t slash = name.find_last_of('/');
  size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string extension = name.substr(dot);
  // The parameter is unsigned char because tolower is undefined for negative values other than
  // EOF, and a plain char above 127 can be negative.
  std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return tolower(c); });
  return extension;
}

// The arguments are 64 bits wide so that the product doesn't wrap as it would in 32 bits, where
// 65536 x 65536 gives 0. A zero side is refused here too.
bool sizeAcceptable(uint64_t width, uint64_t height) {
  return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
         width * height <= kMaxImagePixels;
}

std::string tooLarge(uint64_t width, uint64_t height) {
  return "the image is too large (" + std::to_string(width) + " x " + std::to_string(height) + " pixels; at most " +
         std::to_string(kMaxImageSide) + " on a side and " + std::to_string(kMaxImagePixels) + " in all)";
}

// The whole file, read from a descriptor that openRegularFile gave.
PngReadResult readWhole(int fd, std::vector<unsigned char> &bytes) {
  struct stat st;
  if (fstat(fd, &st) != 0) return {PngReadStatus::unreadable, strerror(errno)};
  // A JPEG's data is far smaller than its pixels: a file beyond what the largest image could need is
  // refused before it is read.
  if (uint64_t(st.st_size) > kMaxImagePixels * 4 + (1 << 20)) return {PngReadStatus::notAnImage, "the file is too large"};
  // Only the resize can throw here. The exception is turned into a result, so callers have a
  // single way of learning about failure.
  try {
    bytes.resize(size_t(st.st_size));
  } catch (const std::bad_alloc &) {
    return {PngReadStatus::notAnImage, "not enough memory for the file"};
  }
  size_t done = 0;
  // read may deliver less than was asked for, so the loop goes on from `done`. A call interrupted
  // by a signal is repeated.
  while (done < bytes.size()) {
    ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return {PngReadStatus::unreadable, strerror(errno)};
    // The file became shorter after fstat. What was read is kept, the buffer is cut to it below,
    // and the decoder finds out whether it is enough.
    if (got == 0) break;
    done += size_t(got);
  }
  bytes.resize(done);
  return {};
}

// Leaves fd open on every path; readImageFile closes it. Reading starts at the descriptor's
// current position, which is still the start of the file because the format check uses pread.
PngReadResult readJpeg(int fd, RgbaImage &image) {
  std::vector<unsigned char> bytes;
  PngReadResult result = readWhole(fd, bytes);
  if (result.status != PngReadStatus::ok) return result;
  tjhandle handle = tjInitDecompress();
  if (!handle) return {PngReadStatus::unreadable, "out of memory"};
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle, bytes.data(), (unsigned long)bytes.size(), &width, &height, &subsampling,
                          &colorspace) != 0) {
    // The error text is copied into the result while the handle it belongs to still exists.
    result = {PngReadStatus::notAnImage, std::string("damaged JPEG file (") + tjGetErrorStr2(handle) + ")"};
  } else if (!sizeAcceptable(uint64_t(width), uint64_t(height))) {
    result = {PngReadStatus::notAnImage, tooLarge(uint64_t(width), uint64_t(height))};
  } else {
    try {
      image.width = uint32_t(width);
      image.height = uint32_t(height);
      // The decoder is given a pitch of 0, which means rows packed without padding, so four bytes
      // per pixel is exactly what it fills: 640 x 480 takes 1228800 bytes.
      image.pixels.resize(size_t(width) * size_t(height) * 4);
      // TJFLAG_STOPONWARNING: a truncated or damaged file is an error, not a picture with a grey end.
      if (tjDecompress2(handle, bytes.data(), (unsigned long)bytes.size(), image.pixels.data(), width, 0, height,
                        TJPF_RGBA, TJFLAG_ACCURATEDCT | TJFLAG_STOPONWARNING) != 0) {
        std::string reason = tjGetErrorStr2(handle);
        // Truncation is recognised by libjpeg's own wording; any other text is reported as damage,
        // with the text in brackets.
        bool truncated = reason.find("Premature end") != std::string::npos;
        result = {PngReadStatus::notAnImage, truncated ? "the file is truncated" : "damaged JPEG file (" + reason + ")"};
      }
    } catch (const std::bad_alloc &) {
      result = {PngReadStatus::notAnImage, "not enough memory for the image"};
    }
  }
  tjDestroy(handle);
  // Width, height and pixels may be partly filled by now; a failed read hands back none of it.
  if (result.status != PngReadStatus::ok) image = RgbaImage{};
  return result;
}

// libtiff's messages for one file go into its own record rather than to standard error.
int keepTiffError(TIFF *, void *record, const char *module, const char *format, va_list arguments) {
  auto *message = static_cast<std::string *>(record);
  // Only the first message is kept, since later ones tend to follow from it. readTiff also takes a
  // non-empty record as a sign of failure.
  if (message->empty()) {
    char text[256];
    vsnprintf(text, sizeof text, format, arguments);
    *message = (module ? std::string(module) + ": " : std::string()) + text;
  }
  // A nonzero answer tells libtiff that the message is dealt with, so its global handler isn't
  // called as well.
  return 1;
}
int ignoreTiffWarning(TIFF *, void *, const char *, const char *, va_list) { return 1; }

// Takes over fd on every path, unlike readJpeg: it is closed by hand until libtiff has opened it,
// and by TIFFClose from then on.
PngReadResult readTiff(int fd, RgbaImage &image, bool &premultiplied) {
  std::string message;
  TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
  if (!options) {
    close(fd);
    return {PngReadStatus::unreadable, "out of memory"};
  }
  // libtiff keeps the address of `message` for as long as the file is open, so the string has to
  // outlive `tiff`.
  TIFFOpenOptionsSetErrorHandlerExtR(options, keepTiffError, &message);
  TIFFOpenOptionsSetWarningHandlerExtR(options, ignoreTiffWarning, nullptr);
  // "m": read, not map, so that a file cut short while it is read is an error rather than a signal.
  TIFF *tiff = TIFFFdOpenExt(fd, "image", "rm", options);
  // The settings were copied when the file was opened, so the options can go at once, whether or
  // not that worked.
  TIFFOpenOptionsFree(options);
  if (!tiff) {
    close(fd);
    return {PngReadStatus::notAnImage, "damaged TIFF file (" + message + ")"};
  }
  PngReadResult result;
  // Zero stands for a missing tag: TIFFGetField leaves the variable alone then, and the size check
  // below refuses it.
  uint32_t width = 0, height = 0;
  // `extra` will point to memory that belongs to `tiff`, so it is good only until TIFFClose. Only
  // the count is used.
  uint16_t extraCount = 0, *extra = nullptr;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  // 1024 bytes is the size TIFFRGBAImageOK requires of its message buffer.
  char reason[1024] = "";
  if (!sizeAcceptable(width, height)) {
    result = {PngReadStatus::notAnImage, width && height ? tooLarge(width, height) : "the image has no size"};
  } else if (!TIFFRGBAImageOK(tiff, reason)) {
    result = {PngReadStatus::notAnImage, std::string("a TIFF image this reader cannot convert (") + reason + ")"};
  } else {
    try {
      std::vector<uint32_t> raster(size_t(width) * height);
      // The last argument makes libtiff stop at the first error. A recorded message counts as
      // failure even when the call reports success.
      if (!TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), ORIENTATION_TOPLEFT, 1) || !message.empty()) {
        result = {PngReadStatus::notAnImage, "damaged or truncated TIFF file (" + message + ")"};
      } else {
        image.width = width;
        image.height = height;
        // The raster is still held while the pixels are made, so the conversion needs eight bytes
        // per pixel at its peak.
        image.pixels.resize(raster.size() * 4);
        // libtiff packs a pixel into one 32-bit number. Its macros take the channels out by value,
        // so the R, G, B, A byte order comes out the same on any machine.
        for (size_t i = 0; i < raster.size(); ++i) {
          uint8_t *p = &image.pixels[i * 4];
          p[0] = uint8_t(TIFFGetR(raster[i])), p[1] = uint8_t(TIFFGetG(raster[i]));
          p[2] = uint8_t(TIFFGetB(raster[i])), p[3] = uint8_t(TIFFGetA(raster[i]));
        }
        // The library hands alpha over associated (premultiplied), whichever way the file stores it.
        premultiplied = TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) == 1 && extraCount > 0;
      }
    } catch (const std::bad_alloc &) {
      result = {PngReadStatus::notAnImage, "not enough memory for the image"};
    }
  }
  TIFFClose(tiff);  // closes fd
  if (result.status != PngReadStatus::ok) image = RgbaImage{};
  return result;
}

// TIFF output through the stdio stream of an AtomicFile.
tmsize_t tiffRead(thandle_t, void *, tmsize_t) { return -1; }
// A count below `size` is how libtiff learns that the write failed.
tmsize_t tiffWrite(thandle_t handle, void *data, tmsize_t size) {
  return tmsize_t(fwrite(data, 1, size_t(size), static_cast<FILE *>(handle)));
}
// libtiff expects the new position as the answer, as from lseek, while fseeko gives only success
// or failure; hence the ftello.
toff_t tiffSeek(thandle_t handle, toff_t offset, int whence) {
  FILE *file = static_cast<FILE *>(handle);
  if (fseeko(file, off_t(offset), whence) != 0) return toff_t(-1);
  return toff_t(ftello(file));
}
// Leaves the stream open: TIFFClose ends the TIFF, while the stream stays with writeTiff's caller.
int tiffClose(thandle_t) { return 0; }
// fstat doesn't count bytes still in the stdio buffer, so they are flushed first.
toff_t tiffSize(thandle_t handle) {
  FILE *file = static_cast<FILE *>(handle);
  struct stat st;
  if (fflush(file) != 0 || fstat(fileno(file), &st) != 0) return 0;
  return toff_t(st.st_size);
}
// 0 says that the output can't be mapped, so libtiff goes through the other callbacks.
int tiffMap(thandle_t, void **, toff_t *) { return 0; }
void tiffUnmap(thandle_t, void *, toff_t) {}

bool writeTiff(FILE *file, const RgbaImage &image, std::string &error) {
  // The pixel count must match exactly, because the row loop below copies from computed offsets
  // without further checks.
  if (image.width == 0 || image.height == 0 || image.width > kMaxImageSide || image.height > kMaxImageSide ||
      image.pixels.size() != size_t(image.width) * image.height * 4) {
    error = "the image to write has no valid size";
    return false;
  }
  std::string message;
  TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
  if (!options) {
    error = "out of memory";
    return false;
  }
  TIFFOpenOptionsSetErrorHandlerExtR(options, keepTiffError, &message);
  TIFFOpenOptionsSetWarningHandlerExtR(options, ignoreTiffWarning, nullptr);
  TIFF *tiff = TIFFClientOpenExt("output", "w", file, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, tiffMap,
                                 tiffUnmap, options);
  TIFFOpenOptionsFree(options);
  if (!tiff) {
    error = message.empty() ? "cannot start the TIFF file" : message;
    return false;
  }
  // Marks the fourth sample as straight alpha, so that readers don't take the colours for
  // premultiplied ones.
  uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
  // The order matters. The extra sample is accepted only once there are four samples per pixel,
  // the predictor tag exists only once LZW is chosen, and the default strip size is worked out
  // from the fields set before it. The first failure ends the chain.
  bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, image.width) && TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, image.height) &&
            TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4) && TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8) &&
            TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
            TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) && TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra) &&
            TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW) && TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
  // The predictor differences each row in place: rows go through a copy, the image stays as it is.
  std::vector<uint8_t> row(size_t(image.width) * 4);
  for (uint32_t y = 0; ok && y < image.height; ++y) {
    memcpy(row.data(), image.pixels.data() + size_t(y) * row.size(), row.size());
    ok = TIFFWriteScanline(tiff, row.data(), y, 0) == 1;
  }
  ok = ok && TIFFWriteDirectory(tiff);
  // Closed before the stream is flushed, so that whatever libtiff still writes is covered by the
  // flush.
  TIFFClose(tiff);
  // A full disk may show only when stdio hands over its last bytes, so success is settled after
  // the flush.
  if (ok && (fflush(file) != 0 || ferror(file))) {
    ok = false;
    message = strerror(errno);
  }
  if (!ok) error = message.empty() ? "write error" : message;
  return ok;
}

}  // namespace

// The length is tested before the bytes of a signature are looked at, so short input is fine and
// gives unknown.
ImageFormat sniffImageFormat(const unsigned char *b, size_t n) {
  static const unsigned char png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (n >= 8 && memcmp(b, png, 8) == 0) return ImageFormat::png;
  if (n >= 3 && b[0] == 0xff && b[1] == 0xd8 && b[2] == 0xff) return ImageFormat::jpeg;
  // The first two bytes give the byte order and the next two a version number in that order: 42 is
  // stored as 42, 0 after "II" and as 0, 42 after "MM". 43 marks BigTIFF.
  if (n >= 4 && ((b[0] == 'I' && b[1] == 'I' && (b[2] == 42 || b[2] == 43) && b[3] == 0) ||
                 (b[0] == 'M' && b[1] == 'M' && b[2] == 0 && (b[3] == 42 || b[3] == 43))))
    return ImageFormat::tiff;
  return ImageFormat::unknown;
}

ImageFormat imageFormatOfFile(const std::string &path) {
  std::string error;
  int fd = openRegularFile(path, error);
  if (fd < 0) return ImageFormat::unknown;
  unsigned char bytes[8];
  ssize_t got = pread(fd, bytes, sizeof bytes, 0);
  close(fd);
  return got > 0 ? sniffImageFormat(bytes, size_t(got)) : ImageFormat::unknown;
}

bool hasImageExtension(const std::string &name) {
  std::string extension = lowerExtension(name);
  return extension == ".png" || extension == ".jpg" || extension == ".jpeg" || extension == ".tif" ||
         extension == ".tiff";
}

// JPEG can be read but not written, so "frame.jpg" gives PNG here although hasImageExtension
// accepts the name.
ImageFormat outputFormatOfName(const std::string &name) {
  std::string extension = lowerExtension(name);
  return extension == ".tif" || extension == ".tiff" ? ImageFormat::tiff : ImageFormat::png;
}

// Both results are reset first, so a failure leaves an empty image and a false flag. From the
// switch on, the descriptor is closed here for JPEG only; the TIFF and PNG readers close it
// themselves.
PngReadResult readImageFile(const std::string &path, RgbaImage &image, bool &premultiplied) {
  image = RgbaImage{};
  premultiplied = false;
  std::string error;
  int fd = openRegularFile(path, error);
  if (fd < 0) return {PngReadStatus::unreadable, error};
  unsigned char bytes[8];
  // pread leaves the file position at 0, so the decoder sees the file from its first byte.
  ssize_t got = pread(fd, bytes, sizeof bytes, 0);
  if (got < 0) {
    error = strerror(errno);
    close(fd);
    return {PngReadStatus::unreadable, error};
  }
  switch (sniffImageFormat(bytes, size_t(got))) {
    case ImageFormat::jpeg: {
      PngReadResult result = readJpeg(fd, image);
      close(fd);
      return result;
    }
    case ImageFormat::tiff:
      return readTiff(fd, image, premultiplied);
    // PNG and unknown content both go on to the PNG reader, which checks the signature itself and
    // has its own message for an empty file.
    default:
      break;
  }
  PngReadResult result = readPngDescriptor(fd, image);
  // Compares with the exact text that readPng gives; the two strings have to be changed together.
  if (result.status == PngReadStatus::notAnImage && result.message == "not a PNG file")
    result.message = "not a PNG, JPEG or TIFF file";
  return result;
}

// Any format other than TIFF is written as PNG, jpeg and unknown included. The stream is flushed
// but not closed.
bool writeImageFile(FILE *file, ImageFormat format, const RgbaImage &image, std::string &error) {
  if (format == ImageFormat::tiff) return writeTiff(file, image, error);
  return writePng(file, image, error);
}

}  // namespace zelhost

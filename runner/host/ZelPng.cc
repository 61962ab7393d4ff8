/*
 * Decodes PNG streams into 8-bit RGBA and encodes such images as PNG, both through libpng, and
 * converts pixels between straight and premultiplied alpha. The reading entry points narrow down
 * from path to descriptor to stream, and the stream version does the work: it checks signature and
 * size itself, then lets libpng read the header, makes room for the pixels, and has them filled
 * in. Callbacks and steps share one record per image, which carries the reason for a failure
 * across libpng's jump. The steps that call setjmp only answer true or false; their callers turn
 * the record into a message.
 */
#include "ZelPng.h"

#include <errno.h>
#include <png.h>
#include <setjmp.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <vector>

#include "ZelFiles.h"

namespace zelhost {

namespace {

// libpng reports errors by calling back and then jumping out of its own frames with longjmp. Every
// function below that calls setjmp keeps its state in a record that lives in its caller and holds no
// local object with a destructor, so a jump skips nothing that needs cleaning up.

struct Reader {
  FILE *file = nullptr;
  // Bytes read ahead (the header, checked before libpng sees it), given to libpng first.
  const png_byte *ahead = nullptr;
  // How many bytes at `ahead` libpng hasn't had yet; readData counts it down to 0 and then reads
  // from the file.
  size_t aheadLength = 0;
  // Set before png_error is called, because that call doesn't return. The flag separates a failing
  // disk from a damaged file.
  bool ioError = false;
  int ioErrno = 0;
  // The stream ended while libpng still wanted bytes, which is reported as truncation rather than
  // damage.
  bool endOfFile = false;
  char message[256] = "";
  png_structp png = nullptr;
  png_infop info = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
  bool tooLarge = false;
  // Pointers into the image's pixels, one for each row, so the pixels must not be resized while
  // libpng is using them.
  std::vector<png_bytep> rows;
};

void readError(png_structp png, png_const_charp message) {
  auto *reader = static_cast<Reader *>(png_get_error_ptr(png));
  // Copied into the record because the text may live in a libpng frame that the jump leaves
  // behind. Longer text is cut to fit.
  snprintf(reader->message, sizeof reader->message, "%s", message ? message : "unknown error");
  // libpng's error callback must not return; this lands in the setjmp of whichever step is
  // running.
  png_longjmp(png, 1);
}

void ignoreWarning(png_structp, png_const_charp) {}

void readData(png_structp png, png_bytep data, size_t length) {
  auto *reader = static_cast<Reader *>(png_get_io_ptr(png));
  // One request may be served from both places. With 16 bytes ahead, libpng's first 8-byte request
  // leaves 8; the 13 bytes of header data then take those 8 and 5 more from the file.
  size_t fromAhead = std::min(length, reader->aheadLength);
  memcpy(data, reader->ahead, fromAhead);
  reader->ahead += fromAhead;
  reader->aheadLength -= fromAhead;
  data += fromAhead;
  length -= fromAhead;
  size_t got = length ? fread(data, 1, length, reader->file) : 0;
  if (got == length) return;
  if (ferror(reader->file)) {
    reader->ioError = true;
    // errno is saved at once, since later library calls may change it before the message is made.
    reader->ioErrno = errno;
    png_error(png, "read error");
  }
  reader->endOfFile = true;
  png_error(png, "the file ends before the image does");
}

// The product is made in 64 bits, as 65536 x 65536 would be 0 in 32. A zero side passes here and
// is left to libpng, which rejects it as an error.
bool sizeAcceptable(uint32_t width, uint32_t height) {
  return width <= kMaxImageSide && height <= kMaxImageSide && uint64_t(width) * height <= kMaxImagePixels;
}

// Reads the header and sets up the conversion to 8-bit RGBA. False when libpng gave up or the image
// is too large (reader->tooLarge).
bool readHeader(Reader *reader) {
  if (setjmp(png_jmpbuf(reader->png))) return false;
  png_set_read_fn(reader->png, reader, readData);
  // The 8 signature bytes were already taken from the stream; without this libpng would look for
  // them in the header chunk.
  png_set_sig_bytes(reader->png, 8);
  // The size was checked already, with a message that says what the limit is; libpng's own limit only
  // has to let every legal size through.
  png_set_user_limits(reader->png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  png_read_info(reader->png, reader->info);
  reader->width = png_get_image_width(reader->png, reader->info);
  reader->height = png_get_image_height(reader->png, reader->info);
  // Asked again with the size libpng read, before any pixel memory is made from it.
  if (!sizeAcceptable(reader->width, reader->height)) {
    reader->tooLarge = true;
    return false;
  }
  png_set_expand(reader->png);  // palette to RGB, grey below 8 bits to 8, tRNS to an alpha channel
  png_set_scale_16(reader->png);  // 16 bits to 8, rounded
  png_set_gray_to_rgb(reader->png);
  png_set_add_alpha(reader->png, 0xff, PNG_FILLER_AFTER);  // opaque alpha where there is none
  // Lets png_read_image merge the passes of an interlaced file into whole rows. It has to come
  // before the update below, which fixes the row layout.
  png_set_interlace_handling(reader->png);
  png_read_update_info(reader->png, reader->info);
  // The row pointers will be width * 4 bytes apart, so a longer row would run into the next one
  // and, at the end, past the buffer.
  if (png_get_rowbytes(reader->png, reader->info) != size_t(reader->width) * 4 ||
      png_get_bit_depth(reader->png, reader->info) != 8 || png_get_channels(reader->png, reader->info) != 4) {
    snprintf(reader->message, sizeof reader->message, "unexpected pixel layout after conversion");
    return false;
  }
  return true;
}

bool readPixels(Reader *reader) {
  // A new setjmp is needed, because the one in readHeader became invalid when that function
  // returned.
  if (setjmp(png_jmpbuf(reader->png))) return false;
  png_read_image(reader->png, reader->rows.data());
  // Reads on to the end chunk, so a file that is cut or damaged after its pixel data fails too.
  png_read_end(reader->png, nullptr);
  return true;
}

struct Writer {
  FILE *file = nullptr;
  bool ioError = false;
  int ioErrno = 0;
  char message[256] = "";
  png_structp png = nullptr;
  png_infop info = nullptr;
  const RgbaImage *image = nullptr;
  std::vector<png_bytep> rows;
};

void writeError(png_structp png, png_const_charp message) {
  auto *writer = static_cast<Writer *>(png_get_error_ptr(png));
  snprintf(writer->message, sizeof writer->message, "%s", message ? message : "unknown error");
  png_longjmp(png, 1);
}

void writeData(png_structp png, png_bytep data, size_t length) {
  auto *writer = static_cast<Writer *>(png_get_io_ptr(png));
  if (fwrite(data, 1, length, writer->file) != length) {
    writer->ioError = true;
    writer->ioErrno = errno;
    png_error(png, "write error");
  }
}

void flushData(png_structp png) {
  auto *writer = static_cast<Writer *>(png_get_io_ptr(png));
  if (fflush(writer->file) != 0) {
    writer->ioError = true;
    writer->ioErrno = errno;
    png_error(png, "write error");
  }
}

bool writeAll(Writer *writer) {
  // Errors in any of the calls below come back here, so a false answer may leave part of a PNG in
  // the stream.
  if (setjmp(png_jmpbuf(writer->png))) return false;
  png_set_write_fn(writer->png, writer, writeData, flushData);
  png_set_IHDR(writer->png, writer->info, writer->image->width, writer->image->height, 8, PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Frames are written one after another: a quicker zlib level costs a few percent of size.
  png_set_compression_level(writer->png, 3);
  png_write_info(writer->png, writer->info);
  png_write_image(writer->png, writer->rows.data());
  png_write_end(writer->png, nullptr);
  return true;
}

std::string tooLargeMessage(uint32_t width, uint32_t height) {
  return "the image is too large (" + std::to_string(width) + " x " + std::to_string(height) + " pixels; at most " +
         std::to_string(kMaxImageSide) + " on a side and " + std::to_string(kMaxImagePixels) + " in all)";
}

}  // namespace

// Only opens the file; readPngDescriptor takes over the descriptor and closes it.
PngReadResult readPng(const std::string &path, RgbaImage &image) {
  image = RgbaImage{};
  std::string error;
  int fd = openRegularFile(path, error);
  if (fd < 0) return {PngReadStatus::unreadable, error};
  return readPngDescriptor(fd, image);
}

PngReadResult readPngDescriptor(int fd, RgbaImage &image) {
  FILE *file = fdopen(fd, "rb");
  if (!file) {
    // The text is made before close, which may change errno.
    std::string error = strerror(errno);
    close(fd);
    return {PngReadStatus::unreadable, error};
  }
  PngReadResult result = readPng(file, image);
  // Closes the descriptor along with the stream, so fd is gone on every path out of this function.
  fclose(file);
  return result;
}

// Reads from the stream's current position, which has to be the start of the PNG, and leaves the
// stream open for its owner.
PngReadResult readPng(FILE *file, RgbaImage &image) {
  image = RgbaImage{};
  png_byte signature[8];
  size_t got = fread(signature, 1, sizeof signature, file);
  // A read error is looked for before the length is judged, so a failing disk isn't reported as an
  // empty file or a wrong format.
  if (got < sizeof signature && ferror(file)) return {PngReadStatus::unreadable, strerror(errno)};
  if (got == 0) return {PngReadStatus::notAnImage, "the file is empty"};
  if (got < sizeof signature || png_sig_cmp(signature, 0, sizeof signature) != 0)
    return {PngReadStatus::notAnImage, "not a PNG file"};

  // The header chunk (length, "IHDR", width, height, ...) is looked at before libpng is given it, so that
  // an image too large to take is refused before anything is allocated for it.
  png_byte header[16];
  size_t headerLength = fread(header, 1, sizeof header, file);
  if (headerLength < sizeof header && ferror(file)) return {PngReadStatus::unreadable, strerror(errno)};
  // A short or different first chunk isn't judged here: the bytes go to libpng, which reports what
  // is wrong.
  if (headerLength == sizeof header && memcmp(header + 4, "IHDR", 4) == 0) {
    // PNG numbers are stored with the high byte first: 00 00 07 80 is 1920.
    uint32_t width = png_get_uint_32(header + 8), height = png_get_uint_32(header + 12);
    if (!sizeAcceptable(width, height))
      return {PngReadStatus::notAnImage, tooLargeMessage(width, height)};
  }

  Reader reader;
  reader.file = file;
  reader.ahead = header;
  reader.aheadLength = headerLength;
  reader.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, readError, ignoreWarning);
  if (reader.png) reader.info = png_create_info_struct(reader.png);
  if (!reader.png || !reader.info) {
    // Either nothing was made or only the read structure was, so there is no info structure to
    // release.
    png_destroy_read_struct(reader.png ? &reader.png : nullptr, nullptr, nullptr);
    return {PngReadStatus::unreadable, "out of memory"};
  }

  PngReadResult result;
  if (!readHeader(&reader)) {
    // The flags are asked before the message, because readData's failures set a message too and
    // would otherwise be reported as damage.
    if (reader.ioError)
      result = {PngReadStatus::unreadable, strerror(reader.ioErrno)};
    else if (reader.tooLarge)
      result = {PngReadStatus::notAnImage, tooLargeMessage(reader.width, reader.height)};
    else if (reader.endOfFile)
      result = {PngReadStatus::notAnImage, "the file is truncated"};
    else
      result = {PngReadStatus::notAnImage, std::string("damaged PNG file (") + reader.message + ")"};
  } else {
    // Allocation happens here, outside the functions that call setjmp, so exceptions and libpng's
    // jumps don't cross.
    try {
      image.width = reader.width;
      image.height = reader.height;
      image.pixels.resize(size_t(reader.width) * reader.height * 4);
      reader.rows.resize(reader.height);
      // The first row is at the start of the buffer: for a width of 100, row 2 begins at byte 800.
      for (uint32_t y = 0; y < reader.height; ++y) reader.rows[y] = image.pixels.data() + size_t(y) * reader.width * 4;
      if (!readPixels(&reader)) {
        if (reader.ioError)
          result = {PngReadStatus::unreadable, strerror(reader.ioErrno)};
        else if (reader.endOfFile)
          result = {PngReadStatus::notAnImage, "the file is truncated"};
        else
          result = {PngReadStatus::notAnImage, std::string("damaged PNG file (") + reader.message + ")"};
      }
    } catch (const std::bad_alloc &) {
      result = {PngReadStatus::notAnImage, "not enough memory for the image"};
    }
  }
  png_destroy_read_struct(&reader.png, &reader.info, nullptr);
  // Rows decoded before the failure are dropped, so a partial picture doesn't reach the caller.
  if (result.status != PngReadStatus::ok) image = RgbaImage{};
  return result;
}

bool writePng(FILE *file, const RgbaImage &image, std::string &error) {
  // The exact pixel count is what lets the row pointers below be computed without further checks.
  if (image.width == 0 || image.height == 0 || image.width > kMaxImageSide || image.height > kMaxImageSide ||
      image.pixels.size() != size_t(image.width) * image.height * 4) {
    error = "the image to write has no valid size";
    return false;
  }
  Writer writer;
  writer.file = file;
  writer.image = &image;
  writer.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &writer, writeError, ignoreWarning);
  if (writer.png) writer.info = png_create_info_struct(writer.png);
  if (!writer.png || !writer.info) {
    png_destroy_write_struct(writer.png ? &writer.png : nullptr, nullptr);
    error = "out of memory";
    return false;
  }
  // Made before writeAll, because a function that calls setjmp may hold no vector of its own.
  writer.rows.resize(image.height);
  for (uint32_t y = 0; y < image.height; ++y)
    writer.rows[y] = const_cast<png_bytep>(image.pixels.data() + size_t(y) * image.width * 4);
  bool ok = writeAll(&writer);
  // On a write failure the system's reason is given instead of libpng's general text.
  if (!ok) error = writer.ioError ? strerror(writer.ioErrno) : writer.message;
  // Bytes may still wait in the stdio buffer, so an error such as a full disk may show only at
  // this flush.
  if (ok && (fflush(file) != 0 || ferror(file))) {
    ok = false;
    error = strerror(errno);
  }
  png_destroy_write_struct(&writer.png, &writer.info);
  return ok;
}

void premultiply(RgbaImage &image) {
  uint8_t *p = image.pixels.data();
  for (size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    unsigned a = p[i + 3];
    // Opaque pixels come out of the formula unchanged, so they are skipped.
    if (a == 255) continue;
    // Rounds colour * alpha / 255 to the nearest integer by doubling both sides and adding half
    // the divisor: 200 at alpha 128 is (51200 + 255) / 510 = 100.
    for (int k = 0; k < 3; ++k) p[i + k] = uint8_t((2 * p[i + k] * a + 255) / 510);
  }
}

void unpremultiply(RgbaImage &image) {
  uint8_t *p = image.pixels.data();
  for (size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
    unsigned a = p[i + 3];
    if (a == 255) continue;
    // The reverse with the same rounding: 100 at alpha 128 is (51000 + 128) / 256 = 199, so a
    // round trip can lose a little. Alpha 0 has no colour to recover and gives 0, which also
    // avoids dividing by zero. A colour above its alpha would exceed 255 and is held there.
    for (int k = 0; k < 3; ++k) p[i + k] = a == 0 ? 0 : uint8_t(std::min(255u, (2 * 255u * p[i + k] + a) / (2 * a)));
  }
}

}  // namespace zelhost

// Frames as image files: PNG, JPEG and TIFF in (told apart by their first bytes, whatever their
// names), PNG and TIFF out (8-bit RGBA with straight alpha).
#pragma once

#include <cstdio>
#include <string>

#include "ZelPng.h"
#include "ZelWarpBackend.h"

namespace zelhost {

enum class ImageFormat { unknown, png, jpeg, tiff };

// The format whose signature starts these bytes (at least 8 of them, when the file has that many).
ImageFormat sniffImageFormat(const unsigned char *bytes, size_t length);
// The format of the file's content; unknown when it is none of the three or cannot be read.
ImageFormat imageFormatOfFile(const std::string &path);
// True for names ending in .png, .jpg, .jpeg, .tif or .tiff, in any case.
bool hasImageExtension(const std::string &name);
// The format an output of this name is written in: TIFF for .tif and .tiff (any case), else PNG.
ImageFormat outputFormatOfName(const std::string &name);

// Reads a PNG, JPEG or TIFF file into 8-bit RGBA, rows top to bottom, with straight alpha, or with
// premultiplied alpha where `premultiplied` comes back true (TIFF's reader gives that for images with
// alpha, and turning it back would lose colour where alpha is low). JPEG: greyscale, YCbCr and RGB, in
// the orientation stored (its orientation tag is not applied). TIFF: the first image of the file, any
// photometric interpretation and sample size that the library converts to RGBA. Messages as readPng's.
PngReadResult readImageFile(const std::string &path, RgbaImage &image, bool &premultiplied);

// Writes 8-bit RGBA with straight alpha as PNG or TIFF (LZW-compressed, unassociated alpha).
bool writeImageFile(FILE *file, ImageFormat format, const RgbaImage &image, std::string &error);

}  // namespace zelhost

// A second process for the interprocess image tests and benchmark: it reads images that another
// process wrote in their interprocess JSON form, as a host or a composition does with every frame.
//
//   image_peer read JSON   reads one image; writes "W H SCALE TARGET\n" and its 8-bit BGRA pixels
//                          (row 0 first) to standard output; exits 0, or 3 for no image
//   image_peer serve       reads one JSON text a line from standard input until its end; for each,
//                          reads the image, frees it and answers "ok W H\n" or "null\n"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "ZelGl.h"
#include "ZelImage.h"

namespace {

int readOne(const char *json) {
  ZelImage image = ZelImage_makeFromString(json);
  if (!image) {
    printf("null\n");
    return 3;
  }
  ZelImage_retain(image);
  const unsigned char *pixels = ZelImage_getBuffer(image, GL_BGRA);
  printf("%lu %lu %g %lu\n", static_cast<unsigned long>(image->pixelsWide),
         static_cast<unsigned long>(image->pixelsHigh), static_cast<double>(image->scaleFactor),
         static_cast<unsigned long>(image->glTextureTarget));
  if (pixels) fwrite(pixels, 4, image->pixelsWide * image->pixelsHigh, stdout);
  fflush(stdout);
  ZelImage_release(image);
  return pixels ? 0 : 4;
}

int serve() {
  std::string line;
  char chunk[4096];
  while (fgets(chunk, sizeof chunk, stdin)) {
    line += chunk;
    if (line.empty() || line.back() != '\n') continue;
    ZelImage image = ZelImage_makeFromString(line.c_str());
    if (image) {
      ZelImage_retain(image);
      printf("ok %lu %lu\n", static_cast<unsigned long>(image->pixelsWide),
             static_cast<unsigned long>(image->pixelsHigh));
      ZelImage_release(image);
    } else {
      printf("null\n");
    }
    fflush(stdout);
    line.clear();
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && strcmp(argv[1], "read") == 0) return readOne(argv[2]);
  if (argc == 2 && strcmp(argv[1], "serve") == 0) return serve();
  fprintf(stderr, "usage: %s read JSON | serve\n", argv[0]);
  return 2;
}

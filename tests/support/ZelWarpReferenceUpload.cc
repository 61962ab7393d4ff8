// The upload of a reference input, apart from the CPU reference itself: a test that only runs the
// composition it loads (and must not bring image code of its own into the process) links the CPU part
// alone.
#include <stdlib.h>
#include <string.h>

#include "ZelGl.h"
#include "ZelWarpReference.h"

namespace zeltest {

ZelImage upload(const Input &in, ZelImageColorDepth depth) {
  auto *pixels = static_cast<unsigned char *>(malloc(in.rgba.size()));
  memcpy(pixels, in.rgba.data(), in.rgba.size());
  return ZelImage_makeFromBuffer(pixels, GL_RGBA, in.w, in.h, depth, free);
}

}  // namespace zeltest

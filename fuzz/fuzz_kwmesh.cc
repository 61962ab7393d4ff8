// libFuzzer target for the projection-mesh loader: each input is written to a file and loaded.
// Built only with -DZEL_BUILD_FUZZ=ON and clang; run from the build tree, for example
//   build-fuzz/fuzz/fuzz_kwmesh -max_total_time=600 -max_len=4096 corpus/
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "ZelHeap.h"
#include "ZelKwMesh.h"

namespace {

const std::string &scratchPath() {
  static const std::string path = [] {
    char pattern[] = "/tmp/zelfuzzkwmeshXXXXXX";
    int fd = mkstemp(pattern);
    if (fd < 0) abort();
    close(fd);
    return std::string(pattern);
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string &path = scratchPath();
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) abort();
  if (size) fwrite(data, 1, size, f);
  fclose(f);
  ZelMesh mesh = ZelKwMesh_makeMesh(path.c_str(), 0.5625);
  if (mesh) {
    ZelRetain(mesh);
    ZelRelease(mesh);
  }
  return 0;
}

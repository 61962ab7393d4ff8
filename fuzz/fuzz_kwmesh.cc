// libFuzzer target for the projection-mesh loader: each input is written to a file and loaded.
// Inputs whose header asks for a lattice of more than kLargestLattice nodes that the loader would still
// build are skipped: they run the very code of smaller lattices, only over megabytes, and cost seconds
// each (the suites load such files under time and memory bounds). Larger requests, which the loader
// refuses before allocating, are fuzzed like any other input.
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

constexpr uint64_t kLargestLattice = 1u << 16;

// Whether the file's header asks for a lattice larger than kLargestLattice that the loader accepts.
bool asksForLargeLattice(const char *path) {
  FILE *f = fopen(path, "r");
  if (!f) return false;
  int type = 0;
  unsigned int nx = 0, ny = 0;
  const bool large = fscanf(f, "%1d", &type) == 1 && unsigned(type) <= 5 && fscanf(f, "%6u %6u", &nx, &ny) == 2 &&
                     uint64_t(nx) * ny > kLargestLattice && uint64_t(nx) * ny <= ZEL_KWMESH_MAX_NODES;
  fclose(f);
  return large;
}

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
  if (asksForLargeLattice(path.c_str())) return -1;  // not added to the corpus
  ZelMesh mesh = ZelKwMesh_makeMesh(path.c_str(), 0.5625);
  if (mesh) {
    ZelRetain(mesh);
    ZelRelease(mesh);
  }
  return 0;
}

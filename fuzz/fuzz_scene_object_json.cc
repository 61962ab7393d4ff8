// libFuzzer target for the scene-object JSON reader: each input is read as text with
// ZelSceneObject_makeFromString; an object that comes out is written back, read again and walked.
// Built only with -DZEL_BUILD_FUZZ=ON and clang; run from the build tree, for example
//   build-fuzz/fuzz/fuzz_scene_object_json -max_total_time=600 -max_len=4096 \
//     -dict=fuzz/scene_object_json.dict corpus/
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "ZelHeap.h"
#include "ZelSceneObject.h"

namespace {

// Reads, writes back and walks one object; returns its compact JSON text (empty for null).
std::string exercise(const char *text) {
  ZelSceneObject object = ZelSceneObject_makeFromString(text);
  if (!object) return std::string();
  ZelRetain(object);
  char *json = ZelSceneObject_getString(object);
  std::string written = json ? json : "";
  free(json);
  free(ZelSceneObject_getSummary(object));
  (void)ZelSceneObject_bounds(object);
  unsigned long descendants = 0, vertices = 0, elements = 0;
  ZelSceneObject_getStatistics(object, &descendants, &vertices, &elements);
  ZelRelease(object);
  return written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The reader takes a NUL-terminated text.
  std::string text(reinterpret_cast<const char *>(data), size);
  const std::string written = exercise(text.c_str());
  if (written.empty()) return 0;
  // What the writer gives must read back into an object that writes the same text.
  const std::string again = exercise(written.c_str());
  if (again != written) {
    fprintf(stderr, "round trip differs:\n  first:  %s\n  second: %s\n", written.c_str(), again.c_str());
    abort();
  }
  return 0;
}

// What the shader unit's files share among themselves (not for other units).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ZelShader.h"

// The shader's lock, taken for the life of the object.
class ZelShaderLock {
 public:
  explicit ZelShaderLock(ZelShader shader) : shader_(shader) {
    dispatch_semaphore_wait(shader_->lock, DISPATCH_TIME_FOREVER);
  }
  ~ZelShaderLock() { dispatch_semaphore_signal(shader_->lock); }
  ZelShaderLock(const ZelShaderLock &) = delete;
  ZelShaderLock &operator=(const ZelShaderLock &) = delete;

 private:
  ZelShader shader_;
};

// Image name → texture target that a rewrite used for it (sorted by name).
using ZelShaderImageTargetMap = std::map<std::string, uint32_t>;

struct ZelShaderImageTargets {
  ZelShaderImageTargetMap targets;
};

// A new shader record (see ZelShader_make). A singleton is registered with the heap as never freed.
// ZelShader_makeFromJson names the record once it is retained, so a maker retains it (or hands it
// out) only when it is complete.
ZelShader ZelShader_makeRecord(const char *name, bool singleton);

// The program record that an element assembly method selects.
ZelShaderProgram *ZelShader_programForMethod(ZelShader shader, ZelMesh_ElementAssemblyMethod method);

// The uniform entry named `name`, or null. Call with the lock held.
ZelShaderUniform *ZelShader_findUniform(ZelShader shader, const char *name);

// Whether a type name stands for a value kept by reference (images, lists, matrices).
bool ZelShader_isReferenceType(const char *type);

// Rewrites the image macros of one stage's source (stage: 0 vertex, 1 geometry, 2 fragment) for the
// targets of the images the shader holds now, recording each image's target in its uniform entry.
// Problems go to `issues`, or to the log without one. Gives the target used for each image name.
// Call with the lock held.
ZelShaderImageTargetMap ZelShader_rewriteImageMacros(ZelShader shader, std::string &source, int stage,
                                                     ZelShaderIssues *issues);

// The default vertex stages.
extern const char ZelShader_defaultVertexSource[];
extern const char ZelShader_defaultVertexSourceWithVertexColors[];

// The bytes of a noise texture, 256 × 256 texels in rows from the first, each texel's bytes in memory
// order blue, green, red, alpha (as GL_BGRA with GL_UNSIGNED_INT_8_8_8_8_REV uploads them).
enum class ZelShaderNoise { Perlin, Gradient };
std::vector<unsigned char> ZelShader_makeNoiseTexels(ZelShaderNoise noise);
// Ken Perlin's permutation of 0 to 255 from his improved-noise reference implementation.
extern const unsigned char ZelShader_permutation[256];

// Which GL program each GL context is using, as the shader type last made it current.
//
// The shader type records the program it makes current in a context and skips glUseProgram when the
// context already uses it; code that changes a context's program behind the shaders' back resets the
// context's entry (program 0). The map itself is thread-safe; callers that need a look-up and an
// update to happen together hold their own lock around both (the shader type's context semaphore).
#pragma once

#ifdef __cplusplus
#include <mutex>
#include <unordered_map>

#include "ZelCgl.h"

class ZelShaderContextMap {
 public:
  // The map shared by the whole process.
  static ZelShaderContextMap &shared();

  // Whether the context has an entry, and its program (0 when it has none).
  bool contains(CGLContextObj ctx) const;
  GLuint programInUse(CGLContextObj ctx) const;

  // Records the program in use in the context.
  void setProgramInUse(CGLContextObj ctx, GLuint program);
  // Forgets the context.
  void erase(CGLContextObj ctx);

 private:
  mutable std::mutex lock_;
  std::unordered_map<CGLContextObj, GLuint> programs_;
};
#endif

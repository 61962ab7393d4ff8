/*
 * Tracks the current program of each GL context in a hash table, one locked access per call.
 */
#include "ZelShaderContextMap.h"

ZelShaderContextMap &ZelShaderContextMap::shared() {
  static ZelShaderContextMap *map = new ZelShaderContextMap;  // lives as long as the process
  return *map;
}

bool ZelShaderContextMap::contains(CGLContextObj ctx) const {
  std::lock_guard<std::mutex> guard(lock_);
  return programs_.contains(ctx);
}

GLuint ZelShaderContextMap::programInUse(CGLContextObj ctx) const {
  std::lock_guard<std::mutex> guard(lock_);
  // Uses find, since operator[] would add an entry. A result of 0 can also be a stored 0; contains
  // tells them apart.
  auto found = programs_.find(ctx);
  return found == programs_.end() ? 0 : found->second;
}

void ZelShaderContextMap::setProgramInUse(CGLContextObj ctx, GLuint program) {
  std::lock_guard<std::mutex> guard(lock_);
  programs_[ctx] = program;
}

void ZelShaderContextMap::erase(CGLContextObj ctx) {
  std::lock_guard<std::mutex> guard(lock_);
  programs_.erase(ctx);
}

/*
 * An atomic counter is raised before each draw is forwarded, so drawCount can be read from any
 * thread.
 */
#include "ZelDrawCounter.h"

#include <dlfcn.h>

#include <atomic>

#include "ZelGl.h"

namespace {
std::atomic<int> draws{0};
}  // namespace

extern "C" void glDrawArrays(GLenum mode, GLint first, GLsizei count) {
  using Real = void (*)(GLenum, GLint, GLsizei);
  // RTLD_NEXT skips this definition, which would otherwise find and call itself.
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "glDrawArrays"));
  draws.fetch_add(1);
  real(mode, first, count);
}

int zeltest::drawCount() { return draws.load(); }

// TEMPORARY, removed when the two ways of running the composition are merged: until then neither is
// built, and zel-runner says so ("... is not built into this zel-runner", exit code 7).
#include "ZelWarpBackend.h"

namespace zelhost {

std::unique_ptr<Backend> makeInProcessBackend() { return nullptr; }
std::unique_ptr<Backend> makeChildProcessBackend() { return nullptr; }

}  // namespace zelhost

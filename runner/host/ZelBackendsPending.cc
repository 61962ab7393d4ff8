// TEMPORARY, removed when the child-process way of running the composition is merged: until then
// zel-runner says it is not built in ("... is not built into this zel-runner", exit code 7).
#include "ZelWarpBackend.h"

namespace zelhost {

std::unique_ptr<Backend> makeChildProcessBackend() { return nullptr; }

}  // namespace zelhost

// zel-runner: warps images through a projection-mesh file by running the composition (see
// `zel-runner --help`).
#include <unistd.h>

#include <string>
#include <vector>

#include "ZelCli.h"
#include "ZelFiles.h"
#include "ZelWarpBackend.h"

int main(int argc, char **argv) {
  zelhost::cleanup::installSignalHandlers();
  zelhost::Environment environment;
  environment.makeBackend = [](bool inProcess) {
    return inProcess ? zelhost::makeInProcessBackend() : zelhost::makeChildProcessBackend();
  };
  environment.errIsTerminal = isatty(STDERR_FILENO) == 1;
  environment.clock = zelhost::steadySeconds;
  return zelhost::runCli(std::vector<std::string>(argv + 1, argv + argc), environment);
}

// The command line of zel-runner: its commands (warp, ports, telemetry), their options, and the exit
// codes. Everything the commands need from outside (the way to run the composition, the output streams,
// the clock) comes in an Environment, so that tests can run them with a stand-in composition.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ZelWarpBackend.h"

namespace zelhost {

enum ExitCode {
  kExitOk = 0,
  kExitFramesFailed = 1,  // --keep-going: some frames failed, the others were written
  kExitUsage = 2,
  kExitInput = 3,        // an input image, folder or mesh file is missing or cannot be read
  kExitNotAnImage = 4,   // an input is not a usable image, video or raw frame
  kExitMesh = 5,         // the composition's mesh loader rejected the mesh file
  kExitOutput = 6,       // an output cannot be written
  kExitComposition = 7,  // the composition failed to start, stopped working or gave no image
};

struct Environment {
  // Makes the backend for one way of running the composition; null when that way is not built.
  std::function<std::unique_ptr<Backend>(bool inProcess)> makeBackend;
  FILE *in = stdin;  // raw frames with "warp --raw ... - ..."
  FILE *out = stdout;
  FILE *err = stderr;
  bool errIsTerminal = false;
  // Monotonic seconds.
  std::function<double()> clock;
  // How long to wait, after a frame that gave no image, for the mesh loader's message to arrive.
  double meshMessageWait = 2.0;
};

// The monotonic clock, in seconds.
double steadySeconds();

// Runs one command line (without the program's name); returns the exit code.
int runCli(const std::vector<std::string> &arguments, const Environment &environment);

// Options in the GNU style: "--name value" or "--name=value" for options with a value, "--name" for
// flags, anywhere among the other arguments; "--" ends the options; "-h" is "--help".
struct OptionRule {
  const char *name;  // without the dashes
  bool hasValue;
};
struct ParsedOptions {
  std::vector<std::pair<std::string, std::string>> given;  // in order; flags with an empty value
  std::vector<std::string> positional;
  bool has(const std::string &name) const;
  // The last value given for `name`, or `fallback`.
  std::string value(const std::string &name, const std::string &fallback = "") const;
};
bool parseOptions(const std::vector<std::string> &arguments, const std::vector<OptionRule> &rules,
                  ParsedOptions &parsed, std::string &error);

}  // namespace zelhost

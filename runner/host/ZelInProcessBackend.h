// The in-process backend of zel-runner (zelhost::makeInProcessBackend, ZelWarpBackend.h) runs the
// composition library in zel-runner's own process through the in-process host API (ZelHostApi.h).
//
// Which library. StartOptions::compositionPath when given; else libFisheye.Orvane.so found beside the
// running executable (read from /proc/self/exe), the first of:
//   <executable's folder>/../lib/libFisheye.Orvane.so          the install tree (bin/ beside lib/)
//   <executable's folder>/../../composition/libFisheye.Orvane.so  the build tree (zel-runner is built in
//                                                                 runner/host/, the library in composition/)
//
// Values from outside. Published inputs and ports are set from JSON text that comes from the command
// line; such text may not hold the in-process form of an image ({"pointer": ...}), which names an
// address in this process: images come in through setImage (or in the interprocess form).
//
// Telemetry lines are JSON objects: {"message": "inputPortsUpdated", "composition": ..., "port": ...,
// "event": ..., "data": ..., "summary": ...} and likewise "outputPortsUpdated" (with "port"),
// "publishedOutputPortsUpdated" ("port" is the published output's name), "nodeExecutionStarted" and
// "nodeExecutionFinished" ("node"), "eventFinished" ("eventId"); "summary" is left out when there is none.
//
// Log lines ("[file:line function()] message") go to StartOptions::log through the runner's log sink
// (ZelLog_setSink, one per process) from start to stop; the runner's log writes them to standard error
// as well.
#pragma once

#include <string>

namespace zelhost {

// libFisheye.Orvane.so beside the executable at `executablePath` by the rule above, or "" when neither
// place holds it.
std::string compositionLibraryBeside(const std::string &executablePath);

}  // namespace zelhost

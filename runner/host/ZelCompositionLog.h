// The composition's log as zel-runner shows it. Every line the composition logs comes here; by
// default the user sees only its errors, as "zel-runner: composition: <message>" without the log's time,
// file and function. The mesh loader's messages are kept for the report of a rejected mesh file
// rather than shown as they come. With --verbose every line is shown as the composition wrote it.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "ZelProgress.h"

namespace zelhost {

// The message of a log line: the line without its "YYYY-MM-DD HH:MM:SS.mmm [file:line function()] "
// prefix, and without trailing white space. A line without that prefix is returned as it is.
std::string logMessage(const std::string &line);
// Messages of the projection-mesh loader (all of them say why a mesh file was rejected).
bool isMeshLoaderMessage(const std::string &message);
bool isErrorMessage(const std::string &message);

class CompositionLog {
 public:
  CompositionLog(Progress &progress, bool verbose) : progress_(progress), verbose_(verbose) {}

  // Takes one line of the composition's log; safe from any thread.
  void line(const std::string &text);
  void clearMeshMessages();
  // The mesh loader's messages since the last clear. When there are none yet, waits up to `seconds`
  // for one: a child process's log arrives on its own pipe, a little after the frame that caused it.
  std::vector<std::string> meshMessages(double seconds);

 private:
  Progress &progress_;
  bool verbose_;
  std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<std::string> meshMessages_;
};

}  // namespace zelhost

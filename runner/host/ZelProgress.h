// What zel-runner tells the user on standard error while it runs: one-line messages and, for a
// folder of frames, its progress. On a terminal the progress is a bar redrawn in place (at most ten
// times a second, and once more at the end); elsewhere (a log file, a pipe) it is a plain line at every
// twentieth of the way, so a run of any length writes at most twenty of them.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

namespace zelhost {

// "0:07", "12:34", "1:02:03" for a number of seconds (rounded up, so that "0:00 left" means done).
std::string formatDuration(double seconds);

class Progress {
 public:
  // `clock` gives monotonic seconds; `terminal` says whether `stream` is one.
  Progress(FILE *stream, bool terminal, std::function<double()> clock);

  // Starts showing progress for `total` frames (does nothing when not `shown`).
  void begin(size_t total, bool shown);
  void frameDone();
  // Ends the progress: the last state is drawn and the bar's line is closed.
  void end();
  // Writes one message line; safe from any thread. On a terminal the bar is wiped first and drawn
  // again after the message.
  void say(const std::string &line);

 private:
  std::string statusText(bool final) const;
  void drawBar(bool final);

  FILE *stream_;
  bool terminal_;
  std::function<double()> clock_;
  std::mutex lock_;
  bool shown_ = false;
  bool barOnScreen_ = false;
  size_t total_ = 0;
  size_t done_ = 0;
  double started_ = 0;
  double lastDraw_ = -1;
};

}  // namespace zelhost

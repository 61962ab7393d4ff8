/*
 * Counts finished frames and reports the count on one stream, as a bar redrawn in place or as
 * separate plain lines. begin() resets the count and the start time, frameDone() advances the
 * count and decides whether output is due, and end() prints the final state; say() fits messages
 * in between. These four take the same lock, while statusText() and drawBar() take none and rely
 * on the caller holding it.
 */
#include "ZelProgress.h"

#include <math.h>

#include <utility>

namespace zelhost {

namespace {

constexpr double kRedrawInterval = 0.1;
constexpr size_t kPlainSteps = 20;
constexpr int kBarWidth = 24;

std::string formatRate(double rate) {
  char text[32];
  snprintf(text, sizeof text, rate < 1 ? "%.2g" : "%.1f", rate);
  return text;
}

}  // namespace

std::string formatDuration(double seconds) {
  // 59.2 seconds becomes 60 and prints as "1:00"; negative, infinite and NaN values print as
  // "0:00".
  long total = seconds > 0 && isfinite(seconds) ? long(ceil(seconds)) : 0;
  char text[32];
  if (total >= 3600)
    snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  else
    snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  return text;
}

Progress::Progress(FILE *stream, bool terminal, std::function<double()> clock)
    : stream_(stream), terminal_(terminal), clock_(std::move(clock)) {}

void Progress::begin(size_t total, bool shown) {
  std::lock_guard<std::mutex> hold(lock_);
  shown_ = shown && total > 0;
  total_ = total;
  done_ = 0;
  started_ = clock_();
  lastDraw_ = -1;
  if (shown_ && terminal_) drawBar(false);
}

void Progress::frameDone() {
  std::lock_guard<std::mutex> hold(lock_);
  ++done_;
  if (!shown_) return;
  if (terminal_) {
    if (clock_() - lastDraw_ >= kRedrawInterval) drawBar(false);
    return;
  }
  // A plain line each time the count passes another twentieth of the total; the last one is end()'s.
  if (done_ < total_ && done_ * kPlainSteps / total_ != (done_ - 1) * kPlainSteps / total_) {
    // With 50 frames, the second gives 40 / 50 = 0 and the third 60 / 50 = 1, so the third prints
    // the first line.
    fprintf(stream_, "zel-runner: %s\n", statusText(false).c_str());
    fflush(stream_);
  }
}

void Progress::end() {
  std::lock_guard<std::mutex> hold(lock_);
  if (!shown_) return;
  if (terminal_) {
    drawBar(true);
    fputc('\n', stream_);
    barOnScreen_ = false;
  } else {
    fprintf(stream_, "zel-runner: %s\n", statusText(true).c_str());
  }
  fflush(stream_);
  shown_ = false;
}

void Progress::say(const std::string &line) {
  std::lock_guard<std::mutex> hold(lock_);
  // The bar's line has no newline yet, so without this the message would be appended to it.
  if (barOnScreen_) fputs("\r\033[K", stream_);
  fprintf(stream_, "%s\n", line.c_str());
  if (barOnScreen_) drawBar(false);
  fflush(stream_);
}

std::string Progress::statusText(bool final) const {
  double elapsed = clock_() - started_;
  std::string text = std::to_string(done_) + "/" + std::to_string(total_) + " frames";
  // Guards both divisions: until a frame is done and time has passed, rate and time left are
  // omitted.
  bool known = done_ > 0 && elapsed > 0;
  double rate = known ? double(done_) / elapsed : 0;
  if (final) {
    text += " in " + formatDuration(elapsed);
    if (known) text += ", " + formatRate(rate) + " frames/s";
  } else if (known) {
    text += ", " + formatRate(rate) + " frames/s, " + formatDuration(double(total_ - done_) / rate) + " left";
  }
  return text;
}

void Progress::drawBar(bool final) {
  int filled = total_ ? int(done_ * kBarWidth / total_) : 0;
  std::string bar = "\r[" + std::string(size_t(filled), '#') + std::string(size_t(kBarWidth - filled), '.') + "] ";
  fprintf(stream_, "%s%s\033[K", bar.c_str(), statusText(final).c_str());
  fflush(stream_);
  barOnScreen_ = true;
  lastDraw_ = clock_();
}

}  // namespace zelhost

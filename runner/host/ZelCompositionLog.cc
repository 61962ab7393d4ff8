/*
 * Reduces each raw log line to its message and decides where it goes. CompositionLog::line runs on
 * whichever thread delivers the line: mesh loader messages join a list guarded by lock_ and wake a
 * waiter in meshMessages. Only clearMeshMessages empties that list, so it has to be called before
 * a frame for the messages read afterwards to belong to that frame.
 */
#include "ZelCompositionLog.h"

#include <chrono>
#include <cctype>

namespace zelhost {

namespace {

// False for a line that is too short, so the && chain in logMessage reaches compare(23, ...) only
// with at least 23 characters; compare would throw on fewer.
bool digitsAt(const std::string &s, size_t at, size_t count) {
  if (at + count > s.size()) return false;
  for (size_t i = at; i < at + count; ++i)
    if (!isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

bool startsWith(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

std::string logMessage(const std::string &line) {
  std::string message = line;
  // "2024-05-06 07:08:09.123 [file.cc:42 function()] message"
  bool stamped = digitsAt(line, 0, 4) && line[4] == '-' && digitsAt(line, 5, 2) && line[7] == '-' &&
                 digitsAt(line, 8, 2) && line[10] == ' ' && digitsAt(line, 11, 2) && line[13] == ':' &&
                 digitsAt(line, 14, 2) && line[16] == ':' && digitsAt(line, 17, 2) && line[19] == '.' &&
                 digitsAt(line, 20, 3) && line.compare(23, 2, " [") == 0;
  // The in-process sink hands lines over without the time: "[file.cc:42 function()] message".
  size_t place = stamped ? 24 : line.rfind('[', 0) == 0 ? 0 : std::string::npos;
  if (place != std::string::npos) {
    size_t end = line.find("()] ", place);
    if (end != std::string::npos) message = line.substr(end + 4);
  }
  while (!message.empty() && isspace(static_cast<unsigned char>(message.back()))) message.pop_back();
  return message;
}

bool isMeshLoaderMessage(const std::string &message) {
  return startsWith(message, "KWMesh") || message == "Failed getting mesh type";
}

bool isErrorMessage(const std::string &message) { return startsWith(message, "Error"); }

void CompositionLog::line(const std::string &text) {
  std::string message = logMessage(text);
  if (isMeshLoaderMessage(message)) {
    // The lock covers the list alone and is released before progress_ is called, so slow output
    // cannot hold up meshMessages.
    std::lock_guard<std::mutex> hold(lock_);
    meshMessages_.push_back(message);
    arrived_.notify_all();
  }
  if (verbose_) {
    std::string raw = text;
    while (!raw.empty() && (raw.back() == '\n' || raw.back() == '\r')) raw.pop_back();
    progress_.say(raw);
  } else if (isErrorMessage(message)) {
    progress_.say("zel-runner: composition: " + message);
  }
}

void CompositionLog::clearMeshMessages() {
  std::lock_guard<std::mutex> hold(lock_);
  meshMessages_.clear();
}

std::vector<std::string> CompositionLog::meshMessages(double seconds) {
  std::unique_lock<std::mutex> hold(lock_);
  // Waiting releases lock_, so line() can add a message meanwhile. The wait ends with the first
  // message, so later ones may not be in the copy; after a timeout the copy is empty.
  arrived_.wait_for(hold, std::chrono::duration<double>(seconds), [&] { return !meshMessages_.empty(); });
  return meshMessages_;
}

}  // namespace zelhost

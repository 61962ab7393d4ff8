/*
 * Log messages reach a LogCapture through a static sink that gets the object as its context
 * pointer, and one mutex covers the stored messages in the sink and in every reader.
 */
#include "ZelTestSupport.h"

#include <stdlib.h>

#include <filesystem>
#include <vector>

#include "ZelHeap.h"

LogCapture::LogCapture() { ZelLog_setSink(&LogCapture::sink, this); }

// The sink is set to null, not back to an earlier one, so use one capture at a time.
LogCapture::~LogCapture() { ZelLog_setSink(nullptr, nullptr); }

void LogCapture::sink(const char *, unsigned int, const char *, const char *message, void *context) {
  auto *self = static_cast<LogCapture *>(context);
  std::lock_guard<std::mutex> guard(self->lock_);
  self->messages_.emplace_back(message);
}

std::vector<std::string> LogCapture::messages() const {
  std::lock_guard<std::mutex> guard(lock_);
  return messages_;
}

bool LogCapture::contains(const std::string &fragment) const {
  std::lock_guard<std::mutex> guard(lock_);
  for (const auto &m : messages_)
    if (m.find(fragment) != std::string::npos) return true;
  return false;
}

size_t LogCapture::count() const {
  std::lock_guard<std::mutex> guard(lock_);
  return messages_.size();
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> guard(lock_);
  messages_.clear();
}

std::string fixturePath(const std::string &name) { return std::string(ZEL_TEST_FIXTURES) + "/" + name; }

std::string zeltest::take(char *text) {
  std::string s = text ? text : "(null)";
  free(text);
  return s;
}

zeltest::TemporaryFolder::TemporaryFolder(const std::string &prefix) {
  std::string pattern = "/tmp/" + prefix + "XXXXXX";
  // mkdtemp overwrites the six X characters in place, so it needs a writable, null-terminated
  // copy.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data())) path = name.data();
}

zeltest::TemporaryFolder::~TemporaryFolder() {
  if (path.empty()) return;
  // The error_code overload reports a failed removal here instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

// Helpers shared by the test suites.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <mutex>
#include <string>
#include <vector>

#include "ZelHeap.h"

// Collects every message logged through ZelLog while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  std::vector<std::string> messages() const;
  // True if some logged message contains `fragment`.
  bool contains(const std::string &fragment) const;
  size_t count() const;
  void clear();

 private:
  static void sink(const char *file, unsigned int line, const char *function, const char *message, void *context);
  mutable std::mutex lock_;
  std::vector<std::string> messages_;
};

// Path of a file in tests/fixtures.
std::string fixturePath(const std::string &name);

namespace zeltest {

// The text of a newly allocated C string, which is freed; "(null)" for null.
std::string take(char *text);

// A fresh private folder under /tmp (named /tmp/PREFIXxxxxxx), removed with everything in it when the
// object goes; `path` is empty if it could not be made.
struct TemporaryFolder {
  explicit TemporaryFolder(const std::string &prefix = "zeltest");
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder &) = delete;
  TemporaryFolder &operator=(const TemporaryFolder &) = delete;
  std::string path;
};

// Holds one reference on a heap value while it lives.
template <typename T>
struct Held {
  explicit Held(T v) : value(v) { ZelRetain(value); }
  ~Held() { ZelRelease(value); }
  Held(const Held &) = delete;
  Held &operator=(const Held &) = delete;
  T value;
};

// A stream whose text the test reads back.
class Captured {
 public:
  Captured() : file_(open_memstream(&buffer_, &size_)) {}
  ~Captured() {
    fclose(file_);
    free(buffer_);
  }
  Captured(const Captured &) = delete;
  Captured &operator=(const Captured &) = delete;
  FILE *file() { return file_; }
  std::string text() {
    fflush(file_);
    return std::string(buffer_, size_);
  }

 private:
  char *buffer_ = nullptr;
  size_t size_ = 0;
  FILE *file_;
};

}  // namespace zeltest

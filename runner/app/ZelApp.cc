// Framework paths, the working directory, end-of-composition callbacks and the default window width.

#include "ZelApp.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "ZelRuntimeState.h"

#ifndef ZEL_INSTALL_DATADIR
#define ZEL_INSTALL_DATADIR "/usr/local/share/zel"
#endif

char *ZelRuntimeState_copyCurrentWorkingDirectory();

namespace {

// Follows symbolic links, so a link to a folder counts; a failed stat answers false.
bool isDirectory(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Gives the folder that holds the framework, not the framework's own path. A value from the
// environment is returned without checking that it exists.
std::string frameworkPath(const char *variable, const char *framework) {
  if (const char *fromEnvironment = getenv(variable)) return fromEnvironment;
  std::string installed = ZEL_INSTALL_DATADIR;
  return isDirectory(installed + "/" + framework) ? installed : std::string();
}

std::mutex finiLock;
// Callers hold finiLock while they use the list. It is never destroyed, so it stays usable during
// process exit.
std::vector<void (*)(void)> &finiCallbacks() {
  static auto *callbacks = new std::vector<void (*)(void)>;
  return *callbacks;
}

}  // namespace

int32_t ZelGraphicsWindowDefaultWidth = 1024;

extern "C" {

const char *ZelGetFrameworkPath(void) {
  // Initialised once even when threads race here; later changes to the environment have no effect.
  static const std::string path = frameworkPath("ZEL_FRAMEWORK_PATH", "Zel.framework");
  return path.c_str();
}

const char *ZelGetRunnerFrameworkPath(void) {
  static const std::string path = frameworkPath("ZEL_RUNNER_FRAMEWORK_PATH", "ZelRunner.framework");
  return path.c_str();
}

char *ZelGetWorkingDirectory(void) {
  if (char *fromComposition = ZelRuntimeState_copyCurrentWorkingDirectory()) return fromComposition;
  return ZelRuntimePersistentState::getCurrentWorkingDirectory();
}

void ZelAddCompositionFiniCallback(void (*callback)(void)) {
  if (!callback) return;
  std::lock_guard<std::mutex> guard(finiLock);
  // Duplicates are kept: a callback added twice runs twice.
  finiCallbacks().push_back(callback);
}

}  // extern "C"

void ZelApp_runCompositionFiniCallbacks() {
  std::vector<void (*)(void)> callbacks;
  {
    std::lock_guard<std::mutex> guard(finiLock);
    // Emptying the list under the lock and calling outside it lets a callback add another without
    // deadlock; that one waits for the next run.
    callbacks.swap(finiCallbacks());
  }
  for (auto callback : callbacks) callback();
}

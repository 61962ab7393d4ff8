// Command-line start, in-process start, the licence listing and the exported process control.

#include "ZelRuntimeMain.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <getopt.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "ZelApp.h"
#include "ZelEventLoop.h"
#include "ZelHeap.h"
#include "ZelRuntimeState.h"

// Starts, ends and frees the runtime state of a composition, from a command line or inside a host
// process. zelInit reads the options and passes them to zelInitInProcess, which creates or reuses
// the state, initialises it and starts the composition. zelFini ends it but keeps the object,
// which can go back into zelInitInProcess or to zelFiniRuntimeState for deletion. Calls that take
// a composition state find their runtime state through stateFor. This pointer is the current state
// they fall back on, and no lock guards it.
static ZelRuntimeState *runtimeState = nullptr;

extern "C" {

// Exported twin of runtimeState. The two must be set and cleared together, as zelInitInProcess and
// zelFiniRuntimeState do.
ZelRuntimeState *zelRuntimeState = nullptr;
pthread_t ZelApp_mainThread;

}  // extern "C"

namespace {

const char *const usageText =
    "Usage: %s [options]\nOptions:\n  --help                                   Display this information.\n  --zel-licenses                           Display license information.\n";

// Option indices; every entry has a null flag and value 0, so getopt_long returns 0 and the index tells
// the options apart.
enum { optHelp, optControl, optTelemetry, optPause, optLoader, optRunnerPipe, optContinue, optLicenses, optRunnerPid };

// The order must match the enum above, because zelInit switches on the index of the entry. The
// all-zero entry at the end is what stops getopt_long.
const struct option options[] = {
    {"help", no_argument, nullptr, 0},
    {"zel-control", required_argument, nullptr, 0},
    {"zel-telemetry", required_argument, nullptr, 0},
    {"zel-pause", no_argument, nullptr, 0},
    {"zel-loader", required_argument, nullptr, 0},
    {"zel-runner-pipe", required_argument, nullptr, 0},
    {"zel-continue-if-runner-dies", no_argument, nullptr, 0},
    {"zel-licenses", no_argument, nullptr, 0},
    {"zel-runner-pid", required_argument, nullptr, 0},
    {nullptr, 0, nullptr, 0},
};

// Prefers the runtime state the composition state points to and falls back to the current one. The
// result is null when neither exists, so callers check it.
ZelRuntimeState *stateFor(ZelCompositionState *compositionState) {
  if (compositionState && compositionState->runtimeState)
    return static_cast<ZelRuntimeState *>(compositionState->runtimeState);
  return runtimeState;
}

}  // namespace

extern "C" {

void ZelRuntimeMain_printLicenses(void) {
  printf("This composition may include software licensed under the following terms:\n\n");

  char directory[1024] = "";
  const char *frameworkPath = ZelGetFrameworkPath();
  const char *runnerFrameworkPath = ZelGetRunnerFrameworkPath();
  // The first path that is set decides. If its directory does not exist, the other path is not
  // tried and the closing message is printed instead.
  if (frameworkPath && *frameworkPath)
    snprintf(directory, sizeof directory, "%s%s", frameworkPath, "/Zel.framework/Versions/2/Documentation/Licenses");
  else if (runnerFrameworkPath && *runnerFrameworkPath)
    snprintf(directory, sizeof directory, "%s%s", runnerFrameworkPath,
             "/ZelRunner.framework/Versions/2/Documentation/Licenses");

  bool printed = false;
  if (*directory && access(directory, F_OK) == 0) {
    if (DIR *dir = opendir(directory)) {
      while (struct dirent *entry = readdir(dir)) {
        // Skips "." and ".." along with hidden files.
        if (entry->d_name[0] == '.') continue;
        printf("=== %s =====================================================\n\n", entry->d_name);
        char path[2048];
        snprintf(path, sizeof path, "%s/%s", directory, entry->d_name);
        int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
          char buffer[1024];
          ssize_t n;
          while ((n = read(fd, buffer, sizeof buffer)) >= 1) fwrite(buffer, 1, static_cast<size_t>(n), stdout);
          close(fd);
        }
        printf("\n\n\n");
        printed = true;
      }
      closedir(dir);
    }
  }
  if (!printed) printf("(No license information found.)\n");
}

void zelInit(int argc, char **argv) {
  char *controlAddress = nullptr;
  char *telemetryAddress = nullptr;
  bool isPaused = false;
  int runnerPid = 0;
  int runnerPipe = -1;
  bool continueIfRunnerDies = false;
  bool showLicenses = false;
  bool showHelp = false;
  bool launchedBySystem = false;

  // Arguments the system adds ("-psn_…") are dropped before the options are read.
  char **arguments = static_cast<char **>(calloc(static_cast<size_t>(argc) + 1, sizeof(char *)));
  // The array was zeroed with one slot more than argc, so it stays null-terminated however many
  // arguments are dropped. With "app", "-psn_0_1" and "--zel-pause", count ends at 2 and
  // launchedBySystem is true.
  int count = 0;
  for (int i = 0; i < argc; ++i) {
    if (strncmp(argv[i], "-psn_", 5) == 0)
      launchedBySystem = true;
    else
      arguments[count++] = argv[i];
  }

  // getopt_long keeps its position in this global; 1 is the first argument after the program name.
  optind = 1;
  int optionIndex = 0;
  int result;
  while ((result = getopt_long(count, arguments, "", options, &optionIndex)) != -1) {
    // The switch must not run here: optionIndex may still hold an earlier option's index, or the
    // initial 0, which is optHelp.
    if (result == '?') continue;  // reported by getopt_long
    switch (optionIndex) {
      case optHelp:
        showHelp = true;
        break;
      case optControl:
        // A repeated option replaces the earlier copy, so the last one wins; freeing null is
        // harmless.
        free(controlAddress);
        controlAddress = strdup(optarg);
        break;
      case optTelemetry:
        free(telemetryAddress);
        telemetryAddress = strdup(optarg);
        break;
      case optPause:
        isPaused = true;
        break;
      case optLoader:
        break;
      case optRunnerPipe:
        runnerPipe = atoi(optarg);
        break;
      case optContinue:
        continueIfRunnerDies = true;
        break;
      case optLicenses:
        showLicenses = true;
        break;
      case optRunnerPid:
        runnerPid = atoi(optarg);
        break;
    }
  }
  // Frees only the array of pointers; the strings belong to argv.
  free(arguments);

  // A parent with process ID 1, launchd on macOS, also counts as a start by the system, unless a
  // control address was given.
  if (!launchedBySystem && !controlAddress && getppid() == 1) launchedBySystem = true;

  // Help wins when both listings are requested. Both branches exit the process, so neither reaches
  // the event loop in main.
  if (showHelp) {
    printf(usageText, argv[0]);
    exit(0);
  }
  if (showLicenses) {
    ZelRuntimeMain_printLicenses();
    free(controlAddress);
    free(telemetryAddress);
    exit(0);
  }

  // The executable's own handle: its exported control functions are visible through the global scope.
  void *executableHandle = dlopen(nullptr, RTLD_NOW);
  // Returning before any state was created leaves runtimeState null.
  // zelIsCurrentCompositionStopped then returns true, so main skips its loop and ends.
  if (!executableHandle) {
    ZEL_LOG("The composition couldn't be started because a handle to the executable couldn't be obtained : %s",
            dlerror());
    free(controlAddress);
    free(telemetryAddress);
    return;
  }
  zelInitInProcess(nullptr, controlAddress, telemetryAddress, isPaused, runnerPid, runnerPipe, continueIfRunnerDies,
                   "", executableHandle, nullptr, launchedBySystem);
  // Balances the dlopen above. The executable itself stays loaded, but the address strings freed
  // next are valid only up to here.
  dlclose(executableHandle);
  free(controlAddress);
  free(telemetryAddress);
}

void zelInitInProcess(void *channelContext, const char *controlAddress, const char *telemetryAddress,
                      bool isPaused, pid_t runnerPid, int runnerPipe, bool continueIfRunnerDies,
                      const char *workingDirectory, void *executableHandle, ZelRuntimeState *previousRuntimeState,
                      bool doAppInit) {
  // A state handed in from an earlier run is reused as it is, and the signal handlers and App Nap
  // setting are not applied again.
  runtimeState = previousRuntimeState;
  if (!runtimeState) {
    runtimeState = new ZelRuntimeState;
    ZelEventLoop_installSignalHandlers();
    ZelEventLoop_disableAppNap();
  }
  zelRuntimeState = runtimeState;

  ZelCompositionState *compositionState = zelCreateCompositionState(runtimeState, "");
  // Both init and startComposition run with this composition state in the thread's storage. Each
  // way out removes it from there before freeing it, so the storage never holds a freed pointer.
  zelAddCompositionStateToThreadLocalStorage(compositionState);

  try {
    runtimeState->init(channelContext, controlAddress, telemetryAddress, isPaused, runnerPid, runnerPipe,
                       continueIfRunnerDies, workingDirectory, executableHandle);
  } catch (ZelException &e) {
    // A failed init ends the start here: neither ZelApp_init nor startComposition runs, while the
    // runtime state stays in both globals.
    ZEL_LOG("%s", e.what());
    // The thread's storage must not keep the state past this call.
    zelRemoveCompositionStateFromThreadLocalStorage();
    zelFreeCompositionState(compositionState);
    return;
  }

  if (doAppInit) {
    typedef void (*AppInit)(bool);
    // Looked up by name at run time, so an executable that does not export ZelApp_init simply
    // skips this step.
    if (auto appInit = reinterpret_cast<AppInit>(dlsym(executableHandle, "ZelApp_init"))) appInit(true);
  }

  runtimeState->startComposition();
  // Checked after startComposition has returned, so a stop requested during the start is still
  // carried out.
  if (runtimeState->persistentState->isStopRequested()) runtimeState->stopCompositionAsOrderedByComposition();

  zelRemoveCompositionStateFromThreadLocalStorage();
  zelFreeCompositionState(compositionState);
}

// Does not delete the state or clear the globals; the caller gets the pointer and decides whether
// to reuse or delete it. Null means there was nothing to end.
ZelRuntimeState *zelFini(void) {
  if (!runtimeState) return nullptr;
  runtimeState->fini();
  return runtimeState;
}

void zelFiniRuntimeState(ZelRuntimeState *state) {
  if (!state) return;
  // Deleting a state that is not the current one must leave the globals alone, since they point to
  // another state.
  if (state == runtimeState) {
    // Nothing may reach the destroyed state through the globals.
    runtimeState = nullptr;
    zelRuntimeState = nullptr;
  }
  delete state;
}

char *zelGetWorkingDirectory(ZelCompositionState *compositionState) {
  if (ZelRuntimeState *state = stateFor(compositionState)) return state->persistentState->getWorkingDirectory();
  // Without a runtime state, the answer comes from a static function that needs no object.
  return ZelRuntimePersistentState::getCurrentWorkingDirectory();
}

pid_t zelGetRunnerPid(ZelCompositionState *compositionState) {
  ZelRuntimeState *state = stateFor(compositionState);
  // -1 means there is no runtime state; zelInit passes 0 when no runner process ID was given.
  return state ? state->getRunnerPid() : -1;
}

void zelStopComposition(ZelCompositionState *compositionState) {
  if (ZelRuntimeState *state = stateFor(compositionState)) state->stopCompositionAsOrderedByComposition();
}

void zelAddCompositionFiniCallback(ZelCompositionState *compositionState, void (*callback)(void)) {
  if (ZelRuntimeState *state = stateFor(compositionState)) state->persistentState->addFiniCallback(callback);
}

void zelDisableTermination(ZelCompositionState *compositionState) {
  if (ZelRuntimeState *state = stateFor(compositionState)) state->disableTermination();
}

void zelEnableTermination(ZelCompositionState *compositionState) {
  if (ZelRuntimeState *state = stateFor(compositionState)) state->enableTermination();
}

// No state counts as stopped, which lets the loop in main end after a start that failed early or a
// state that was deleted.
bool zelIsCurrentCompositionStopped(void) { return runtimeState ? runtimeState->isStopped() : true; }

// Runs while the image is being loaded, before main in an executable, so the thread recorded as
// the main one is the thread doing the loading.
__attribute__((constructor)) void ZelRuntimeMain_init(void) {
  ZelApp_mainThread = pthread_self();
  sched_yield();
}

}  // extern "C"

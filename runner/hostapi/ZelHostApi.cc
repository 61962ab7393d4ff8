// The in-process host API (ZelHostApi.h): the library's functions found by name, the gate through which
// calls reach a running composition, the telemetry sink that hears of finished events, and the image
// helpers.

#include "ZelHostApi.h"

#include <dlfcn.h>
#include <json-c/json.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <type_traits>

#include "ZelHeap.h"
#include "ZelHostApiImage.h"
#include "ZelHostEventWatch.h"
#include "ZelRuntime.h"
#include "ZelRuntimeState.h"
#include "dispatch.h"

using namespace zelhostapi;

namespace {

// The library's exported functions that the API calls, by name.
struct LibraryFunctions {
  // The slots are filled by name from dlsym, which checks no signature: a type written here must
  // change together with the library's own declaration, or calls go wrong without any message at
  // load.
  void (*initInProcess)(void *channelContext, const char *controlAddress, const char *telemetryAddress, bool isPaused,
                        pid_t runnerPid, int runnerPipe, bool continueIfRunnerDies, const char *workingDirectory,
                        void *executableHandle, ZelRuntimeState *previousRuntimeState, bool doAppInit);
  // Ends the run and returns its runtime state. ZelHost_stop ignores the answer because it already
  // holds the same pointer in ZelHost::state.
  ZelRuntimeState *(*fini)(void);
  void (*finiRuntimeState)(ZelRuntimeState *state);
  void (*setInputPortValue)(const char *portIdentifier, const char *valueAsString);
  // The text has passed isJsonText before it gets here.
  void (*setPublishedInputPortValue)(const char *name, const char *valueAsString);
  // A firing without names gets an array holding just a null pointer, so `names` is not null even
  // when `nameCount` is 0.
  void (*firePublishedInputPortEvent)(const char *const *names, uint32_t nameCount);
  char *(*getPublishedInputPortValue)(const char *name, int serializationType);
  char *(*getPublishedOutputPortValue)(const char *name, int serializationType);
  // The counts and the name, type and detail tables below belong together: entry i of each table
  // describes the same port. ports() gathers them into one PortTable.
  unsigned int (*getPublishedInputPortCount)(void);
  unsigned int (*getPublishedOutputPortCount)(void);
  const char *const *(*getPublishedInputPortNames)(void);
  const char *const *(*getPublishedOutputPortNames)(void);
  const char *const *(*getPublishedInputPortTypes)(void);
  const char *const *(*getPublishedOutputPortTypes)(void);
  const char *const *(*getPublishedInputPortDetails)(void);
  const char *const *(*getPublishedOutputPortDetails)(void);
  ImageFunctions::MakeFromBuffer imageMakeFromBuffer;
  ImageFunctions::Retain imageRetain;
  ImageFunctions::Release imageRelease;
  ImageFunctions::GetString imageGetString;
  ImageFunctions::GetBuffer imageGetBuffer;
  ImageFunctions::CopyBuffer imageCopyBuffer;
  // The process's runtime state as the library's process entry keeps it.
  ZelRuntimeState **runtimeState;
};

// What the runtime state looks up itself when the composition starts: checked at load, so that a
// library lacking one is refused with its name rather than failing to start later.
const char *const controlFunctions[] = {"zelSetup",
                                        "zelCleanup",
                                        "zelInstanceInit",
                                        "zelInstanceFini",
                                        "zelInstanceTriggerStart",
                                        "zelInstanceTriggerStop"};

// The text is allocated by strdup, so whoever receives it must free it. It is null when memory
// runs out.
char *newText(const std::string &text) { return strdup(text.c_str()); }

// The constant false lets a caller report and leave in one statement. A null `error` means the
// caller doesn't want the text. An earlier text in `*error` is overwritten without being freed, so
// one call should report once.
bool fail(char **error, const std::string &text) {
  if (error) *error = newText(text);
  return false;
}

// The same for functions whose failing answer isn't false. Where that answer is nullptr the type
// is named, as in failWith<ZelHost *>, since it can't be deduced as a pointer type from nullptr.
template <typename T>
T failWith(char **error, const std::string &text, T answer) {
  fail(error, text);
  return answer;
}

// Whether the text is one JSON value with nothing but white space after it ("" counts: it stands for
// the type's empty value).
bool isJsonText(const char *text) {
  // Null is refused, although the empty text is accepted.
  if (!text) return false;
  size_t length = strlen(text);
  if (length == 0) return true;
  json_tokener *tokener = json_tokener_new();
  if (!tokener) return false;
  // The terminating nul goes in too: it ends a number at the end of the text.
  bool fits = length < INT_MAX;
  // For "12" three bytes go in, the nul included; with two the parser would wait for more digits
  // and report that it isn't finished. The limit above keeps length + 1 within an int.
  json_object *value = fits ? json_tokener_parse_ex(tokener, text, static_cast<int>(length + 1)) : nullptr;
  // Success means only that one value was read from the front. For "{} x" the parser stops after
  // the brace, and the loop below then meets the x and refuses the text.
  bool whole = fits && json_tokener_get_error(tokener) == json_tokener_success;
  if (whole)
    for (size_t i = json_tokener_get_parse_end(tokener); i < length; ++i)
      if (!strchr(" \t\r\n", text[i])) whole = false;
  // Only the verdict is wanted, so the parsed value is dropped at once; json_object_put accepts
  // null.
  json_object_put(value);
  json_tokener_free(tokener);
  return whole;
}

// Libraries that run for a host of this process now, by dlopen handle: a library has one process-wide
// runtime state, so it can run only once at a time.
std::mutex runningLibrariesLock;
// Loading the same library twice gives the same dlopen handle, so two hosts of one file meet here
// and the second can't start while the first runs. Guarded by runningLibrariesLock.
std::set<void *> runningLibraries;

}  // namespace

// Declared ahead because ZelHost points to its sink while the sink's methods use ZelHost's
// members.
class HostSink;

// One loaded library and at most one run of it. A run takes the phase from stopped through
// starting, running and stopping back to stopped, and the host can then be started again. A start
// that fails takes the same way back through ZelHost_stop.
struct ZelHost {
  std::string path;
  void *handle = nullptr;
  // Every slot is null at first. ZelHost_load hands out a host only when all of them were found,
  // so the other functions call them unchecked.
  LibraryFunctions library{};
  // The sink reports finished events into it; the functions that start or fire wait on it. It has
  // no part in the gate, so a wait doesn't hold up a stop.
  EventWatch events{ZEL_HOST_REMEMBERED_EVENTS};

  // The gate: calls that reach the composition enter it while it runs; stop closes it and waits for
  // the calls inside to leave. No lock is held while a call runs in the composition.
  enum class Phase { stopped, starting, running, stopping };
  // Guards the phase and the count of calls. When runningLibrariesLock is needed as well, this one
  // is taken first.
  std::mutex gateLock;
  // Notified both when the phase settles and when the last call leaves, so each wait on it must
  // test its own condition again.
  std::condition_variable gateChanged;
  Phase phase = Phase::stopped;
  int callsInside = 0;
  ZelRuntimeState *state = nullptr;  // set while starting, running and stopping

  // Telemetry options of the current start: written only while stopped (before the sink is attached).
  ZelHostTelemetryCallback telemetry = nullptr;
  // Passed back to the callback as it is; nothing here looks into it.
  void *telemetryContext = nullptr;
  bool telemetryWantsPortData = false;

  // Owned by the host. It stays null in a host that ZelHost_load gives up on, which the destructor
  // allows for.
  HostSink *sink = nullptr;

  // Defined after HostSink, because deleting the sink needs its complete type.
  ~ZelHost();
};

// The runtime state's telemetry sink: forwards every message to the host's callback, then tells the
// event watch when an event has finished.
class HostSink : public ZelTelemetrySink {
 public:
  // The host is only borrowed: it owns this sink and so outlives it.
  explicit HostSink(ZelHost *host) : host_(host) {}

  // The answer is the same for every port. Without a callback there is nobody to read the data, so
  // none is asked for.
  bool wantsPortData(const char *, const char *) override { return host_->telemetry && host_->telemetryWantsPortData; }
  void inputPortsUpdated(const char *composition, const char *port, bool event, bool data,
                         const char *summary) override {
    // The trailing 0 stands where eventFinished puts its event id; messages about ports and nodes
    // carry none.
    forward({ZelHostTelemetry_inputPortsUpdated, composition, port, event, data, summary, 0});
  }
  void outputPortsUpdated(const char *composition, const char *port, bool event, bool data,
                          const char *summary) override {
    forward({ZelHostTelemetry_outputPortsUpdated, composition, port, event, data, summary, 0});
  }
  void publishedOutputPortsUpdated(const char *composition, const char *name, bool data, const char *summary) override {
    forward({ZelHostTelemetry_publishedOutputPortsUpdated, composition, name, false, data, summary, 0});
  }
  void nodeExecutionStarted(const char *composition, const char *node) override {
    // The node takes the place in the message that the port messages use for the port.
    forward({ZelHostTelemetry_nodeExecutionStarted, composition, node, false, false, nullptr, 0});
  }
  void nodeExecutionFinished(const char *composition, const char *node) override {
    forward({ZelHostTelemetry_nodeExecutionFinished, composition, node, false, false, nullptr, 0});
  }
  void eventFinished(const char *composition, uint64_t eventId) override {
    // The host's callback hears of it before any wait for the event returns.
    forward({ZelHostTelemetry_eventFinished, composition, nullptr, false, false, nullptr, eventId});
    // Told whether or not a callback is set, so waiting for events works in a host without
    // telemetry.
    host_->events.finished(eventId);
  }

 private:
  // The message is a temporary of the calling method and is gone once the callback returns, so a
  // callback must copy the fields it wants to keep. It runs on whatever thread the runtime reports
  // from.
  void forward(const ZelHostTelemetryMessage &message) {
    if (host_->telemetry) host_->telemetry(&message, host_->telemetryContext);
  }
  ZelHost *host_;
};

ZelHost::~ZelHost() { delete sink; }

namespace {

// A call inside the gate: entered only while the composition runs (and has not stopped itself).
class Call {
 public:
  // The test and the count happen under one lock, so a stop either sees this call counted or has
  // already closed the gate to it. The phase is tested first because `state` can be null in the
  // others.
  explicit Call(ZelHost *host) : host_(host) {
    std::lock_guard<std::mutex> guard(host->gateLock);
    if (host->phase == ZelHost::Phase::running && !host->state->isStopped()) {
      ++host->callsInside;
      inside_ = true;
    }
  }
  // A call that was turned away never counted itself, so it must not count down. Only the call
  // that brings the count to 0 wakes a waiting stop.
  ~Call() {
    if (!inside_) return;
    std::lock_guard<std::mutex> guard(host_->gateLock);
    if (--host_->callsInside == 0) host_->gateChanged.notify_all();
  }
  // A copy would count one call down twice and let a stop go ahead while another call is still
  // inside.
  Call(const Call &) = delete;
  Call &operator=(const Call &) = delete;

  bool inside() const { return inside_; }
  // To be used only after inside() has answered true: until this object is destroyed, ZelHost_stop
  // can't take the state away.
  ZelRuntimeState *state() const { return host_->state; }

 private:
  ZelHost *host_;
  bool inside_ = false;
};

const char *const notRunning = "The composition isn't running.";

// The pointers lead into the library's own tables. They are not copies, and nothing here frees
// them.
struct PortTable {
  unsigned int count = 0;
  const char *const *names = nullptr;
  const char *const *types = nullptr;
  const char *const *details = nullptr;
};

// The tables are read without entering the gate, so the ports of a stopped composition can be
// listed and checked as well.
PortTable ports(ZelHost *host, bool outputs) {
  const LibraryFunctions &f = host->library;
  PortTable table;
  if (outputs) {
    table = {f.getPublishedOutputPortCount(), f.getPublishedOutputPortNames(), f.getPublishedOutputPortTypes(),
             f.getPublishedOutputPortDetails()};
  } else {
    table = {f.getPublishedInputPortCount(), f.getPublishedInputPortNames(), f.getPublishedInputPortTypes(),
             f.getPublishedInputPortDetails()};
  }
  // If one table is missing, the count becomes 0. Code that keeps its index below the count
  // therefore never reads through a null table.
  if (!table.names || !table.types || !table.details) table.count = 0;
  return table;
}

// The index of the published port named exactly `name`, or -1.
long findPort(const PortTable &table, const char *name) {
  if (!name) return -1;
  // Entries without a name are passed over, and with duplicate names the first one wins.
  for (unsigned int i = 0; i < table.count; ++i)
    if (table.names[i] && strcmp(table.names[i], name) == 0) return static_cast<long>(i);
  return -1;
}

// Null becomes "(null)" in quotes, so messages can be built from unchecked arguments; a
// std::string made from null would be undefined behaviour.
std::string quoted(const char *text) { return std::string("\"") + (text ? text : "(null)") + "\""; }

// The published port `name` of type ZelImage, else false with the reason.
bool findImagePort(ZelHost *host, bool outputs, const char *name, char **error) {
  PortTable table = ports(host, outputs);
  long index = findPort(table, name);
  const char *side = outputs ? "output" : "input";
  if (index < 0) return fail(error, std::string("The composition has no published ") + side + " " + quoted(name) + ".");
  const char *type = table.types[index];
  // A port without a type counts as no image, and the message then shows its type as "(null)".
  if (!type || strcmp(type, "ZelImage") != 0)
    return fail(error, std::string("The published ") + side + " " + quoted(name) + " is of type " + quoted(type) +
                           ", not an image.");
  return true;
}

// Copies `height` rows of `rowBytes` bytes, turning their order around.
void copyRowsReversed(uint8_t *to, size_t toStride, const uint8_t *from, size_t fromStride, size_t rowBytes,
                      size_t height) {
  // With 3 rows, row 0 is filled from row 2, row 1 from row 1 and row 2 from row 0. Only
  // `rowBytes` of each row are copied, so padding up to the stride is neither read nor written.
  // The two buffers must not overlap.
  for (size_t row = 0; row < height; ++row)
    memcpy(to + row * toStride, from + (height - 1 - row) * fromStride, rowBytes);
}

// The requested setting is read once, at the first use. Later changes come only through
// setImagePlainRoad and hold for the whole process, not for one host.
std::atomic<bool> &plainImageRoad() {
  static std::atomic<bool> plain{ZelIsPlainRoadRequested()};
  return plain;
}

}  // namespace

namespace zelhostapi {

// Relaxed order is enough because the flag announces no other data: a copy under way at the change
// simply takes one road or the other.
bool imagesTakeThePlainRoad() { return plainImageRoad().load(std::memory_order_relaxed); }
void setImagePlainRoad(bool plain) { plainImageRoad().store(plain, std::memory_order_relaxed); }

}  // namespace zelhostapi

extern "C" {

// ---- Loading

ZelHost *ZelHost_load(const char *libraryPath, char **error) {
  if (!libraryPath || !*libraryPath) return failWith<ZelHost *>(error, "No composition library was named.", nullptr);
  // A bare file name is a file in the current directory: dlopen would search the library path for it.
  std::string path = strchr(libraryPath, '/') ? libraryPath : std::string("./") + libraryPath;
  // Clears an error left by earlier calls, so that the reason read below belongs to this dlopen.
  dlerror();
  // RTLD_NOW makes an unresolved function fail here instead of in the middle of a run. RTLD_LOCAL
  // keeps the library's names out of the symbol search of others, so compositions exporting the
  // same names can be loaded side by side.
  void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror may answer null, and adding null to a string is undefined, hence the fallback text
    // below.
    const char *reason = dlerror();
    return failWith<ZelHost *>(error,
                               "The composition library " + quoted(libraryPath) +
                                   " couldn't be loaded: " + (reason ? reason : "unknown reason") + ".",
                               nullptr);
  }

  auto *host = new ZelHost;
  host->path = libraryPath;
  host->handle = handle;
  std::string missing;
  // Looks up one symbol and remembers only the first that is missing, so the message names one
  // function however many are absent. The lookups go on regardless, and the verdict falls after
  // the last.
  auto find = [&](const char *name) -> void * {
    dlerror();
    void *symbol = dlsym(handle, name);
    if (!symbol && missing.empty()) missing = name;
    return symbol;
  };
  // dlsym gives object pointers; each is turned into the function type the library declares.
  auto into = [&](auto &slot, const char *name) {
    // The target type is taken from the slot itself, so declaring a member and naming its symbol
    // is all that a new function needs.
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(find(name));
  };
  LibraryFunctions &f = host->library;
  into(f.initInProcess, "zelInitInProcess");
  into(f.fini, "zelFini");
  into(f.finiRuntimeState, "zelFiniRuntimeState");
  into(f.setInputPortValue, "zelSetInputPortValue");
  into(f.setPublishedInputPortValue, "setPublishedInputPortValue");
  into(f.firePublishedInputPortEvent, "firePublishedInputPortEvent");
  into(f.getPublishedInputPortValue, "getPublishedInputPortValue");
  into(f.getPublishedOutputPortValue, "getPublishedOutputPortValue");
  into(f.getPublishedInputPortCount, "getPublishedInputPortCount");
  into(f.getPublishedOutputPortCount, "getPublishedOutputPortCount");
  into(f.getPublishedInputPortNames, "getPublishedInputPortNames");
  into(f.getPublishedOutputPortNames, "getPublishedOutputPortNames");
  into(f.getPublishedInputPortTypes, "getPublishedInputPortTypes");
  into(f.getPublishedOutputPortTypes, "getPublishedOutputPortTypes");
  into(f.getPublishedInputPortDetails, "getPublishedInputPortDetails");
  into(f.getPublishedOutputPortDetails, "getPublishedOutputPortDetails");
  into(f.imageMakeFromBuffer, "ZelImage_makeFromBuffer");
  into(f.imageRetain, "ZelImage_retain");
  into(f.imageRelease, "ZelImage_release");
  into(f.imageGetString, "ZelImage_getString");
  into(f.imageGetBuffer, "ZelImage_getBuffer");
  into(f.imageCopyBuffer, "ZelImage_copyBuffer");
  // This symbol is a variable, not a function. Its address is kept, so ZelHost_start reads the
  // value of the moment rather than the one at load.
  f.runtimeState = static_cast<ZelRuntimeState **>(find("zelRuntimeState"));
  // The results are dropped on purpose: only a missing name matters here.
  for (const char *name : controlFunctions) find(name);
  if (!missing.empty()) {
    // The sink hasn't been made yet, and no composition has started, so dropping the host and
    // closing the library undoes the whole load.
    delete host;
    dlclose(handle);
    return failWith<ZelHost *>(error,
                               "The composition library " + quoted(libraryPath) + " has no exported " + missing +
                                   ", which running it in this process needs.",
                               nullptr);
  }
  host->sink = new HostSink(host);
  return host;
}

void ZelHost_unload(ZelHost *host) {
  if (!host) return;
  // A running composition must end first, since dlclose may unmap the code it is running. The
  // function returns nothing, so a failing stop goes unreported.
  ZelHost_stop(host, nullptr);
  // Taken out of the host before the delete; the library is closed last. No other thread may still
  // be using the host at this point.
  void *handle = host->handle;
  delete host;
  dlclose(handle);
}

// ---- Published ports

unsigned int ZelHost_getPublishedPortCount(ZelHost *host, bool outputs) {
  return host ? ports(host, outputs).count : 0;
}

// Answers false for an index past the end, which also covers a composition with no ports. The
// port's texts are the library's own pointers, not copies.
bool ZelHost_getPublishedPort(ZelHost *host, bool outputs, unsigned int index, ZelHostPublishedPort *port) {
  if (!host || !port) return false;
  PortTable table = ports(host, outputs);
  if (index >= table.count) return false;
  *port = {table.names[index], table.types[index], table.details[index]};
  return true;
}

// ---- Starting and stopping

bool ZelHost_start(ZelHost *host, const ZelHostStartOptions *options, char **error) {
  if (!host) return fail(error, "No host was given.");
  // All zero: no telemetry, not paused, no working directory, and a start timeout of 0, which
  // becomes 60 s below.
  ZelHostStartOptions defaults{};
  if (!options) options = &defaults;

  // Null and "" are treated alike: the folder check is skipped and the library receives "".
  const char *workingDirectory = options->workingDirectory ? options->workingDirectory : "";
  if (*workingDirectory) {
    struct stat st;
    if (stat(workingDirectory, &st) != 0 || !S_ISDIR(st.st_mode))
      return fail(error, "The composition's working directory " + quoted(workingDirectory) + " isn't a folder.");
  }

  {
    std::lock_guard<std::mutex> guard(host->gateLock);
    // This refuses a host that is starting or stopping too, not just a running one.
    if (host->phase != ZelHost::Phase::stopped) return fail(error, "The composition has been started already.");
    std::lock_guard<std::mutex> running(runningLibrariesLock);
    // The second test catches a run that no host began: the library's own variable already points
    // to a state. Both tests and the claim below share one lock, so two hosts can't pass together.
    if (runningLibraries.count(host->handle) || *host->library.runtimeState)
      return fail(error, "The composition library " + quoted(host->path.c_str()) + " runs already in this process.");
    // Claimed before the library is entered, so another host of it is refused during the start as
    // well. ZelHost_stop gives the claim back, also after a failed start.
    runningLibraries.insert(host->handle);
    host->phase = ZelHost::Phase::starting;
  }
  // Sets the phase and wakes a ZelHost_stop that has been waiting for this start to come to an
  // end.
  auto settle = [&](ZelHost::Phase phase) {
    std::lock_guard<std::mutex> guard(host->gateLock);
    host->phase = phase;
    host->gateChanged.notify_all();
  };

  // Set before the sink is attached, because messages can arrive while initInProcess is still
  // running.
  host->telemetry = options->telemetry;
  host->telemetryContext = options->telemetryContext;
  host->telemetryWantsPortData = options->telemetryWantsPortData;
  // Finishes remembered from an earlier run must not answer a wait in this one.
  host->events.forgetFinished();

  // The state is the host's: the library then installs no signal handlers of its own.
  auto *state = new ZelRuntimeState;
  state->setTelemetrySink(host->sink);
  host->state = state;
  // The composition's start fires its start event on this thread; its finish must not be missed.
  EventWatch::Firing firing = host->events.beginFiring();
  // There is no channel, no address and no runner process (pid 0, pipe -1): the composition runs
  // on its own in this process. The dlopen handle is passed along so that the library's functions
  // can be looked up by name.
  host->library.initInProcess(nullptr, "", "", options->paused, 0, -1, true, workingDirectory, host->handle, state,
                              false);
  ZelCompositionState top{state, "Top"};
  // This must be asked on the thread that called initInProcess, with nothing fired in between, or
  // the id would belong to another event. 0 means that no event was fired.
  uint64_t startEvent = zelGetLastEventIdOnThisThread(&top);

  std::string problem;
  // A composition that stopped during its own start has failed. The firing has to be ended by hand
  // here, as no wait takes it over.
  if (state->isStopped()) {
    host->events.endFiring(firing);
    problem = "The composition " + quoted(host->path.c_str()) + " didn't start (its log says why).";
  } else if (startEvent == 0) {
    host->events.endFiring(firing);  // a start that fires nothing has nothing to wait for
  } else {
    double timeout = options->startTimeoutSeconds > 0 ? options->startTimeoutSeconds : 60;
    // The wait is given the firing, so this path has no endFiring of its own, unlike the two
    // above.
    if (!host->events.wait(startEvent, timeout, &firing)) {
      char seconds[32];
      snprintf(seconds, sizeof seconds, "%g", timeout);
      problem = std::string("The composition's start event didn't finish within ") + seconds + " s.";
    }
  }
  if (problem.empty()) {
    // Calls can enter the gate only from here on. Until the start event has finished,
    // ZelHost_isRunning answers false.
    settle(ZelHost::Phase::running);
    return true;
  }
  // Not started after all: stop what did start and leave the host as before.
  settle(ZelHost::Phase::running);
  // ZelHost_stop acts only on a running host and would wait without end on one that is starting,
  // which is why the phase was set first. Its own error is dropped, so the caller hears the reason
  // the start failed.
  ZelHost_stop(host, nullptr);
  return fail(error, problem);
}

bool ZelHost_stop(ZelHost *host, char **error) {
  if (!host) return fail(error, "No host was given.");
  ZelRuntimeState *state;
  {
    std::unique_lock<std::mutex> hold(host->gateLock);
    // A start or stop under way on another thread is waited for, not interrupted. Of two stops at
    // once, the second waits for the first, then finds the host stopped and answers true.
    host->gateChanged.wait(
        hold, [&] { return host->phase == ZelHost::Phase::stopped || host->phase == ZelHost::Phase::running; });
    if (host->phase == ZelHost::Phase::stopped) return true;
    // Closed before the count is waited for: no new call can enter, so the count can only fall.
    host->phase = ZelHost::Phase::stopping;
    // There is no time limit. A thread that is itself inside the gate must therefore not call
    // ZelHost_stop: it would wait for its own call to leave.
    host->gateChanged.wait(hold, [&] { return host->callsInside == 0; });
    state = host->state;
  }

  // The library's runtime state is the one the host gave it; zelFini hands it back.
  host->library.fini();
  // Read now because the state is given away two lines below and must not be touched after that.
  bool stopped = state->isStopped();
  state->setTelemetrySink(nullptr);
  host->library.finiRuntimeState(state);

  {
    std::lock_guard<std::mutex> running(runningLibrariesLock);
    // Released only after both closing calls, so another host can't start the library while this
    // run is still being taken down.
    runningLibraries.erase(host->handle);
  }
  {
    std::lock_guard<std::mutex> guard(host->gateLock);
    host->state = nullptr;
    host->phase = ZelHost::Phase::stopped;
    host->gateChanged.notify_all();
  }
  host->telemetry = nullptr;
  host->telemetryContext = nullptr;
  // Even then the host has gone through the whole stop and counts as stopped, so it can be started
  // again.
  if (!stopped) return fail(error, "The composition didn't stop cleanly.");
  return true;
}

// The answer holds only for the moment, since the call leaves the gate on return. It is false
// during a start, and also once the composition has stopped itself, although the phase still says
// running.
bool ZelHost_isRunning(ZelHost *host) {
  if (!host) return false;
  Call call(host);
  return call.inside();
}

// ---- Inputs

bool ZelHost_setPublishedInput(ZelHost *host, const char *name, const char *json, char **error) {
  if (!host) return fail(error, "No host was given.");
  // The name and the value are checked before the gate, so a wrong name is reported as such even
  // when the composition is stopped.
  if (findPort(ports(host, false), name) < 0)
    return fail(error, "The composition has no published input " + quoted(name) + ".");
  if (!isJsonText(json)) return fail(error, "The value for " + quoted(name) + " isn't JSON text: " + quoted(json));
  Call call(host);
  if (!call.inside()) return fail(error, notRunning);
  host->library.setPublishedInputPortValue(name, json);
  // True means that the value was handed over; the library function returns nothing that could
  // tell more.
  return true;
}

bool ZelHost_setInputPort(ZelHost *host, const char *portIdentifier, const char *json, char **error) {
  if (!host) return fail(error, "No host was given.");
  if (!portIdentifier) return fail(error, "No port was named.");
  if (!isJsonText(json))
    return fail(error, "The value for " + quoted(portIdentifier) + " isn't JSON text: " + quoted(json));
  Call call(host);
  if (!call.inside()) return fail(error, notRunning);
  ZelCompositionState top{call.state(), "Top"};
  // The lookup goes through the runtime state, so unlike the check of a published name it can only
  // be made inside the gate. The largest unsigned long is its answer for no such port.
  if (zelGetNodeIndexForPort(&top, portIdentifier) == static_cast<unsigned long>(-1))
    return fail(error, "The composition has no port " + quoted(portIdentifier) + ".");
  host->library.setInputPortValue(portIdentifier, json);
  return true;
}

bool ZelHost_firePublishedInputs(ZelHost *host, const char *const *names, uint32_t nameCount, double timeoutSeconds,
                                 uint64_t *eventId, char **error) {
  if (!host) return fail(error, "No host was given.");
  if (nameCount > 0 && !names) return fail(error, "No names were given.");
  PortTable inputs = ports(host, false);
  // All names are checked before anything is fired, so one unknown name among several leaves the
  // composition untouched.
  for (uint32_t i = 0; i < nameCount; ++i)
    if (findPort(inputs, names[i]) < 0)
      return fail(error, "The composition has no published input " + quoted(names[i]) + ".");

  uint64_t fired = 0;
  // Begun before the event is fired, because the event may finish on another thread before its id
  // is known here. Every way out must either end the firing or pass it to the wait.
  EventWatch::Firing firing = host->events.beginFiring();
  {
    // The block makes the call leave the gate before the wait. Otherwise a ZelHost_stop on another
    // thread would be held up for as long as the timeout.
    Call call(host);
    if (!call.inside()) {
      host->events.endFiring(firing);
      return fail(error, notRunning);
    }
    static const char *const none[] = {nullptr};
    host->library.firePublishedInputPortEvent(nameCount ? names : none, nameCount);
    ZelCompositionState top{call.state(), "Top"};
    fired = zelGetLastEventIdOnThisThread(&top);
  }
  // Handed out before the wait, so after a timeout the caller still has the id and can go on with
  // ZelHost_waitForEvent.
  if (eventId) *eventId = fired;
  if (fired == 0) {
    host->events.endFiring(firing);
    return fail(error, "The firing took no event id on this thread.");
  }
  if (host->events.wait(fired, timeoutSeconds, &firing)) return true;
  char text[96];
  snprintf(text, sizeof text, "The event %llu didn't finish within %g s.", static_cast<unsigned long long>(fired),
           timeoutSeconds);
  return fail(error, text);
}

bool ZelHost_waitForEvent(ZelHost *host, uint64_t eventId, double timeoutSeconds) {
  return host && host->events.wait(eventId, timeoutSeconds);
}

// ---- Outputs and values

static char *publishedValue(ZelHost *host, bool outputs, const char *name, int kind, char **error) {
  if (!host) return failWith<char *>(error, "No host was given.", nullptr);
  const char *side = outputs ? "output" : "input";
  if (findPort(ports(host, outputs), name) < 0)
    return failWith<char *>(error, std::string("The composition has no published ") + side + " " + quoted(name) + ".",
                            nullptr);
  // A range check, which relies on the kinds being numbered without gaps from summary to
  // interprocessJson.
  if (kind < ZelHostValue_summary || kind > ZelHostValue_interprocessJson)
    return failWith<char *>(error, "There is no serialisation kind " + std::to_string(kind) + " (0 to 2).", nullptr);
  Call call(host);
  if (!call.inside()) return failWith<char *>(error, notRunning, nullptr);
  char *value = outputs ? host->library.getPublishedOutputPortValue(name, kind)
                        : host->library.getPublishedInputPortValue(name, kind);
  // The null is also what the caller gets back; the text only adds the reason.
  if (!value) fail(error, std::string("The published ") + side + " " + quoted(name) + " gave no value.");
  return value;
}

char *ZelHost_getPublishedOutput(ZelHost *host, const char *name, int kind, char **error) {
  return publishedValue(host, true, name, kind, error);
}

char *ZelHost_getPublishedInput(ZelHost *host, const char *name, int kind, char **error) {
  return publishedValue(host, false, name, kind, error);
}

// ---- Images

bool ZelHost_setImage(ZelHost *host, const char *name, const uint8_t *pixels, uint32_t width, uint32_t height,
                      size_t bytesPerRow, double scaleFactor, char **error) {
  if (!host) return fail(error, "No host was given.");
  if (!findImagePort(host, false, name, error)) return false;
  if (!pixels || width == 0 || height == 0) return fail(error, "An image needs pixels and a size above 0 × 0.");
  // Widened before multiplying: in 32 bits a width of 1073741824 times 4 would wrap around to 0.
  const size_t rowBytes = size_t(width) * 4;
  // 0 stands for rows without padding. For a width of 3 that is 12 bytes; with 16 given instead,
  // the last 4 bytes of each row are skipped.
  if (bytesPerRow == 0) bytesPerRow = rowBytes;
  if (bytesPerRow < rowBytes) return fail(error, "The rows are shorter than the image is wide.");
  if (width > UINT_MAX / 4 || size_t(height) > SIZE_MAX / rowBytes) return fail(error, "The image is too large.");

  // The image takes over this copy (rows bottom to top, as textures hold them) and frees it.
  auto *copy = static_cast<uint8_t *>(malloc(rowBytes * height));
  if (!copy) return fail(error, "There isn't memory for the image's pixels.");
  // Copied before entering the gate, so a large image doesn't hold up a stop.
  copyRowsReversed(copy, rowBytes, pixels, bytesPerRow, rowBytes, height);

  Call call(host);
  if (!call.inside()) {
    // No image has taken over the copy yet, so it is still this function's to free.
    free(copy);
    return fail(error, notRunning);
  }
  const LibraryFunctions &f = host->library;
  // `free` is passed as the function that releases the pixels, which is why the copy has to come
  // from malloc.
  ImageRecord *image = f.imageMakeFromBuffer(copy, glRgba, width, height, colorDepth8, free);
  if (!image) return fail(error, "The composition couldn't make an image of the pixels.");
  // Set before anyone else sees the image.
  image->scaleFactor = scaleFactor > 0 ? static_cast<float>(scaleFactor) : 1.0f;
  // Retained while its in-process form is read: the form names the image only while it is alive.
  f.imageRetain(image);
  char *json = f.imageGetString(image);
  // The port is set while the image is still retained here, since the text alone doesn't keep the
  // image alive.
  if (json) f.setPublishedInputPortValue(name, json);
  free(json);
  // Gives back the retain above, whether or not there was a text to set.
  f.imageRelease(image);
  if (!json) return fail(error, "The image has no in-process form.");
  return true;
}

bool ZelHost_copyImage(ZelHost *host, const char *name, uint8_t **pixels, uint32_t *width, uint32_t *height,
                       double *scaleFactor, char **error) {
  if (!pixels || !width || !height) return fail(error, "Nowhere to put the image was given.");
  uint8_t *copy = nullptr;
  // The function captures nothing, so it can serve as a plain function pointer; the address of
  // `copy` reaches it through the context.
  auto allocate = [](void *context, uint32_t w, uint32_t h) -> uint8_t * {
    auto *made = static_cast<uint8_t *>(malloc(size_t(w) * h * 4));
    *static_cast<uint8_t **>(context) = made;
    return made;
  };
  if (!ZelHost_copyImageInto(host, name, allocate, &copy, width, height, scaleFactor, error)) {
    // The memory may have been allocated before the read failed. If it wasn't, `copy` is still
    // null and free does nothing.
    free(copy);
    return false;
  }
  *pixels = copy;
  // The pixels come from malloc and now belong to the caller.
  return true;
}

bool ZelHost_copyImageInto(ZelHost *host, const char *name, ZelHostImageDestination destination, void *context,
                           uint32_t *width, uint32_t *height, double *scaleFactor, char **error) {
  if (!host) return fail(error, "No host was given.");
  if (!destination || !width || !height) return fail(error, "Nowhere to put the image was given.");
  if (!findImagePort(host, true, name, error)) return false;
  // Held until the function returns, so a stop waits for the whole copy: the image and the
  // functions that read it belong to the running composition.
  Call call(host);
  if (!call.inside()) return fail(error, notRunning);

  // The compiled graph carries published output N on the port N of its published-output pseudo-node
  // "PublishedOutputs"; the runtime finds that port's cell and its node's lock.
  std::string port = std::string("PublishedOutputs:") + name;
  ZelCompositionState top{call.state(), "Top"};
  dispatch_semaphore_t lock = zelGetNodeSemaphoreForPort(&top, port.c_str());
  // This is the address of the port's image pointer, not the image, so the pointer has to be read
  // under the node's lock.
  auto *cell = static_cast<ImageRecord **>(zelGetDataForPort(&top, port.c_str()));
  if (!lock || !cell) return fail(error, "The composition has no port " + quoted(port.c_str()) + ".");

  const LibraryFunctions &f = host->library;
  dispatch_semaphore_wait(lock, DISPATCH_TIME_FOREVER);
  ImageRecord *image = *cell;
  f.imageRetain(image);
  // The lock covers just reading the pointer and retaining the image. The retain keeps the image
  // alive from here on, so the slow pixel copy doesn't block the node.
  dispatch_semaphore_signal(lock);
  if (!image) return fail(error, "The published output " + quoted(name) + " holds no image.");

  bool done = false;
  std::string problem;
  // Four bytes per pixel, with no padding between the rows.
  const size_t rowBytes = size_t(image->pixelsWide) * 4, rows = size_t(image->pixelsHigh);
  uint8_t *to = nullptr;
  if (image->pixelsWide > UINT32_MAX || image->pixelsHigh > UINT32_MAX ||
      image->pixelsHigh > SIZE_MAX / (image->pixelsWide * 4)) {
    problem = "The image is too large to copy.";
  } else if (!(to = destination(context, static_cast<uint32_t>(image->pixelsWide),
                                static_cast<uint32_t>(image->pixelsHigh)))) {
    problem = "There isn't memory for the image's pixels.";
  } else if (imagesTakeThePlainRoad()) {
    if (const unsigned char *buffer = f.imageGetBuffer(image, glRgba)) {
      // This buffer holds the rows bottom to top, and the caller gets them top to bottom. The
      // other road asks imageCopyBuffer for the same turn, so both give the same order.
      copyRowsReversed(to, rowBytes, buffer, rowBytes, rowBytes, rows);
      done = true;
    } else {
      problem = "The image's pixels couldn't be read.";
    }
  } else if (f.imageCopyBuffer(image, glRgba, to, rowBytes, true)) {
    // Read straight into the caller's memory, rows turned around by the read itself.
    done = true;
  } else {
    problem = "The image's pixels couldn't be read.";
  }
  // The sizes are written only on success; after a failure the caller's variables keep their old
  // values.
  if (done) {
    *width = static_cast<uint32_t>(image->pixelsWide);
    *height = static_cast<uint32_t>(image->pixelsHigh);
    if (scaleFactor) *scaleFactor = image->scaleFactor;
  }
  // The branches above note a problem instead of returning, so each of them reaches this release
  // and the retain is always given back.
  f.imageRelease(image);
  return done || fail(error, problem);
}

// ---- Diagnostics

size_t ZelHost_getRememberedEventCount(ZelHost *host) { return host ? host->events.keptCount() : 0; }

}  // extern "C"

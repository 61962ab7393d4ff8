// The child-process backend of zel-runner: the composition runs as its own process, reached over its
// control channel (see runner/app/README.md for the messages), with images crossing in shared surfaces.
//
// Start. The executable is StartOptions::compositionPath or, when that is empty, found beside this
// program (from /proc/self/exe): `../../composition/Fisheye.Orvane` in the build tree (zel-runner lives
// in runner/host there), else `Fisheye.Orvane` in the same folder (bin/ of the install tree). A private
// folder (mkdtemp, 0700) holds the channels' sockets. The child is started with posix_spawn (no shell)
// in StartOptions::workingDirectory, in a process group of its own (terminal signals reach zel-runner,
// which stops it in order), with `--zel-control ipc://FOLDER/control`, `--zel-telemetry
// ipc://FOLDER/telemetry` only when telemetry is wanted (so that otherwise the composition formats
// none), and `--zel-runner-pid <this process>` so that it stops if we die. Its standard output and
// error come back through a pipe, a line at a time, to StartOptions::log (or to our standard error).
// The start is done when the channel answers; a child that exits first, or never answers, is an error
// that says how it ended.
//
// Requests. Each has a time limit; while waiting, the child is watched, and one that died gives an
// error saying how. The control socket is a DEALER whose every request carries a sequence number in
// its envelope (which the composition echoes), so a late reply to a request that ran out of time is
// recognised and dropped rather than taken for the answer to the next one.
//
// Images in. setImage writes the pixels, as 8-bit BGRA with the bottom row first (as the composition's
// textures hold them; rows turned around and red and blue swapped in the one copy), into a shared
// surface of a small pool and sets
// the published input "image" to its interprocess JSON. The composition reads the surface while the set
// runs and then signals it (the surface's use count, raised here before sending, goes back to 0), so a
// surface is used again once it is signalled, or at the latest once an event fired after it was set
// has finished. The pool keeps at most three surfaces.
//
// Images out. outputImage reads "outputImage" in its interprocess form, looks the surface up, copies
// its BGRA pixels into RGBA rows (turned around: a surface's row 0 is the bottom one), signals the sender's surface pool and
// releases it.
//
// Stop. A stop request, a bounded wait, then SIGTERM, a bounded wait, then SIGKILL; the child is
// reaped, the surfaces released (after a child that was killed, the names of its surfaces are
// removed too) and the private folder deleted. The folder and its sockets are also registered with
// zel-runner's signal clean-up (ZelFiles.h), so that a zel-runner ended by SIGINT, SIGTERM or SIGHUP
// leaves no folder behind; its child notices the end of its runner and stops by itself.

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include <json-c/json.h>
#include <zmq.h>

#include "ZelFiles.h"
#include "ZelHostPixels.h"
#include "ZelIOSurface.h"
#include "ZelIoSurfacePool.h"
#include "ZelWarpBackend.h"

extern char **environ;

namespace zelhost {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double startSeconds = 60;        // until the channel first answers (GL set-up included)
constexpr double requestSeconds = 30;      // any request, beyond the time a wait asks for
constexpr double stopRequestSeconds = 5;   // the stop request itself
constexpr double exitSeconds = 10;         // after the stop request, for the child to end
constexpr double terminateSeconds = 5;     // after SIGTERM, before SIGKILL
constexpr size_t surfacePoolSize = 3;

using Json = std::unique_ptr<json_object, decltype(&json_object_put)>;

// One whole JSON text (null is a value too: `valid` tells it from text that isn't JSON).
Json parseJson(const std::string &text, bool *valid = nullptr) {
  json_tokener *tokener = json_tokener_new();
  json_object *value = json_tokener_parse_ex(tokener, text.c_str(), static_cast<int>(text.size() + 1));
  bool ok = json_tokener_get_error(tokener) == json_tokener_success && json_tokener_get_parse_end(tokener) == text.size();
  json_tokener_free(tokener);
  if (!ok) {
    json_object_put(value);
    value = nullptr;
  }
  if (valid) *valid = ok;
  return Json(value, &json_object_put);
}

std::string compact(json_object *value) {
  return json_object_to_json_string_ext(value, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
}

json_object *member(json_object *object, const char *key) {
  json_object *value = nullptr;
  if (object && json_object_is_type(object, json_type_object)) json_object_object_get_ex(object, key, &value);
  return value;
}

std::string describeEnd(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    int signal = WTERMSIG(status);
    const char *name = sigabbrev_np(signal);
    return "was killed by signal " + std::to_string(signal) + (name ? std::string(" (SIG") + name + ")" : "");
  }
  return "ended (status " + std::to_string(status) + ")";
}

std::string directoryOf(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool isExecutableFile(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The composition beside this program: the build tree's layout first, then the install tree's.
std::string findComposition(std::string &error) {
  char self[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) {
    error = std::string("This program's own path can't be read (/proc/self/exe): ") + strerror(errno) + ".";
    return "";
  }
  self[length] = '\0';
  std::string folder = directoryOf(self);
  const std::string candidates[] = {folder + "/../../composition/Fisheye.Orvane", folder + "/Fisheye.Orvane"};
  for (const std::string &candidate : candidates)
    if (isExecutableFile(candidate)) return candidate;
  error = "Fisheye.Orvane wasn't found beside this program (looked for " + candidates[0] + " and " + candidates[1] +
          "); give its path.";
  return "";
}

// A folder for the sockets: under $TMPDIR when that is an absolute path short enough for a Unix
// socket's name, else under /tmp.
std::string makePrivateFolder(std::string &error) {
  std::string base = "/tmp";
  if (const char *tmp = getenv("TMPDIR"))
    if (tmp[0] == '/' && strlen(tmp) + 40 < sizeof(sockaddr_un::sun_path)) base = tmp;
  std::string pattern = base + "/zel-runner-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) {
    error = "A private folder for the composition's channels couldn't be made in " + base + ": " + strerror(errno) + ".";
    return "";
  }
  return buffer.data();
}

double secondsLeft(Clock::time_point deadline) {
  return std::chrono::duration<double>(deadline - Clock::now()).count();
}

Clock::time_point after(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

class ChildProcessBackend final : public Backend {
 public:
  ~ChildProcessBackend() override {
    std::string ignored;
    stop(ignored);
  }

  bool start(const StartOptions &options, std::string &error) override {
    std::lock_guard<std::mutex> guard(lock);
    if (started) {
      error = "The composition has been started already.";
      return false;
    }
    std::string path = options.compositionPath.empty() ? findComposition(error) : options.compositionPath;
    if (path.empty()) return false;
    if (!isExecutableFile(path)) {
      error = "The composition \"" + path + "\" can't be run: " +
              (access(path.c_str(), F_OK) != 0 ? strerror(errno) : "it isn't an executable file") + ".";
      return false;
    }
    folder = makePrivateFolder(error);
    if (folder.empty()) return false;
    // Should zel-runner be ended by a signal, the sockets and their folder go with it.
    folderSlots[0] = cleanup::add(folder + "/control", false);
    folderSlots[1] = cleanup::add(folder + "/telemetry", false);
    folderSlots[2] = cleanup::add(folder, true);
    started = true;
    log = options.log;
    telemetry = options.telemetry;
    controlAddress = "ipc://" + folder + "/control";
    const std::string telemetryAddress = "ipc://" + folder + "/telemetry";

    if (!spawn(path, options.workingDirectory, telemetryAddress, error)) {
      cleanUp();
      return false;
    }

    context = zmq_ctx_new();
    control = context ? zmq_socket(context, ZMQ_DEALER) : nullptr;
    if (!control) {
      error = std::string("The control socket couldn't be made: ") + zmq_strerror(zmq_errno()) + ".";
      endChild(0);
      cleanUp();
      return false;
    }
    int zero = 0;
    zmq_setsockopt(control, ZMQ_LINGER, &zero, sizeof zero);
    // Connecting before the child listens is fine: ZeroMQ keeps trying, and requests wait meanwhile.
    zmq_connect(control, controlAddress.c_str());
    if (telemetry) startTelemetry(telemetryAddress);

    Json reply(nullptr, &json_object_put);
    if (!requestLocked("{\"request\":\"ports\"}", startSeconds, reply, error)) {
      error = "The composition didn't start: " + error;
      endChild(0);
      cleanUp();
      return false;
    }
    return true;
  }

  bool publishedPorts(std::vector<PublishedPort> &inputs, std::vector<PublishedPort> &outputs,
                      std::string &error) override {
    std::lock_guard<std::mutex> guard(lock);
    Json reply(nullptr, &json_object_put);
    if (!requestLocked("{\"request\":\"ports\"}", requestSeconds, reply, error)) return false;
    auto read = [](json_object *list, std::vector<PublishedPort> &ports) {
      ports.clear();
      size_t count = list && json_object_is_type(list, json_type_array) ? json_object_array_length(list) : 0;
      for (size_t i = 0; i < count; ++i) {
        json_object *port = json_object_array_get_idx(list, i);
        PublishedPort p;
        if (json_object *name = member(port, "name")) p.name = json_object_get_string(name);
        if (json_object *type = member(port, "type")) p.type = json_object_get_string(type);
        p.details = compact(member(port, "details"));
        ports.push_back(std::move(p));
      }
    };
    read(member(reply.get(), "inputs"), inputs);
    read(member(reply.get(), "outputs"), outputs);
    return true;
  }

  bool setPublishedInput(const std::string &name, const std::string &json, std::string &error) override {
    return setValue("set", "name", name, json, error);
  }

  bool setInputPort(const std::string &portIdentifier, const std::string &json, std::string &error) override {
    return setValue("setPort", "port", portIdentifier, json, error);
  }

  bool setImage(const RgbaImage &image, std::string &error) override {
    std::lock_guard<std::mutex> guard(lock);
    if (image.width == 0 || image.height == 0 || image.width > 65535 || image.height > 65535) {
      error = "An image of " + std::to_string(image.width) + "x" + std::to_string(image.height) +
              " pixels can't be sent (1 to 65535 pixels each way).";
      return false;
    }
    if (image.pixels.size() != size_t(image.width) * image.height * 4) {
      error = "The image has " + std::to_string(image.pixels.size()) + " bytes of pixels, not " +
              std::to_string(size_t(image.width) * image.height * 4) + ".";
      return false;
    }
    if (!started) {
      error = "The composition isn't running.";
      return false;
    }
    if (!childRunning()) {
      error = childGone();
      return false;
    }
    Surface *surface = takeSurface(image.width, image.height);
    if (!surface) {
      error = std::string("No shared surface could be made for the image: ") + strerror(errno) + ".";
      return false;
    }
    IOSurfaceLock(surface->surface, 0, nullptr);
    auto *base = static_cast<uint8_t *>(IOSurfaceGetBaseAddress(surface->surface));
    const size_t bytesPerRow = IOSurfaceGetBytesPerRow(surface->surface);
    // Our rows run top to bottom; the surface's, as the composition's textures, bottom to top.
    pixels::copyRows(base, bytesPerRow, image.pixels.data(), size_t(image.width) * 4, image.width, image.height, true,
                     true);
    IOSurfaceUnlock(surface->surface, 0, nullptr);
    // The composition signals the surface once it has read it.
    IOSurfaceIncrementUseCount(surface->surface);
    surface->handedOver = true;
    surface->lastEventBefore = lastFiredEvent;

    Json message(json_object_new_object(), &json_object_put);
    json_object_object_add(message.get(), "request", json_object_new_string("set"));
    json_object_object_add(message.get(), "name", json_object_new_string("image"));
    json_object *value = json_object_new_object();
    json_object_object_add(value, "ioSurface", json_object_new_int64(IOSurfaceGetID(surface->surface)));
    json_object_object_add(value, "pixelsWide", json_object_new_int64(image.width));
    json_object_object_add(value, "pixelsHigh", json_object_new_int64(image.height));
    json_object_object_add(value, "scaleFactor", json_object_new_double(image.scaleFactor));
    json_object_object_add(message.get(), "value", value);
    Json reply(nullptr, &json_object_put);
    return requestLocked(compact(message.get()), requestSeconds, reply, error);
  }

  bool fireAndWait(const std::vector<std::string> &names, double timeoutSeconds, std::string &error) override {
    std::lock_guard<std::mutex> guard(lock);
    if (!(timeoutSeconds >= 0 && timeoutSeconds <= 86400)) {
      error = "The time to wait must be between 0 and 86400 seconds.";
      return false;
    }
    Json message(json_object_new_object(), &json_object_put);
    json_object_object_add(message.get(), "request", json_object_new_string("fire"));
    json_object *list = json_object_new_array();
    for (const std::string &name : names) json_object_array_add(list, json_object_new_string(name.c_str()));
    json_object_object_add(message.get(), "names", list);
    json_object_object_add(message.get(), "wait", json_object_new_boolean(1));
    json_object_object_add(message.get(), "timeout", json_object_new_double(timeoutSeconds));
    Json reply(nullptr, &json_object_put);
    // The composition answers once the event has finished or its time is up; this is the guard beyond.
    if (!requestLocked(compact(message.get()), timeoutSeconds + requestSeconds, reply, error)) return false;
    uint64_t event = json_object_get_uint64(member(reply.get(), "event"));
    lastFiredEvent = std::max(lastFiredEvent, event);
    lastFinishedEvent = std::max(lastFinishedEvent, event);
    return true;
  }

  bool publishedOutput(const std::string &name, int kind, std::string &value, std::string &error) override {
    std::lock_guard<std::mutex> guard(lock);
    Json reply(nullptr, &json_object_put);
    if (!getLocked(name, kind, reply, error)) return false;
    json_object *v = member(reply.get(), "value");
    value = kind == 0 ? (v ? json_object_get_string(v) : "") : compact(v);
    return true;
  }

  bool outputImage(RgbaImage &image, std::string &error) override {
    std::lock_guard<std::mutex> guard(lock);
    Json reply(nullptr, &json_object_put);
    if (!getLocked("outputImage", 2, reply, error)) return false;
    json_object *value = member(reply.get(), "value");
    if (!value) {
      error = "The composition has no output image.";
      return false;
    }
    json_object *id = member(value, "ioSurface"), *wide = member(value, "pixelsWide"), *high = member(value, "pixelsHigh");
    if (!json_object_is_type(id, json_type_int) || !json_object_is_type(wide, json_type_int) ||
        !json_object_is_type(high, json_type_int)) {
      error = "The composition's output image isn't in its interprocess form: " + compact(value);
      return false;
    }
    const int64_t surfaceId = json_object_get_int64(id), width = json_object_get_int64(wide),
                  height = json_object_get_int64(high);
    if (surfaceId <= 0 || surfaceId > UINT32_MAX || width <= 0 || height <= 0 || width > 65535 || height > 65535) {
      error = "The composition's output image makes no sense: " + compact(value);
      return false;
    }
    IOSurfaceRef surface = IOSurfaceLookup(static_cast<IOSurfaceID>(surfaceId));
    if (!surface) {
      error = "The output image's shared surface " + std::to_string(surfaceId) + " can't be opened: " + strerror(errno) + ".";
      return false;
    }
    bool fits = IOSurfaceGetWidth(surface) == width && IOSurfaceGetHeight(surface) == height &&
                IOSurfaceGetPixelFormat(surface) == kZelIOSurfacePixelFormatBGRA;
    if (fits) {
      image.width = static_cast<uint32_t>(width);
      image.height = static_cast<uint32_t>(height);
      json_object *scale = member(value, "scaleFactor");
      image.scaleFactor = scale ? json_object_get_double(scale) : 1;
      image.pixels.resize(size_t(width) * height * 4);
      IOSurfaceLock(surface, kIOSurfaceLockReadOnly, nullptr);
      const auto *base = static_cast<const uint8_t *>(IOSurfaceGetBaseAddress(surface));
      const size_t bytesPerRow = IOSurfaceGetBytesPerRow(surface);
      pixels::copyRows(image.pixels.data(), size_t(width) * 4, base, bytesPerRow, size_t(width), size_t(height), true,
                       true);
      IOSurfaceUnlock(surface, kIOSurfaceLockReadOnly, nullptr);
    } else {
      error = "The output image's shared surface " + std::to_string(surfaceId) + " doesn't match its size " +
              std::to_string(width) + "x" + std::to_string(height) + ".";
    }
    // Done with it: the composition's pool may use it again.
    ZelIoSurfacePool_signal(surface);
    IOSurfaceRelease(surface);
    return fits;
  }

  bool stop(std::string &error) override {
    std::lock_guard<std::mutex> guard(lock);
    if (!started) return true;
    bool clean = true;
    if (childRunning()) {
      Json reply(nullptr, &json_object_put);
      std::string ignored;
      requestLocked("{\"request\":\"stop\"}", stopRequestSeconds, reply, ignored);
      std::string how = endChild();
      if (!how.empty()) {
        clean = false;
        error = "The composition didn't stop when asked; " + how + ".";
      } else if (!(WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0)) {
        clean = false;
        error = "The composition " + describeEnd(childStatus) + " while stopping.";
      }
    } else if (pid > 0) {
      clean = WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0;
      if (!clean) error = "The composition " + describeEnd(childStatus) + ".";
    }
    cleanUp();
    return clean;
  }

 private:
  struct Surface {
    IOSurfaceRef surface = nullptr;
    uint32_t width = 0, height = 0;
    bool handedOver = false;
    uint64_t lastEventBefore = 0;
  };

  // ---- The child

  bool spawn(const std::string &path, const std::string &workingDirectory, const std::string &telemetryAddress,
             std::string &error) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
      error = std::string("A pipe for the composition's log couldn't be made: ") + strerror(errno) + ".";
      return false;
    }
    int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (devNull >= 0) posix_spawn_file_actions_adddup2(&actions, devNull, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    if (!workingDirectory.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    // Nothing of ours but the three standard descriptors reaches the composition.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    const std::string runnerPid = std::to_string(getpid());
    std::vector<std::string> arguments = {path, "--zel-control", controlAddress};
    if (telemetry) arguments.insert(arguments.end(), {"--zel-telemetry", telemetryAddress});
    arguments.insert(arguments.end(), {"--zel-runner-pid", runnerPid});
    std::vector<char *> argv;
    for (std::string &a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);

    int result = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (devNull >= 0) close(devNull);
    close(pipeFds[1]);
    if (result != 0) {
      pid = -1;
      close(pipeFds[0]);
      error = "The composition \"" + path + "\" couldn't be started" +
              (workingDirectory.empty() ? std::string() : " in \"" + workingDirectory + "\"") + ": " +
              strerror(result) + ".";
      return false;
    }
    childReaped = false;
    stopThreads = eventfd(0, EFD_CLOEXEC);
    logReader = std::thread([this, fd = pipeFds[0]] { readLog(fd); });
    return true;
  }

  // Whether the child still runs (reaping it when it has ended).
  bool childRunning() {
    if (pid <= 0 || childReaped) return false;
    int status;
    pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid || (got < 0 && errno == ECHILD)) {
      childStatus = got == pid ? status : 0;
      childReaped = true;
      return false;
    }
    return true;
  }

  bool waitForExit(double seconds) {
    auto deadline = after(seconds);
    while (childRunning()) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // Ends the child: it may be ending already (given `graceSeconds`); then SIGTERM, then SIGKILL.
  // Returns "" when it ended by itself, else what it took.
  std::string endChild(double graceSeconds = exitSeconds) {
    if (waitForExit(graceSeconds)) return "";
    kill(pid, SIGTERM);
    if (waitForExit(terminateSeconds)) return "it was ended with SIGTERM";
    kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    childStatus = status;
    childReaped = true;
    return "it was ended with SIGKILL";
  }

  std::string childGone() { return "The composition (process " + std::to_string(pid) + ") " + describeEnd(childStatus) + "."; }

  void readLog(int fd) {
    std::string pending;
    char buffer[4096];
    struct pollfd fds[2] = {{fd, POLLIN, 0}, {stopThreads, POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[0].revents) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
          deliver(pending.substr(0, end));
      } else if (fds[1].revents) {
        break;
      }
    }
    if (!pending.empty()) deliver(pending);
    close(fd);
  }

  void deliver(const std::string &line) {
    if (log)
      log(line);
    else
      fprintf(stderr, "%s\n", line.c_str());
  }

  void startTelemetry(const std::string &address) {
    void *subscriber = zmq_socket(context, ZMQ_SUB);
    if (!subscriber) return;
    int zero = 0;
    zmq_setsockopt(subscriber, ZMQ_LINGER, &zero, sizeof zero);
    zmq_setsockopt(subscriber, ZMQ_SUBSCRIBE, "", 0);
    zmq_connect(subscriber, address.c_str());
    telemetryReader = std::thread([this, subscriber] {
      zmq_pollitem_t items[2] = {{subscriber, 0, ZMQ_POLLIN, 0}, {nullptr, stopThreads, ZMQ_POLLIN, 0}};
      for (;;) {
        if (zmq_poll(items, 2, -1) < 0) {
          if (zmq_errno() == EINTR) continue;
          break;
        }
        if (items[1].revents) break;
        if (!(items[0].revents & ZMQ_POLLIN)) continue;
        zmq_msg_t message;
        zmq_msg_init(&message);
        if (zmq_msg_recv(&message, subscriber, ZMQ_DONTWAIT) >= 0)
          telemetry(std::string(static_cast<const char *>(zmq_msg_data(&message)), zmq_msg_size(&message)));
        zmq_msg_close(&message);
      }
      zmq_close(subscriber);
    });
  }

  // ---- Requests

  // Sends one request and waits up to `seconds` for its reply, watching the child meanwhile. True with
  // the reply when it says "ok"; false with `error` otherwise.
  bool requestLocked(const std::string &body, double seconds, Json &reply, std::string &error) {
    if (!started || !control) {
      error = "The composition isn't running.";
      return false;
    }
    if (!childRunning()) {
      error = childGone();
      return false;
    }
    const uint64_t number = ++sequence;
    auto deadline = after(seconds);
    bool sent = false;
    while (!sent) {
      if (zmq_send(control, &number, sizeof number, ZMQ_SNDMORE | ZMQ_DONTWAIT) >= 0) {
        zmq_send(control, "", 0, ZMQ_SNDMORE);
        zmq_send(control, body.data(), body.size(), 0);
        sent = true;
      } else if (zmq_errno() != EAGAIN || Clock::now() >= deadline) {
        error = std::string("The request couldn't be sent: ") + zmq_strerror(zmq_errno()) + ".";
        return false;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    for (;;) {
      long slice = static_cast<long>(std::clamp(secondsLeft(deadline), 0.0, 0.05) * 1000);
      zmq_pollitem_t item = {control, 0, ZMQ_POLLIN, 0};
      int ready = zmq_poll(&item, 1, slice);
      if (ready > 0) {
        std::vector<std::string> frames;
        for (bool more = true; more;) {
          zmq_msg_t part;
          zmq_msg_init(&part);
          if (zmq_msg_recv(&part, control, 0) < 0) {
            zmq_msg_close(&part);
            break;
          }
          frames.emplace_back(static_cast<const char *>(zmq_msg_data(&part)), zmq_msg_size(&part));
          more = zmq_msg_more(&part);
          zmq_msg_close(&part);
        }
        uint64_t echoed = 0;
        if (frames.size() == 3 && frames[0].size() == sizeof echoed && frames[1].empty())
          memcpy(&echoed, frames[0].data(), sizeof echoed);
        if (echoed != number) continue;  // the late reply to an earlier request
        reply = parseJson(frames[2]);
        json_object *ok = member(reply.get(), "ok");
        if (!ok || !json_object_is_type(ok, json_type_boolean)) {
          error = "The composition's reply isn't one: " + frames[2].substr(0, 200);
          return false;
        }
        if (!json_object_get_boolean(ok)) {
          json_object *message = member(reply.get(), "error");
          error = message ? json_object_get_string(message) : "The composition refused the request.";
          return false;
        }
        return true;
      }
      if (ready < 0 && zmq_errno() != EINTR) {
        error = std::string("The reply couldn't be read: ") + zmq_strerror(zmq_errno()) + ".";
        return false;
      }
      if (!childRunning()) {
        error = childGone();
        return false;
      }
      if (Clock::now() >= deadline) {
        char limit[32];
        snprintf(limit, sizeof limit, "%g", seconds);
        error = "The composition didn't answer within " + std::string(limit) + " seconds.";
        return false;
      }
    }
  }

  bool setValue(const char *request, const char *key, const std::string &name, const std::string &json,
                std::string &error) {
    std::lock_guard<std::mutex> guard(lock);
    bool valid = false;
    Json value = parseJson(json, &valid);
    if (!valid) {
      error = "The value for \"" + name + "\" isn't JSON: " + json.substr(0, 200);
      return false;
    }
    Json message(json_object_new_object(), &json_object_put);
    json_object_object_add(message.get(), "request", json_object_new_string(request));
    json_object_object_add(message.get(), key, json_object_new_string(name.c_str()));
    json_object_object_add(message.get(), "value", value.release());
    Json reply(nullptr, &json_object_put);
    return requestLocked(compact(message.get()), requestSeconds, reply, error);
  }

  bool getLocked(const std::string &name, int kind, Json &reply, std::string &error) {
    Json message(json_object_new_object(), &json_object_put);
    json_object_object_add(message.get(), "request", json_object_new_string("get"));
    json_object_object_add(message.get(), "name", json_object_new_string(name.c_str()));
    json_object_object_add(message.get(), "kind", json_object_new_int(kind));
    return requestLocked(compact(message.get()), requestSeconds, reply, error);
  }

  // ---- Surfaces for images sent

  bool reusable(const Surface &s) const {
    return !s.handedOver || !IOSurfaceIsInUse(s.surface) || lastFinishedEvent > s.lastEventBefore;
  }

  Surface *takeSurface(uint32_t width, uint32_t height) {
    for (Surface &s : surfaces)
      if (s.width == width && s.height == height && reusable(s)) {
        // Read and signalled, or read at the latest by an event that has finished since.
        while (IOSurfaceIsInUse(s.surface)) IOSurfaceDecrementUseCount(s.surface);
        s.handedOver = false;
        return &s;
      }
    if (surfaces.size() >= surfacePoolSize) {
      // Make room: a surface of another size that is done with, else the oldest.
      auto victim = std::find_if(surfaces.begin(), surfaces.end(), [this](const Surface &s) { return reusable(s); });
      if (victim == surfaces.end()) victim = surfaces.begin();
      IOSurfaceRelease(victim->surface);
      surfaces.erase(victim);
    }
    IOSurfaceRef surface = IOSurfaceCreate(width, height, 0, kZelIOSurfacePixelFormatBGRA);
    if (!surface) return nullptr;
    surfaces.push_back(Surface{surface, width, height, false, 0});
    return &surfaces.back();
  }

  // ---- The end

  void cleanUp() {
    if (stopThreads >= 0) {
      uint64_t one = 1;
      ssize_t written = write(stopThreads, &one, sizeof one);
      (void)written;
    }
    if (telemetryReader.joinable()) telemetryReader.join();
    if (control) zmq_close(control);
    control = nullptr;
    if (context) zmq_ctx_term(context);
    context = nullptr;
    // The log's last lines come once the child is gone (its end of the pipe closes with it).
    if (logReader.joinable()) logReader.join();
    if (stopThreads >= 0) close(stopThreads);
    stopThreads = -1;
    for (Surface &s : surfaces) IOSurfaceRelease(s.surface);
    surfaces.clear();
    // A child that was killed never gave its surfaces back: their names go now.
    if (pid > 0 && childReaped && WIFSIGNALED(childStatus)) IOSurfaceRemoveStale();
    if (!folder.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
    for (int &slot : folderSlots) {
      cleanup::remove(slot);
      slot = -1;
    }
    folder.clear();
    started = false;
    pid = -1;
    childReaped = false;
    lastFiredEvent = lastFinishedEvent = 0;
  }

  std::mutex lock;
  bool started = false;
  std::function<void(const std::string &)> log, telemetry;
  std::string folder, controlAddress;
  int folderSlots[3] = {-1, -1, -1};  // the sockets and their folder, for zel-runner's signal handlers
  pid_t pid = -1;
  bool childReaped = false;
  int childStatus = 0;
  int stopThreads = -1;
  std::thread logReader, telemetryReader;
  void *context = nullptr;
  void *control = nullptr;
  uint64_t sequence = 0;
  uint64_t lastFiredEvent = 0, lastFinishedEvent = 0;
  std::vector<Surface> surfaces;
};

}  // namespace

std::unique_ptr<Backend> makeChildProcessBackend() { return std::make_unique<ChildProcessBackend>(); }

}  // namespace zelhost

// The in-process backend (ZelInProcessBackend.h) over the in-process host API.

#include "ZelInProcessBackend.h"

#include <json-c/json.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <system_error>

#include "ZelHeap.h"
#include "ZelHostApi.h"
#include "ZelTelemetryJson.h"
#include "ZelWarpBackend.h"

namespace zelhost {

std::string compositionLibraryBeside(const std::string &executablePath) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(executablePath).parent_path();
  // The order decides when both exist: the install tree wins over the build tree.
  for (const fs::path &candidate : {folder / ".." / "lib" / "libFisheye.Orvane.so",
                                    folder / ".." / ".." / "composition" / "libFisheye.Orvane.so"}) {
    // With an error code the file system calls don't throw; a candidate that can't be examined
    // counts as absent.
    std::error_code failed;
    if (fs::is_regular_file(candidate, failed)) {
      // Takes the ".." steps and links out of the path. If that fails, the path as it was built
      // still names the file and is used.
      fs::path resolved = fs::weakly_canonical(candidate, failed);
      return failed ? candidate.string() : resolved.string();
    }
  }
  return std::string();
}

namespace {

// Takes over a text of the host API.
std::string take(char *text) {
  // The text is copied, then released with free, so the pointer must not be used afterwards. Null
  // gives an empty string.
  std::string copy = text ? text : "";
  free(text);
  return copy;
}

// Takes over `text` and returns false whatever happens, so that callers can write `call ||
// failed(error, text)`. The fallback keeps a failure from arriving with an empty message.
bool failed(std::string &error, char *text) {
  error = take(text);
  if (error.empty()) error = "The composition's host API failed without saying why.";
  return false;
}

// Whether the JSON value holds an in-process form (an object with a "pointer" member) anywhere.
bool holdsInProcessForm(json_object *value) {
  // Descends through objects and arrays, so a form nested as in {"images": [{"pointer": 1}]} is
  // found as well.
  if (json_object_is_type(value, json_type_object)) {
    // Only the presence of the member is asked for, so its value, even null, makes no difference.
    if (json_object_object_get_ex(value, "pointer", nullptr)) return true;
    json_object_object_foreach(value, key, member) {
      (void)key;
      if (holdsInProcessForm(member)) return true;
    }
  } else if (json_object_is_type(value, json_type_array)) {
    for (size_t i = 0, n = json_object_array_length(value); i < n; ++i)
      if (holdsInProcessForm(json_object_array_get_idx(value, i))) return true;
  }
  return false;
}

bool refuseInProcessForm(const std::string &json, std::string &error) {
  json_object *value = json_tokener_parse(json.c_str());
  bool refused = holdsInProcessForm(value);
  // Releases the whole tree; the members visited above were borrowed from it.
  json_object_put(value);
  if (refused)
    error =
        "The in-process image form {\"pointer\": ...} names an address in this process and isn't taken from "
        "outside; give the image itself, or its interprocess form.";
  return refused;
}

// The message as the child-process road prints it: in the telemetry channel's form.
std::string telemetryLine(const ZelHostTelemetryMessage &message) {
  // Indexed by the host API's message kind, so the order of the entries has to follow that
  // enumeration, not ZelTelemetryKind's.
  static const ZelTelemetryKind kinds[] = {
      ZelTelemetryKind::inputPortsUpdated,    ZelTelemetryKind::outputPortsUpdated,
      ZelTelemetryKind::publishedOutputPortsUpdated, ZelTelemetryKind::nodeExecutionStarted,
      ZelTelemetryKind::nodeExecutionFinished, ZelTelemetryKind::eventFinished};
  // As unsigned, a negative kind becomes a large number, so one comparison covers both ends. A
  // kind outside the table gives an empty object.
  if (static_cast<unsigned>(message.kind) >= sizeof kinds / sizeof kinds[0]) return "{}";
  return ZelTelemetry_json(kinds[message.kind], message.compositionIdentifier, message.identifier, message.event,
                           message.data, message.summary, message.eventId);
}

// host_ tells the state: it is set from a successful load until stop, and the methods that need a
// running composition answer with notStarted while it is null. After a stop the same object can be
// started again.
class InProcessBackend : public Backend {
 public:
  // Stopping here matters because the host holds `this` as callback context, and so does the log
  // sink when there is one. The message has nowhere to go.
  ~InProcessBackend() override {
    std::string ignored;
    stop(ignored);
  }

  bool start(const StartOptions &options, std::string &error) override {
    if (host_) {
      error = "The composition has been started already.";
      return false;
    }
    std::string path = options.compositionPath;
    if (path.empty()) {
      std::error_code unknown;
      path = compositionLibraryBeside(std::filesystem::read_symlink("/proc/self/exe", unknown).string());
      if (path.empty()) {
        error = "libFisheye.Orvane.so isn't beside this program (in ../lib/ or ../../composition/); name it.";
        return false;
      }
    }
    char *text = nullptr;
    host_ = ZelHost_load(path.c_str(), &text);
    if (!host_) return failed(error, text);

    // Stored before the host starts, because messages may arrive while it does and the callbacks
    // call these members without testing them.
    telemetry_ = options.telemetry;
    log_ = options.log;
    if (log_) {
      // The lines reach standard error only as StartOptions::log shows them, as from a child process.
      ZelLog_setSink(&InProcessBackend::logLine, this);
      ZelLog_setStandardError(false);
    }
    // The braces zero any field that isn't set below. workingDirectory borrows the string in
    // `options`, which outlives the call to ZelHost_start.
    ZelHostStartOptions start{};
    start.workingDirectory = options.workingDirectory.c_str();
    start.telemetry = telemetry_ ? &InProcessBackend::telemetryMessage : nullptr;
    start.telemetryContext = this;
    start.telemetryWantsPortData = static_cast<bool>(telemetry_);
    // stop unloads the host and gives the log sink back. It uses a text of its own, so the reason
    // in `text` is still there for failed afterwards.
    if (!ZelHost_start(host_, &start, &text)) {
      std::string ignored;
      stop(ignored);
      return failed(error, text);
    }
    return true;
  }

  bool publishedPorts(std::vector<PublishedPort> &inputs, std::vector<PublishedPort> &outputs,
                      std::string &error) override {
    if (!host_) return notStarted(error);
    // false stands for inputs and true for outputs, here and in the host calls. Both lists are
    // cleared first, so old entries don't remain.
    for (bool side : {false, true}) {
      std::vector<PublishedPort> &list = side ? outputs : inputs;
      list.clear();
      for (unsigned int i = 0, n = ZelHost_getPublishedPortCount(host_, side); i < n; ++i) {
        ZelHostPublishedPort port;
        // A port that can't be fetched is left out, so a list may be shorter than the count.
        if (!ZelHost_getPublishedPort(host_, side, i, &port)) continue;
        list.push_back({port.name ? port.name : "", port.type ? port.type : "", port.details ? port.details : ""});
      }
    }
    return true;
  }

  bool setPublishedInput(const std::string &name, const std::string &json, std::string &error) override {
    if (!host_) return notStarted(error);
    // Checked before the host sees the text, so a refused value leaves the port as it was.
    if (refuseInProcessForm(json, error)) return false;
    char *text = nullptr;
    return ZelHost_setPublishedInput(host_, name.c_str(), json.c_str(), &text) || failed(error, text);
  }

  bool setInputPort(const std::string &portIdentifier, const std::string &json, std::string &error) override {
    if (!host_) return notStarted(error);
    if (refuseInProcessForm(json, error)) return false;
    char *text = nullptr;
    return ZelHost_setInputPort(host_, portIdentifier.c_str(), json.c_str(), &text) || failed(error, text);
  }

  bool setImage(const RgbaImage &image, std::string &error) override {
    if (!host_) return notStarted(error);
    // The host gets a bare pointer with width and height, so the buffer must hold exactly that
    // many pixels: 2 x 3 needs 24 bytes.
    if (image.pixels.size() != size_t(image.width) * image.height * 4) {
      error = "The image's pixels don't fill its size.";
      return false;
    }
    char *text = nullptr;
    return ZelHost_setImage(host_, "image", image.pixels.data(), image.width, image.height, 0, image.scaleFactor,
                            &text) ||
           failed(error, text);
  }

  bool fireAndWait(const std::vector<std::string> &names, double timeoutSeconds, std::string &error) override {
    if (!host_) return notStarted(error);
    // The pointers borrow from `names`, which stays unchanged until the call returns.
    std::vector<const char *> texts;
    for (const std::string &name : names) texts.push_back(name.c_str());
    char *text = nullptr;
    return ZelHost_firePublishedInputs(host_, texts.data(), static_cast<uint32_t>(texts.size()), timeoutSeconds,
                                       nullptr, &text) ||
           failed(error, text);
  }

  bool publishedOutput(const std::string &name, int kind, std::string &value, std::string &error) override {
    if (!host_) return notStarted(error);
    char *text = nullptr;
    char *answer = ZelHost_getPublishedOutput(host_, name.c_str(), kind, &text);
    if (!answer) return failed(error, text);
    // `value` is changed only on success; the answer's memory is taken over and freed.
    value = take(answer);
    return true;
  }

  bool outputImage(RgbaImage &image, std::string &error) override {
    if (!host_) return notStarted(error);
    uint32_t width = 0, height = 0;
    double scaleFactor = 1;
    char *text = nullptr;
    // Straight into the caller's pixels: a caller that reads every frame into the same image keeps
    // its memory, so nothing is allocated per frame.
    auto into = [](void *context, uint32_t w, uint32_t h) -> uint8_t * {
      // A lambda without captures, so that it converts to the plain function pointer the host
      // wants; the vector comes in through `context`. Resizing may move the pixels, so the address
      // is taken afterwards.
      auto *pixels = static_cast<std::vector<uint8_t> *>(context);
      pixels->resize(size_t(w) * h * 4);
      return pixels->data();
    };
    if (!ZelHost_copyImageInto(host_, "outputImage", into, &image.pixels, &width, &height, &scaleFactor, &text)) {
      // The callback may have resized the buffer before the failure. Width and height still have
      // their old values, and this makes the pixel count agree with them again.
      image.pixels.resize(size_t(image.width) * image.height * 4);  // the size it had, whatever it holds now
      return failed(error, text);
    }
    image.width = width;
    image.height = height;
    image.scaleFactor = scaleFactor;
    return true;
  }

  // Does nothing when there is no host, so it can be called repeatedly and from the destructor.
  bool stop(std::string &error) override {
    if (!host_) return true;
    char *text = nullptr;
    // Whatever the answer, the host is unloaded and host_ cleared; a failed stop is reported but
    // isn't tried again.
    bool stopped = ZelHost_stop(host_, &text);
    ZelHost_unload(host_);
    host_ = nullptr;
    // The composition logs while it stops; only then is the sink given back.
    if (log_) {
      ZelLog_setStandardError(true);
      ZelLog_setSink(nullptr, nullptr);
    }
    // Cleared only after the unload, since the callbacks may still run while the composition
    // stops.
    log_ = nullptr;
    telemetry_ = nullptr;
    return stopped || failed(error, text);
  }

 private:
  static bool notStarted(std::string &error) {
    error = "The composition hasn't been started.";
    return false;
  }

  // Registered only when telemetry_ holds a function, so it is called without a test.
  static void telemetryMessage(const ZelHostTelemetryMessage *message, void *context) {
    static_cast<InProcessBackend *>(context)->telemetry_(telemetryLine(*message));
  }

  static void logLine(const char *file, unsigned int line, const char *function, const char *message, void *context) {
    const char *slash = file ? strrchr(file, '/') : nullptr;
    std::string text = std::string("[") +
                       (slash  ? slash + 1
                        : file ? file
                               : "?") +
                       ":" + std::to_string(line) + " " + (function ? function : "?") + "()] " +
                       (message ? message : "");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    static_cast<InProcessBackend *>(context)->log_(text);
  }

  ZelHost *host_ = nullptr;
  std::function<void(const std::string &)> telemetry_;
  std::function<void(const std::string &)> log_;
};

}  // namespace

std::unique_ptr<Backend> makeInProcessBackend() { return std::make_unique<InProcessBackend>(); }

}  // namespace zelhost

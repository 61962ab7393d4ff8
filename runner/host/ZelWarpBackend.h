// How zel-runner talks to a running composition: either one loaded into this process (the in-process
// host API) or one started as a child process and reached over its control channel. The command line
// front end (warp, ports, telemetry) only ever sees this interface.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zelhost {

// 8-bit RGBA pixels, rows top to bottom, `width * 4` bytes per row, colors premultiplied by alpha
// (the composition's textures are premultiplied; PNG files are not, the front end converts).
struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  double scaleFactor = 1;
  std::vector<uint8_t> pixels;
};

// One published port as the composition describes it.
struct PublishedPort {
  std::string name;
  std::string type;     // the type name, e.g. "ZelImage"
  std::string details;  // the port's details as compact JSON text
};

struct StartOptions {
  // Folder the composition runs in: its relative paths (the mesh file "fisheye.data") resolve there.
  std::string workingDirectory;
  // The composition: the executable Fisheye.Orvane (child process) or libFisheye.Orvane.so (in-process).
  // Empty: found beside zel-runner (build tree or install tree).
  std::string compositionPath;
  // Called for every telemetry message as one line of JSON text, in the telemetry channel's form
  // (runner/app/README.md, "Telemetry") whichever way the composition runs (null: telemetry off).
  std::function<void(const std::string &)> telemetry;
  // Called for every line the composition logs (null: the composition's log goes to standard error).
  std::function<void(const std::string &)> log;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Starts the composition; false with `error` set when it cannot start. Stop is implied by destruction.
  virtual bool start(const StartOptions &options, std::string &error) = 0;
  virtual bool publishedPorts(std::vector<PublishedPort> &inputs, std::vector<PublishedPort> &outputs,
                              std::string &error) = 0;
  // Sets a published input from its JSON text (no event).
  virtual bool setPublishedInput(const std::string &name, const std::string &json, std::string &error) = 0;
  // Sets any input port of the graph by its identifier ("Node:port") from its JSON text.
  virtual bool setInputPort(const std::string &portIdentifier, const std::string &json, std::string &error) = 0;
  // Sets the published input "image" to these pixels.
  virtual bool setImage(const RgbaImage &image, std::string &error) = 0;
  // Fires these published inputs and waits until that event has finished (timeout in seconds).
  virtual bool fireAndWait(const std::vector<std::string> &names, double timeoutSeconds, std::string &error) = 0;
  // Reads a published output in a serialisation kind (0 summary, 1 in-process JSON, 2 interprocess JSON).
  virtual bool publishedOutput(const std::string &name, int kind, std::string &value, std::string &error) = 0;
  // Reads the published output "outputImage" as pixels; false with `error` when there is no image.
  virtual bool outputImage(RgbaImage &image, std::string &error) = 0;
  // Stops the composition (idempotent); false with `error` when it did not stop cleanly.
  virtual bool stop(std::string &error) = 0;
};

std::unique_ptr<Backend> makeInProcessBackend();
std::unique_ptr<Backend> makeChildProcessBackend();

}  // namespace zelhost

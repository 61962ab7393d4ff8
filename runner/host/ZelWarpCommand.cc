#include "ZelWarpCommand.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>

#include "ZelCompositionLog.h"
#include "ZelFiles.h"
#include "ZelPng.h"
#include "ZelProgress.h"

namespace zelhost {

const char kWarpHelp[] =
    "Usage: zel-runner warp [options] INPUT OUTPUT\n"
    "\n"
    "Warps the PNG image INPUT through a projection mesh into the PNG file OUTPUT (into a file of\n"
    "INPUT's name when OUTPUT is a folder). When INPUT is a folder, warps every PNG in it (the names\n"
    "ending in .png in any case, except those starting with a dot) in the byte order of their names\n"
    "into the folder OUTPUT, made when missing, under the same names. Each output appears only once it\n"
    "is complete; an existing file of that name is replaced.\n"
    "\n"
    "Options:\n"
    "  --mesh FILE          the projection-mesh file (default: fisheye.data in the current folder)\n"
    "  --width N            output width in pixels, up to 65535 (default, or 0: the input's width)\n"
    "  --height N           output height in pixels, up to 65535 (default, or 0: the input's height)\n"
    "  --position X,Y       shift of the point each mesh node shows, in units of the image's size;\n"
    "                       the image repeats beyond its edges (default 0,0)\n"
    "  --rotation DEGREES   turn of the image about its centre, counter-clockwise (default 0)\n"
    "  --in-process         run the composition inside zel-runner (default: as a child process)\n"
    "  --composition PATH   the composition to run: the Fisheye.Orvane executable, or with\n"
    "                       --in-process libFisheye.Orvane.so (default: the one beside zel-runner)\n"
    "  --keep-going         for a folder: go on after a frame fails, and end with exit code 1 and\n"
    "                       the number of failed frames\n"
    "  --timeout SECONDS    the longest wait for one frame (default 120)\n"
    "  --stats              at the end print on standard output one JSON line\n"
    "                       {\"frames\":N,\"failed\":F,\"seconds\":S,\"framesPerSecond\":R,\"mode\":M}:\n"
    "                       frames tried, frames failed, the time spent on them (reading, warping and\n"
    "                       writing, not starting the composition), and \"child\" or \"in-process\"\n"
    "  --quiet              show no progress\n"
    "  --verbose            show every line the composition logs\n"
    "  --help               show this help\n"
    "\n"
    "Images: any PNG is read (grey, grey and alpha, RGB, RGBA, palette; 1 to 16 bits per sample;\n"
    "16-bit samples rounded to 8 bits). Outputs are 8-bit RGBA PNG with straight alpha; where the\n"
    "warped image is transparent (alpha 0) the colour is black.\n"
    "\n"
    "Exit codes:\n"
    "  0  every frame was written\n"
    "  1  --keep-going: some frames failed (the last line says how many); the others were written\n"
    "  2  usage error\n"
    "  3  an input image, folder or mesh file is missing or cannot be read\n"
    "  4  an input file is not a usable PNG image (not PNG, damaged, truncated or too large)\n"
    "  5  the composition's mesh loader rejected the mesh file (its message is shown)\n"
    "  6  an output cannot be written\n"
    "  7  the composition failed to start, stopped working or gave no image\n";

namespace {

bool parseNumber(const std::string &text, double &value) {
  if (text.empty() || isspace(static_cast<unsigned char>(text[0]))) return false;
  char *end = nullptr;
  errno = 0;
  value = strtod(text.c_str(), &end);
  return errno == 0 && end == text.c_str() + text.size() && isfinite(value);
}

bool parseSize(const std::string &text, uint32_t &value) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  unsigned long n = strtoul(text.c_str(), nullptr, 10);
  if (n > kMaxImageSide) return false;
  value = uint32_t(n);
  return true;
}

std::string inQuotes(const std::string &path) { return "'" + path + "'"; }

std::string formatNumber(double value) {
  char text[40];
  snprintf(text, sizeof text, "%.17g", value);
  return text;
}

struct Job {
  std::string input;
  std::string output;
};

// One warp: the plan of its frames, the composition it runs them through, what it reports.
class WarpRun {
 public:
  WarpRun(const WarpOptions &options, const Environment &environment, bool printTelemetry)
      : options_(options),
        environment_(environment),
        printTelemetry_(printTelemetry),
        progress_(environment.err, environment.errIsTerminal, environment.clock),
        log_(progress_, options.verbose) {}

  int run();

 private:
  int plan();
  int startComposition();
  // Warps one frame; a failure that ends the whole run (the composition's) sets `fatal`. The time the
  // composition took to start, when it started here, is added to `startCost`.
  int warpFrame(const Job &job, bool &fatal, double &startCost);
  void say(const std::string &message) { progress_.say("zel-runner: " + message); }
  void printStats(size_t frames, size_t failed, double seconds);

  const WarpOptions &options_;
  const Environment &environment_;
  bool printTelemetry_;
  Progress progress_;
  CompositionLog log_;
  bool folder_ = false;
  std::vector<Job> jobs_;
  WorkingDirectory workingDirectory_;
  std::unique_ptr<Backend> backend_;
  std::mutex outLock_;
};

int WarpRun::plan() {
  struct stat st;
  if (stat(options_.input.c_str(), &st) != 0) {
    say("cannot read " + inQuotes(options_.input) + ": " + strerror(errno));
    return kExitInput;
  }
  folder_ = S_ISDIR(st.st_mode);
  namespace fs = std::filesystem;
  std::error_code code;
  if (folder_) {
    std::vector<std::string> names;
    fs::directory_iterator it(options_.input, code), end;
    for (; !code && it != end; it.increment(code)) {
      std::string name = it->path().filename().string();
      if (name.empty() || name[0] == '.' || name.size() <= 4) continue;
      std::string extension = name.substr(name.size() - 4);
      std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return tolower(c); });
      std::error_code statusCode;
      if (extension != ".png" || !it->is_regular_file(statusCode)) continue;
      names.push_back(name);
    }
    if (code) {
      say("cannot read the folder " + inQuotes(options_.input) + ": " + code.message());
      return kExitInput;
    }
    if (names.empty()) {
      say("no PNG file in the folder " + inQuotes(options_.input));
      return kExitInput;
    }
    std::sort(names.begin(), names.end());  // byte order: std::string compares as unsigned char
    for (const std::string &name : names)
      jobs_.push_back({(fs::path(options_.input) / name).string(), (fs::path(options_.output) / name).string()});
  } else {
    if (!S_ISREG(st.st_mode)) {
      say("cannot read " + inQuotes(options_.input) + ": not a regular file");
      return kExitInput;
    }
    std::string target = options_.output;
    if (fs::is_directory(target, code)) target = (fs::path(target) / fs::path(options_.input).filename()).string();
    if (fs::exists(target, code) && fs::equivalent(options_.input, target, code)) {
      say("the output " + inQuotes(target) + " is the input itself; choose another name");
      return kExitUsage;
    }
    jobs_.push_back({options_.input, target});
  }

  std::string error;
  if (!checkReadableFile(options_.mesh, error)) {
    say("cannot read the mesh file " + inQuotes(options_.mesh) + ": " + error);
    return kExitInput;
  }

  if (folder_) {
    if (fs::exists(options_.output, code) && !fs::is_directory(options_.output, code)) {
      say("cannot write into " + inQuotes(options_.output) + ": it is not a folder");
      return kExitOutput;
    }
    if (fs::exists(options_.output, code) && fs::equivalent(options_.input, options_.output, code)) {
      say("the output folder " + inQuotes(options_.output) + " is the input folder; choose another one");
      return kExitUsage;
    }
    fs::create_directories(options_.output, code);
    if (code) {
      say("cannot make the folder " + inQuotes(options_.output) + ": " + code.message());
      return kExitOutput;
    }
  } else {
    fs::path parent = fs::path(jobs_[0].output).parent_path();
    if (parent.empty()) parent = ".";
    if (!fs::is_directory(parent, code)) {
      say("cannot write " + inQuotes(jobs_[0].output) + ": " + inQuotes(parent.string()) + " is not a folder");
      return kExitOutput;
    }
  }

  std::string sourceError;
  if (!workingDirectory_.create(error) || !workingDirectory_.copyMesh(options_.mesh, sourceError, error)) {
    if (!sourceError.empty()) {
      say("cannot read the mesh file " + inQuotes(options_.mesh) + ": " + sourceError);
      return kExitInput;
    }
    say("cannot prepare the composition's working folder: " + error);
    return kExitComposition;
  }
  return kExitOk;
}

int WarpRun::startComposition() {
  const char *way = options_.inProcess ? "in-process" : "as a child process";
  backend_ = environment_.makeBackend ? environment_.makeBackend(options_.inProcess) : nullptr;
  if (!backend_) {
    say(std::string("running the composition ") + way + " is not built into this zel-runner");
    return kExitComposition;
  }
  StartOptions start;
  start.workingDirectory = workingDirectory_.path();
  start.compositionPath = options_.composition;
  start.log = [this](const std::string &line) { log_.line(line); };
  if (printTelemetry_)
    start.telemetry = [this](const std::string &message) {
      std::lock_guard<std::mutex> hold(outLock_);
      fprintf(environment_.out, "%s\n", message.c_str());
      fflush(environment_.out);
    };
  std::string error;
  if (!backend_->start(start, error)) {
    say(std::string("the composition failed to start ") + way + ": " + error);
    backend_.reset();
    return kExitComposition;
  }
  bool ok = backend_->setInputPort("WarpImageWithProjectionMesh2:width", std::to_string(options_.width), error) &&
            backend_->setInputPort("WarpImageWithProjectionMesh2:height", std::to_string(options_.height), error) &&
            backend_->setPublishedInput("ImagePosition",
                                        "{\"x\":" + formatNumber(options_.positionX) +
                                            ",\"y\":" + formatNumber(options_.positionY) + "}",
                                        error) &&
            backend_->setPublishedInput("ImageRotation", formatNumber(options_.rotation), error);
  if (!ok) {
    say("the composition did not take the warp's settings: " + error);
    return kExitComposition;
  }
  return kExitOk;
}

int WarpRun::warpFrame(const Job &job, bool &fatal, double &startCost) {
  fatal = false;
  RgbaImage image;
  PngReadResult read = readPng(job.input, image);
  if (read.status == PngReadStatus::unreadable) {
    say("cannot read " + inQuotes(job.input) + ": " + read.message);
    return kExitInput;
  }
  if (read.status == PngReadStatus::notAnImage) {
    say(inQuotes(job.input) + " is not a usable PNG image: " + read.message);
    return kExitNotAnImage;
  }

  fatal = true;
  if (!backend_) {
    // Started at the first frame that reads well, so that a bad input is told at once.
    double before = environment_.clock();
    int code = startComposition();
    startCost += environment_.clock() - before;
    if (code != kExitOk) return code;
  }
  std::string error;
  premultiply(image);
  log_.clearMeshMessages();
  if (!backend_->setImage(image, error) || !backend_->fireAndWait({"image"}, options_.timeoutSeconds, error)) {
    say("the composition stopped working at " + inQuotes(job.input) + ": " + error);
    return kExitComposition;
  }
  RgbaImage warped;
  if (!backend_->outputImage(warped, error)) {
    std::vector<std::string> messages = log_.meshMessages(environment_.meshMessageWait);
    if (!messages.empty()) {
      std::string joined;
      for (const std::string &m : messages) joined += (joined.empty() ? "" : "; ") + m;
      say("the mesh file " + inQuotes(options_.mesh) + " was rejected: " + joined);
      return kExitMesh;
    }
    fatal = false;
    say("the composition gave no image for " + inQuotes(job.input) + (error.empty() ? "" : ": " + error));
    return kExitComposition;
  }
  if (warped.width == 0 || warped.height == 0 || warped.width > kMaxImageSide || warped.height > kMaxImageSide ||
      warped.pixels.size() != size_t(warped.width) * warped.height * 4) {
    say("the composition gave a malformed image for " + inQuotes(job.input));
    return kExitComposition;
  }

  fatal = false;
  unpremultiply(warped);
  AtomicFile file;
  if (!file.open(job.output, error) || !writePng(file.stream(), warped, error) || !file.commit(error)) {
    say("cannot write " + inQuotes(job.output) + ": " + error);
    return kExitOutput;
  }
  return kExitOk;
}

void WarpRun::printStats(size_t frames, size_t failed, double seconds) {
  double rate = seconds > 0 ? double(frames) / seconds : 0;
  std::lock_guard<std::mutex> hold(outLock_);
  fprintf(environment_.out, "{\"frames\":%zu,\"failed\":%zu,\"seconds\":%.3f,\"framesPerSecond\":%.3f,\"mode\":\"%s\"}\n",
          frames, failed, seconds, rate, options_.inProcess ? "in-process" : "child");
  fflush(environment_.out);
}

int WarpRun::run() {
  int code = plan();
  if (code != kExitOk) return code;

  progress_.begin(jobs_.size(), folder_ && !options_.quiet);
  size_t tried = 0, failed = 0;
  int ending = kExitOk;
  double started = environment_.clock(), startCost = 0;
  for (const Job &job : jobs_) {
    ++tried;
    bool fatal = false;
    int frameCode = warpFrame(job, fatal, startCost);
    progress_.frameDone();
    if (frameCode == kExitOk) continue;
    ++failed;
    if (fatal || !options_.keepGoing) {
      ending = frameCode;
      break;
    }
  }
  double seconds = environment_.clock() - started - startCost;
  progress_.end();

  if (backend_) {
    std::string error;
    if (!backend_->stop(error)) {
      say("the composition did not stop cleanly: " + error);
      if (ending == kExitOk && failed == 0) ending = kExitComposition;
    }
    backend_.reset();
  }
  if (options_.stats) printStats(tried, failed, seconds);
  if (ending != kExitOk) return ending;
  if (failed > 0) {
    say(std::to_string(failed) + " of " + std::to_string(jobs_.size()) + " frames failed");
    return kExitFramesFailed;
  }
  return kExitOk;
}

}  // namespace

int parseWarpArguments(const std::vector<std::string> &arguments, WarpOptions &options,
                       const Environment &environment) {
  static const std::vector<OptionSpec> specs = {
      {"mesh", true},       {"width", true},        {"height", true},      {"position", true},
      {"rotation", true},   {"in-process", false},  {"composition", true}, {"keep-going", false},
      {"timeout", true},    {"stats", false},       {"quiet", false},      {"verbose", false},
      {"help", false},
  };
  auto usage = [&](const std::string &message) {
    fprintf(environment.err, "zel-runner: %s (see zel-runner warp --help)\n", message.c_str());
    return int(kExitUsage);
  };
  ParsedOptions parsed;
  std::string error;
  if (!parseOptions(arguments, specs, parsed, error)) return usage(error);
  if (parsed.has("help")) {
    fputs(kWarpHelp, environment.out);
    return kExitOk;
  }
  if (parsed.positional.size() != 2)
    return usage(parsed.positional.size() < 2 ? "warp needs an INPUT and an OUTPUT" : "warp takes one INPUT and one OUTPUT");
  options.input = parsed.positional[0];
  options.output = parsed.positional[1];
  if (options.input.empty() || options.output.empty()) return usage("INPUT and OUTPUT must not be empty");
  options.mesh = parsed.value("mesh", options.mesh);
  if (options.mesh.empty()) return usage("--mesh needs a file name");
  if (parsed.has("width") && !parseSize(parsed.value("width"), options.width))
    return usage("--width takes a whole number from 0 to 65535, not '" + parsed.value("width") + "'");
  if (parsed.has("height") && !parseSize(parsed.value("height"), options.height))
    return usage("--height takes a whole number from 0 to 65535, not '" + parsed.value("height") + "'");
  if (parsed.has("position")) {
    std::string text = parsed.value("position");
    size_t comma = text.find(',');
    if (comma == std::string::npos || !parseNumber(text.substr(0, comma), options.positionX) ||
        !parseNumber(text.substr(comma + 1), options.positionY))
      return usage("--position takes two numbers X,Y, not '" + text + "'");
  }
  if (parsed.has("rotation") && !parseNumber(parsed.value("rotation"), options.rotation))
    return usage("--rotation takes a number of degrees, not '" + parsed.value("rotation") + "'");
  if (parsed.has("timeout") &&
      (!parseNumber(parsed.value("timeout"), options.timeoutSeconds) || options.timeoutSeconds <= 0))
    return usage("--timeout takes a number of seconds above 0, not '" + parsed.value("timeout") + "'");
  options.composition = parsed.value("composition", options.composition);
  options.inProcess = options.inProcess || parsed.has("in-process");
  options.keepGoing = parsed.has("keep-going");
  options.stats = parsed.has("stats");
  options.quiet = parsed.has("quiet");
  options.verbose = options.verbose || parsed.has("verbose");
  return -1;
}

int runWarp(const WarpOptions &options, const Environment &environment, bool printTelemetry) {
  WarpRun run(options, environment, printTelemetry);
  return run.run();
}

}  // namespace zelhost

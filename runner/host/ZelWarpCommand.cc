/*
 * Parses the warp command line and runs the warp: image files one after another, video and raw
 * frames through a pipeline of read, warp and write stages. parseWarpArguments fills WarpOptions,
 * runWarp hands them to a WarpRun, and run() picks the path by the kind of input. The paths meet
 * in prepareMesh, which must come before the first frame, in warpImage, which starts the
 * composition at that frame, and in finish, which stops it and settles the exit code. Pixels are
 * premultiplied between reading and writing. Methods return an exit code, with -1 for the few
 * outcomes that are none.
 */
#include "ZelWarpCommand.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "ZelCompositionLog.h"
#include "ZelFiles.h"
#include "ZelFramePipeline.h"
#include "ZelHostPixels.h"
#include "ZelImageFiles.h"
#include "ZelPng.h"
#include "ZelProgress.h"
#include "ZelVideo.h"

namespace zelhost {

// The defaults, ranges and exit codes told here are plain text: the checks in parseWarpArguments
// and the codes WarpRun returns do not follow from it, so a change there needs a change here too.
const char kWarpHelp[] =
    "Usage: zel-runner warp [options] INPUT OUTPUT\n"
    "\n"
    "Warps images through a projection mesh. INPUT is one of:\n"
    "  an image file (PNG, JPEG or TIFF, told by its content or its name): into the image file OUTPUT\n"
    "    (TIFF when OUTPUT ends in .tif or .tiff, PNG otherwise), or into a file of INPUT's name in the\n"
    "    folder OUTPUT;\n"
    "  a folder: every image in it (names ending in .png, .jpg, .jpeg, .tif or .tiff in any case,\n"
    "    except those starting with a dot) in the byte order of their names, into the folder OUTPUT,\n"
    "    made when missing; PNG and TIFF frames keep their names, JPEG frames become NAME.png;\n"
    "  a video file (any other file that FFmpeg's libraries read): into the video file OUTPUT, its\n"
    "    container told by OUTPUT's extension (.mp4, .mkv, .mov, ...), with the input's frame rate\n"
    "    and timestamps and a copy of its audio streams; or, when OUTPUT is a folder (or ends in /),\n"
    "    into one image per frame named by its frame number, 000000.png, 000001.png, ...;\n"
    "  with --raw, raw frames: '-' is standard input and standard output.\n"
    "Each output file appears only once it is complete; an existing file of that name is replaced.\n"
    "\n"
    "Options:\n"
    "  --mesh FILE          the projection-mesh file (default: fisheye.data in the current folder)\n"
    "  --width N            output width in pixels, up to 65535 (default, or 0: the input's width)\n"
    "  --height N           output height in pixels, up to 65535 (default, or 0: the input's height)\n"
    "  --position X,Y       shift of the point each mesh node shows, in units of the image's size;\n"
    "                       the image repeats beyond its edges (default 0,0)\n"
    "  --rotation DEGREES   turn of the image about its centre, counter-clockwise (default 0)\n"
    "  --frames FIRST:LAST  only these frames of a folder, video or raw stream (numbers from 0, LAST\n"
    "                       included; FIRST: to the end, :LAST from the start)\n"
    "  --shard INDEX/COUNT  only part INDEX (from 0) of COUNT contiguous parts of the frames (of the\n"
    "                       --frames range, when given): the parts of all INDEX take every frame\n"
    "                       once. A video part goes to OUTPUT's name with -FIRST (its first frame's\n"
    "                       number, 6 digits or more) before the extension, without audio\n"
    "  --codec NAME         the video encoder (default libx264)\n"
    "  --crf N              its constant quality, 0 to 63, lower is better (default 18, visually\n"
    "                       lossless with libx264 and libx265)\n"
    "  --bitrate RATE       a bit rate instead of --crf, in bits per second (k, M, G allowed: 8M)\n"
    "  --image-format F     png or tiff for the images written from a folder or a video (default:\n"
    "                       TIFF for TIFF frames, PNG otherwise)\n"
    "  --raw WxH            INPUT is raw frames of W x H pixels, 4 bytes each, rows top to bottom,\n"
    "                       straight alpha; OUTPUT gets the warped frames alike, back to back\n"
    "  --pix-fmt F          with --raw: rgba (default) or bgra, for input and output\n"
    "  --in-process         run the composition inside zel-runner (default: as a child process)\n"
    "  --composition PATH   the composition to run: the Fisheye.Orvane executable, or with\n"
    "                       --in-process libFisheye.Orvane.so (default: the one beside zel-runner)\n"
    "  --keep-going         for a folder: go on after a frame fails, and end with exit code 1 and\n"
    "                       the number of failed frames\n"
    "  --timeout SECONDS    the longest wait for one frame (default 120)\n"
    "  --stats              at the end print on standard output (standard error when raw frames go\n"
    "                       there) one JSON line\n"
    "                       {\"frames\":N,\"failed\":F,\"seconds\":S,\"framesPerSecond\":R,\"mode\":M}:\n"
    "                       frames tried, frames failed, the time spent on them (reading, warping and\n"
    "                       writing, not starting the composition), and \"child\" or \"in-process\"\n"
    "  --quiet              show no progress\n"
    "  --verbose            show every line the composition logs\n"
    "  --help               show this help\n"
    "\n"
    "Images: any PNG is read (grey, grey and alpha, RGB, RGBA, palette; 1 to 16 bits per sample;\n"
    "16-bit samples rounded to 8 bits), JPEG (grey, YCbCr, RGB) and TIFF (its first image). Outputs\n"
    "are 8-bit RGBA with straight alpha; where the warped image is transparent (alpha 0) the colour\n"
    "is black. Video frames are opaque; a video written keeps no alpha: the warped image is shown\n"
    "over black, as a projector shows it.\n"
    "\n"
    "Exit codes:\n"
    "  0  every frame was written\n"
    "  1  --keep-going: some frames failed (the last line says how many); the others were written\n"
    "  2  usage error\n"
    "  3  an input image, video, folder or mesh file is missing or cannot be read\n"
    "  4  an input is not a usable image or video (not one, damaged, truncated or too large), or\n"
    "     raw input ends within a frame\n"
    "  5  the composition's mesh loader rejected the mesh file (its message is shown)\n"
    "  6  an output cannot be written (or encoded)\n"
    "  7  the composition failed to start, stopped working or gave no image\n";

namespace {

// Takes the text only when strtod uses all of it: "1.5" passes, "1.5x" stops at the x and fails.
// strtod skips leading white space and accepts "inf" and "nan", so these are refused separately.
// Empty text needs its own test, because there the end pointer would equal the text's end. `value`
// may be overwritten even when the result is false.
bool parseNumber(const std::string &text, double &value) {
  if (text.empty() || isspace(static_cast<unsigned char>(text[0]))) return false;
  char *end = nullptr;
  errno = 0;
  value = strtod(text.c_str(), &end);
  return errno == 0 && end == text.c_str() + text.size() && isfinite(value);
}

// Five digits at most keep strtoul far from overflow (99999 is the largest), and the side limit
// then cuts off the rest. Signs, spaces and points fail the digit test. 0 passes, so a caller that
// needs a real size must test for it. `value` is left alone on failure.
bool parseSize(const std::string &text, uint32_t &value) {
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  unsigned long n = strtoul(text.c_str(), nullptr, 10);
  if (n > kMaxImageSide) return false;
  value = uint32_t(n);
  return true;
}

// Reads a number with at most one unit at its end: "8M" becomes "8" times 1e6, 8000000, and "1.5k"
// becomes 1500. "1kk" loses one k and then fails in parseNumber, as does "k" alone, which leaves
// empty text. A lower-case m is refused by the character test.
bool parseBitRate(const std::string &text, int64_t &value) {
  if (text.empty() || text.find_first_not_of("0123456789.kKMG") != std::string::npos) return false;
  double number = 0;
  std::string digits = text;
  double scale = 1;
  char last = text.back();
  if (last == 'k' || last == 'K') scale = 1e3;
  if (last == 'M') scale = 1e6;
  if (last == 'G') scale = 1e9;
  if (scale != 1) digits.pop_back();
  // The upper limit of 1e12 keeps the conversion to int64_t in range.
  if (!parseNumber(digits, number) || number <= 0 || number * scale > 1e12) return false;
  value = int64_t(number * scale + 0.5);
  // A tiny rate can still round to nothing: 0.4 + 0.5 is cut to 0, which is refused here.
  return value > 0;
}

std::string inQuotes(const std::string &path) { return "'" + path + "'"; }

// 17 significant digits bring a double back exactly when the text is read again, at the price of
// texts like 0.10000000000000001 for 0.1. The longest result, with sign, point and a three-digit
// exponent, has 24 characters and fits the buffer.
std::string formatNumber(double value) {
  char text[40];
  snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// One image file to warp, with both paths complete: plan() has already joined folder and file
// names.
struct Job {
  std::string input;
  std::string output;
};

// The name a frame of this input gets among the outputs: PNG and TIFF frames keep theirs when they
// stay in their format, others get the format's extension in place of their own.
std::string outputName(const std::string &inputName, const std::string &formatOption) {
  ImageFormat inputKind = outputFormatOfName(inputName);  // TIFF for .tif/.tiff, else PNG
  // Without --image-format the input's own extension decides; otherwise the option does, whatever
  // the input is.
  bool tiff = formatOption.empty() ? inputKind == ImageFormat::tiff : formatOption == "tiff";
  std::string extension;
  size_t dot = inputName.find_last_of('.');
  if (dot != std::string::npos) extension = inputName.substr(dot);
  // Lower case serves the comparison only. "A.PNG" written as PNG is returned as it came, while
  // "shot.JPG" becomes "shot.png" and "b.tiff" with --image-format png becomes "b.png".
  std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return tolower(c); });
  if (tiff && (extension == ".tif" || extension == ".tiff")) return inputName;
  if (!tiff && extension == ".png") return inputName;
  std::string stem = dot == std::string::npos ? inputName : inputName.substr(0, dot);
  return stem + (tiff ? ".tif" : ".png");
}

// A frame number as it names outputs: at least six digits, more when the count needs them, so that
// names sort in frame order.
std::string frameNumber(uint64_t frame, uint64_t total) {
  // `total` is the number of frames, not the last frame's number: 999999 frames give six digits,
  // 1000000 give seven. Names line up only when they are made with the same total.
  int digits = 6;
  for (uint64_t n = total; n >= 1000000; n /= 10) ++digits;
  char text[32];
  snprintf(text, sizeof text, "%0*llu", digits, (unsigned long long)frame);
  return text;
}

// OUTPUT's name with "-NUMBER" before its extension.
std::string withFrameNumber(const std::string &path, const std::string &number) {
  namespace fs = std::filesystem;
  fs::path p(path);
  std::string name = p.filename().string();
  size_t dot = name.find_last_of('.');
  // "out/clip.mp4" with 000250 becomes "out/clip-000250.mp4", and "clip" becomes "clip-000250". A
  // dot at the very start begins a hidden file's name, not an extension, so there the number goes
  // to the end.
  std::string numbered = dot == std::string::npos || dot == 0 ? name + "-" + number
                                                               : name.substr(0, dot) + "-" + number + name.substr(dot);
  return (p.parent_path() / numbered).string();
}

// One frame on its way through the pipeline of a video or a raw stream.
struct StreamFrame {
  // Both images stay with the frame object, so their buffers can serve again when a stage is
  // handed a used one.
  RgbaImage input;   // premultiplied
  RgbaImage output;  // premultiplied as the composition gives it
  // In the input stream's time base, as VideoReader::next gives it. A raw stream has no times and
  // leaves both values at 0.
  int64_t pts = 0;
  int64_t duration = 0;
  // Counted from the start of the input, not of the chosen span, so messages and output names
  // agree between the parts of one input.
  uint64_t number = 0;
  std::vector<std::unique_ptr<AudioPacket>> audio;  // audio packets that came before the frame
};

// Red and blue trade places: BGRA to RGBA and back.
void swapRedAndBlue(RgbaImage &image) {
  // Source and destination are the same buffer, and the count is in pixels, hence the division by
  // 4. Applied twice it gives the first order back.
  pixels::swapRedBlue(image.pixels.data(), image.pixels.data(), image.pixels.size() / 4);
}

constexpr size_t kPipelineDepth = 2;

// One warp: the plan of its frames, the composition it runs them through, what it reports.
class WarpRun {
 public:
  // Options and environment are kept as references, so both must outlive the run.
  WarpRun(const WarpOptions &options, const Environment &environment, bool printTelemetry)
      : options_(options),
        environment_(environment),
        printTelemetry_(printTelemetry),
        progress_(environment.err, environment.errIsTerminal, environment.clock),
        log_(progress_, options.verbose) {}

  // Meant for one call per object: jobs_ and startCost_ only grow, and nothing resets them.
  int run();

 private:
  // Besides the exit codes it returns -1 when the chosen part of a folder holds no frame, which
  // runFiles turns into success.
  int plan();
  int prepareMesh();
  int startComposition();
  // Warps one premultiplied image into `warped`; a failure that ends the whole run (the
  // composition's) sets `fatal`. The composition starts at the first frame; the time that took is
  // added to `startCost`. `label` names the frame in messages.
  int warpImage(const RgbaImage &image, RgbaImage &warped, const std::string &label, bool &fatal);
  // Warps one image file into another.
  int warpFrame(const Job &job, bool &fatal);
  int runFiles();
  int runVideo();
  int runRaw();
  int finish(int ending, size_t tried, size_t failed, double seconds);
  void say(const std::string &message) { progress_.say("zel-runner: " + message); }
  void printStats(size_t frames, size_t failed, double seconds);

  const WarpOptions &options_;
  const Environment &environment_;
  bool printTelemetry_;
  // Must stay declared before log_, which is constructed with a reference to it; members are
  // initialised in the order of their declaration.
  Progress progress_;
  CompositionLog log_;
  bool folder_ = false;
  std::vector<Job> jobs_;
  // Declared before backend_ and therefore destroyed after it, so the composition is gone before
  // the object that holds its folder.
  WorkingDirectory workingDirectory_;
  // Null until the first frame is warped and again after a failed start. finish() takes a null
  // here to mean that there is nothing to stop.
  std::unique_ptr<Backend> backend_;
  // Keeps lines on standard output whole when the telemetry callback and printStats both write
  // there.
  std::mutex outLock_;
  // Seconds spent in startComposition. The three run methods subtract them, so the reported rate
  // covers frames only.
  double startCost_ = 0;
  // Set by runRaw when the frames themselves go to standard output, where a line of JSON would end
  // up among the pixels.
  bool statsToError_ = false;
};

// Puts a copy of the mesh into a working folder of its own, since the composition finds its mesh
// by a relative path there. It has to succeed before startComposition, which passes that folder
// on.
int WarpRun::prepareMesh() {
  std::string error, sourceError;
  if (!checkReadableFile(options_.mesh, error)) {
    say("cannot read the mesh file " + inQuotes(options_.mesh) + ": " + error);
    return kExitInput;
  }
  // create() comes first and the copy is skipped when it fails. sourceError then stays empty, and
  // that is how a mesh file that cannot be read (an input error) is told from a folder that cannot
  // be made (a composition error).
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

// Fills jobs_ and sets folder_. Checks run from the input over the mesh to the output, so a run
// refused for its input, its selection, clashing names or the mesh leaves no new output folder
// behind.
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
    // The error_code forms keep a failing listing from throwing: the error ends the loop and is
    // reported after it, so half a folder is not taken for the whole.
    for (; !code && it != end; it.increment(code)) {
      std::string name = it->path().filename().string();
      if (name.empty() || name[0] == '.' || !hasImageExtension(name)) continue;
      // A separate code, because an error on one entry should only skip that entry, whereas one in
      // `code` ends the listing.
      std::error_code statusCode;
      if (!it->is_regular_file(statusCode)) continue;
      names.push_back(name);
    }
    if (code) {
      say("cannot read the folder " + inQuotes(options_.input) + ": " + code.message());
      return kExitInput;
    }
    if (names.empty()) {
      say("no PNG, JPEG or TIFF file in the folder " + inQuotes(options_.input));
      return kExitInput;
    }
    // A directory is listed in no particular order, and --frames and --shard pick frames by their
    // place in this list. Without the sort, runs for different parts could take some frames twice
    // and others not at all.
    std::sort(names.begin(), names.end());  // byte order: std::string compares as unsigned char
    // Maps an output name to the first input that claimed it. "a.jpg" and "a.png" would both
    // become "a.png", and the second would replace the first. All names are checked, not just the
    // chosen part, so each part of a folder gets the same answer.
    std::map<std::string, std::string> taken;
    for (const std::string &name : names) {
      std::string out = outputName(name, options_.imageFormat);
      // emplace leaves an existing entry alone and returns it, so at->second is the earlier frame.
      auto [at, fresh] = taken.emplace(out, name);
      if (!fresh) {
        say("the frames " + inQuotes(at->second) + " and " + inQuotes(name) + " would both be written as " +
            inQuotes(out) + "; rename one");
        return kExitUsage;
      }
    }
    FrameSpan span = selectFrames(options_.selection, names.size());
    // With more parts than frames some parts must be empty: 3 frames in 5 parts leave at least two
    // with none. That is no error, so a batch of parts does not fail on it.
    if (options_.selection.any() && span.size() == 0) {
      say(describeSpan(options_.selection, span, names.size()) + " frames of the folder: nothing to do");
      return -1;
    }
    // The span is half open: span.end is the first frame no longer taken.
    for (uint64_t i = span.begin; i < span.end; ++i)
      jobs_.push_back({(fs::path(options_.input) / names[i]).string(),
                       (fs::path(options_.output) / outputName(names[i], options_.imageFormat)).string()});
  } else {
    if (!S_ISREG(st.st_mode)) {
      say("cannot read " + inQuotes(options_.input) + ": not a regular file");
      return kExitInput;
    }
    if (options_.selection.any()) {
      say("--frames and --shard choose frames of a folder, a video or a raw stream, not of one image");
      return kExitUsage;
    }
    std::string target = options_.output;
    if (fs::is_directory(target, code))
      target = (fs::path(target) / outputName(fs::path(options_.input).filename().string(), options_.imageFormat)).string();
    // Compared after the folder form of OUTPUT has been resolved to a file, and by file identity,
    // so "./a.png" and "a.png", or a link to the same file, count as one.
    if (fs::exists(target, code) && fs::equivalent(options_.input, target, code)) {
      say("the output " + inQuotes(target) + " is the input itself; choose another name");
      return kExitUsage;
    }
    jobs_.push_back({options_.input, target});
  }

  std::string error;
  // prepareMesh tests this again for the video and raw paths. Here the test comes early so that an
  // unreadable mesh is told before the output folder is made.
  if (!checkReadableFile(options_.mesh, error)) {
    say("cannot read the mesh file " + inQuotes(options_.mesh) + ": " + error);
    return kExitInput;
  }

  if (folder_) {
    if (fs::exists(options_.output, code) && !fs::is_directory(options_.output, code)) {
      say("cannot write into " + inQuotes(options_.output) + ": it is not a folder");
      return kExitOutput;
    }
    // PNG and TIFF frames can keep their names, so writing into the input folder would replace the
    // inputs while they are being worked through.
    if (fs::exists(options_.output, code) && fs::equivalent(options_.input, options_.output, code)) {
      say("the output folder " + inQuotes(options_.output) + " is the input folder; choose another one");
      return kExitUsage;
    }
    // Makes missing parent folders too, and a folder that is already there is no error.
    fs::create_directories(options_.output, code);
    if (code) {
      say("cannot make the folder " + inQuotes(options_.output) + ": " + code.message());
      return kExitOutput;
    }
  } else {
    fs::path parent = fs::path(jobs_[0].output).parent_path();
    // A bare name such as "out.png" has an empty parent path, which would not pass as a folder.
    if (parent.empty()) parent = ".";
    if (!fs::is_directory(parent, code)) {
      say("cannot write " + inQuotes(jobs_[0].output) + ": " + inQuotes(parent.string()) + " is not a folder");
      return kExitOutput;
    }
  }
  return prepareMesh();
}

// Makes the backend, starts it and hands it the settings that hold for the whole run. A failed
// start drops the backend; refused settings leave it in place, so that finish() still stops the
// running composition.
int WarpRun::startComposition() {
  const char *way = options_.inProcess ? "in-process" : "as a child process";
  // An empty makeBackend function and a null result mean the same: this way of running is not
  // available.
  backend_ = environment_.makeBackend ? environment_.makeBackend(options_.inProcess) : nullptr;
  if (!backend_) {
    say(std::string("running the composition ") + way + " is not built into this zel-runner");
    return kExitComposition;
  }
  StartOptions start;
  start.workingDirectory = workingDirectory_.path();
  start.compositionPath = options_.composition;
  // Both callbacks capture `this`, so the backend must not outlive this object.
  start.log = [this](const std::string &line) { log_.line(line); };
  if (printTelemetry_)
    start.telemetry = [this](const std::string &message) {
      // Line and flush happen under one lock, so a reader of the stream gets complete JSON lines.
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
  // The chain stops at the first refusal, whose message is then in `error`. A width or height of 0
  // is sent as it is. The position goes as JSON, such as {"x":0.25,"y":0}. No frame is warped yet:
  // that takes the event fired in warpImage.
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

int WarpRun::warpImage(const RgbaImage &image, RgbaImage &warped, const std::string &label, bool &fatal) {
  // Set first, so that each early return below ends the run unless it clears the flag. Only a
  // missing image without a mesh message, and success, clear it.
  fatal = true;
  if (!backend_) {
    // Started at the first frame that reads well, so that a bad input is told at once.
    double before = environment_.clock();
    int code = startComposition();
    // Added before the result is looked at, so a failed start is not counted as time spent on
    // frames either.
    startCost_ += environment_.clock() - before;
    if (code != kExitOk) return code;
  }
  std::string error;
  // Cleared before the event, so that messages found after a missing image belong to this frame
  // and not to an earlier one.
  log_.clearMeshMessages();
  // A composition that does not take the image or does not finish its event in time cannot be
  // relied on for the next frame, so this ends the run even with --keep-going.
  if (!backend_->setImage(image, error) || !backend_->fireAndWait({"image"}, options_.timeoutSeconds, error)) {
    say("the composition stopped working at " + label + ": " + error);
    return kExitComposition;
  }
  // A missing image has two causes. When the log tells of the mesh, later frames would meet the
  // same mesh, so the run ends with kExitMesh; otherwise the fault is put down to this frame and
  // the caller may go on.
  if (!backend_->outputImage(warped, error)) {
    // Given a waiting time, because the log line may arrive after the event has finished.
    std::vector<std::string> messages = log_.meshMessages(environment_.meshMessageWait);
    if (!messages.empty()) {
      std::string joined;
      for (const std::string &m : messages) joined += (joined.empty() ? "" : "; ") + m;
      say("the mesh file " + inQuotes(options_.mesh) + " was rejected: " + joined);
      return kExitMesh;
    }
    fatal = false;
    say("the composition gave no image for " + label + (error.empty() ? "" : ": " + error));
    return kExitComposition;
  }
  // What comes after relies on the buffer matching the sides exactly: 640 x 480 needs 1228800
  // bytes. The product is formed in size_t because the largest allowed image, at 65535 a side,
  // needs more bytes than 32 bits can count.
  if (warped.width == 0 || warped.height == 0 || warped.width > kMaxImageSide || warped.height > kMaxImageSide ||
      warped.pixels.size() != size_t(warped.width) * warped.height * 4) {
    say("the composition gave a malformed image for " + label);
    return kExitComposition;
  }
  fatal = false;
  return kExitOk;
}

int WarpRun::warpFrame(const Job &job, bool &fatal) {
  // Failures to read or write one file leave this false, so --keep-going can pass over them;
  // warpImage sets its own answer.
  fatal = false;
  RgbaImage image;
  bool premultiplied = false;
  PngReadResult read = readImageFile(job.input, image, premultiplied);
  if (read.status == PngReadStatus::unreadable) {
    say("cannot read " + inQuotes(job.input) + ": " + read.message);
    return kExitInput;
  }
  if (read.status == PngReadStatus::notAnImage) {
    say(inQuotes(job.input) + " is not a usable image: " + read.message);
    return kExitNotAnImage;
  }
  // Done once only: at alpha 128 a colour of 200 becomes about 100, and a second pass would darken
  // it to about 50.
  if (!premultiplied) premultiply(image);
  RgbaImage warped;
  int code = warpImage(image, warped, inQuotes(job.input), fatal);
  if (code != kExitOk) return code;
  // Image files hold straight alpha, so the composition's premultiplied colours are converted back
  // before encoding.
  unpremultiply(warped);
  std::string error;
  AtomicFile file;
  // commit() is reached only after the whole image was written, so a failure does not leave a
  // partial file under the output's name. The format follows that name: for a single image written
  // to a named file, --image-format has no say.
  if (!file.open(job.output, error) || !writeImageFile(file.stream(), outputFormatOfName(job.output), warped, error) ||
      !file.commit(error)) {
    say("cannot write " + inQuotes(job.output) + ": " + error);
    return kExitOutput;
  }
  return kExitOk;
}

void WarpRun::printStats(size_t frames, size_t failed, double seconds) {
  // A clock that shows no time passed gives a rate of 0 instead of a division by zero, which would
  // not print as valid JSON.
  double rate = seconds > 0 ? double(frames) / seconds : 0;
  std::lock_guard<std::mutex> hold(outLock_);
  FILE *stream = statsToError_ ? environment_.err : environment_.out;
  fprintf(stream, "{\"frames\":%zu,\"failed\":%zu,\"seconds\":%.3f,\"framesPerSecond\":%.3f,\"mode\":\"%s\"}\n",
          frames, failed, seconds, rate, options_.inProcess ? "in-process" : "child");
  fflush(stream);
}

// Called at the end of each path once frames were tried, also after a failure. The composition is
// stopped before the statistics are printed, so its last output comes first.
int WarpRun::finish(int ending, size_t tried, size_t failed, double seconds) {
  if (backend_) {
    std::string error;
    if (!backend_->stop(error)) {
      say("the composition did not stop cleanly: " + error);
      // An unclean stop decides the exit code only when nothing else went wrong; an earlier
      // failure is the more useful answer.
      if (ending == kExitOk && failed == 0) ending = kExitComposition;
    }
    backend_.reset();
  }
  if (options_.stats) printStats(tried, failed, seconds);
  if (ending != kExitOk) return ending;
  // Reached with failures only when runFiles went on past them: then the count decides the exit
  // code, not the code of any one frame.
  if (failed > 0) {
    say(std::to_string(failed) + " of " + std::to_string(tried) + " frames failed");
    return kExitFramesFailed;
  }
  return kExitOk;
}

int WarpRun::runFiles() {
  int code = plan();
  if (code == -1) return kExitOk;  // an empty part of the frames
  if (code != kExitOk) return code;

  // Progress is shown for a folder only; a single image has nothing to count.
  progress_.begin(jobs_.size(), folder_ && !options_.quiet);
  size_t tried = 0, failed = 0;
  int ending = kExitOk;
  double started = environment_.clock();
  for (const Job &job : jobs_) {
    ++tried;
    bool fatal = false;
    int frameCode = warpFrame(job, fatal);
    // Failed frames count as done too, so the display still reaches its total with --keep-going.
    progress_.frameDone();
    if (frameCode == kExitOk) continue;
    ++failed;
    // --keep-going covers failures of single frames. A fatal one ends the loop regardless, and its
    // code becomes the exit code.
    if (fatal || !options_.keepGoing) {
      ending = frameCode;
      break;
    }
  }
  // If the loop took 12 seconds and 2 of them went into starting the composition, 10 are reported.
  double seconds = environment_.clock() - started - startCost_;
  progress_.end();
  return finish(ending, tried, failed, seconds);
}

// Checks the names, settles which frames to take, prepares mesh and output, and then runs the
// three stages. Any failing frame ends a video: --keep-going is not consulted here.
int WarpRun::runVideo() {
  namespace fs = std::filesystem;
  std::error_code code;
  VideoReader reader;
  PngReadResult opened = reader.open(options_.input);
  if (opened.status == PngReadStatus::unreadable) {
    say("cannot read " + inQuotes(options_.input) + ": " + opened.message);
    return kExitInput;
  }
  if (opened.status != PngReadStatus::ok) {
    say(inQuotes(options_.input) + " is not a usable image or video: " + opened.message);
    return kExitNotAnImage;
  }
  // The trailing slash names a folder that need not exist yet. back() needs a non-empty text,
  // which parseWarpArguments sees to.
  bool toFolder = fs::is_directory(options_.output, code) || options_.output.back() == '/';
  if (!toFolder) {
    if (containerForName(options_.output).empty()) {
      say("cannot tell the video container from the name " + inQuotes(options_.output) +
          "; give it an extension such as .mp4, .mkv or .mov, or name a folder for one image per frame");
      return kExitUsage;
    }
    if (fs::exists(options_.output, code) && fs::equivalent(options_.input, options_.output, code)) {
      say("the output " + inQuotes(options_.output) + " is the input itself; choose another name");
      return kExitUsage;
    }
  }

  // The frames to take. A part of the frames is cut from a count of the video's packets, the same on
  // every machine; the last part goes on to the real end.
  uint64_t total = reader.statedFrameCount();
  // The count a container states is good enough for progress and for the width of numbers, but
  // parts cut on different machines must agree on every boundary, so a selection counts the
  // packets. A stated 0 means unknown and is counted as well.
  if (options_.selection.any() || total == 0) {
    PngReadResult counted = reader.countFrames(total);
    if (counted.status != PngReadStatus::ok) {
      say(inQuotes(options_.input) + " is not a usable image or video: " + counted.message);
      return counted.status == PngReadStatus::unreadable ? kExitInput : kExitNotAnImage;
    }
  }
  FrameSpan span = selectFrames(options_.selection, total);
  if (options_.selection.any() && span.size() == 0) {
    say(describeSpan(options_.selection, span, total) + " frames of the video: nothing to do");
    return kExitOk;
  }
  std::string target = options_.output;
  // Each part gets a name of its own: the part that starts at frame 250 of 1000 goes from
  // "out.mp4" to "out-000250.mp4". Parts run side by side therefore do not replace each other.
  if (!toFolder && options_.selection.any()) target = withFrameNumber(target, frameNumber(span.begin, total));
  // A part of a video carries no audio: its joined parts take the audio of the whole (see README).
  bool copyAudio = !toFolder && !options_.selection.any();
  reader.keepAudio(copyAudio);

  if (toFolder) {
    fs::create_directories(options_.output, code);
    if (code) {
      say("cannot make the folder " + inQuotes(options_.output) + ": " + code.message());
      return kExitOutput;
    }
  } else {
    fs::path parent = fs::path(target).parent_path();
    if (parent.empty()) parent = ".";
    if (!fs::is_directory(parent, code)) {
      say("cannot write " + inQuotes(target) + ": " + inQuotes(parent.string()) + " is not a folder");
      return kExitOutput;
    }
  }
  int prepared = prepareMesh();
  if (prepared != kExitOk) return prepared;

  std::string error;
  AtomicFile movie;
  // Opened before any frame is warped, so an output that cannot be written is told at once. When
  // images go to a folder, `movie` stays unopened.
  if (!toFolder && !movie.open(target, error)) {
    say("cannot write " + inQuotes(target) + ": " + error);
    return kExitOutput;
  }
  VideoWriter writer;
  // The writer needs the size of the warped frame, which is known only when the first one arrives
  // (a width of 0 leaves it to the composition). It is therefore opened in the write stage.
  bool writerOpen = false;
  // Audio that follows the last video frame has no frame to travel with and waits here until the
  // pipeline has ended.
  std::vector<std::unique_ptr<AudioPacket>> trailingAudio;
  const std::string imageExtension = options_.imageFormat == "tiff" ? ".tif" : ".png";
  size_t warpedFrames = 0;
  // A part of a video starts at time 0, so that the joined parts' times follow from their durations.
  int64_t shift = 0;
  // Without a selection the shift stays 0 and the input's timestamps are kept. For a part, the
  // first written frame sets it: times 5000 and 5040 become 0 and 40.
  bool shiftKnown = !options_.selection.any();

  PipelineStages<StreamFrame> stages;
  stages.read = [&](StreamFrame &frame, bool &end) -> int {
    for (;;) {
      // Drops what a frame before the span, or an earlier use of this object, left behind. No
      // wanted audio is lost, since a run with --frames or --shard copies none.
      frame.audio.clear();
      PngReadResult read = reader.next(frame.input, frame.pts, frame.duration, end, copyAudio ? &frame.audio : nullptr);
      if (read.status != PngReadStatus::ok) {
        say(inQuotes(options_.input) + " is not a usable image or video: " + read.message);
        return read.status == PngReadStatus::unreadable ? kExitInput : kExitNotAnImage;
      }
      if (!end) {
        // framesRead() already includes this frame, so one less is its number counted from 0.
        frame.number = reader.framesRead() - 1;
        // For frames 100 to 199, the first hundred are decoded and dropped, the next hundred go on
        // to the warp, and frame 200 ends the stream without the rest being read.
        if (span.contains(frame.number)) return kExitOk;
        if (frame.number < span.begin) continue;
        end = true;  // past the part's last frame
      }
      // Reached only at the end, whether the stream ran out or the span did.
      for (auto &packet : frame.audio) trailingAudio.push_back(std::move(packet));
      frame.audio.clear();
      return kExitOk;
    }
  };
  stages.warp = [&](StreamFrame &frame) -> int {
    bool fatal = false;
    // Counted before the warp, so a frame that fails is among the frames tried.
    ++warpedFrames;
    return warpImage(frame.input, frame.output,
                     "frame " + std::to_string(frame.number) + " of " + inQuotes(options_.input), fatal);
  };
  stages.write = [&](StreamFrame &frame) -> int {
    std::string error;
    if (toFolder) {
      // The frame's number in the whole video names the file, so parts written into one folder fit
      // together without clashing.
      std::string path = (fs::path(options_.output) / (frameNumber(frame.number, total) + imageExtension)).string();
      // Only image files need straight alpha. The video writer takes the premultiplied colours as
      // they are, which is the image over black.
      unpremultiply(frame.output);
      AtomicFile file;
      if (!file.open(path, error) ||
          !writeImageFile(file.stream(), outputFormatOfName(path), frame.output, error) || !file.commit(error)) {
        say("cannot write " + inQuotes(path) + ": " + error);
        return kExitOutput;
      }
    } else {
      if (!writerOpen) {
        if (!writer.open(movie.stream(), target, reader.info(), frame.output.width, frame.output.height,
                         options_.encode, copyAudio, error)) {
          say("cannot write " + inQuotes(target) + ": " + error);
          return kExitOutput;
        }
        writerOpen = true;
      }
      // These packets came before the frame in the input and are written before it, which keeps
      // the interleaving of the input.
      for (auto &packet : frame.audio)
        if (!writer.writeAudio(*packet, error)) {
          say("cannot write " + inQuotes(target) + ": " + error);
          return kExitOutput;
        }
      frame.audio.clear();
      if (!shiftKnown) {
        shift = frame.pts;
        shiftKnown = true;
      }
      if (!writer.writeFrame(frame.output, frame.pts - shift, frame.duration, error)) {
        say("cannot write " + inQuotes(target) + ": " + error);
        return kExitOutput;
      }
    }
    progress_.frameDone();
    return kExitOk;
  };

  // Serves the progress display only; the read stage decides where the video really ends.
  uint64_t expected = span.end - span.begin;
  progress_.begin(size_t(expected), !options_.quiet);
  double started = environment_.clock();
  int ending = runPipeline(stages, kPipelineDepth);
  // The writer is opened by the first frame, so without one there is nothing to finish. Changing
  // `ending` here also skips the block that writes the trailer and commits.
  if (ending == kExitOk && warpedFrames == 0) {
    say(inQuotes(options_.input) + " is not a usable image or video: it holds no frame" +
        (options_.selection.any() ? " in " + describeSpan(options_.selection, span, total) : ""));
    ending = kExitNotAnImage;
  }
  if (ending == kExitOk && !toFolder) {
    // The order matters: the remaining audio, then the encoder's last frames and the trailer, then
    // the commit that makes the file appear. Each step runs only if those before it succeeded, so
    // `error` still holds the first failure's message.
    for (auto &packet : trailingAudio)
      if (ending == kExitOk && !writer.writeAudio(*packet, error)) ending = kExitOutput;
    if (ending == kExitOk && !writer.finish(error)) ending = kExitOutput;
    if (ending == kExitOk && !movie.commit(error)) ending = kExitOutput;
    if (ending != kExitOk) say("cannot write " + inQuotes(target) + ": " + error);
  }
  double seconds = environment_.clock() - started - startCost_;
  progress_.end();
  // A video stops at its first failure, so the number of failed frames is 0 or 1.
  return finish(ending, warpedFrames, ending == kExitOk ? 0 : 1, seconds);
}

int WarpRun::runRaw() {
  const bool fromStdin = options_.input == "-", toStdout = options_.output == "-";
  statsToError_ = toStdout;
  // Refused before anything is opened, since lines of JSON between the frames would shift all
  // pixels after them.
  if (printTelemetry_ && toStdout) {
    say("telemetry and raw frames cannot share standard output; write the frames to a file");
    return kExitUsage;
  }
  FILE *in = environment_.in;
  // Closes only a file opened here; standard input belongs to the environment and is not put into
  // this pointer.
  std::unique_ptr<FILE, int (*)(FILE *)> opened(nullptr, fclose);
  if (!fromStdin) {
    opened.reset(fopen(options_.input.c_str(), "rb"));
    if (!opened) {
      say("cannot read " + inQuotes(options_.input) + ": " + strerror(errno));
      return kExitInput;
    }
    in = opened.get();
  }
  const std::string inputName = fromStdin ? "standard input" : inQuotes(options_.input);
  int prepared = prepareMesh();
  if (prepared != kExitOk) return prepared;
  std::string error;
  AtomicFile file;
  FILE *out = environment_.out;
  if (!toStdout) {
    if (!file.open(options_.output, error)) {
      say("cannot write " + inQuotes(options_.output) + ": " + error);
      return kExitOutput;
    }
    out = file.stream();
  }
  // Text for messages; within this method it hides the function of the same name.
  const std::string outputName = toStdout ? "standard output" : inQuotes(options_.output);
  // Widened before multiplying. Frames of 1920 x 1080 take 8294400 bytes.
  const size_t frameBytes = size_t(options_.rawWidth) * options_.rawHeight * 4;
  // The length of a raw stream is not known beforehand, so the largest count stands in for it, and
  // an open range runs until the input ends.
  FrameSpan span = selectFrames(options_.selection, UINT64_MAX);
  uint64_t nextNumber = 0;
  size_t warpedFrames = 0;

  PipelineStages<StreamFrame> stages;
  stages.read = [&](StreamFrame &frame, bool &end) -> int {
    for (;;) {
      // Tested before reading: with --frames 0:9 the stage ends after ten frames and does not wait
      // for an eleventh, which a program feeding the pipe may never send.
      if (nextNumber >= span.end && !span.toTheEnd) {
        end = true;
        return kExitOk;
      }
      frame.input.width = options_.rawWidth;
      frame.input.height = options_.rawHeight;
      frame.input.pixels.resize(frameBytes);
      // fread comes back short only at the end of the input or on an error, so three cases remain:
      // ferror tells a failed read, 0 bytes is an end between frames, and anything else is a frame
      // cut off.
      size_t got = fread(frame.input.pixels.data(), 1, frameBytes, in);
      if (got < frameBytes && ferror(in)) {
        say("cannot read " + inputName + ": " + strerror(errno));
        return kExitInput;
      }
      if (got == 0) {
        end = true;
        // An input without a single frame is an error, while an end after at least one frame is
        // the normal finish. Frames before the span count here as well.
        if (nextNumber == 0) {
          say(inputName + " holds no frame of " + std::to_string(options_.rawWidth) + " x " +
              std::to_string(options_.rawHeight) + " pixels");
          return kExitNotAnImage;
        }
        return kExitOk;
      }
      if (got < frameBytes) {
        say(inputName + " ends within frame " + std::to_string(nextNumber) + ": " + std::to_string(got) + " of its " +
            std::to_string(frameBytes) + " bytes (" + std::to_string(options_.rawWidth) + " x " +
            std::to_string(options_.rawHeight) + " x 4); is --raw the stream's size?");
        return kExitNotAnImage;
      }
      // Numbered before the span is tested, because skipped frames count too. They are read in
      // full, as a pipe cannot be moved forward.
      frame.number = nextNumber++;
      if (!span.contains(frame.number)) continue;
      // The composition takes RGBA, so the order is changed on the way in and changed back in the
      // write stage.
      if (options_.bgra) swapRedAndBlue(frame.input);
      premultiply(frame.input);
      return kExitOk;
    }
  };
  stages.warp = [&](StreamFrame &frame) -> int {
    bool fatal = false;
    ++warpedFrames;
    return warpImage(frame.input, frame.output, "frame " + std::to_string(frame.number) + " of " + inputName, fatal);
  };
  stages.write = [&](StreamFrame &frame) -> int {
    unpremultiply(frame.output);
    if (options_.bgra) swapRedAndBlue(frame.output);
    // Frames go out as soon as they are done, so that the next program in a pipe is never kept waiting.
    if (fwrite(frame.output.pixels.data(), 1, frame.output.pixels.size(), out) != frame.output.pixels.size() ||
        fflush(out) != 0) {
      say("cannot write " + outputName + ": " + strerror(errno));
      return kExitOutput;
    }
    progress_.frameDone();
    return kExitOk;
  };
  progress_.begin(0, false);
  double started = environment_.clock();
  int ending = runPipeline(stages, kPipelineDepth);
  // Frames were read here, but none lay in the span; an input with no frame at all has already
  // failed in the read stage. nextNumber is by now the number of frames read.
  if (ending == kExitOk && warpedFrames == 0) {
    say(inputName + " holds no frame in " + describeSpan(options_.selection, span, nextNumber));
    ending = kExitNotAnImage;
  }
  // A file appears only when all its frames were written. On standard output the frames before a
  // failure have already gone out, and the exit code alone tells that they are incomplete.
  if (ending == kExitOk && !toStdout && !file.commit(error)) {
    say("cannot write " + outputName + ": " + error);
    ending = kExitOutput;
  }
  double seconds = environment_.clock() - started - startCost_;
  progress_.end();
  return finish(ending, warpedFrames, ending == kExitOk ? 0 : 1, seconds);
}

int WarpRun::run() {
  // Comes first because INPUT may be "-", which is no path to ask stat about.
  if (options_.raw) return runRaw();
  struct stat st;
  // The content is looked at only when the name is not an image's. A PNG called "frame.bin" is
  // thus still an image, and a damaged "x.png" is reported as an image rather than tried as a
  // video. A missing input falls through to runFiles, where plan() reports it.
  if (stat(options_.input.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !hasImageExtension(options_.input) &&
      imageFormatOfFile(options_.input) == ImageFormat::unknown)
    return runVideo();
  return runFiles();
}

}  // namespace

// Returns -1 when the run may start, otherwise the exit code to end with, which is success after
// --help. Options not given keep the values the caller put in; after an error `options` may be
// partly filled.
int parseWarpArguments(const std::vector<std::string> &arguments, WarpOptions &options,
                       const Environment &environment) {
  // The flag tells whether a value follows the option. A new option needs an entry here as well as
  // its handling below.
  static const std::vector<OptionRule> rules = {
      {"mesh", true},       {"width", true},        {"height", true},      {"position", true},
      {"rotation", true},   {"in-process", false},  {"composition", true}, {"keep-going", false},
      {"timeout", true},    {"stats", false},       {"quiet", false},      {"verbose", false},
      {"help", false},      {"frames", true},       {"shard", true},       {"codec", true},
      {"crf", true},        {"bitrate", true},      {"image-format", true}, {"raw", true},
      {"pix-fmt", true},
  };
  auto usage = [&](const std::string &message) {
    fprintf(environment.err, "zel-runner: %s (see zel-runner warp --help)\n", message.c_str());
    return int(kExitUsage);
  };
  ParsedOptions parsed;
  std::string error;
  if (!parseOptions(arguments, rules, parsed, error)) return usage(error);
  // Tested before the positional arguments, so --help works without INPUT and OUTPUT.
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
    // Cut at the first comma: "0.1,0.2,0.3" leaves "0.2,0.3" as the second number, which
    // parseNumber refuses, as it does the space in "0.1, 0.2".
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
  // Both options write into the same selection, so a shard given together with a range is a part
  // of that range.
  if (parsed.has("frames") && !parseFrameRange(parsed.value("frames"), options.selection, error)) return usage(error);
  if (parsed.has("shard") && !parseShard(parsed.value("shard"), options.selection, error)) return usage(error);
  if (parsed.has("crf") && parsed.has("bitrate")) return usage("--crf and --bitrate exclude each other; give one");
  if (parsed.has("crf")) {
    std::string text = parsed.value("crf");
    // Two digits at most, tested before the conversion, so std::stoi can neither throw nor
    // overflow.
    if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(text) > 63)
      return usage("--crf takes a whole number from 0 to 63, not '" + text + "'");
    options.encode.crf = std::stoi(text);
  }
  if (parsed.has("bitrate") && !parseBitRate(parsed.value("bitrate"), options.encode.bitRate))
    return usage("--bitrate takes bits per second above 0, with k, M or G allowed (8M), not '" +
                 parsed.value("bitrate") + "'");
  options.encode.codec = parsed.value("codec", options.encode.codec);
  // Comes after codec, quality and bit rate are all filled in, because the check takes them
  // together. Without --codec or --crf it is skipped, so a default encoder that is missing does
  // not stop a run that only writes images.
  if ((parsed.has("codec") || parsed.has("crf")) && !VideoWriter::checkSettings(options.encode, error))
    return usage(error);
  if (parsed.has("image-format")) {
    options.imageFormat = parsed.value("image-format");
    // "tif" is taken as another spelling; the rest of the code compares with "tiff" only.
    if (options.imageFormat == "tif") options.imageFormat = "tiff";
    if (options.imageFormat != "png" && options.imageFormat != "tiff")
      return usage("--image-format takes png or tiff, not '" + parsed.value("image-format") + "'");
  }
  if (parsed.has("raw")) {
    std::string text = parsed.value("raw");
    size_t x = text.find('x');
    // parseSize lets 0 through for --width and --height, where it has a meaning, so it is refused
    // here. Each side may be in range and the frame still too large, hence the separate limit on
    // the product, formed in 64 bits.
    if (x == std::string::npos || !parseSize(text.substr(0, x), options.rawWidth) ||
        !parseSize(text.substr(x + 1), options.rawHeight) || options.rawWidth == 0 || options.rawHeight == 0 ||
        uint64_t(options.rawWidth) * options.rawHeight > kMaxImagePixels)
      return usage("--raw takes the frames' size WIDTHxHEIGHT (1 to 65535 each, at most " +
                   std::to_string(kMaxImagePixels) + " pixels), not '" + text + "'");
    options.raw = true;
    // Equal parts need a known count. The test relies on --shard having been read above.
    if (options.selection.hasShard)
      return usage("--shard needs a folder or a video: a raw stream's frame count is not known beforehand (use --frames)");
  }
  if (parsed.has("pix-fmt")) {
    std::string text = parsed.value("pix-fmt");
    // Relies on --raw having been handled just before, wherever the two stand on the command line.
    if (!options.raw) return usage("--pix-fmt is for raw frames: give --raw WIDTHxHEIGHT too");
    if (text != "rgba" && text != "bgra") return usage("--pix-fmt takes rgba or bgra, not '" + text + "'");
    options.bgra = text == "bgra";
  }
  if (!options.raw && (options.input == "-" || options.output == "-"))
    return usage("'-' (standard input or output) is for raw frames: give --raw WIDTHxHEIGHT");
  options.composition = parsed.value("composition", options.composition);
  // Here and for verbose, a value set by the caller stays on; keep-going, stats and quiet follow
  // the command line alone.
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

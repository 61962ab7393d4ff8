// zel-runner's commands against a stand-in composition (a Backend that mirrors the image it is given,
// and fails, dies or logs on demand): options, single files and folders, the order of frames,
// --keep-going, exit codes and messages, outputs that appear whole or not at all, progress, statistics,
// the composition's log, the published ports and the telemetry.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <turbojpeg.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ZelCli.h"
#include "ZelImageFiles.h"
#include "ZelPng.h"
#include "ZelTestSupport.h"
#include "ZelTestVideo.h"
#include "ZelWarpCommand.h"

namespace {

namespace fs = std::filesystem;
using zelhost::Backend;
using zelhost::PublishedPort;
using zelhost::RgbaImage;
using zelhost::StartOptions;

// Has the form that the log reader strips, so the expected messages in the tests below begin after
// it, at "KWMesh: ...".
const char kLogPrefix[] = "2024-05-06 07:08:09.123 [ZelKwMesh.cc:88 ZelKwMesh_makeMesh()] ";

// What the stand-in composition does, and what it saw.
struct Script {
  // Behaviour.
  bool startFails = false;
  // stop() still records that it was called; it just returns false with an error. The frames are
  // written by then, so such a run leaves its complete outputs behind.
  bool stopFails = false;
  // The index is the number of firings recorded so far, and nothing clears that record between two
  // runs of one test, so it counts on from run to run. The default -1 matches no firing.
  int dieAtFire = -1;           // this firing (counted from 0) fails as if the process had died
  // Such a firing reports success; the missing image shows later, when outputImage() is asked for
  // it.
  std::set<int> noImageAt;      // these firings give no image (and log nothing)
  std::string meshMessage;      // logged at every firing, which then gives no image
  bool meshMessageLate = false; // ... from another thread, a little after the firing has finished
  std::vector<std::string> logAtStart;
  std::vector<std::string> telemetryPerFire;
  double secondsPerFire = 0;    // how far each firing moves the test's clock
  // Points at the fixture's now_, which the run also reads as its clock, so a firing is what makes
  // time pass. Left null, firings take no time.
  double *clock = nullptr;
  bool halfTransparentLeft = false;  // the left half of every output is alpha 128, colour premultiplied
  // Record.
  std::vector<bool> waysAsked;  // the inProcess argument of every backend made
  StartOptions started;
  bool workingDirectoryPrivate = false;
  std::string meshAtStart;
  std::vector<std::pair<std::string, std::string>> inputPorts;
  std::vector<std::pair<std::string, std::string>> publishedInputs;
  std::vector<RgbaImage> images;  // as given to setImage (premultiplied)
  std::vector<std::vector<std::string>> fires;
  bool stopped = false;
};

// Nearest-pixel resize to (W, H) of the image mirrored left to right: a "warp" that shows whether
// rows, columns and the output size arrived the right way round.
RgbaImage mirrored(const RgbaImage &in, uint32_t W, uint32_t H) {
  // A size of 0 means the input's own size, separately for width and height, as mirrored(in, 0, 0)
  // uses it throughout the tests.
  RgbaImage out{W ? W : in.width, H ? H : in.height, in.scaleFactor, {}};
  out.pixels.resize(size_t(out.width) * out.height * 4);
  for (uint32_t y = 0; y < out.height; ++y)
    for (uint32_t x = 0; x < out.width; ++x) {
      // Since x is below out.width, x * in.width / out.width stays below in.width and the unsigned
      // subtraction cannot wrap. Going from 5 to 6 columns, x = 0 reads column 4, x = 1 reads 4
      // again (5 / 6 = 0) and x = 5 reads column 0 (25 / 6 = 4).
      uint32_t sx = in.width - 1 - x * in.width / out.width, sy = y * in.height / out.height;
      memcpy(&out.pixels[(size_t(y) * out.width + x) * 4], &in.pixels[(size_t(sy) * in.width + sx) * 4], 4);
    }
  return out;
}

// Plays the composition for one run. start() keeps the options, setInputPort() and setImage()
// store what the next firing needs, fireAndWait() computes the mirrored output or one of the
// scripted failures, and outputImage() hands the result over. What a test wants to look at
// afterwards goes into the Script, because the backend itself belongs to the run and is gone when
// it returns.
class FakeBackend : public Backend {
 public:
  explicit FakeBackend(Script &script) : s_(script) {}
  // A run that fails may drop the backend without calling stop(). The late thread must be joined
  // here too, since destroying a joinable std::thread terminates the program.
  ~FakeBackend() override {
    if (late_.joinable()) late_.join();
  }

  bool start(const StartOptions &options, std::string &error) override {
    s_.started = options;
    struct stat st;
    // The folder is examined now because it no longer exists once the run is over. Only the
    // permission bits are compared: 0700 means that the owner alone may read, write and enter it.
    s_.workingDirectoryPrivate = stat(options.workingDirectory.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                                 (st.st_mode & 0777) == 0700;
    std::ifstream mesh(options.workingDirectory + "/fisheye.data");
    // Reads the mesh from the working folder, so tests can tell that the file named with --mesh
    // was placed there as fisheye.data before the start. If there is no such file the text is
    // empty.
    s_.meshAtStart.assign(std::istreambuf_iterator<char>(mesh), {});
    if (s_.startFails) {
      error = "cannot run /no/such/composition: No such file or directory";
      return false;
    }
    // The lines go out before start() returns, so the run's log handler has to be ready by the
    // time it is passed in.
    for (const std::string &line : s_.logAtStart) options.log(line);
    return true;
  }
  bool publishedPorts(std::vector<PublishedPort> &inputs, std::vector<PublishedPort> &outputs,
                      std::string &) override {
    // The details are JSON text, and the ports test expects the numbers as they are spelled here:
    // 0.0 stays 0.0 and 0 stays 0. An empty object leads to a line with no details.
    inputs = {{"time", "ZelReal", "{}"},
              {"image", "ZelImage", "{}"},
              {"ImagePosition", "ZelPoint2d",
               "{\"suggestedMin\":{\"x\":0,\"y\":0},\"suggestedMax\":{\"x\":1,\"y\":1},\"default\":{\"x\":0,\"y\":0}}"},
              {"ImageRotation", "ZelReal", "{\"suggestedMin\":0.0,\"suggestedMax\":360.0,\"default\":0}"}};
    outputs = {{"outputImage", "ZelImage", "{}"}};
    return true;
  }
  bool setPublishedInput(const std::string &name, const std::string &json, std::string &) override {
    s_.publishedInputs.emplace_back(name, json);
    return true;
  }
  bool setInputPort(const std::string &port, const std::string &json, std::string &) override {
    s_.inputPorts.emplace_back(port, json);
    // The size arrives as text through two ports and is kept for later firings. std::stoul throws
    // on text that does not start with a number, which would make the test fail.
    if (port == "WarpImageWithProjectionMesh2:width") width_ = uint32_t(std::stoul(json));
    if (port == "WarpImageWithProjectionMesh2:height") height_ = uint32_t(std::stoul(json));
    return true;
  }
  bool setImage(const RgbaImage &image, std::string &) override {
    s_.images.push_back(image);
    // Kept apart from the record in images, as the input of the next firing. Until another image
    // is set, a firing would mirror this one again.
    current_ = image;
    return true;
  }
  // The order of the steps matters: the firing is recorded, the clock moves and telemetry is sent
  // before a failure is chosen, so failed firings also count, take time and report. Then death
  // comes first, the mesh message second and the missing image third; what is left gives the
  // mirrored image.
  bool fireAndWait(const std::vector<std::string> &names, double, std::string &error) override {
    // Taken before the push, so the first firing has index 0, as dieAtFire and noImageAt expect.
    int index = int(s_.fires.size());
    s_.fires.push_back(names);
    if (s_.clock) *s_.clock += s_.secondsPerFire;
    for (const std::string &line : s_.telemetryPerFire)
      if (s_.started.telemetry) s_.started.telemetry(line);
    // Cleared first so that a firing without an image cannot pass off the previous frame's output
    // as its own.
    hasOutput_ = false;
    if (index == s_.dieAtFire) {
      error = "the composition exited (killed by signal 9)";
      return false;
    }
    if (!s_.meshMessage.empty()) {
      std::string line = kLogPrefix + s_.meshMessage + "\n";
      if (s_.meshMessageLate) {
        // Assigning to a std::thread that is still joinable terminates the program, so an earlier
        // late message is waited for before the next thread starts.
        if (late_.joinable()) late_.join();
        // The line is captured by value because the local is gone when the thread wakes up.
        // Capturing this is covered by the joins in stop() and in the destructor.
        late_ = std::thread([this, line] {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          s_.started.log(line);
        });
      } else {
        s_.started.log(line);
      }
      // The firing counts as successful. The run learns of the rejected mesh from the log line
      // together with the missing output, not from this return value.
      return true;
    }
    if (s_.noImageAt.count(index)) return true;
    output_ = mirrored(current_, width_, height_);
    if (s_.halfTransparentLeft)
      for (uint32_t y = 0; y < output_.height; ++y)
        for (uint32_t x = 0; x < output_.width / 2; ++x) {
          uint8_t *p = &output_.pixels[(size_t(y) * output_.width + x) * 4];
          // Multiplies the colour by alpha 128 with the usual rounding for bytes: 255 becomes
          // (32640 + 127) / 255 = 128 and 200 becomes 25727 / 255 = 100. A channel therefore does
          // not exceed alpha, as premultiplied colour requires.
          for (int c = 0; c < 3; ++c) p[c] = uint8_t((p[c] * 128 + 127) / 255);
          p[3] = 128;
        }
    hasOutput_ = true;
    return true;
  }
  bool publishedOutput(const std::string &, int, std::string &value, std::string &) override {
    value = "{}";
    return true;
  }
  bool outputImage(RgbaImage &image, std::string &error) override {
    // This text ends up in the run's own message when nothing in the log explains the missing
    // image.
    if (!hasOutput_) {
      error = "outputImage holds no image";
      return false;
    }
    image = output_;
    return true;
  }
  bool stop(std::string &error) override {
    // Joined before the stop is recorded, so no log line is sent from the late thread once stop()
    // has returned.
    if (late_.joinable()) late_.join();
    s_.stopped = true;
    if (s_.stopFails) error = "the composition exited with status 3";
    return !s_.stopFails;
  }

 private:
  // A reference to the fixture's script, which outlives the backend; records written here are
  // still there for the test's checks after the run.
  Script &s_;
  RgbaImage current_, output_;
  bool hasOutput_ = false;
  uint32_t width_ = 0, height_ = 0;
  std::thread late_;
};

// An opaque frame whose pixels tell it apart from other seeds and tell its rows and columns apart.
RgbaImage frame(uint32_t w, uint32_t h, int seed) {
  RgbaImage image{w, h, 1, std::vector<uint8_t>(size_t(w) * h * 4)};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t *p = &image.pixels[(size_t(y) * w + x) * 4];
      // Red grows along a row, green down the columns, and blue depends on the seed alone. The
      // casts wrap at 256: seed 'a' (97) gives blue 1649 mod 256 = 113, seed 'b' gives 130, so
      // neighbouring letters stay distinguishable.
      p[0] = uint8_t(x * 40 + seed), p[1] = uint8_t(y * 60 + seed * 3), p[2] = uint8_t(seed * 17), p[3] = 255;
    }
  return image;
}

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

// Gives a test its own temporary folder, mesh, script and clock, and runs the whole command line
// in this process through run(). Settings are made on script_ and the members before run(); the
// records in script_ and the files in the folder are checked after it. Several runs in one test
// share all of this, so the records add up and the clock goes on.
class WarpCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zel-warp-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so it needs the string's own writable
    // buffer and not a constant.
    root_ = mkdtemp(pattern.data());
    const char *tmp = getenv("TMPDIR");
    if (tmp) savedTmp_ = tmp;
    // Remembers whether TMPDIR was set at all, since an unset variable has to be unset again and
    // not set to an empty text.
    hadTmp_ = tmp != nullptr;
    // The composition's working folders are made here, so the test sees every one that is left.
    fs::create_directory(path("tmp"));
    // Has to follow the choice of root_, because temp_directory_path() reads TMPDIR itself. The
    // variable holds for the whole process, hence the restoring in TearDown().
    setenv("TMPDIR", path("tmp").c_str(), 1);
    mesh_ = path("dome.data");
    std::ofstream(mesh_) << "2\n2 2\n-1 -1 0 0 1\n1 -1 1 0 1\n-1 1 0 1 1\n1 1 1 1 1\n";
    // Firings and the run's clock now share now_: with secondsPerFire at 0.5, three frames take
    // exactly 1.5 s, however fast the machine is.
    script_.clock = &now_;
  }
  void TearDown() override {
    if (hadTmp_)
      setenv("TMPDIR", savedTmp_.c_str(), 1);
    else
      unsetenv("TMPDIR");
    fs::remove_all(root_);
  }

  // An empty name gives the test's folder itself, which is how names("") lists everything at the
  // top.
  std::string path(const std::string &name) const { return (fs::path(root_) / name).string(); }

  void writeImage(const std::string &name, const RgbaImage &image) {
    // Makes the parent folders too, so a test can name "in/a.png" without creating "in" first.
    fs::create_directories(fs::path(path(name)).parent_path());
    FILE *file = fopen(path(name).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::string error;
    // An ASSERT in a helper leaves the helper and not the test. The test goes on, but is already
    // marked as failed.
    ASSERT_TRUE(zelhost::writePng(file, image, error)) << error;
    fclose(file);
  }
  void writeText(const std::string &name, const std::string &text) {
    fs::create_directories(fs::path(path(name)).parent_path());
    // Binary mode writes the text byte for byte, which matters for the damaged images and videos
    // passed through here.
    std::ofstream(path(name), std::ios::binary) << text;
  }
  RgbaImage readImage(const std::string &name) {
    RgbaImage image;
    zelhost::PngReadResult result = zelhost::readPng(path(name), image);
    // The check is an EXPECT, so after a failed read the caller still gets an image, and its own
    // comparison will fail as well.
    EXPECT_EQ(result.status, zelhost::PngReadStatus::ok) << name << ": " << result.message;
    return image;
  }
  // Every name in a folder of the test, hidden ones too, sorted.
  std::vector<std::string> names(const std::string &folder) {
    std::vector<std::string> found;
    std::error_code code;
    // With the error code passed in, a folder that does not exist gives an empty list instead of
    // an exception. Tests for runs that write nothing rely on this when "out" was not created.
    for (const auto &entry : fs::directory_iterator(path(folder), code)) found.push_back(entry.path().filename().string());
    // Folder iteration has no fixed order, so the names are sorted to be comparable with the
    // expected lists.
    std::sort(found.begin(), found.end());
    return found;
  }

  Outcome run(const std::vector<std::string> &arguments, bool terminal = false) {
    zeltest::Captured out, err;
    zelhost::Environment environment;
    environment.makeBackend = [this](bool inProcess) -> std::unique_ptr<Backend> {
      // Noted before the test for built_, so an attempt to run a way that is not built shows here
      // too. An empty list means that no composition was asked for.
      script_.waysAsked.push_back(inProcess);
      // A null backend stands for a way of running the composition that this build does not have.
      if (!built_) return nullptr;
      return std::make_unique<FakeBackend>(script_);
    };
    environment.out = out.file();
    environment.err = err.file();
    environment.errIsTerminal = terminal;
    environment.clock = [this] { return now_; };
    environment.meshMessageWait = meshMessageWait_;
    // Set by the tests that stream raw frames. Otherwise the environment keeps its default input.
    if (stdin_) environment.in = stdin_;
    int code = zelhost::runCli(arguments, environment);
    // Whatever happened, the composition's working folder is gone.
    EXPECT_EQ(names("tmp"), std::vector<std::string>{});
    return {code, out.text(), err.text()};
  }

  std::string root_;
  std::string mesh_;
  std::string savedTmp_;
  bool hadTmp_ = false;
  Script script_;
  double now_ = 0;
  bool built_ = true;
  // Seconds a run waits for a mesh message that has not come yet. At 0, a firing without an image
  // is judged on what the log holds at that moment.
  double meshMessageWait_ = 0;
  FILE *stdin_ = nullptr;  // standard input of the run (raw frames)
};

// Calls the parser directly, so the arguments start after the word "warp". A result of -1 means
// that parsing went well and the run may go on.
TEST_F(WarpCommand, ParsesItsOptions) {
  struct Case {
    std::vector<std::string> arguments;
    std::function<void(const zelhost::WarpOptions &)> check;
  };
  const std::vector<Case> cases = {
      {{"in.png", "out.png"},
       [](const zelhost::WarpOptions &o) {
         EXPECT_EQ(o.input, "in.png");
         EXPECT_EQ(o.output, "out.png");
         EXPECT_EQ(o.mesh, "fisheye.data");
         EXPECT_EQ(o.width, 0u);
         EXPECT_EQ(o.height, 0u);
         EXPECT_EQ(o.positionX, 0);
         EXPECT_EQ(o.rotation, 0);
         EXPECT_EQ(o.timeoutSeconds, 120);
         // The switches are off unless given; the timeout and the mesh name are the settings with
         // a default other than zero or empty.
         EXPECT_FALSE(o.inProcess || o.keepGoing || o.stats || o.quiet || o.verbose);
         EXPECT_EQ(o.composition, "");
       }},
      {{"--mesh", "m.data", "--width=640", "--height", "360", "--position", "0.25,-0.5", "--rotation", "-30",
        "--in-process", "--keep-going", "--stats", "--quiet", "--verbose", "--timeout", "5", "--composition",
        "lib/x.so", "a", "b"},
       [](const zelhost::WarpOptions &o) {
         EXPECT_EQ(o.mesh, "m.data");
         // The width came as "--width=640" and the height as "--height" "360": both spellings are
         // accepted.
         EXPECT_EQ(o.width, 640u);
         EXPECT_EQ(o.height, 360u);
         EXPECT_EQ(o.positionX, 0.25);
         // A value may start with a minus sign. The argument after an option that takes a value is
         // taken as that value, not as another option.
         EXPECT_EQ(o.positionY, -0.5);
         EXPECT_EQ(o.rotation, -30);
         EXPECT_EQ(o.timeoutSeconds, 5);
         EXPECT_EQ(o.composition, "lib/x.so");
         EXPECT_TRUE(o.inProcess && o.keepGoing && o.stats && o.quiet && o.verbose);
         EXPECT_EQ(o.input, "a");
       }},
      {{"a", "--width", "0", "b", "--width", "65535"},
       [](const zelhost::WarpOptions &o) {
         // Options may stand between and after the two names; the first name found is the input,
         // the second the output.
         EXPECT_EQ(o.input, "a");
         EXPECT_EQ(o.output, "b");
         EXPECT_EQ(o.width, 65535u);  // the last one given
       }},
      {{"--rotation", "1e2", "--", "-in.png", "--out.png"},
       [](const zelhost::WarpOptions &o) {
         EXPECT_EQ(o.rotation, 100);
         // After "--" nothing is an option, so names that begin with dashes can be used.
         EXPECT_EQ(o.input, "-in.png");
         EXPECT_EQ(o.output, "--out.png");
       }},
  };
  zeltest::Captured out, err;
  zelhost::Environment environment;
  environment.out = out.file();
  environment.err = err.file();
  for (const Case &c : cases) {
    zelhost::WarpOptions options;
    // The parser writes its complaint to err, so that text is shown when a case fails. The
    // assertion ends the test there, because the options would not be worth checking.
    ASSERT_EQ(zelhost::parseWarpArguments(c.arguments, options, environment), -1) << err.text();
    c.check(options);
  }
  EXPECT_EQ(err.text(), "");
}

// The messages end with a pointer to the matching help: the general one for an unknown or missing
// command, otherwise that of the command at fault. An error in the warp behind "telemetry --"
// points to warp's help.
TEST_F(WarpCommand, UsageErrorsSayWhatIsWrongInOneLine) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // Pairs of arguments and the complete expected line. Number cases sit at the edges: 65535 is the
  // largest size, so 65536 and -1 are refused, and 1e3 is not a whole number although --rotation
  // takes 1e2. The words nan and inf are refused too, though common number parsers accept them.
  const std::vector<Case> cases = {
      {{}, "zel-runner: no command given (see zel-runner --help)"},
      {{"frobnicate"}, "zel-runner: unknown command 'frobnicate' (see zel-runner --help)"},
      {{"warp"}, "zel-runner: warp needs an INPUT and an OUTPUT (see zel-runner warp --help)"},
      {{"warp", "a"}, "zel-runner: warp needs an INPUT and an OUTPUT (see zel-runner warp --help)"},
      {{"warp", "a", "b", "c"}, "zel-runner: warp takes one INPUT and one OUTPUT (see zel-runner warp --help)"},
      {{"warp", "", "b"}, "zel-runner: INPUT and OUTPUT must not be empty (see zel-runner warp --help)"},
      {{"warp", "--frobnicate", "a", "b"}, "zel-runner: unknown option '--frobnicate' (see zel-runner warp --help)"},
      {{"warp", "-x", "a", "b"}, "zel-runner: unknown option '-x' (see zel-runner warp --help)"},
      {{"warp", "a", "b", "--mesh"}, "zel-runner: --mesh needs a value (see zel-runner warp --help)"},
      {{"warp", "--quiet=yes", "a", "b"}, "zel-runner: --quiet takes no value (see zel-runner warp --help)"},
      {{"warp", "--width", "-1", "a", "b"},
       "zel-runner: --width takes a whole number from 0 to 65535, not '-1' (see zel-runner warp --help)"},
      {{"warp", "--width", "65536", "a", "b"},
       "zel-runner: --width takes a whole number from 0 to 65535, not '65536' (see zel-runner warp --help)"},
      {{"warp", "--height", "1e3", "a", "b"},
       "zel-runner: --height takes a whole number from 0 to 65535, not '1e3' (see zel-runner warp --help)"},
      {{"warp", "--position", "0.5", "a", "b"},
       "zel-runner: --position takes two numbers X,Y, not '0.5' (see zel-runner warp --help)"},
      {{"warp", "--position", "0.5,", "a", "b"},
       "zel-runner: --position takes two numbers X,Y, not '0.5,' (see zel-runner warp --help)"},
      {{"warp", "--position", "nan,0", "a", "b"},
       "zel-runner: --position takes two numbers X,Y, not 'nan,0' (see zel-runner warp --help)"},
      {{"warp", "--rotation", "inf", "a", "b"},
       "zel-runner: --rotation takes a number of degrees, not 'inf' (see zel-runner warp --help)"},
      {{"warp", "--rotation", "", "a", "b"},
       "zel-runner: --rotation takes a number of degrees, not '' (see zel-runner warp --help)"},
      {{"warp", "--timeout", "0", "a", "b"},
       "zel-runner: --timeout takes a number of seconds above 0, not '0' (see zel-runner warp --help)"},
      {{"ports", "extra"}, "zel-runner: ports takes no argument, not 'extra' (see zel-runner ports --help)"},
      {{"ports", "--keep-going"}, "zel-runner: unknown option '--keep-going' (see zel-runner ports --help)"},
      {{"telemetry"},
       "zel-runner: telemetry needs a warp to run: telemetry -- warp INPUT OUTPUT (see zel-runner telemetry --help)"},
      {{"telemetry", "--", "ports"},
       "zel-runner: telemetry needs a warp to run: telemetry -- warp INPUT OUTPUT (see zel-runner telemetry --help)"},
      {{"telemetry", "--stats", "--", "warp", "a", "b"},
       "zel-runner: unknown option '--stats' (see zel-runner telemetry --help)"},
      {{"telemetry", "--", "warp", "a"}, "zel-runner: warp needs an INPUT and an OUTPUT (see zel-runner warp --help)"},
  };
  for (const Case &c : cases) {
    Outcome r = run(c.arguments);
    EXPECT_EQ(r.code, zelhost::kExitUsage) << c.message;
    // Compares the entire standard error, so a second line, or a usage text printed along with it,
    // would fail the case.
    EXPECT_EQ(r.err, c.message + "\n");
    EXPECT_EQ(r.out, "");
  }
  // The record adds up over the whole loop, so one check after it covers the full table.
  EXPECT_TRUE(script_.waysAsked.empty());  // no composition was started for any of them
}

// Help that was asked for is a success: it goes to standard output, and the code is 0. "warp a -h"
// also shows that help comes before the complaint about a missing OUTPUT.
TEST_F(WarpCommand, EveryHelpListsTheExitCodes) {
  for (const std::vector<std::string> &arguments : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"warp", "--help"}, {"warp", "a", "-h"}, {"ports", "--help"}, {"telemetry", "--help"}}) {
    Outcome r = run(arguments);
    EXPECT_EQ(r.code, 0) << arguments[0];
    EXPECT_EQ(r.err, "");
    // rfind with position 0 can match only at the start, so this is a test for how the text begins
    // without searching the rest.
    EXPECT_EQ(r.out.rfind("Usage: zel-runner ", 0), 0u) << r.out;
    // The leading newline in these texts ties them to the beginning of a line, so a number inside
    // a sentence does not count.
    for (const char *line : {"Exit codes:\n", "\n  2  usage error\n", "\n  5  the composition's mesh loader rejected",
                             "\n  7  the composition failed to start, stopped working or gave no image\n"})
      EXPECT_NE(r.out.find(line), std::string::npos) << arguments[0] << ": " << line;
  }
}

TEST_F(WarpCommand, WarpsOneFileWithTheGivenSettings) {
  // 5 x 3 in and 6 x 4 out: all four numbers differ, so swapped width and height, or output size
  // taken from the input, would show in the pixels.
  RgbaImage input = frame(5, 3, 1);
  writeImage("in.png", input);
  Outcome r = run({"warp", "--mesh", mesh_, "--width", "6", "--height", "4", "--position", "0.25,-0.5", "--rotation",
               "-30", "--composition", "somewhere/Fisheye.Orvane", path("in.png"), path("out.png")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");  // a single file shows no progress
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(readImage("out.png").pixels, mirrored(input, 6, 4).pixels);
  // false asks for the child process, which is what a run without --in-process uses.
  EXPECT_EQ(script_.waysAsked, std::vector<bool>{false});
  EXPECT_EQ(script_.started.compositionPath, "somewhere/Fisheye.Orvane");
  EXPECT_TRUE(script_.workingDirectoryPrivate);
  // The file is called dome.data outside and fisheye.data inside the working folder, so the
  // content is what proves that the right mesh was used.
  EXPECT_EQ(script_.meshAtStart, "2\n2 2\n-1 -1 0 0 1\n1 -1 1 0 1\n-1 1 0 1 1\n1 1 1 1 1\n");
  EXPECT_FALSE(script_.started.telemetry);  // telemetry stays off unless asked for
  using Settings = std::vector<std::pair<std::string, std::string>>;
  // Width and height go to ports inside the composition, while position and rotation go to
  // published inputs. The lists also fix the order and show that each setting was sent once.
  EXPECT_EQ(script_.inputPorts,
            (Settings{{"WarpImageWithProjectionMesh2:width", "6"}, {"WarpImageWithProjectionMesh2:height", "4"}}));
  EXPECT_EQ(script_.publishedInputs, (Settings{{"ImagePosition", "{\"x\":0.25,\"y\":-0.5}"}, {"ImageRotation", "-30"}}));
  // One firing, with just the image named as changed; the settings do not cause a firing of their
  // own.
  EXPECT_EQ(script_.fires, std::vector<std::vector<std::string>>{{"image"}});
  EXPECT_TRUE(script_.stopped);
  // Lists the whole folder, so a temporary file left beside the output would appear here.
  EXPECT_EQ(names(""), (std::vector<std::string>{"dome.data", "in.png", "out.png", "tmp"}));
}

TEST_F(WarpCommand, SizeZeroIsLeftToTheComposition) {
  writeImage("in.png", frame(5, 3, 1));
  ASSERT_EQ(run({"warp", "--mesh", mesh_, path("in.png"), path("out.png")}).code, 0);
  using Settings = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(script_.inputPorts,
            (Settings{{"WarpImageWithProjectionMesh2:width", "0"}, {"WarpImageWithProjectionMesh2:height", "0"}}));
  EXPECT_EQ(readImage("out.png").width, 5u);
}

TEST_F(WarpCommand, StraightAlphaInAndOutPremultipliedInBetween) {
  // Alphas from 0 to 255, with 1 and 64 among them, where converting to premultiplied colour and
  // back loses precision. The expected result goes through the same conversions instead of being
  // compared with the input.
  RgbaImage input{3, 2, 1, {200, 100, 50, 128, 10, 20, 30, 0, 255, 255, 255, 255,  //
                            90, 180, 240, 1, 0, 0, 0, 64, 77, 66, 55, 200}};
  writeImage("in.png", input);
  ASSERT_EQ(run({"warp", "--mesh", mesh_, path("in.png"), path("out.png")}).code, 0);
  ASSERT_EQ(script_.images.size(), 1u);
  RgbaImage premultiplied = input;
  zelhost::premultiply(premultiplied);
  EXPECT_EQ(script_.images[0].pixels, premultiplied.pixels);
  // Worked for the first pixel: 200 * 128 / 255 = 100.4, 100 gives 50.2 and 50 gives 25.1, rounded
  // to 100, 50 and 25. Alpha stays at 128.
  EXPECT_EQ(std::vector<uint8_t>(script_.images[0].pixels.begin(), script_.images[0].pixels.begin() + 4),
            (std::vector<uint8_t>{100, 50, 25, 128}));
  RgbaImage expected = mirrored(premultiplied, 0, 0);
  // The mirror works on premultiplied pixels and the file holds straight ones, so the conversion
  // back has to come after the mirror, as in the run.
  zelhost::unpremultiply(expected);
  RgbaImage output = readImage("out.png");
  EXPECT_EQ(output.pixels, expected.pixels);
  // Where alpha is 0 the colour is gone: black.
  EXPECT_EQ(std::vector<uint8_t>(output.pixels.begin() + 4, output.pixels.begin() + 8),
            (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST_F(WarpCommand, OutputFolderGetsTheInputsName) {
  writeImage("in.png", frame(4, 4, 2));
  // The folder has to exist here: with a single image, an output name that is a folder receives a
  // file named like the input.
  fs::create_directory(path("out"));
  ASSERT_EQ(run({"warp", "--mesh", mesh_, path("in.png"), path("out")}).code, 0);
  EXPECT_EQ(names("out"), std::vector<std::string>{"in.png"});
}

TEST_F(WarpCommand, DefaultMeshIsFisheyeDataInTheCurrentFolder) {
  writeImage("in.png", frame(4, 4, 2));
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  // The current folder belongs to the whole process, so it is changed for just these two runs and
  // set back before their results are checked. A failed check then cannot leave later tests in a
  // folder that TearDown() deletes.
  ASSERT_EQ(chdir(root_.c_str()), 0);
  Outcome missing = run({"warp", "in.png", "out.png"});
  // Written between the runs: the same command first fails for want of the mesh and then finds it.
  // This text differs from the fixture's mesh, so the last check cannot pass by mistake.
  writeText("fisheye.data", "3\n2 2\n");
  Outcome found = run({"warp", "in.png", "out.png"});
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_EQ(missing.code, zelhost::kExitInput);
  EXPECT_EQ(missing.err, "zel-runner: cannot read the mesh file 'fisheye.data': No such file or directory\n");
  EXPECT_EQ(found.code, 0) << found.err;
  EXPECT_EQ(script_.meshAtStart, "3\n2 2\n");
}

TEST_F(WarpCommand, FolderFramesInByteOrderOfTheirNames) {
  // Each frame's width tells which one the composition was given.
  const std::vector<std::string> order = {"10.png", "9.png", "A.png", "B.PNG", "a.png", "b.png", "\xc3\xa9t\xc3\xa9.png"};
  // Writes the frames in reverse, so the order of creation cannot give the right answer. order[j]
  // gets width j + 1: at i = 0 the last name is written 7 wide, at i = 6 "10.png" is written 1
  // wide. Frames taken in the expected order thus have widths 1 to 7.
  for (size_t i = 0; i < order.size(); ++i) writeImage("in/" + order[order.size() - 1 - i], frame(uint32_t(order.size() - i), 2, int(i)));
  // The next entries must be skipped: a hidden file, a file of another type, one called "png"
  // without an extension, and a folder whose name ends like an image. Taking one of them would add
  // a width or stop the run.
  writeImage("in/.hidden.png", frame(20, 2, 0));
  writeText("in/notes.txt", "not a frame");
  writeText("in/png", "not a frame either");
  fs::create_directories(path("in/sub.png"));
  // Neither "out" nor "out/deeper" exists, so the run has to make the missing parents as well.
  // Upper-case .PNG is accepted, and the output keeps that spelling.
  Outcome r = run({"warp", "--mesh", mesh_, "--quiet", path("in"), path("out/deeper")});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<uint32_t> widths;
  for (const RgbaImage &image : script_.images) widths.push_back(image.width);
  EXPECT_EQ(widths, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7}));
  std::vector<std::string> expected = order;
  // std::string compares characters as unsigned bytes, so names starting with byte 0xc3 come after
  // the plain letters, just as in the order above.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names("out/deeper"), expected);
  EXPECT_EQ(readImage("out/deeper/10.png").pixels, mirrored(readImage("in/10.png"), 0, 0).pixels);
  EXPECT_EQ(script_.waysAsked.size(), 1u);  // one composition for the whole folder
}

// One way for a run to fail. prepare() sets up files, script and built flag inside the test and
// returns the arguments; the other members say what must be seen afterwards.
struct FailureCase {
  const char *name;
  // Takes the base fixture, because the derived one is declared further down; the cases cast it to
  // WarpFailures to reach the helpers. It is called after SetUp(), so the folder exists by then.
  std::function<std::vector<std::string>(WarpCommand &, Script &, bool &built)> prepare;
  int code;
  std::string message;  // the first line on standard error, with {root} for the test's folder
  std::vector<std::string> outputs;  // what the output folder "out" holds afterwards
};

// Found by GoogleTest through its name and used to show a failing case by name, where it would
// otherwise print the bytes of the struct.
void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

// Makes the fixture's protected helpers public, because the prepare functions are lambdas outside
// the class and could not call them otherwise.
class WarpFailures : public WarpCommand, public ::testing::WithParamInterface<FailureCase> {
 public:
  // Three frames a, b, c in the folder "in"; the output folder is "out"; no progress lines.
  std::vector<std::string> threeFrames() {
    // The letter serves as the seed, so the three frames differ in their pixels.
    for (const char *name : {"a", "b", "c"}) writeImage(std::string("in/") + name + ".png", frame(4, 3, name[0]));
    // Cases change these arguments by position: a[3] is the mesh, a[4] the input folder and a[5]
    // the output folder. Adding or moving an argument here means adjusting those indices.
    return {"warp", "--quiet", "--mesh", mesh_, path("in"), path("out")};
  }
  using WarpCommand::path;
  using WarpCommand::writeImage;
  using WarpCommand::writeText;
  std::string mesh() const { return mesh_; }
};

std::string replaceRoot(std::string text, const std::string &root) {
  // 6 is the length of "{root}". The search starts from the front each time and ends because the
  // folder's path does not itself contain that text.
  for (size_t at; (at = text.find("{root}")) != std::string::npos;) text.replace(at, 6, root);
  return text;
}

TEST_P(WarpFailures, ExitCodeMessageAndNothingPartial) {
  const FailureCase &c = GetParam();
  // Has to come before run(), since it writes the files and sets script_ and built_, which is
  // passed by reference.
  std::vector<std::string> arguments = c.prepare(*this, script_, built_);
  Outcome r = run(arguments);
  EXPECT_EQ(r.code, c.code) << r.err;
  // Looks at the first line only. If the output has no newline, find() gives npos and substr()
  // returns the whole text.
  std::string first = r.err.substr(0, r.err.find('\n'));
  EXPECT_EQ(first, replaceRoot(c.message, root_)) << r.err;
  EXPECT_EQ(names("out"), c.outputs);  // no temporaries either: they would show here
  EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    ByExitCode, WarpFailures,
    ::testing::Values(
        FailureCase{"missingInput",
                    [](WarpCommand &t, Script &, bool &) {
                      return std::vector<std::string>{"warp", "--mesh", static_cast<WarpFailures &>(t).mesh(),
                                                      static_cast<WarpFailures &>(t).path("nothing.png"),
                                                      static_cast<WarpFailures &>(t).path("out/x.png")};
                    },
                    zelhost::kExitInput, "zel-runner: cannot read '{root}/nothing.png': No such file or directory", {}},
        FailureCase{"inputBehindAFile",
                    [](WarpCommand &t, Script &, bool &) {
                      auto &f = static_cast<WarpFailures &>(t);
                      f.writeText("file", "x");
                      // A path that goes through a plain file gives a different system error from
                      // a missing file, and the message must pass it on.
                      return std::vector<std::string>{"warp", "--mesh", f.mesh(), f.path("file/in.png"), f.path("out.png")};
                    },
                    zelhost::kExitInput, "zel-runner: cannot read '{root}/file/in.png': Not a directory", {}},
        FailureCase{"folderWithoutPng",
                    [](WarpCommand &t, Script &, bool &) {
                      auto &f = static_cast<WarpFailures &>(t);
                      f.writeText("in/readme.txt", "x");
                      return std::vector<std::string>{"warp", "--mesh", f.mesh(), f.path("in"), f.path("out")};
                    },
                    zelhost::kExitInput, "zel-runner: no PNG, JPEG or TIFF file in the folder '{root}/in'", {}},
        FailureCase{"missingMesh",
                    [](WarpCommand &t, Script &, bool &) {
                      auto &f = static_cast<WarpFailures &>(t);
                      std::vector<std::string> a = f.threeFrames();
                      // Replaces the mesh and leaves the input alone. The expected empty output
                      // shows that a missing mesh stops the run before the first frame is written.
                      a[3] = f.path("no.data");
                      return a;
                    },
                    zelhost::kExitInput, "zel-runner: cannot read the mesh file '{root}/no.data': No such file or directory",
                    {}},
        FailureCase{"notAPng",
                    [](WarpCommand &t, Script &, bool &) {
                      auto &f = static_cast<WarpFailures &>(t);
                      std::vector<std::string> a = f.threeFrames();
                      // Overwrites the second of three frames. The first is finished by then and
                      // stays, and without --keep-going the third is not tried, so "out" holds
                      // a.png alone.
                      f.writeText("in/b.png", "GIF89a not a png");
                      return a;
                    },
                    zelhost::kExitNotAnImage, "zel-runner: '{root}/in/b.png' is not a usable image: not a PNG, JPEG or TIFF file",
                    {"a.png"}},
        FailureCase{"truncatedPng",
                    [](WarpCommand &t, Script &, bool &) {
                      auto &f = static_cast<WarpFailures &>(t);
                      std::vector<std::string> a = f.threeFrames();
                      // A PNG's signature and header chunk take 8 + 25 = 33 bytes. With 40 left,
                      // the file is still recognised as a PNG and breaks off in a later chunk,
                      // which gives another message than a file of the wrong type.
                      fs::resize_file(f.path("in/a.png"), 40);
                      return a;
                    },
                    zelhost::kExitNotAnImage,
                    "zel-runner: '{root}/in/a.png' is not a usable image: the file is truncated", {}},
        FailureCase{"meshRejected",
                    [](WarpCommand &t, Script &s, bool &) {
                      // Makes a firing log the rejection and give no image. The report must quote
                      // the loader's reason without the log prefix and name the mesh the user
                      // gave, not the copy in the working folder.
                      s.meshMessage = "KWMesh: Didn't read acceptable mesh resolution (1,5)";
                      return static_cast<WarpFailures &>(t).threeFrames();
                    },
                    zelhost::kExitMesh,
                    "zel-runner: the mesh file '{root}/dome.data' was rejected: KWMesh: Didn't read acceptable mesh "
                    "resolution (1,5)",
                    {}},
        FailureCase{"outputFolderIsAFile",
                    [](WarpCommand &t, Script &, bool &) {
                      auto &f = static_cast<WarpFailures &>(t);
                      std::vector<std::string> a = f.threeFrames();
                      f.writeText("file", "x");
                      // An existing plain file where the output folder should be. It must be
                      // reported and not replaced.
                      a[5] = f.path("file");
                      return a;
                    },
                    zelhost::kExitOutput, "zel-runner: cannot write into '{root}/file': it is not a folder", {}},
        FailureCase{"outputFileInAMissingFolder",
                    [](WarpCommand &t, Script &, bool &) {
                      auto &f = static_cast<WarpFailures &>(t);
                      f.writeImage("in.png", frame(2, 2, 1));
                      // For a single output file, missing parent folders are an error and are not
                      // created, unlike the output folder of a whole folder of frames.
                      return std::vector<std::string>{"warp", "--mesh", f.mesh(), f.path("in.png"), f.path("out/x/y.png")};
                    },
                    zelhost::kExitOutput, "zel-runner: cannot write '{root}/out/x/y.png': '{root}/out/x' is not a folder",
                    {}},
        FailureCase{"outputNameTakenByAFolder",
                    [](WarpCommand &t, Script &, bool &) {
                      auto &f = static_cast<WarpFailures &>(t);
                      std::vector<std::string> a = f.threeFrames();
                      // The folder takes the name of the second output. a.png is written before
                      // the clash is met, and b.png in the expected list is this folder, left in
                      // place.
                      fs::create_directories(f.path("out/b.png"));
                      return a;
                    },
                    zelhost::kExitOutput, "zel-runner: cannot write '{root}/out/b.png': Is a directory",
                    {"a.png", "b.png"}},
        FailureCase{"compositionFailsToStart",
                    [](WarpCommand &t, Script &s, bool &) {
                      s.startFails = true;
                      return static_cast<WarpFailures &>(t).threeFrames();
                    },
                    zelhost::kExitComposition,
                    "zel-runner: the composition failed to start as a child process: cannot run /no/such/composition: "
                    "No such file or directory",
                    {}},
        FailureCase{"compositionDies",
                    [](WarpCommand &t, Script &s, bool &) {
                      // Firings count from 0, so index 1 is b.png. The result of a.png was written
                      // before the death and stays.
                      s.dieAtFire = 1;
                      return static_cast<WarpFailures &>(t).threeFrames();
                    },
                    zelhost::kExitComposition,
                    "zel-runner: the composition stopped working at '{root}/in/b.png': the composition exited (killed "
                    "by signal 9)",
                    {"a.png"}},
        FailureCase{"noImageWithoutAReason",
                    [](WarpCommand &t, Script &s, bool &) {
                      // Index 2 is c.png. Nothing is logged, so the run falls back on the text
                      // outputImage() gives.
                      s.noImageAt = {2};
                      return static_cast<WarpFailures &>(t).threeFrames();
                    },
                    zelhost::kExitComposition,
                    "zel-runner: the composition gave no image for '{root}/in/c.png': outputImage holds no image",
                    {"a.png", "b.png"}},
        FailureCase{"stopFails",
                    [](WarpCommand &t, Script &s, bool &) {
                      // The frames are already written when the composition is stopped, so they
                      // remain, but the exit code still has to report the failure.
                      s.stopFails = true;
                      return static_cast<WarpFailures &>(t).threeFrames();
                    },
                    zelhost::kExitComposition,
                    "zel-runner: the composition did not stop cleanly: the composition exited with status 3",
                    {"a.png", "b.png", "c.png"}},
        FailureCase{"notBuilt",
                    [](WarpCommand &t, Script &, bool &built) {
                      built = false;
                      std::vector<std::string> a = static_cast<WarpFailures &>(t).threeFrames();
                      // Goes right after the command name. This shifts the later positions by one,
                      // so it is done on the finished list.
                      a.insert(a.begin() + 1, "--in-process");
                      return a;
                    },
                    zelhost::kExitComposition,
                    "zel-runner: running the composition in-process is not built into this zel-runner", {}},
        FailureCase{"outputIsTheInputFolder",
                    [](WarpCommand &t, Script &, bool &) {
                      auto &f = static_cast<WarpFailures &>(t);
                      std::vector<std::string> a = f.threeFrames();
                      // The same folder under another spelling: comparing the two paths as text
                      // would not notice it, and the frames would be written over their own
                      // inputs.
                      a[5] = f.path("in/../in");
                      return a;
                    },
                    zelhost::kExitUsage,
                    "zel-runner: the output folder '{root}/in/../in' is the input folder; choose another one", {}},
        FailureCase{"outputIsTheInputFile",
                    [](WarpCommand &t, Script &, bool &) {
                      auto &f = static_cast<WarpFailures &>(t);
                      f.writeImage("out/a.png", frame(2, 2, 1));
                      // The output is the folder that holds the input, so adding the input's name
                      // leads back to the input. The file must survive, which the expected list
                      // checks.
                      return std::vector<std::string>{"warp", "--mesh", f.mesh(), f.path("out/a.png"), f.path("out")};
                    },
                    zelhost::kExitUsage, "zel-runner: the output '{root}/out/a.png' is the input itself; choose another name",
                    {"a.png"}}),
    [](const auto &info) { return std::string(info.param.name); });

// The log line comes from another thread some 50 ms after the firing has returned. Without waiting
// for it, the run could only say that there was no image and would end with the code for a failed
// composition.
TEST_F(WarpCommand, MeshMessageThatArrivesAfterTheFrameStillCounts) {
  for (const char *name : {"a", "b"}) writeImage(std::string("in/") + name + ".png", frame(4, 3, name[0]));
  script_.meshMessage = "KWMesh: Failed to read the mesh dimensions";
  script_.meshMessageLate = true;
  // An upper bound in real seconds, unlike the times on the test's clock. If the message got lost,
  // this test would take that long before failing.
  meshMessageWait_ = 60;  // ends when the message comes
  Outcome r = run({"warp", "--mesh", mesh_, "--keep-going", path("in"), path("out")});
  EXPECT_EQ(r.code, zelhost::kExitMesh);
  EXPECT_NE(r.err.find("zel-runner: the mesh file '" + mesh_ +
                       "' was rejected: KWMesh: Failed to read the mesh dimensions\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(script_.fires.size(), 1u);  // the mesh fails every frame: no point in going on
}

TEST_F(WarpCommand, KeepGoingWritesTheRestAndCountsTheFailures) {
  for (const char *name : {"a", "b", "c", "d", "e"}) writeImage(std::string("in/") + name + ".png", frame(4, 3, name[0]));
  // Two different failures, one at recognising the file and one in the middle of reading it. With
  // good frames before, between and after them, the run has to recover twice.
  writeText("in/b.png", "not a png");
  fs::resize_file(path("in/d.png"), 50);
  Outcome r = run({"warp", "--mesh", mesh_, "--keep-going", "--stats", "--quiet", path("in"), path("out")});
  EXPECT_EQ(r.code, zelhost::kExitFramesFailed);
  // The individual failures and the final count are shown in spite of --quiet, which holds back
  // the progress lines but not the errors.
  EXPECT_EQ(r.err, "zel-runner: '" + path("in/b.png") + "' is not a usable image: not a PNG, JPEG or TIFF file\n" +
                       "zel-runner: '" + path("in/d.png") + "' is not a usable image: the file is truncated\n" +
                       "zel-runner: 2 of 5 frames failed\n");
  EXPECT_EQ(names("out"), (std::vector<std::string>{"a.png", "c.png", "e.png"}));
  // frames counts the failed ones too: 5 tried, 2 failed, 3 files in the folder.
  EXPECT_NE(r.out.find("\"frames\":5,\"failed\":2,"), std::string::npos) << r.out;
}

TEST_F(WarpCommand, KeepGoingStopsWhenTheCompositionDies) {
  for (const char *name : {"a", "b", "c"}) writeImage(std::string("in/") + name + ".png", frame(4, 3, name[0]));
  script_.dieAtFire = 1;
  Outcome r = run({"warp", "--mesh", mesh_, "--keep-going", "--quiet", path("in"), path("out")});
  EXPECT_EQ(r.code, zelhost::kExitComposition);
  // Two firings for three frames: a.png, and b.png at which the process died. --keep-going covers
  // frames that fail by themselves, not a composition that can no longer answer.
  EXPECT_EQ(script_.fires.size(), 2u);
  EXPECT_EQ(names("out"), std::vector<std::string>{"a.png"});
}

TEST_F(WarpCommand, AnExistingOutputIsReplacedOnlyByACompleteOne) {
  writeImage("in.png", frame(4, 3, 5));
  writeText("out.png", "the old output");
  writeText("victim", "not to be written through");
  // The first run fails after the input was read and fired. The old file must still hold its text,
  // so the output's name is not touched until a new image is complete.
  script_.noImageAt = {0};
  EXPECT_EQ(run({"warp", "--mesh", mesh_, path("in.png"), path("out.png")}).code, zelhost::kExitComposition);
  std::ifstream old(path("out.png"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "the old output");
  // A link at the output's name is replaced by the new file; what it pointed to stays as it was.
  fs::remove(path("out.png"));
  // Opening this name for writing would follow the link and change the victim. Both checks below
  // are needed: the name is now a real file, and the victim's text is the same.
  fs::create_symlink(path("victim"), path("out.png"));
  script_.noImageAt.clear();
  EXPECT_EQ(run({"warp", "--mesh", mesh_, path("in.png"), path("out.png")}).code, 0);
  EXPECT_FALSE(fs::is_symlink(path("out.png")));
  EXPECT_EQ(readImage("out.png").width, 4u);
  std::ifstream victim(path("victim"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "not to be written through");
  EXPECT_EQ(names(""), (std::vector<std::string>{"dome.data", "in.png", "out.png", "tmp", "victim"}));
}

TEST_F(WarpCommand, ProgressLinesWhenNotATerminal) {
  for (const char *name : {"a", "b", "c"}) writeImage(std::string("in/") + name + ".png", frame(4, 3, name[0]));
  // With 0.5 s a frame, one of three done leaves 1.0 s, and two done leave 0.5 s, which rounds up
  // to the same 0:01. The summary's 1.5 s rounds up to 0:02.
  script_.secondsPerFire = 0.5;
  Outcome r = run({"warp", "--mesh", mesh_, path("in"), path("out")});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.err,
            "zel-runner: 1/3 frames, 2.0 frames/s, 0:01 left\n"
            "zel-runner: 2/3 frames, 2.0 frames/s, 0:01 left\n"
            "zel-runner: 3/3 frames in 0:02, 2.0 frames/s\n");
  // The same run with --quiet leaves standard error empty, the summary included. The outputs of
  // the first run are simply replaced.
  EXPECT_EQ(run({"warp", "--mesh", mesh_, "--quiet", path("in"), path("out")}).err, "");
}

TEST_F(WarpCommand, ProgressBarOnATerminalWithMessagesAboveIt) {
  for (const char *name : {"a", "b"}) writeImage(std::string("in/") + name + ".png", frame(4, 3, name[0]));
  // Replaces the second frame by text. It fails at reading and is never fired, so the clock stays
  // at 1 s after the first frame.
  writeText("in/b.png", "not a png");
  script_.secondsPerFire = 1;
  Outcome r = run({"warp", "--mesh", mesh_, "--keep-going", path("in"), path("out")}, true);
  EXPECT_EQ(r.code, zelhost::kExitFramesFailed);
  // The sequence is the empty bar, the bar after a.png, the wipe with the message, the same bar
  // again below it, and the final bar. The failed frame counts as done, so 2 frames in 1 s give
  // the rate 2.0. The count of failures comes after the bar's newline and needs no wipe.
  EXPECT_EQ(r.err,
            "\r[........................] 0/2 frames\033[K"
            "\r[############............] 1/2 frames, 1.0 frames/s, 0:01 left\033[K"
            "\r\033[Kzel-runner: '" + path("in/b.png") + "' is not a usable image: not a PNG, JPEG or TIFF file\n"
            "\r[############............] 1/2 frames, 1.0 frames/s, 0:01 left\033[K"
            "\r[########################] 2/2 frames in 0:01, 2.0 frames/s\033[K\n"
            "zel-runner: 1 of 2 frames failed\n");
}

TEST_F(WarpCommand, StatsAreOneJsonLineOnStandardOutput) {
  for (const char *name : {"a", "b", "c"}) writeImage(std::string("in/") + name + ".png", frame(4, 3, name[0]));
  script_.secondsPerFire = 0.5;
  // Both runs use the same clock, which stands at 1.5 when the second begins. It must report 1.5
  // seconds again, so the time has to be taken from the start of the run.
  for (bool inProcess : {false, true}) {
    std::vector<std::string> arguments = {"warp", "--mesh", mesh_, "--stats", "--quiet", path("in"), path("out")};
    if (inProcess) arguments.push_back("--in-process");
    Outcome r = run(arguments);
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(r.out.back(), '\n');
    // The first newline is also the last character, so the output is exactly one line.
    ASSERT_EQ(r.out.find('\n'), r.out.size() - 1);
    // The parsed object belongs to the test and is released below with json_object_put(). The
    // values that field() returns are part of it and must not be used or released after that.
    json_object *stats = json_tokener_parse(r.out.c_str());
    ASSERT_NE(stats, nullptr) << r.out;
    auto field = [&](const char *name) {
      json_object *value = nullptr;
      EXPECT_TRUE(json_object_object_get_ex(stats, name, &value)) << name;
      return value;
    };
    EXPECT_EQ(json_object_get_int(field("frames")), 3);
    EXPECT_EQ(json_object_get_int(field("failed")), 0);
    // Sums of 0.5 are exact in binary, so the seconds and the rate of 3 / 1.5 can be compared
    // without a tolerance of their own.
    EXPECT_DOUBLE_EQ(json_object_get_double(field("seconds")), 1.5);
    EXPECT_DOUBLE_EQ(json_object_get_double(field("framesPerSecond")), 2.0);
    EXPECT_STREQ(json_object_get_string(field("mode")), inProcess ? "in-process" : "child");
    // Guards against fields added unnoticed: a new one needs a check here and a new count.
    EXPECT_EQ(json_object_object_length(stats), 5);
    json_object_put(stats);
  }
  EXPECT_EQ(script_.waysAsked, (std::vector<bool>{false, true}));
}

TEST_F(WarpCommand, ShowsTheCompositionsErrorsAndWithVerboseEverything) {
  writeImage("in.png", frame(4, 3, 5));
  // An error, a warning and a line without a prefix. They are logged while the composition starts,
  // so the log handling must work before the first frame.
  script_.logAtStart = {"2024-05-06 07:08:09.123 [ZelImage.cc:10 ZelImage_make()] Error: no texture\n",
                        "2024-05-06 07:08:09.124 [ZelText.cc:20 ZelText_make()] Warning: minor\n",
                        "a line from a library\n"};
  Outcome quiet = run({"warp", "--mesh", mesh_, path("in.png"), path("out.png")});
  EXPECT_EQ(quiet.code, 0);
  // The quiet run strips the time and the source from the error and puts its own name in front.
  // The verbose run passes the lines through unchanged.
  EXPECT_EQ(quiet.err, "zel-runner: composition: Error: no texture\n");
  Outcome verbose = run({"warp", "--mesh", mesh_, "--verbose", path("in.png"), path("out.png")});
  EXPECT_EQ(verbose.err, "2024-05-06 07:08:09.123 [ZelImage.cc:10 ZelImage_make()] Error: no texture\n"
                         "2024-05-06 07:08:09.124 [ZelText.cc:20 ZelText_make()] Warning: minor\n"
                         "a line from a library\n");
}

TEST_F(WarpCommand, PortsAreListedReadably) {
  // The run needs no input and no mesh, yet it starts and stops a composition in a private working
  // folder like a warp does.
  Outcome r = run({"ports", "--in-process", "--composition", "lib/libFisheye.Orvane.so"});
  ASSERT_EQ(r.code, 0) << r.err;
  // The columns are as wide as the longest name and type plus two spaces, and the outputs use the
  // same columns as the inputs: "outputImage" is padded to the width of "ImagePosition".
  EXPECT_EQ(r.out,
            "Published inputs:\n"
            "  time           ZelReal\n"
            "  image          ZelImage\n"
            "  ImagePosition  ZelPoint2d  suggestedMin {\"x\":0,\"y\":0}, suggestedMax {\"x\":1,\"y\":1}, default "
            "{\"x\":0,\"y\":0}\n"
            "  ImageRotation  ZelReal     suggestedMin 0.0, suggestedMax 360.0, default 0\n"
            "Published outputs:\n"
            "  outputImage    ZelImage\n");
  EXPECT_EQ(script_.waysAsked, std::vector<bool>{true});
  EXPECT_EQ(script_.started.compositionPath, "lib/libFisheye.Orvane.so");
  EXPECT_TRUE(script_.workingDirectoryPrivate);
  EXPECT_TRUE(script_.stopped);
  // Starting fails on the second run, which does not use --in-process. The message must name the
  // way that was tried, here the child process.
  script_.startFails = true;
  Outcome failed = run({"ports"});
  EXPECT_EQ(failed.code, zelhost::kExitComposition);
  EXPECT_EQ(failed.err.rfind("zel-runner: the composition failed to start as a child process: ", 0), 0u) << failed.err;
  // Checked through the message alone: without --in-process, the text is about the child process,
  // whereas the failure table covers the other way.
  built_ = false;
  EXPECT_EQ(run({"ports"}).err, "zel-runner: running the composition as a child process is not built into this zel-runner\n");
}

TEST_F(WarpCommand, TelemetryPrintsEveryMessageAsALine) {
  for (const char *name : {"a", "b"}) writeImage(std::string("in/") + name + ".png", frame(4, 3, name[0]));
  script_.telemetryPerFire = {"{\"type\":\"eventFinished\",\"eventId\":1}", "{\"type\":\"outputPortsUpdated\"}"};
  Outcome r = run({"telemetry", "--in-process", "--", "warp", "--mesh", mesh_, "--quiet", path("in"), path("out")});
  ASSERT_EQ(r.code, 0) << r.err;
  // Two frames with two messages each give four lines, in the order they were sent. The messages
  // come without a newline, and the command adds it.
  EXPECT_EQ(r.out,
            "{\"type\":\"eventFinished\",\"eventId\":1}\n{\"type\":\"outputPortsUpdated\"}\n"
            "{\"type\":\"eventFinished\",\"eventId\":1}\n{\"type\":\"outputPortsUpdated\"}\n");
  // --in-process stands before the "--" and so belongs to telemetry, but it must reach the warp
  // behind it.
  EXPECT_EQ(script_.waysAsked, std::vector<bool>{true});
  EXPECT_EQ(names("out"), (std::vector<std::string>{"a.png", "b.png"}));
  // Without the "--" too.
  Outcome plain = run({"telemetry", "warp", "--mesh", mesh_, "--quiet", path("in"), path("out")});
  EXPECT_EQ(plain.code, 0);
  EXPECT_EQ(std::count(plain.out.begin(), plain.out.end(), '\n'), 4);
}

// Videos, raw frame streams, parts of a run, JPEG and TIFF frames: the stand-in mirrors every frame,
// so each output can be checked against its input.

zeltest::VideoContents contentsOf(const std::string &file, bool frames = true) {
  // Pass false for frames when a test needs just the times, the streams and the audio packets. On
  // a failed read the test is marked as failed and gets what was read so far.
  zeltest::VideoContents contents;
  std::string error;
  EXPECT_TRUE(zeltest::readContents(file, contents, frames, error)) << file << ": " << error;
  return contents;
}

class WarpVideo : public WarpCommand {
 protected:
  void makeClip(const std::string &name, const zeltest::ClipSettings &settings = {}) {
    std::string error;
    // The settings list frame count, width, height, the rate as numerator and denominator, and
    // whether there is audio. The tests below depend on the defaults giving 30 frames at 25 a
    // second with audio.
    ASSERT_TRUE(zeltest::makeClip(path(name), settings, error)) << error;
  }
};

TEST_F(WarpVideo, KeepsItsFramesRateTimesAndAudio) {
  makeClip("in.mp4");
  Outcome r = run({"warp", "--quiet", "--mesh", mesh_, path("in.mp4"), path("out.mp4")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  zeltest::VideoContents in = contentsOf(path("in.mp4")), out = contentsOf(path("out.mp4"));
  ASSERT_EQ(in.frames.size(), 30u);
  ASSERT_EQ(out.frames.size(), 30u);
  EXPECT_EQ(out.videoCodec, "h264");
  // Compares the time of every frame, which catches a dropped, doubled or shifted frame that an
  // equal count and rate would hide.
  EXPECT_EQ(out.framePts, in.framePts);
  EXPECT_EQ(out.rateNum, 25);
  EXPECT_EQ(out.rateDen, 1);
  // The length has to match the input and the calculated 30 / 25 = 1.2 s. The second check would
  // notice if both files were wrong in the same way.
  EXPECT_NEAR(out.videoSeconds, in.videoSeconds, 1e-3);
  EXPECT_NEAR(out.videoSeconds, 30 / 25.0, 1e-3);
  // The audio, packet for packet and byte for byte, at the same times.
  ASSERT_EQ(out.audioStreams, 1);
  // Without this, two files that both had no packets would pass the loop below without comparing
  // anything.
  ASSERT_FALSE(in.audio.empty());
  ASSERT_EQ(out.audio.size(), in.audio.size());
  for (size_t i = 0; i < in.audio.size(); ++i) {
    EXPECT_EQ(out.audio[i].data, in.audio[i].data) << "audio packet " << i;
    EXPECT_EQ(out.audio[i].pts, in.audio[i].pts) << "audio packet " << i;
  }
  // The composition was given the decoded frames, opaque, and each output frame is the warp (here the
  // mirror) of its input frame within the codec's tolerance.
  ASSERT_EQ(script_.images.size(), 30u);
  for (size_t k = 0; k < 30; ++k) {
    // The decoder of the run and that of the test may convert colours slightly differently, so the
    // frames are compared with a small tolerance and not byte by byte.
    EXPECT_LT(zeltest::colourDifference(script_.images[k], in.frames[k]), 1.5) << "frame " << k;
    // Re-encoding a 64 x 48 frame of hard edges at the default quality costs about 3.5 steps; a frame out
    // of place or the wrong way round costs far more.
    double own = zeltest::colourDifference(out.frames[k], mirrored(in.frames[k], 0, 0));
    EXPECT_LT(own, 5.0) << "frame " << k;
    // Compares with the next frame's mirror, wrapping from frame 29 to frame 0. The factor 3 ties
    // the limit to what the codec cost this very frame, so a sequence that is off by one fails
    // clearly.
    EXPECT_LT(own * 3, zeltest::colourDifference(out.frames[k], mirrored(in.frames[(k + 1) % 30], 0, 0))) << k;
    // The same measure against the frame as it was, not mirrored: an output that skipped the
    // composition would be closest to that.
    EXPECT_LT(own * 3, zeltest::colourDifference(out.frames[k], in.frames[k])) << k;
  }
  // Alpha is the fourth byte of a pixel, hence the start at 3 and the step of 4. One frame is
  // looked at in place of all thirty.
  for (size_t i = 3; i < script_.images[7].pixels.size(); i += 4) ASSERT_EQ(script_.images[7].pixels[i], 255);
  EXPECT_EQ(names(""), (std::vector<std::string>{"dome.data", "in.mp4", "out.mp4", "tmp"}));
}

TEST_F(WarpVideo, TransparencyIsShownOverBlack) {
  // Ten frames of 64 x 48 at 25 a second, without audio. The output must then have no audio stream
  // either.
  makeClip("in.mp4", {10, 64, 48, 25, 1, false});
  script_.halfTransparentLeft = true;
  ASSERT_EQ(run({"warp", "--quiet", "--mesh", mesh_, path("in.mp4"), path("out.mkv")}).code, 0);
  zeltest::VideoContents in = contentsOf(path("in.mp4")), out = contentsOf(path("out.mkv"));
  ASSERT_EQ(out.frames.size(), 10u);
  EXPECT_EQ(out.audioStreams, 0);
  // What a projector shows: the premultiplied colour, half the mirrored input's on the left.
  RgbaImage expected = mirrored(in.frames[4], 0, 0);
  for (uint32_t y = 0; y < expected.height; ++y)
    for (uint32_t x = 0; x < expected.width / 2; ++x)
      for (int c = 0; c < 3; ++c) {
        uint8_t &v = expected.pixels[(size_t(y) * expected.width + x) * 4 + c];
        v = uint8_t((v * 128 + 127) / 255);
      }
  EXPECT_LT(zeltest::colourDifference(out.frames[4], expected), 5.0);
}

TEST_F(WarpVideo, EncoderSettingsAndContainers) {
  // 30000 / 1001 frames a second is no whole number, so a rate rounded to 30, or frame times
  // worked out from it, would show.
  makeClip("in.mp4", {12, 64, 48, 30000, 1001, true});
  struct Case {
    std::string output;
    std::vector<std::string> options;
    std::string codec;
    bool exactTimes;  // Matroska stores no negative time: the audio's priming moves every stream later
  };
  // Changes codec, quality and container together. The two Matroska cases write to the same name,
  // so the second replaces the first one's file.
  for (const Case &c : std::vector<Case>{{"out.mkv", {"--codec", "mpeg4", "--bitrate", "2M"}, "mpeg4", false},
                                         {"out.mov", {"--crf", "30"}, "h264", true},
                                         {"out.mkv", {"--codec", "ffv1"}, "ffv1", false}}) {
    std::vector<std::string> arguments = {"warp", "--quiet", "--mesh", mesh_};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back(path("in.mp4"));
    arguments.push_back(path(c.output));
    Outcome r = run(arguments);
    ASSERT_EQ(r.code, 0) << c.codec << ": " << r.err;
    // The input is read for its times and audio alone; its frames are not compared here, because
    // the codecs differ in how much they lose.
    zeltest::VideoContents in = contentsOf(path("in.mp4"), false), out = contentsOf(path(c.output));
    EXPECT_EQ(out.videoCodec, c.codec);
    EXPECT_EQ(out.frames.size(), 12u) << c.codec;
    if (c.exactTimes) {
      EXPECT_EQ(out.framePts, in.framePts) << c.codec;
    } else {
      ASSERT_EQ(out.framePts.size(), in.framePts.size());
      // Taken from the first frame and then removed from the others, so a common delay is accepted
      // but a change in the spacing is not.
      int64_t shift = out.framePts[0] - in.framePts[0];
      // 1024 samples at 48000 a second last 21333 microseconds; the extra 1000 allow for times
      // stored in whole milliseconds.
      EXPECT_LE(shift, 1024 * 1000000 / 48000 + 1000);  // at most one audio frame, in microseconds
      for (size_t i = 0; i < in.framePts.size(); ++i)
        EXPECT_NEAR(double(out.framePts[i] - shift), double(in.framePts[i]), 1000) << c.codec << " " << i;  // ms ticks
    }
    // Compares the quotient and not the two numbers, so a container may write the same rate as
    // another fraction.
    EXPECT_EQ(double(out.rateNum) / out.rateDen, 30000 / 1001.0) << c.codec;
    ASSERT_EQ(out.audio.size(), in.audio.size()) << c.codec;
    // The audio is copied and not encoded again whatever the video codec is, so its bytes match in
    // all three cases.
    for (size_t i = 0; i < in.audio.size(); ++i) EXPECT_EQ(out.audio[i].data, in.audio[i].data);
  }
}

TEST_F(WarpVideo, DamagedInputsGiveAClearErrorAndNoOutput) {
  makeClip("clip.mp4");
  std::ifstream source(path("clip.mp4"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(source)), {});
  // "mdat" marks the box of an MP4 file that holds the coded frames and audio. It shows where
  // damage hits the content and not the index.
  size_t mdat = bytes.find("mdat");
  ASSERT_NE(mdat, std::string::npos);
  struct Case {
    const char *name;
    std::string content;
    std::string message;
  };
  std::string garbled = bytes;
  // Overwrites up to 600 bytes well inside the coded data and leaves the file's structure as it
  // was. The file therefore still opens, and the damage is met at some frame while decoding, which
  // is a different message from the other cases.
  for (size_t i = mdat + 2000; i < mdat + 2600 && i < garbled.size(); ++i) garbled[i] = char(i * 7);
  const std::vector<Case> cases = {
      {"truncated.mp4", bytes.substr(0, bytes.size() / 2), "not a video file the libraries can read"},
      {"garbled.mp4", garbled, "damaged video stream at frame "},
      {"text.mp4", "just some words, no video\n", "not a video file the libraries can read"},
      {"empty.mov", "", "not a video file the libraries can read"},
  };
  for (const Case &c : cases) {
    writeText(c.name, c.content);
    // On the first pass the folder "out" does not exist yet, and the run must still report the
    // unusable input and not the folder.
    Outcome r = run({"warp", "--quiet", "--mesh", mesh_, path(c.name), path("out/warped.mp4")});
    EXPECT_EQ(r.code, zelhost::kExitNotAnImage) << c.name << ": " << r.err;
    std::string prefix = "zel-runner: '" + path(c.name) + "' is not a usable image or video: " + c.message;
    // Tests the beginning only, because the frame at which the garbled clip fails is left open.
    EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
    // One newline means one message: whatever the video library itself has to say must not reach
    // standard error.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    fs::create_directories(path("out"));
    EXPECT_EQ(names("out"), std::vector<std::string>{}) << c.name;
  }
  // The composition dying half way leaves nothing either.
  script_.dieAtFire = 5;
  fs::create_directories(path("out"));
  Outcome died = run({"warp", "--quiet", "--mesh", mesh_, path("clip.mp4"), path("out/warped.mp4")});
  EXPECT_EQ(died.code, zelhost::kExitComposition);
  EXPECT_EQ(died.err.rfind("zel-runner: the composition stopped working at frame ", 0), 0u) << died.err;
  // Unlike a folder of images, where finished frames stay, a video is a single output: frames
  // encoded before the failure must not leave a partial file.
  EXPECT_EQ(names("out"), std::vector<std::string>{});
  // A name that tells no container is a usage error before anything is read.
  script_.dieAtFire = -1;
  // With no extension on the output there is nothing to choose the container by.
  Outcome unnamed = run({"warp", "--quiet", "--mesh", mesh_, path("clip.mp4"), path("out/warped")});
  EXPECT_EQ(unnamed.code, zelhost::kExitUsage) << unnamed.err;
}

TEST_F(WarpVideo, IntoOneImagePerFrameNamedByItsNumber) {
  makeClip("in.mp4", {12, 32, 24, 25, 1, true});
  // The slash at the end says that a folder is meant, so the name is not taken for a video file.
  // The folder does not exist before the run.
  ASSERT_EQ(run({"warp", "--quiet", "--mesh", mesh_, path("in.mp4"), path("frames/")}).code, 0);
  std::vector<std::string> expected;
  // Builds the six-digit names, counted from 0: 000000.png to 000011.png. The zeros keep the order
  // of names equal to the order of frames.
  for (int k = 0; k < 12; ++k) expected.push_back((k < 10 ? "00000" : "0000") + std::to_string(k) + ".png");
  EXPECT_EQ(names("frames"), expected);
  zeltest::VideoContents in = contentsOf(path("in.mp4"));
  EXPECT_EQ(readImage("frames/000007.png").pixels, mirrored(script_.images[7], 0, 0).pixels);
  EXPECT_LT(zeltest::colourDifference(readImage("frames/000007.png"), mirrored(in.frames[7], 0, 0)), 1.5);
}

TEST_F(WarpVideo, ShardsOfAVideoTakeEveryFrameOnce) {
  makeClip("in.mp4", {12, 32, 24, 25, 1, true});
  zeltest::VideoContents in = contentsOf(path("in.mp4"), false);
  // 5 does not divide 12, which gives parts of unequal length, and 20 is more than there are
  // frames, so some parts are empty.
  for (int count : {5, 20}) {
    fs::remove_all(path("out"));
    fs::create_directories(path("out"));
    std::vector<int64_t> seen;
    for (int index = 0; index < count; ++index) {
      std::string shard = std::to_string(index) + "/" + std::to_string(count);
      Outcome r = run({"warp", "--quiet", "--mesh", mesh_, "--shard", shard, path("in.mp4"), path("out/part.mkv")});
      ASSERT_EQ(r.code, 0) << shard << ": " << r.err;
      // Shard i of n takes the frames from i * 12 / n up to, but not including, (i + 1) * 12 / n.
      // With n = 5 the bounds are 0, 2, 4, 7, 9 and 12: the end of one shard is the start of the
      // next, so nothing is lost or taken twice.
      uint64_t begin = uint64_t(index) * 12 / uint64_t(count), end = uint64_t(index + 1) * 12 / uint64_t(count);
      if (begin == end) {
        // An empty shard succeeds with a note, so that a job split into more parts than frames
        // does not fail. With n = 20, shard 0 runs from 0 to 12 / 20 = 0 and is empty.
        EXPECT_NE(r.err.find("no frame"), std::string::npos) << r.err;
        continue;
      }
      char name[64];
      // A part is named by its first frame, not by its shard number: shard 1 of 5 writes
      // part-000002.mkv. The names then sort in playing order.
      snprintf(name, sizeof name, "out/part-%06llu.mkv", (unsigned long long)begin);
      zeltest::VideoContents part = contentsOf(path(name), false);
      EXPECT_EQ(part.framePts.size(), end - begin) << shard;
      EXPECT_EQ(part.audioStreams, 0) << shard;  // the joined parts take the whole's audio
      // A part starts at time 0: its frames are the whole's from its first one on.
      for (int64_t pts : part.framePts) seen.push_back(pts + in.framePts[begin]);
    }
    // Duplicates stay in the list, so a frame taken by two shards makes it longer than the input's
    // and fails the comparison.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, in.framePts) << count << " shards";  // every frame once, at its own place
  }
  // --frames alone.
  fs::remove_all(path("out"));
  fs::create_directories(path("out"));
  // --frames includes both ends, so 3:5 means three frames, numbered as in the whole video. The
  // tiff format writes the extension .tif.
  ASSERT_EQ(run({"warp", "--quiet", "--mesh", mesh_, "--frames", "3:5", "--image-format", "tiff", path("in.mp4"),
                 path("out")}).code,
            0);
  EXPECT_EQ(names("out"), (std::vector<std::string>{"000003.tif", "000004.tif", "000005.tif"}));
}

TEST_F(WarpCommand, ShardsOfAFolderTakeEveryFrameOnce) {
  for (int i = 0; i < 5; ++i) writeImage("in/f" + std::to_string(i) + ".png", frame(3, 2, i));
  // One shard is the whole folder, 2 and 3 split it unevenly, and 8 leaves three of the shards
  // without a frame.
  for (int count : {1, 2, 3, 8}) {
    // A multiset keeps repeated names, so a frame written by two shards shows. A set would hide
    // it.
    std::multiset<std::string> seen;
    for (int index = 0; index < count; ++index) {
      std::string folder = "out" + std::to_string(count) + "-" + std::to_string(index);
      Outcome r = run({"warp", "--quiet", "--mesh", mesh_, "--shard", std::to_string(index) + "/" + std::to_string(count),
                       path("in"), path(folder)});
      ASSERT_EQ(r.code, 0) << r.err;
      // An empty shard adds nothing here, whether or not it made its folder, since names() gives
      // an empty list for a missing one.
      for (const std::string &name : names(folder)) seen.insert(name);
    }
    EXPECT_EQ(seen, (std::multiset<std::string>{"f0.png", "f1.png", "f2.png", "f3.png", "f4.png"})) << count;
  }
  Outcome range = run({"warp", "--quiet", "--mesh", mesh_, "--frames", "1:2", path("in"), path("range")});
  ASSERT_EQ(range.code, 0) << range.err;
  EXPECT_EQ(names("range"), (std::vector<std::string>{"f1.png", "f2.png"}));
  Outcome one = run({"warp", "--quiet", "--mesh", mesh_, "--frames", "1:2", path("in/f1.png"), path("x.png")});
  // A range makes sense for several frames. With a single image as input it is refused as a usage
  // error and not ignored.
  EXPECT_EQ(one.code, zelhost::kExitUsage);
}

std::string rawBytes(const std::vector<RgbaImage> &frames, bool bgra) {
  std::string bytes;
  for (const RgbaImage &image : frames)
    for (size_t i = 0; i < image.pixels.size(); i += 4) {
      const uint8_t *p = &image.pixels[i];
      // Swaps red and blue for BGRA; green and alpha keep their places. The function serves for
      // both the input and the expected output.
      uint8_t pixel[4] = {bgra ? p[2] : p[0], p[1], bgra ? p[0] : p[2], p[3]};
      bytes.append(reinterpret_cast<const char *>(pixel), 4);
    }
  return bytes;
}

// A stream that reads exactly these bytes.
class Stdin {
 public:
  // fmemopen may refuse a size of 0, so an empty stream is read from /dev/null. The stream reads
  // straight from bytes_, so this object has to live until the run is over.
  explicit Stdin(const std::string &bytes)
      : bytes_(bytes), file_(bytes_.empty() ? fopen("/dev/null", "rb") : fmemopen(bytes_.data(), bytes_.size(), "rb")) {}
  ~Stdin() { fclose(file_); }
  FILE *file() { return file_; }

 private:
  // Must stay declared before file_: members are initialised in the order of declaration, and
  // file_ is opened on this string's buffer.
  std::string bytes_;
  FILE *file_;
};

TEST_F(WarpCommand, RawFramesThroughStandardInputAndOutput) {
  std::vector<RgbaImage> frames = {frame(5, 3, 1), frame(5, 3, 2), frame(5, 3, 3)};
  // One half-transparent pixel in the second frame. On opaque pixels premultiplying changes
  // nothing, so without it a missing conversion would go unnoticed.
  frames[1].pixels[3] = 128;  // straight alpha in and out, premultiplied in between
  for (bool bgra : {false, true}) {
    Stdin in(rawBytes(frames, bgra));
    stdin_ = in.file();
    std::vector<std::string> arguments = {"warp", "--mesh", mesh_, "--raw", "5x3", "--width", "6", "--height", "4", "-", "-"};
    // Inserted before the last two arguments, the "-" for input and output. The rgba pass gives no
    // --pix-fmt, so it also checks the default.
    if (bgra) arguments.insert(arguments.end() - 2, {"--pix-fmt", "bgra"});
    Outcome r = run(arguments);
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<RgbaImage> expected;
    for (const RgbaImage &f : frames) {
      // Works on a copy, because the original frames are needed again in the next pass. The steps
      // follow the run: premultiply, warp, then back to straight alpha.
      RgbaImage p = f;
      zelhost::premultiply(p);
      RgbaImage m = mirrored(p, 6, 4);
      zelhost::unpremultiply(m);
      expected.push_back(m);
    }
    // 3 frames of 6 x 4 pixels with 4 bytes each make 288 bytes. A header, or a message printed
    // among the frames, would change the size.
    EXPECT_EQ(r.out.size(), 3u * 6 * 4 * 4);
    EXPECT_EQ(r.out, rawBytes(expected, bgra)) << (bgra ? "bgra" : "rgba");
    EXPECT_EQ(r.err, "");
  }
  // A range of the stream, and the statistics on standard error where the frames take standard output.
  Stdin in(rawBytes(frames, false));
  // A fresh stream, since the one from the loop was read to its end and closed with its pass.
  stdin_ = in.file();
  // 1:1 is a single frame, the second, counted from 0. The run has to read past the first 60
  // bytes, as a stream cannot be entered in the middle.
  Outcome part = run({"warp", "--mesh", mesh_, "--raw", "5x3", "--frames", "1:1", "--stats", "-", "-"});
  ASSERT_EQ(part.code, 0) << part.err;
  RgbaImage second = frames[1];
  zelhost::premultiply(second);
  RgbaImage secondWarped = mirrored(second, 0, 0);
  zelhost::unpremultiply(secondWarped);
  EXPECT_EQ(part.out, rawBytes({secondWarped}, false));
  // With standard output full of pixels, the statistics line moves to standard error. Its
  // beginning is enough here, and the two counts cover just the chosen range.
  EXPECT_EQ(part.err.rfind("{\"frames\":1,\"failed\":0,", 0), 0u) << part.err;
}

TEST_F(WarpCommand, RawInputThatEndsWithinAFrameIsAnError) {
  // Two whole frames of 5 * 3 * 4 = 60 bytes and 10 bytes more. The incomplete one is frame 2,
  // counting from 0.
  std::string bytes = rawBytes({frame(5, 3, 1), frame(5, 3, 2)}, false) + std::string(10, '\x7f');
  Stdin in(bytes);
  stdin_ = in.file();
  Outcome r = run({"warp", "--mesh", mesh_, "--raw", "5x3", "-", "-"});
  EXPECT_EQ(r.code, zelhost::kExitNotAnImage);
  EXPECT_EQ(r.err, "zel-runner: standard input ends within frame 2: 10 of its 60 bytes (5 x 3 x 4); is --raw the "
                   "stream's size?\n");
  EXPECT_EQ(r.out.size(), 120u);  // the whole frames before it went out as they were done
  // Into a file: nothing is left.
  writeText("in.raw", bytes);
  // The same bytes from a file into a file. Here an output can be withheld, so the two finished
  // frames must not stay behind as out.raw, nor under a temporary name.
  Outcome file = run({"warp", "--mesh", mesh_, "--raw", "5x3", path("in.raw"), path("out.raw")});
  EXPECT_EQ(file.code, zelhost::kExitNotAnImage);
  EXPECT_EQ(names(""), (std::vector<std::string>{"dome.data", "in.raw", "tmp"}));
  // An empty stream holds no frame.
  Stdin empty("");
  stdin_ = empty.file();
  // A stream of no bytes ends exactly on a frame boundary, so it is not a broken frame; it gets
  // its own message and still counts as unusable input.
  Outcome none = run({"warp", "--mesh", mesh_, "--raw", "5x3", "-", "-"});
  EXPECT_EQ(none.code, zelhost::kExitNotAnImage);
  EXPECT_EQ(none.err, "zel-runner: standard input holds no frame of 5 x 3 pixels\n");
}

void writeJpeg(const std::string &file, const RgbaImage &image) {
  tjhandle handle = tjInitCompress();
  unsigned char *jpeg = nullptr;
  unsigned long size = 0;
  // The pitch of 0 means rows without padding. Quality 100 and no reduction of the colour
  // resolution keep the loss small enough for the tight limits in the tests. The buffer starts as
  // null, so the library allocates it, and tjFree() has to release it.
  ASSERT_EQ(tjCompress2(handle, image.pixels.data(), int(image.width), 0, int(image.height), TJPF_RGBA, &jpeg, &size,
                        TJSAMP_444, 100, TJFLAG_ACCURATEDCT),
            0);
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(jpeg), std::streamsize(size));
  tjFree(jpeg);
  tjDestroy(handle);
}

TEST_F(WarpCommand, JpegAndTiffFramesInPngAndTiffOut) {
  // Smooth frames, so that JPEG keeps them within a step or two.
  auto smooth = [](int seed) {
    RgbaImage image{16, 8, 1, std::vector<uint8_t>(16 * 8 * 4)};
    for (uint32_t y = 0; y < 8; ++y)
      for (uint32_t x = 0; x < 16; ++x) {
        uint8_t *p = &image.pixels[(y * 16 + x) * 4];
        // The largest values at seed 10 are 15 * 12 + 10 = 190 and 7 * 20 + 10 = 150, so nothing
        // wraps at 256. A wrap would make a hard edge, which JPEG renders poorly.
        p[0] = uint8_t(x * 12 + seed), p[1] = uint8_t(y * 20 + seed), p[2] = uint8_t(100 + seed), p[3] = 255;
      }
    return image;
  };
  fs::create_directories(path("in"));
  writeJpeg(path("in/a.jpg"), smooth(10));
  RgbaImage tiff = frame(16, 8, 20);
  tiff.pixels[3] = 128;  // straight alpha, as the file stores it
  // A pixel of alpha 0 beside the half-transparent one: its colour is lost on the way in, and the
  // output has to agree with that.
  tiff.pixels[7] = 0;
  const RgbaImage given = tiff;
  {
    // The upper-case extension and its longer spelling must be recognised, and later kept in the
    // output's name.
    FILE *file = fopen(path("in/b.TIFF").c_str(), "wb");
    std::string error;
    ASSERT_TRUE(zelhost::writeImageFile(file, zelhost::ImageFormat::tiff, tiff, error)) << error;
    fclose(file);
    EXPECT_EQ(tiff.pixels, given.pixels);  // the writer's predictor works on a copy of each row
  }
  writeImage("in/c.png", frame(16, 8, 30));
  Outcome r = run({"warp", "--quiet", "--mesh", mesh_, path("in"), path("out")});
  ASSERT_EQ(r.code, 0) << r.err;
  // A JPEG frame comes out as PNG under the new extension, while a TIFF stays TIFF with its name
  // unchanged.
  EXPECT_EQ(names("out"), (std::vector<std::string>{"a.png", "b.TIFF", "c.png"}));
  EXPECT_EQ(zelhost::imageFormatOfFile(path("out/b.TIFF")), zelhost::ImageFormat::tiff);
  EXPECT_LT(zeltest::colourDifference(readImage("out/a.png"), mirrored(smooth(10), 0, 0)), 2.0);
  // The TIFF's alpha arrives premultiplied as the PNG road's does (within a step) and goes out straight.
  ASSERT_EQ(script_.images.size(), 3u);
  // Index 1 is b.TIFF, since the frames are taken in the order a, b, c. The limit of 1 allows for
  // another rounding in the TIFF reader than in premultiply().
  RgbaImage premultiplied = tiff;
  zelhost::premultiply(premultiplied);
  for (size_t i = 0; i < tiff.pixels.size(); ++i)
    ASSERT_LE(std::abs(int(script_.images[1].pixels[i]) - int(premultiplied.pixels[i])), 1) << i;
  RgbaImage back;
  bool backPremultiplied = false;
  ASSERT_EQ(zelhost::readImageFile(path("out/b.TIFF"), back, backPremultiplied).status, zelhost::PngReadStatus::ok);
  EXPECT_TRUE(backPremultiplied);
  EXPECT_EQ(back.pixels, mirrored(script_.images[1], 0, 0).pixels);

  Outcome asTiff = run({"warp", "--quiet", "--mesh", mesh_, "--image-format", "tiff", path("in"), path("tiffs")});
  ASSERT_EQ(asTiff.code, 0) << asTiff.err;
  // --image-format changes the names that have another format's extension; b.TIFF is a TIFF
  // already and keeps its own.
  EXPECT_EQ(names("tiffs"), (std::vector<std::string>{"a.tif", "b.TIFF", "c.tif"}));
  // One file: the output's extension picks the format.
  ASSERT_EQ(run({"warp", "--mesh", mesh_, path("in/a.jpg"), path("one.tiff")}).code, 0);
  EXPECT_EQ(zelhost::imageFormatOfFile(path("one.tiff")), zelhost::ImageFormat::tiff);

  // Now a.jpg and a.png would both become a.png in the output folder, and one result would
  // silently replace the other. The run refuses and names both files.
  writeImage("in/a.png", frame(4, 4, 1));
  Outcome clash = run({"warp", "--quiet", "--mesh", mesh_, path("in"), path("clash")});
  EXPECT_EQ(clash.code, zelhost::kExitUsage);
  EXPECT_EQ(clash.err, "zel-runner: the frames 'a.jpg' and 'a.png' would both be written as 'a.png'; rename one\n");
}

TEST_F(WarpCommand, DamagedJpegAndTiffFrames) {
  // Kept outside "in", so the folder holds the shortened copy as its only frame.
  writeJpeg(path("whole.jpg"), zeltest::clipFrame(3, 256, 128));
  std::ifstream jpeg(path("whole.jpg"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(jpeg)), {});
  // Two thirds of the bytes keep the header and the beginning of the picture. A JPEG decoder can
  // still produce an image from that, so the run has to notice the early end itself.
  writeText("in/cut.jpg", bytes.substr(0, bytes.size() * 2 / 3));
  writeText("tif/cut.tif", std::string("II*\0", 4) + "\x08\0\0\0garbage");
  Outcome cut = run({"warp", "--quiet", "--mesh", mesh_, path("in"), path("out")});
  EXPECT_EQ(cut.code, zelhost::kExitNotAnImage);
  EXPECT_EQ(cut.err, "zel-runner: '" + path("in/cut.jpg") + "' is not a usable image: the file is truncated\n");
  Outcome tif = run({"warp", "--quiet", "--mesh", mesh_, path("tif"), path("out")});
  EXPECT_EQ(tif.code, zelhost::kExitNotAnImage);
  EXPECT_EQ(tif.err.rfind("zel-runner: '" + path("tif/cut.tif") + "' is not a usable image: damaged", 0), 0u) << tif.err;
  // Both runs were pointed at this folder, and neither may leave a file, partial or temporary.
  EXPECT_EQ(names("out"), std::vector<std::string>{});
}

}  // namespace

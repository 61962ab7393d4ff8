// zel-runner's commands against a stand-in composition (a Backend that mirrors the image it is given,
// and fails, dies or logs on demand): options, single files and folders, the order of frames,
// --keep-going, exit codes and messages, outputs that appear whole or not at all, progress, statistics,
// the composition's log, the published ports and the telemetry.
#include <gtest/gtest.h>
#include <json-c/json.h>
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
#include "ZelPng.h"
#include "ZelWarpCommand.h"

namespace {

namespace fs = std::filesystem;
using zelhost::Backend;
using zelhost::PublishedPort;
using zelhost::RgbaImage;
using zelhost::StartOptions;

const char kLogPrefix[] = "2024-05-06 07:08:09.123 [ZelKwMesh.cc:88 ZelKwMesh_makeMesh()] ";

// What the stand-in composition does, and what it saw.
struct Script {
  // Behaviour.
  bool startFails = false;
  bool stopFails = false;
  int dieAtFire = -1;           // this firing (counted from 0) fails as if the process had died
  std::set<int> noImageAt;      // these firings give no image (and log nothing)
  std::string meshMessage;      // logged at every firing, which then gives no image
  bool meshMessageLate = false; // ... from another thread, a little after the firing has finished
  std::vector<std::string> logAtStart;
  std::vector<std::string> telemetryPerFire;
  double secondsPerFire = 0;    // how far each firing moves the test's clock
  double *clock = nullptr;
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
  RgbaImage out{W ? W : in.width, H ? H : in.height, in.scaleFactor, {}};
  out.pixels.resize(size_t(out.width) * out.height * 4);
  for (uint32_t y = 0; y < out.height; ++y)
    for (uint32_t x = 0; x < out.width; ++x) {
      uint32_t sx = in.width - 1 - x * in.width / out.width, sy = y * in.height / out.height;
      memcpy(&out.pixels[(size_t(y) * out.width + x) * 4], &in.pixels[(size_t(sy) * in.width + sx) * 4], 4);
    }
  return out;
}

class FakeBackend : public Backend {
 public:
  explicit FakeBackend(Script &script) : s_(script) {}
  ~FakeBackend() override {
    if (late_.joinable()) late_.join();
  }

  bool start(const StartOptions &options, std::string &error) override {
    s_.started = options;
    struct stat st;
    s_.workingDirectoryPrivate = stat(options.workingDirectory.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
                                 (st.st_mode & 0777) == 0700;
    std::ifstream mesh(options.workingDirectory + "/fisheye.data");
    s_.meshAtStart.assign(std::istreambuf_iterator<char>(mesh), {});
    if (s_.startFails) {
      error = "cannot run /no/such/composition: No such file or directory";
      return false;
    }
    for (const std::string &line : s_.logAtStart) options.log(line);
    return true;
  }
  bool publishedPorts(std::vector<PublishedPort> &inputs, std::vector<PublishedPort> &outputs,
                      std::string &) override {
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
    if (port == "WarpImageWithProjectionMesh2:width") width_ = uint32_t(std::stoul(json));
    if (port == "WarpImageWithProjectionMesh2:height") height_ = uint32_t(std::stoul(json));
    return true;
  }
  bool setImage(const RgbaImage &image, std::string &) override {
    s_.images.push_back(image);
    current_ = image;
    return true;
  }
  bool fireAndWait(const std::vector<std::string> &names, double, std::string &error) override {
    int index = int(s_.fires.size());
    s_.fires.push_back(names);
    if (s_.clock) *s_.clock += s_.secondsPerFire;
    for (const std::string &line : s_.telemetryPerFire)
      if (s_.started.telemetry) s_.started.telemetry(line);
    hasOutput_ = false;
    if (index == s_.dieAtFire) {
      error = "the composition exited (killed by signal 9)";
      return false;
    }
    if (!s_.meshMessage.empty()) {
      std::string line = kLogPrefix + s_.meshMessage + "\n";
      if (s_.meshMessageLate) {
        if (late_.joinable()) late_.join();
        late_ = std::thread([this, line] {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          s_.started.log(line);
        });
      } else {
        s_.started.log(line);
      }
      return true;
    }
    if (s_.noImageAt.count(index)) return true;
    output_ = mirrored(current_, width_, height_);
    hasOutput_ = true;
    return true;
  }
  bool publishedOutput(const std::string &, int, std::string &value, std::string &) override {
    value = "{}";
    return true;
  }
  bool outputImage(RgbaImage &image, std::string &error) override {
    if (!hasOutput_) {
      error = "outputImage holds no image";
      return false;
    }
    image = output_;
    return true;
  }
  bool stop(std::string &error) override {
    if (late_.joinable()) late_.join();
    s_.stopped = true;
    if (s_.stopFails) error = "the composition exited with status 3";
    return !s_.stopFails;
  }

 private:
  Script &s_;
  RgbaImage current_, output_;
  bool hasOutput_ = false;
  uint32_t width_ = 0, height_ = 0;
  std::thread late_;
};

class Captured {
 public:
  Captured() : file_(open_memstream(&buffer_, &size_)) {}
  ~Captured() {
    fclose(file_);
    free(buffer_);
  }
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

// An opaque frame whose pixels tell it apart from other seeds and tell its rows and columns apart.
RgbaImage frame(uint32_t w, uint32_t h, int seed) {
  RgbaImage image{w, h, 1, std::vector<uint8_t>(size_t(w) * h * 4)};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t *p = &image.pixels[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(x * 40 + seed), p[1] = uint8_t(y * 60 + seed * 3), p[2] = uint8_t(seed * 17), p[3] = 255;
    }
  return image;
}

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

class WarpCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zel-warp-test-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    const char *tmp = getenv("TMPDIR");
    if (tmp) savedTmp_ = tmp;
    hadTmp_ = tmp != nullptr;
    // The composition's working folders are made here, so the test sees every one that is left.
    fs::create_directory(path("tmp"));
    setenv("TMPDIR", path("tmp").c_str(), 1);
    mesh_ = path("dome.data");
    std::ofstream(mesh_) << "2\n2 2\n-1 -1 0 0 1\n1 -1 1 0 1\n-1 1 0 1 1\n1 1 1 1 1\n";
    script_.clock = &now_;
  }
  void TearDown() override {
    if (hadTmp_)
      setenv("TMPDIR", savedTmp_.c_str(), 1);
    else
      unsetenv("TMPDIR");
    fs::remove_all(root_);
  }

  std::string path(const std::string &name) const { return (fs::path(root_) / name).string(); }

  void writeImage(const std::string &name, const RgbaImage &image) {
    fs::create_directories(fs::path(path(name)).parent_path());
    FILE *file = fopen(path(name).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::string error;
    ASSERT_TRUE(zelhost::writePng(file, image, error)) << error;
    fclose(file);
  }
  void writeText(const std::string &name, const std::string &text) {
    fs::create_directories(fs::path(path(name)).parent_path());
    std::ofstream(path(name), std::ios::binary) << text;
  }
  RgbaImage readImage(const std::string &name) {
    RgbaImage image;
    zelhost::PngReadResult result = zelhost::readPng(path(name), image);
    EXPECT_EQ(result.status, zelhost::PngReadStatus::ok) << name << ": " << result.message;
    return image;
  }
  // Every name in a folder of the test, hidden ones too, sorted.
  std::vector<std::string> names(const std::string &folder) {
    std::vector<std::string> found;
    std::error_code code;
    for (const auto &entry : fs::directory_iterator(path(folder), code)) found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }

  Outcome run(const std::vector<std::string> &arguments, bool terminal = false) {
    Captured out, err;
    zelhost::Environment environment;
    environment.makeBackend = [this](bool inProcess) -> std::unique_ptr<Backend> {
      script_.waysAsked.push_back(inProcess);
      if (!built_) return nullptr;
      return std::make_unique<FakeBackend>(script_);
    };
    environment.out = out.file();
    environment.err = err.file();
    environment.errIsTerminal = terminal;
    environment.clock = [this] { return now_; };
    environment.meshMessageWait = meshMessageWait_;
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
  double meshMessageWait_ = 0;
};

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
         EXPECT_FALSE(o.inProcess || o.keepGoing || o.stats || o.quiet || o.verbose);
         EXPECT_EQ(o.composition, "");
       }},
      {{"--mesh", "m.data", "--width=640", "--height", "360", "--position", "0.25,-0.5", "--rotation", "-30",
        "--in-process", "--keep-going", "--stats", "--quiet", "--verbose", "--timeout", "5", "--composition",
        "lib/x.so", "a", "b"},
       [](const zelhost::WarpOptions &o) {
         EXPECT_EQ(o.mesh, "m.data");
         EXPECT_EQ(o.width, 640u);
         EXPECT_EQ(o.height, 360u);
         EXPECT_EQ(o.positionX, 0.25);
         EXPECT_EQ(o.positionY, -0.5);
         EXPECT_EQ(o.rotation, -30);
         EXPECT_EQ(o.timeoutSeconds, 5);
         EXPECT_EQ(o.composition, "lib/x.so");
         EXPECT_TRUE(o.inProcess && o.keepGoing && o.stats && o.quiet && o.verbose);
         EXPECT_EQ(o.input, "a");
       }},
      {{"a", "--width", "0", "b", "--width", "65535"},
       [](const zelhost::WarpOptions &o) {
         EXPECT_EQ(o.input, "a");
         EXPECT_EQ(o.output, "b");
         EXPECT_EQ(o.width, 65535u);  // the last one given
       }},
      {{"--rotation", "1e2", "--", "-in.png", "--out.png"},
       [](const zelhost::WarpOptions &o) {
         EXPECT_EQ(o.rotation, 100);
         EXPECT_EQ(o.input, "-in.png");
         EXPECT_EQ(o.output, "--out.png");
       }},
  };
  Captured out, err;
  zelhost::Environment environment;
  environment.out = out.file();
  environment.err = err.file();
  for (const Case &c : cases) {
    zelhost::WarpOptions options;
    ASSERT_EQ(zelhost::parseWarpArguments(c.arguments, options, environment), -1) << err.text();
    c.check(options);
  }
  EXPECT_EQ(err.text(), "");
}

TEST_F(WarpCommand, UsageErrorsSayWhatIsWrongInOneLine) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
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
    EXPECT_EQ(r.err, c.message + "\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(script_.waysAsked.empty());  // no composition was started for any of them
}

TEST_F(WarpCommand, EveryHelpListsTheExitCodes) {
  for (const std::vector<std::string> &arguments : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"warp", "--help"}, {"warp", "a", "-h"}, {"ports", "--help"}, {"telemetry", "--help"}}) {
    Outcome r = run(arguments);
    EXPECT_EQ(r.code, 0) << arguments[0];
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("Usage: zel-runner ", 0), 0u) << r.out;
    for (const char *line : {"Exit codes:\n", "\n  2  usage error\n", "\n  5  the composition's mesh loader rejected",
                             "\n  7  the composition failed to start, stopped working or gave no image\n"})
      EXPECT_NE(r.out.find(line), std::string::npos) << arguments[0] << ": " << line;
  }
}

TEST_F(WarpCommand, WarpsOneFileWithTheGivenSettings) {
  RgbaImage input = frame(5, 3, 1);
  writeImage("in.png", input);
  Outcome r = run({"warp", "--mesh", mesh_, "--width", "6", "--height", "4", "--position", "0.25,-0.5", "--rotation",
               "-30", "--composition", "somewhere/Fisheye.Orvane", path("in.png"), path("out.png")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");  // a single file shows no progress
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(readImage("out.png").pixels, mirrored(input, 6, 4).pixels);
  EXPECT_EQ(script_.waysAsked, std::vector<bool>{false});
  EXPECT_EQ(script_.started.compositionPath, "somewhere/Fisheye.Orvane");
  EXPECT_TRUE(script_.workingDirectoryPrivate);
  EXPECT_EQ(script_.meshAtStart, "2\n2 2\n-1 -1 0 0 1\n1 -1 1 0 1\n-1 1 0 1 1\n1 1 1 1 1\n");
  EXPECT_FALSE(script_.started.telemetry);  // telemetry stays off unless asked for
  using Settings = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(script_.inputPorts,
            (Settings{{"WarpImageWithProjectionMesh2:width", "6"}, {"WarpImageWithProjectionMesh2:height", "4"}}));
  EXPECT_EQ(script_.publishedInputs, (Settings{{"ImagePosition", "{\"x\":0.25,\"y\":-0.5}"}, {"ImageRotation", "-30"}}));
  EXPECT_EQ(script_.fires, std::vector<std::vector<std::string>>{{"image"}});
  EXPECT_TRUE(script_.stopped);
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
  RgbaImage input{3, 2, 1, {200, 100, 50, 128, 10, 20, 30, 0, 255, 255, 255, 255,  //
                            90, 180, 240, 1, 0, 0, 0, 64, 77, 66, 55, 200}};
  writeImage("in.png", input);
  ASSERT_EQ(run({"warp", "--mesh", mesh_, path("in.png"), path("out.png")}).code, 0);
  ASSERT_EQ(script_.images.size(), 1u);
  RgbaImage premultiplied = input;
  zelhost::premultiply(premultiplied);
  EXPECT_EQ(script_.images[0].pixels, premultiplied.pixels);
  EXPECT_EQ(std::vector<uint8_t>(script_.images[0].pixels.begin(), script_.images[0].pixels.begin() + 4),
            (std::vector<uint8_t>{100, 50, 25, 128}));
  RgbaImage expected = mirrored(premultiplied, 0, 0);
  zelhost::unpremultiply(expected);
  RgbaImage output = readImage("out.png");
  EXPECT_EQ(output.pixels, expected.pixels);
  // Where alpha is 0 the colour is gone: black.
  EXPECT_EQ(std::vector<uint8_t>(output.pixels.begin() + 4, output.pixels.begin() + 8),
            (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST_F(WarpCommand, OutputFolderGetsTheInputsName) {
  writeImage("in.png", frame(4, 4, 2));
  fs::create_directory(path("out"));
  ASSERT_EQ(run({"warp", "--mesh", mesh_, path("in.png"), path("out")}).code, 0);
  EXPECT_EQ(names("out"), std::vector<std::string>{"in.png"});
}

TEST_F(WarpCommand, DefaultMeshIsFisheyeDataInTheCurrentFolder) {
  writeImage("in.png", frame(4, 4, 2));
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(root_.c_str()), 0);
  Outcome missing = run({"warp", "in.png", "out.png"});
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
  for (size_t i = 0; i < order.size(); ++i) writeImage("in/" + order[order.size() - 1 - i], frame(uint32_t(order.size() - i), 2, int(i)));
  writeImage("in/.hidden.png", frame(20, 2, 0));
  writeText("in/notes.txt", "not a frame");
  writeText("in/png", "not a frame either");
  fs::create_directories(path("in/sub.png"));
  Outcome r = run({"warp", "--mesh", mesh_, "--quiet", path("in"), path("out/deeper")});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<uint32_t> widths;
  for (const RgbaImage &image : script_.images) widths.push_back(image.width);
  EXPECT_EQ(widths, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7}));
  std::vector<std::string> expected = order;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names("out/deeper"), expected);
  EXPECT_EQ(readImage("out/deeper/10.png").pixels, mirrored(readImage("in/10.png"), 0, 0).pixels);
  EXPECT_EQ(script_.waysAsked.size(), 1u);  // one composition for the whole folder
}

struct FailureCase {
  const char *name;
  std::function<std::vector<std::string>(WarpCommand &, Script &, bool &built)> prepare;
  int code;
  std::string message;  // the first line on standard error, with {root} for the test's folder
  std::vector<std::string> outputs;  // what the output folder "out" holds afterwards
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class WarpFailures : public WarpCommand, public ::testing::WithParamInterface<FailureCase> {
 public:
  // Three frames a, b, c in the folder "in"; the output folder is "out"; no progress lines.
  std::vector<std::string> threeFrames() {
    for (const char *name : {"a", "b", "c"}) writeImage(std::string("in/") + name + ".png", frame(4, 3, name[0]));
    return {"warp", "--quiet", "--mesh", mesh_, path("in"), path("out")};
  }
  using WarpCommand::path;
  using WarpCommand::writeImage;
  using WarpCommand::writeText;
  std::string mesh() const { return mesh_; }
};

std::string replaceRoot(std::string text, const std::string &root) {
  for (size_t at; (at = text.find("{root}")) != std::string::npos;) text.replace(at, 6, root);
  return text;
}

TEST_P(WarpFailures, ExitCodeMessageAndNothingPartial) {
  const FailureCase &c = GetParam();
  std::vector<std::string> arguments = c.prepare(*this, script_, built_);
  Outcome r = run(arguments);
  EXPECT_EQ(r.code, c.code) << r.err;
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
                      return std::vector<std::string>{"warp", "--mesh", f.mesh(), f.path("file/in.png"), f.path("out.png")};
                    },
                    zelhost::kExitInput, "zel-runner: cannot read '{root}/file/in.png': Not a directory", {}},
        FailureCase{"folderWithoutPng",
                    [](WarpCommand &t, Script &, bool &) {
                      auto &f = static_cast<WarpFailures &>(t);
                      f.writeText("in/readme.txt", "x");
                      return std::vector<std::string>{"warp", "--mesh", f.mesh(), f.path("in"), f.path("out")};
                    },
                    zelhost::kExitInput, "zel-runner: no PNG file in the folder '{root}/in'", {}},
        FailureCase{"missingMesh",
                    [](WarpCommand &t, Script &, bool &) {
                      auto &f = static_cast<WarpFailures &>(t);
                      std::vector<std::string> a = f.threeFrames();
                      a[3] = f.path("no.data");
                      return a;
                    },
                    zelhost::kExitInput, "zel-runner: cannot read the mesh file '{root}/no.data': No such file or directory",
                    {}},
        FailureCase{"notAPng",
                    [](WarpCommand &t, Script &, bool &) {
                      auto &f = static_cast<WarpFailures &>(t);
                      std::vector<std::string> a = f.threeFrames();
                      f.writeText("in/b.png", "GIF89a not a png");
                      return a;
                    },
                    zelhost::kExitNotAnImage, "zel-runner: '{root}/in/b.png' is not a usable PNG image: not a PNG file",
                    {"a.png"}},
        FailureCase{"truncatedPng",
                    [](WarpCommand &t, Script &, bool &) {
                      auto &f = static_cast<WarpFailures &>(t);
                      std::vector<std::string> a = f.threeFrames();
                      fs::resize_file(f.path("in/a.png"), 40);
                      return a;
                    },
                    zelhost::kExitNotAnImage,
                    "zel-runner: '{root}/in/a.png' is not a usable PNG image: the file is truncated", {}},
        FailureCase{"meshRejected",
                    [](WarpCommand &t, Script &s, bool &) {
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
                      a[5] = f.path("file");
                      return a;
                    },
                    zelhost::kExitOutput, "zel-runner: cannot write into '{root}/file': it is not a folder", {}},
        FailureCase{"outputFileInAMissingFolder",
                    [](WarpCommand &t, Script &, bool &) {
                      auto &f = static_cast<WarpFailures &>(t);
                      f.writeImage("in.png", frame(2, 2, 1));
                      return std::vector<std::string>{"warp", "--mesh", f.mesh(), f.path("in.png"), f.path("out/x/y.png")};
                    },
                    zelhost::kExitOutput, "zel-runner: cannot write '{root}/out/x/y.png': '{root}/out/x' is not a folder",
                    {}},
        FailureCase{"outputNameTakenByAFolder",
                    [](WarpCommand &t, Script &, bool &) {
                      auto &f = static_cast<WarpFailures &>(t);
                      std::vector<std::string> a = f.threeFrames();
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
                      s.dieAtFire = 1;
                      return static_cast<WarpFailures &>(t).threeFrames();
                    },
                    zelhost::kExitComposition,
                    "zel-runner: the composition stopped working at '{root}/in/b.png': the composition exited (killed "
                    "by signal 9)",
                    {"a.png"}},
        FailureCase{"noImageWithoutAReason",
                    [](WarpCommand &t, Script &s, bool &) {
                      s.noImageAt = {2};
                      return static_cast<WarpFailures &>(t).threeFrames();
                    },
                    zelhost::kExitComposition,
                    "zel-runner: the composition gave no image for '{root}/in/c.png': outputImage holds no image",
                    {"a.png", "b.png"}},
        FailureCase{"stopFails",
                    [](WarpCommand &t, Script &s, bool &) {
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
                      a.insert(a.begin() + 1, "--in-process");
                      return a;
                    },
                    zelhost::kExitComposition,
                    "zel-runner: running the composition in-process is not built into this zel-runner", {}},
        FailureCase{"outputIsTheInputFolder",
                    [](WarpCommand &t, Script &, bool &) {
                      auto &f = static_cast<WarpFailures &>(t);
                      std::vector<std::string> a = f.threeFrames();
                      a[5] = f.path("in/../in");
                      return a;
                    },
                    zelhost::kExitUsage,
                    "zel-runner: the output folder '{root}/in/../in' is the input folder; choose another one", {}},
        FailureCase{"outputIsTheInputFile",
                    [](WarpCommand &t, Script &, bool &) {
                      auto &f = static_cast<WarpFailures &>(t);
                      f.writeImage("out/a.png", frame(2, 2, 1));
                      return std::vector<std::string>{"warp", "--mesh", f.mesh(), f.path("out/a.png"), f.path("out")};
                    },
                    zelhost::kExitUsage, "zel-runner: the output '{root}/out/a.png' is the input itself; choose another name",
                    {"a.png"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(WarpCommand, MeshMessageThatArrivesAfterTheFrameStillCounts) {
  for (const char *name : {"a", "b"}) writeImage(std::string("in/") + name + ".png", frame(4, 3, name[0]));
  script_.meshMessage = "KWMesh: Failed to read the mesh dimensions";
  script_.meshMessageLate = true;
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
  writeText("in/b.png", "not a png");
  fs::resize_file(path("in/d.png"), 50);
  Outcome r = run({"warp", "--mesh", mesh_, "--keep-going", "--stats", "--quiet", path("in"), path("out")});
  EXPECT_EQ(r.code, zelhost::kExitFramesFailed);
  EXPECT_EQ(r.err, "zel-runner: '" + path("in/b.png") + "' is not a usable PNG image: not a PNG file\n" +
                       "zel-runner: '" + path("in/d.png") + "' is not a usable PNG image: the file is truncated\n" +
                       "zel-runner: 2 of 5 frames failed\n");
  EXPECT_EQ(names("out"), (std::vector<std::string>{"a.png", "c.png", "e.png"}));
  EXPECT_NE(r.out.find("\"frames\":5,\"failed\":2,"), std::string::npos) << r.out;
}

TEST_F(WarpCommand, KeepGoingStopsWhenTheCompositionDies) {
  for (const char *name : {"a", "b", "c"}) writeImage(std::string("in/") + name + ".png", frame(4, 3, name[0]));
  script_.dieAtFire = 1;
  Outcome r = run({"warp", "--mesh", mesh_, "--keep-going", "--quiet", path("in"), path("out")});
  EXPECT_EQ(r.code, zelhost::kExitComposition);
  EXPECT_EQ(script_.fires.size(), 2u);
  EXPECT_EQ(names("out"), std::vector<std::string>{"a.png"});
}

TEST_F(WarpCommand, AnExistingOutputIsReplacedOnlyByACompleteOne) {
  writeImage("in.png", frame(4, 3, 5));
  writeText("out.png", "the old output");
  writeText("victim", "not to be written through");
  script_.noImageAt = {0};
  EXPECT_EQ(run({"warp", "--mesh", mesh_, path("in.png"), path("out.png")}).code, zelhost::kExitComposition);
  std::ifstream old(path("out.png"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "the old output");
  // A link at the output's name is replaced by the new file; what it pointed to stays as it was.
  fs::remove(path("out.png"));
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
  script_.secondsPerFire = 0.5;
  Outcome r = run({"warp", "--mesh", mesh_, path("in"), path("out")});
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.err,
            "zel-runner: 1/3 frames, 2.0 frames/s, 0:01 left\n"
            "zel-runner: 2/3 frames, 2.0 frames/s, 0:01 left\n"
            "zel-runner: 3/3 frames in 0:02, 2.0 frames/s\n");
  EXPECT_EQ(run({"warp", "--mesh", mesh_, "--quiet", path("in"), path("out")}).err, "");
}

TEST_F(WarpCommand, ProgressBarOnATerminalWithMessagesAboveIt) {
  for (const char *name : {"a", "b"}) writeImage(std::string("in/") + name + ".png", frame(4, 3, name[0]));
  writeText("in/b.png", "not a png");
  script_.secondsPerFire = 1;
  Outcome r = run({"warp", "--mesh", mesh_, "--keep-going", path("in"), path("out")}, true);
  EXPECT_EQ(r.code, zelhost::kExitFramesFailed);
  EXPECT_EQ(r.err,
            "\r[........................] 0/2 frames\033[K"
            "\r[############............] 1/2 frames, 1.0 frames/s, 0:01 left\033[K"
            "\r\033[Kzel-runner: '" + path("in/b.png") + "' is not a usable PNG image: not a PNG file\n"
            "\r[############............] 1/2 frames, 1.0 frames/s, 0:01 left\033[K"
            "\r[########################] 2/2 frames in 0:01, 2.0 frames/s\033[K\n"
            "zel-runner: 1 of 2 frames failed\n");
}

TEST_F(WarpCommand, StatsAreOneJsonLineOnStandardOutput) {
  for (const char *name : {"a", "b", "c"}) writeImage(std::string("in/") + name + ".png", frame(4, 3, name[0]));
  script_.secondsPerFire = 0.5;
  for (bool inProcess : {false, true}) {
    std::vector<std::string> arguments = {"warp", "--mesh", mesh_, "--stats", "--quiet", path("in"), path("out")};
    if (inProcess) arguments.push_back("--in-process");
    Outcome r = run(arguments);
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(r.out.back(), '\n');
    ASSERT_EQ(r.out.find('\n'), r.out.size() - 1);
    json_object *stats = json_tokener_parse(r.out.c_str());
    ASSERT_NE(stats, nullptr) << r.out;
    auto field = [&](const char *name) {
      json_object *value = nullptr;
      EXPECT_TRUE(json_object_object_get_ex(stats, name, &value)) << name;
      return value;
    };
    EXPECT_EQ(json_object_get_int(field("frames")), 3);
    EXPECT_EQ(json_object_get_int(field("failed")), 0);
    EXPECT_DOUBLE_EQ(json_object_get_double(field("seconds")), 1.5);
    EXPECT_DOUBLE_EQ(json_object_get_double(field("framesPerSecond")), 2.0);
    EXPECT_STREQ(json_object_get_string(field("mode")), inProcess ? "in-process" : "child");
    EXPECT_EQ(json_object_object_length(stats), 5);
    json_object_put(stats);
  }
  EXPECT_EQ(script_.waysAsked, (std::vector<bool>{false, true}));
}

TEST_F(WarpCommand, ShowsTheCompositionsErrorsAndWithVerboseEverything) {
  writeImage("in.png", frame(4, 3, 5));
  script_.logAtStart = {"2024-05-06 07:08:09.123 [ZelImage.cc:10 ZelImage_make()] Error: no texture\n",
                        "2024-05-06 07:08:09.124 [ZelText.cc:20 ZelText_make()] Warning: minor\n",
                        "a line from a library\n"};
  Outcome quiet = run({"warp", "--mesh", mesh_, path("in.png"), path("out.png")});
  EXPECT_EQ(quiet.code, 0);
  EXPECT_EQ(quiet.err, "zel-runner: composition: Error: no texture\n");
  Outcome verbose = run({"warp", "--mesh", mesh_, "--verbose", path("in.png"), path("out.png")});
  EXPECT_EQ(verbose.err, "2024-05-06 07:08:09.123 [ZelImage.cc:10 ZelImage_make()] Error: no texture\n"
                         "2024-05-06 07:08:09.124 [ZelText.cc:20 ZelText_make()] Warning: minor\n"
                         "a line from a library\n");
}

TEST_F(WarpCommand, PortsAreListedReadably) {
  Outcome r = run({"ports", "--in-process", "--composition", "lib/libFisheye.Orvane.so"});
  ASSERT_EQ(r.code, 0) << r.err;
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
  script_.startFails = true;
  Outcome failed = run({"ports"});
  EXPECT_EQ(failed.code, zelhost::kExitComposition);
  EXPECT_EQ(failed.err.rfind("zel-runner: the composition failed to start as a child process: ", 0), 0u) << failed.err;
  built_ = false;
  EXPECT_EQ(run({"ports"}).err, "zel-runner: running the composition as a child process is not built into this zel-runner\n");
}

TEST_F(WarpCommand, TelemetryPrintsEveryMessageAsALine) {
  for (const char *name : {"a", "b"}) writeImage(std::string("in/") + name + ".png", frame(4, 3, name[0]));
  script_.telemetryPerFire = {"{\"type\":\"eventFinished\",\"eventId\":1}", "{\"type\":\"outputPortsUpdated\"}"};
  Outcome r = run({"telemetry", "--in-process", "--", "warp", "--mesh", mesh_, "--quiet", path("in"), path("out")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"type\":\"eventFinished\",\"eventId\":1}\n{\"type\":\"outputPortsUpdated\"}\n"
            "{\"type\":\"eventFinished\",\"eventId\":1}\n{\"type\":\"outputPortsUpdated\"}\n");
  EXPECT_EQ(script_.waysAsked, std::vector<bool>{true});
  EXPECT_EQ(names("out"), (std::vector<std::string>{"a.png", "b.png"}));
  // Without the "--" too.
  Outcome plain = run({"telemetry", "warp", "--mesh", mesh_, "--quiet", path("in"), path("out")});
  EXPECT_EQ(plain.code, 0);
  EXPECT_EQ(std::count(plain.out.begin(), plain.out.end(), '\n'), 4);
}

}  // namespace

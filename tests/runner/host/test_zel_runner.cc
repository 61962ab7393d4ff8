// zel-runner itself, run as a user runs it, on the example test card and mesh: one file and a folder
// of three frames in both ways of running the composition, each output against the CPU reference of the
// warp and the two ways against each other, and the failures by exit code and message. Runs that need
// the composition are skipped while this zel-runner is built without that way of running it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "ZelPng.h"
#include "ZelTestVideo.h"
#include "ZelWarpBackend.h"
#include "ZelWarpReference.h"

namespace {

namespace fs = std::filesystem;
using zelhost::RgbaImage;

// A run that is killed at the deadline keeps -1, which matches none of the exit codes expected in
// the tests.
struct Outcome {
  int code = -1;  // the exit code; -1 when it did not exit by itself
  std::string out;
  std::string err;
};

// Runs zel-runner with `arguments` and TMPDIR set to `tmp`, collecting both output streams; `input`
// goes to its standard input through a pipe.
Outcome runZelRunner(const std::vector<std::string> &arguments, const std::string &tmp, const std::string &input = "") {
  int out[2], err[2], in[2];
  // Index 0 of a pipe is its read end, index 1 its write end. O_CLOEXEC closes these descriptors
  // at execv, while the copies made by dup2 stay open. Without it zel-runner would hold the write
  // end of its own standard input and never see the end of it.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) abort();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Set after the fork, so only the child's environment changes.
    setenv("TMPDIR", tmp.c_str(), 1);
    // execv takes pointers to non-const characters but doesn't write to them, hence the
    // const_cast. The list has to end with a null pointer.
    std::vector<char *> argv{const_cast<char *>("zel-runner")};
    for (const std::string &a : arguments) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(ZEL_RUNNER, argv.data());
    // Reached only when execv failed. _exit leaves out the exit handlers and buffered output
    // copied from the test process; 127 is the shell's code for a command that could not be run.
    _exit(127);
  }
  // The parent gives up the child's ends. While it still held a write end of out or err, read
  // would never report the end of that stream and the loop below would run to its deadline.
  close(out[1]);
  close(err[1]);
  close(in[0]);
  // The input is written from a second thread while this one reads the output. In a single thread,
  // both processes could block for good on large data: zel-runner on a full output pipe, the test
  // on a full input pipe.
  std::thread feeder([fd = in[1], input] {
    // A zel-runner that ends without reading all its input would otherwise kill the test process
    // with SIGPIPE; now write returns -1 and the loop stops. The setting holds for the whole
    // process, not just this thread.
    signal(SIGPIPE, SIG_IGN);
    // write may take only part of the data, so the loop goes on from where it stopped. Empty input
    // skips the loop, and zel-runner finds its standard input at its end at once.
    for (size_t done = 0; done < input.size();) {
      ssize_t n = write(fd, input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += size_t(n);
    }
    close(fd);
  });
  Outcome outcome;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
  struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  int open = 2;
  // Runs until both streams have ended or the time is up. poll waits at most a second at a time,
  // so the deadline is also checked when nothing is printed.
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    if (poll(fds, 2, 1000) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A stream that has ended has descriptor -1, which poll ignores. POLLHUP counts too: a
      // closed pipe with nothing left in it may report that alone, and the read of 0 bytes is what
      // ends the stream.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? outcome.out : outcome.err).append(buffer, size_t(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  // A stream is still open only when the deadline passed. The kill makes WIFEXITED false below, so
  // the code stays -1.
  if (open > 0) kill(pid, SIGKILL);
  for (auto &f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  // Joined after waitpid: with zel-runner gone, a feeder blocked on a full pipe gets a write error
  // instead of waiting for a reader, so the join can finish.
  feeder.join();
  if (WIFEXITED(status)) outcome.code = WEXITSTATUS(status);
  return outcome;
}

const std::string kExamples = ZEL_EXAMPLES;

// The nodes are kept in the order of the file, nx * ny of them when it is complete.
struct Mesh {
  int nx = 0, ny = 0;
  std::vector<zeltest::Node> nodes;
};

// Reads the text form of a mesh: a type, the two grid sizes, then five numbers for each node. The
// type is read only to get past it.
Mesh readMesh(const std::string &path) {
  std::ifstream in(path);
  Mesh mesh;
  int type = 0;
  in >> type >> mesh.nx >> mesh.ny;
  for (int i = 0; i < mesh.nx * mesh.ny; ++i) {
    zeltest::Node n{};
    in >> n.x >> n.y >> n.u >> n.v >> n.intensity;
    mesh.nodes.push_back(n);
  }
  // A stream that failed once stays failed, so this one check covers all the numbers above. It is
  // an EXPECT because ASSERT cannot be used in a function that returns a value.
  EXPECT_TRUE(in) << path;
  return mesh;
}

// A failed read is recorded but doesn't stop the test; the caller then gets the image as readPng
// left it.
RgbaImage readImage(const std::string &path) {
  RgbaImage image;
  zelhost::PngReadResult result = zelhost::readPng(path, image);
  EXPECT_EQ(result.status, zelhost::PngReadStatus::ok) << path << ": " << result.message;
  return image;
}

// Returns void because ASSERT needs that. A failed ASSERT leaves only this function, and the
// calling test goes on.
void writeImage(const std::string &path, const RgbaImage &image) {
  FILE *file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  std::string error;
  ASSERT_TRUE(zelhost::writePng(file, image, error)) << error;
  fclose(file);
}

// A PNG's top row is the top of the picture; in the composition's textures row 0 is the bottom.
std::vector<unsigned char> bottomRowFirst(const RgbaImage &image) {
  return zeltest::rowsTurnedAround(image.pixels, image.width, image.height);
}

// The share of the output's pixels within 2/255 of the reference warp of `input`.
double shareLikeReference(const RgbaImage &input, const RgbaImage &output, double px, double py, double degrees) {
  // Read on the first call and kept for the later ones, so each comparison uses the example's
  // fisheye mesh, whatever mesh the run was given.
  static const Mesh mesh = readMesh(kExamples + "/fisheye.data");
  // Input and output are both turned to bottom row first, so that they meet the reference in its
  // own row order.
  zeltest::Input in{int(input.width), int(input.height), bottomRowFirst(input)};
  auto expected = zeltest::reference(mesh.nodes, mesh.nx, mesh.ny, in, int(output.width), int(output.height), px, py,
                                     degrees);
  // The reference is premultiplied, as the composition draws; the PNG holds straight alpha.
  RgbaImage premultiplied = output;
  // Done on a copy, since the caller's image has to keep its straight alpha.
  zelhost::premultiply(premultiplied);
  return zeltest::shareWithin(bottomRowFirst(premultiplied).data(), expected);
}

RgbaImage mirroredLeftToRight(const RgbaImage &image) {
  // Starting from a copy keeps the size and the remaining fields; the loops then replace every
  // pixel, four bytes at a time. In a row 4 wide, x = 0 takes the pixel at 3 and x = 1 the one at
  // 2.
  RgbaImage out = image;
  for (uint32_t y = 0; y < image.height; ++y)
    for (uint32_t x = 0; x < image.width; ++x)
      memcpy(&out.pixels[(size_t(y) * image.width + x) * 4],
             &image.pixels[(size_t(y) * image.width + image.width - 1 - x) * 4], 4);
  return out;
}

RgbaImage smoothFrame(int w, int h) {
  zeltest::Input in = zeltest::smoothInput(w, h, 0.7);
  // The bytes are taken in the order smoothInput gives them. Which row counts as the top doesn't
  // matter here, because the comparison works from the same image that was written as PNG.
  return RgbaImage{uint32_t(w), uint32_t(h), 1, in.rgba};
}

// Gives each test a folder of its own. TMPDIR points to a subfolder that the tests put nothing
// into, so whatever is found there after a run was left by zel-runner or its composition.
class ZelRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zel-runner-test-XXXXXX").string();
    // mkdtemp replaces the six X in place, which is why it gets the string's own writable buffer.
    root_ = mkdtemp(pattern.data());
    fs::create_directory(tmp());
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string path(const std::string &name) const { return (fs::path(root_) / name).string(); }
  std::string tmp() const { return path("tmp"); }

  static bool built(bool inProcess) {
    // A null backend means that this way is left out of the build. The question goes to the
    // library linked into the test, so the test and zel-runner have to be built alike.
    return (inProcess ? zelhost::makeInProcessBackend() : zelhost::makeChildProcessBackend()) != nullptr;
  }
  // These words also become part of output folder names in FolderOfThreeFramesAlikeInBothWays,
  // which spells them out when it compares the two ways.
  static const char *way(bool inProcess) { return inProcess ? "in-process" : "child process"; }
  // The options that choose the way and name its composition.
  static std::vector<std::string> wayOptions(bool inProcess) {
    // In-process running takes the composition as a library and has its own option. Running it as
    // a child process takes an executable and is what zel-runner does without that option.
    if (inProcess) return {"--in-process", "--composition", ZEL_FISHEYE_LIBRARY};
    return {"--composition", ZEL_FISHEYE_EXECUTABLE};
  }

  // Puts the command line together in the order warp, the way's options, the test's options,
  // input, output. Used for runs that need no standard input.
  Outcome warp(bool inProcess, std::vector<std::string> options, const std::string &input, const std::string &output) {
    std::vector<std::string> arguments = {"warp"};
    for (const std::string &o : wayOptions(inProcess)) arguments.push_back(o);
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.push_back(input);
    arguments.push_back(output);
    Outcome outcome = runZelRunner(arguments, tmp());
    // The composition's working folder is gone, whatever happened.
    EXPECT_TRUE(fs::is_empty(tmp())) << fs::directory_iterator(tmp())->path();
    return outcome;
  }

  std::string root_;
};

// The parameter is true for in-process and false for the child process.
class ZelRunnerWays : public ZelRunner, public ::testing::WithParamInterface<bool> {};

TEST_P(ZelRunnerWays, WarpsTheTestCardLikeTheReference) {
  bool inProcess = GetParam();
  if (!built(inProcess)) GTEST_SKIP() << "running the composition as a " << way(inProcess) << " is not built yet";
  std::string card = kExamples + "/test-card.png";
  // The options as text and the same values as numbers for the reference; the two have to be
  // changed together.
  struct Case {
    std::vector<std::string> options;
    double px, py, degrees;
  };
  // The first case passes no position or rotation and so expects both to be zero by default; the
  // second sets both at once.
  for (const Case &c : {Case{{}, 0, 0, 0}, Case{{"--position", "0.1,0.05", "--rotation", "30"}, 0.1, 0.05, 30}}) {
    std::vector<std::string> options = {"--mesh", kExamples + "/fisheye.data", "--width", "128", "--height", "72"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    Outcome r = warp(inProcess, options, card, path("warped.png"));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    RgbaImage output = readImage(path("warped.png"));
    // The reference is computed at the size of the output, so an output of the wrong size has to
    // be stopped here, before it is compared with a reference equally wrong in size.
    ASSERT_EQ(output.width, 128u);
    ASSERT_EQ(output.height, 72u);
    // Of the 128 * 72 = 9216 pixels at most 9 may be off: 9207 / 9216 is 0.99902, while 9206 /
    // 9216 is already below 0.999.
    EXPECT_GE(shareLikeReference(readImage(card), output, c.px, c.py, c.degrees), 0.999) << c.degrees;
  }
}

TEST_P(ZelRunnerWays, OutputTakesTheInputsSizeByDefault) {
  bool inProcess = GetParam();
  if (!built(inProcess)) GTEST_SKIP() << "running the composition as a " << way(inProcess) << " is not built yet";
  // Run where the example's mesh is, as a user would: fisheye.data in the current folder is the default.
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  // The current folder belongs to the whole test process and is inherited by zel-runner at the
  // fork, so both the default mesh and the relative input name are found there.
  ASSERT_EQ(chdir(kExamples.c_str()), 0);
  Outcome r = warp(inProcess, {}, "test-card.png", path("warped.png"));
  // Changed back before the result is checked, so a failed run doesn't leave the tests after it in
  // the examples folder.
  ASSERT_EQ(chdir(previous), 0);
  ASSERT_EQ(r.code, 0) << r.err;
  RgbaImage output = readImage(path("warped.png"));
  // No --width or --height was given, so this is the size of the test card.
  EXPECT_EQ(output.width, 1024u);
  EXPECT_EQ(output.height, 1024u);
}

// What a projector shows of a warped PNG: its colour over black.
RgbaImage overBlack(RgbaImage image) {
  // Over black, a colour is just multiplied by its alpha: a channel of 200 with alpha 128 shows as
  // about 100. After that the alpha bytes, every fourth from index 3, are set to opaque to match a
  // video frame.
  zelhost::premultiply(image);
  for (size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
  return image;
}

TEST_P(ZelRunnerWays, AVideoLikeItsFramesWarpedAsPng) {
  bool inProcess = GetParam();
  if (!built(inProcess)) GTEST_SKIP() << "running the composition as a " << way(inProcess) << " is not built yet";
  zeltest::ClipSettings settings;
  // No output size is passed below, so the warped video and the warped PNG files both keep 192 x
  // 108 and can be compared pixel by pixel.
  settings.frames = 24, settings.width = 192, settings.height = 108;
  std::string error;
  ASSERT_TRUE(zeltest::makeClip(path("clip.mp4"), settings, error)) << error;
  const std::vector<std::string> mesh = {"--mesh", kExamples + "/fisheye.data", "--quiet"};
  Outcome r = warp(inProcess, mesh, path("clip.mp4"), path("warped.mp4"));
  ASSERT_EQ(r.code, 0) << r.err;
  zeltest::VideoContents in, out;
  ASSERT_TRUE(zeltest::readContents(path("clip.mp4"), in, true, error)) << error;
  ASSERT_TRUE(zeltest::readContents(path("warped.mp4"), out, true, error)) << error;
  ASSERT_EQ(out.frames.size(), 24u);
  EXPECT_EQ(out.framePts, in.framePts);
  // Compares the two frame rates as fractions without dividing: 25/1 and 50/2 count as equal,
  // since 25 * 2 = 50 * 1.
  EXPECT_EQ(out.rateNum * in.rateDen, in.rateNum * out.rateDen);
  EXPECT_NEAR(out.videoSeconds, in.videoSeconds, 1e-3);
  ASSERT_EQ(out.audio.size(), in.audio.size());
  // The audio has to come through byte for byte, in the same pieces; encoding it again would not
  // in general give the same bytes.
  for (size_t i = 0; i < in.audio.size(); ++i) EXPECT_EQ(out.audio[i].data, in.audio[i].data) << i;
  // Sampled frames against the same decoded frames warped as PNG files, shown over black.
  fs::create_directory(path("decoded"));
  // The first, a middle and the last of the 24 frames. They are taken from the decoded clip, so
  // the loss from encoding the clip is in both results and only the encoding of the warped video
  // is left to tolerate.
  for (int k : {0, 11, 23}) writeImage(path("decoded/" + std::to_string(k) + ".png"), in.frames[size_t(k)]);
  Outcome png = warp(inProcess, mesh, path("decoded"), path("png"));
  ASSERT_EQ(png.code, 0) << png.err;
  for (int k : {0, 11, 23}) {
    RgbaImage expected = overBlack(readImage(path("png/" + std::to_string(k) + ".png")));
    double difference = zeltest::colourDifference(out.frames[size_t(k)], expected);
    // A small difference is allowed because the warped video was encoded and decoded again, which
    // the PNG was not.
    EXPECT_LT(difference, 2.5) << "frame " << k;
    // A neighbouring frame is told apart: the comparison sees which frame it is.
    if (k > 0) {
      // With a difference of 1.2, for example, the frame before must differ by more than 2.4. This
      // catches an output shifted by one frame, which the limit above might let through when
      // neighbouring frames are alike.
      EXPECT_GT(zeltest::colourDifference(out.frames[size_t(k - 1)], expected), difference * 2) << k;
    }
  }
}

TEST_P(ZelRunnerWays, RawFramesThroughPipesLikeTheirPngWarps) {
  bool inProcess = GetParam();
  if (!built(inProcess)) GTEST_SKIP() << "running the composition as a " << way(inProcess) << " is not built yet";
  const int w = 96, h = 54, frames = 3;
  // Collects the same pixels that are written as PNG files, frame after frame with nothing in
  // between, as --raw expects them.
  std::string bytes;
  fs::create_directory(path("frames"));
  for (int k = 0; k < frames; ++k) {
    // Steps of 5 set the three frames further apart than neighbouring ones, so frames in the wrong
    // order are easier to notice.
    RgbaImage image = zeltest::clipFrame(k * 5, w, h);
    // Byte 3 is the alpha of the first pixel in the top row.
    image.pixels[3] = 100;  // straight alpha goes in and out as with PNG
    writeImage(path("frames/" + std::to_string(k) + ".png"), image);
    bytes.append(image.pixels.begin(), image.pixels.end());
  }
  std::vector<std::string> options = {"--mesh", kExamples + "/fisheye.data", "--width", "128", "--height", "72"};
  std::vector<std::string> arguments = {"warp"};
  for (const std::string &o : wayOptions(inProcess)) arguments.push_back(o);
  arguments.insert(arguments.end(), options.begin(), options.end());
  // The two dashes stand for standard input and standard output. The command line is built here
  // because warp() passes no input on; its options are otherwise the same as in the PNG run below.
  arguments.insert(arguments.end(), {"--raw", std::to_string(w) + "x" + std::to_string(h), "-", "-"});
  Outcome r = runZelRunner(arguments, tmp(), bytes);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Three frames of 128 * 72 * 4 = 36864 bytes make 110592. This must hold before the loop below
  // indexes into the output.
  ASSERT_EQ(r.out.size(), size_t(frames) * 128 * 72 * 4);
  Outcome png = warp(inProcess, options, path("frames"), path("png"));
  ASSERT_EQ(png.code, 0) << png.err;
  for (int k = 0; k < frames; ++k) {
    RgbaImage expected = readImage(path("png/" + std::to_string(k) + ".png"));
    // SIZE_MAX stands for no difference found yet.
    size_t differing = 0, first = SIZE_MAX;
    // The output is held as char, which may be signed; without the cast a byte of 200 could be
    // compared as -56 and never match.
    for (size_t i = 0; i < expected.pixels.size(); ++i)
      if (expected.pixels[i] != uint8_t(r.out[size_t(k) * 128 * 72 * 4 + i])) {
        ++differing;
        if (first == SIZE_MAX) first = i;
      }
    EXPECT_EQ(differing, 0u) << "frame " << k << ", first at byte " << first;
  }
  // A short last frame: the whole ones go through, then the error.
  Outcome cut = runZelRunner(arguments, tmp(), bytes.substr(0, bytes.size() - 7));
  EXPECT_EQ(cut.code, 4);
  EXPECT_EQ(cut.err, "zel-runner: standard input ends within frame 2: " + std::to_string(w * h * 4 - 7) + " of its " +
                         std::to_string(w * h * 4) + " bytes (96 x 54 x 4); is --raw the stream's size?\n");
  // The two complete frames have already been written when the error is found, so they are
  // expected in full, and nothing of the third.
  EXPECT_EQ(cut.out.size(), size_t(2) * 128 * 72 * 4);
  EXPECT_TRUE(fs::is_empty(tmp()));
}

// The names are written out instead of taken from way(), because a test name may not hold the
// space or the hyphen used there.
INSTANTIATE_TEST_SUITE_P(BothWays, ZelRunnerWays, ::testing::Bool(),
                         [](const auto &info) { return std::string(info.param ? "InProcess" : "ChildProcess"); });

TEST_F(ZelRunner, FolderOfThreeFramesAlikeInBothWays) {
  // With one way built, its outputs are still compared with the reference; only the comparison
  // between the ways needs both.
  std::vector<bool> ways;
  for (bool inProcess : {false, true})
    if (built(inProcess)) ways.push_back(inProcess);
  if (ways.empty()) GTEST_SKIP() << "neither way of running the composition is built yet";
  RgbaImage card = readImage(kExamples + "/test-card.png");
  fs::create_directory(path("frames"));
  // Three different pictures show whether each output belongs to the input of its name, and the
  // last has another size, so the input size changes in the middle of a run.
  const std::vector<std::pair<std::string, RgbaImage>> frames = {
      {"frame-1.png", card}, {"frame-2.png", mirroredLeftToRight(card)}, {"frame-3.png", smoothFrame(256, 192)}};
  for (const auto &[name, image] : frames) writeImage(path("frames/" + name), image);
  for (bool inProcess : ways) {
    std::string out = path(std::string("out-") + way(inProcess));
    Outcome r = warp(inProcess, {"--mesh", kExamples + "/fisheye.data", "--width", "128", "--height", "72", "--stats"},
                     path("frames"), out);
    ASSERT_EQ(r.code, 0) << r.err;
    // --stats prints its numbers on standard output; this looks for the counts of frames and
    // failures next to each other in that text.
    EXPECT_NE(r.out.find("\"frames\":3,\"failed\":0,"), std::string::npos) << r.out;
    for (const auto &[name, image] : frames)
      EXPECT_GE(shareLikeReference(image, readImage(out + "/" + name), 0, 0, 0), 0.999) << way(inProcess) << " " << name;
  }
  if (ways.size() < 2) return;
  // The two ways run the same composition on the same pixels: the same outputs, to the byte.
  for (const auto &[name, image] : frames)
    EXPECT_EQ(readImage(path("out-child process/" + name)).pixels, readImage(path("out-in-process/" + name)).pixels)
        << name;
}

// One way for a warp to fail, with the exit code and message it must give. Each case is run once
// for each way of running the composition.
struct FailureCase {
  // Becomes part of the test's name, so it has to be unique and made of letters and digits.
  const char *name;
  // False when the failure is expected even from a zel-runner without this way of running the
  // composition; such a case is never skipped.
  bool needsComposition;
  // A function and not a ready list, because the paths lie in the test's folder, which exists only
  // once SetUp has run. The last two strings must be the input and the output.
  std::function<std::vector<std::string>(ZelRunner &)> arguments;  // after "warp" and the way's options
  int code;
  std::string message;  // the last line on standard error, with {root} for the test's folder
};

// Makes path() public, since the lambdas of the cases and writeFile are not members and could not
// call the protected one.
class ZelRunnerFailures : public ZelRunner, public ::testing::WithParamInterface<std::tuple<FailureCase, bool>> {
 public:
  using ZelRunner::path;
};

// Found by GoogleTest when it prints a parameter; without it a failing case would be shown as raw
// bytes.
void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

std::string withRoot(std::string text, const std::string &root) {
  // Replaces each occurrence, 6 being the length of the placeholder. With root /tmp/x,
  // '{root}/none.png' becomes '/tmp/x/none.png'. The root itself must not contain the placeholder,
  // or the loop would never end.
  for (size_t at; (at = text.find("{root}")) != std::string::npos;) text.replace(at, 6, root);
  return text;
}

TEST_P(ZelRunnerFailures, ExitCodeAndMessage) {
  const auto &[c, inProcess] = GetParam();
  if (c.needsComposition && !built(inProcess))
    GTEST_SKIP() << "running the composition as a " << way(inProcess) << " is not built yet";
  std::vector<std::string> arguments = c.arguments(*this);
  // Output and input are taken off the end of the list because warp() adds them itself, after the
  // options.
  std::string output = arguments.back();
  arguments.pop_back();
  std::string input = arguments.back();
  arguments.pop_back();
  Outcome r = warp(inProcess, arguments, input, output);
  EXPECT_EQ(r.code, c.code) << r.err;
  // Drops the final newline, then keeps what follows the last one left: "a\nb\n" gives "b". Output
  // of a single line is kept whole, as rfind then returns npos and adding 1 gives 0. Empty output
  // stays empty and fails the comparison.
  std::string last = r.err.substr(0, r.err.size() - 1);
  last = last.substr(last.rfind('\n') + 1);
  EXPECT_EQ(last, withRoot(c.message, root_)) << r.err;
  EXPECT_FALSE(fs::exists(path("out.png")));
}

std::string writeFile(ZelRunner &t, const std::string &name, const std::string &text) {
  // The cast holds because the cases are called only from ZelRunnerFailures, with that fixture as
  // the argument.
  std::string file = static_cast<ZelRunnerFailures &>(t).path(name);
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // zel-runner starts. Binary mode keeps the bytes as given.
  std::ofstream(file, std::ios::binary) << text;
  return file;
}

// Seven cases in two ways make 14 tests. The exit codes seen here are 3 for a file that cannot be
// read, 4 for an unusable image, 5 for a rejected mesh and 6 for an output that cannot be written.
INSTANTIATE_TEST_SUITE_P(
    ByExitCode, ZelRunnerFailures,
    ::testing::Combine(
        ::testing::Values(
            FailureCase{"missingInput", false,
                        [](ZelRunner &t) {
                          auto &f = static_cast<ZelRunnerFailures &>(t);
                          return std::vector<std::string>{"--mesh", kExamples + "/fisheye.data", f.path("none.png"),
                                                          f.path("out.png")};
                        },
                        3, "zel-runner: cannot read '{root}/none.png': No such file or directory"},
            FailureCase{"missingMesh", false,
                        [](ZelRunner &t) {
                          auto &f = static_cast<ZelRunnerFailures &>(t);
                          return std::vector<std::string>{"--mesh", f.path("none.data"), kExamples + "/test-card.png",
                                                          f.path("out.png")};
                        },
                        3, "zel-runner: cannot read the mesh file '{root}/none.data': No such file or directory"},
            FailureCase{"notAPng", false,
                        [](ZelRunner &t) {
                          auto &f = static_cast<ZelRunnerFailures &>(t);
                          // The file begins with the eight bytes of a real PNG signature, so it
                          // passes for a PNG and fails on what follows.
                          return std::vector<std::string>{"--mesh", kExamples + "/fisheye.data",
                                                          writeFile(t, "in.png", "\x89PNG\r\n\x1a\n broken"),
                                                          f.path("out.png")};
                        },
                        4, "zel-runner: '{root}/in.png' is not a usable image: the file is truncated"},
            FailureCase{"outputFolderMissing", false,
                        [](ZelRunner &t) {
                          auto &f = static_cast<ZelRunnerFailures &>(t);
                          // The folder "no" is never created.
                          return std::vector<std::string>{"--mesh", kExamples + "/fisheye.data",
                                                          kExamples + "/test-card.png", f.path("no/out.png")};
                        },
                        6, "zel-runner: cannot write '{root}/no/out.png': '{root}/no' is not a folder"},
            FailureCase{"meshResolution", true,
                        [](ZelRunner &t) {
                          auto &f = static_cast<ZelRunnerFailures &>(t);
                          // Type 1 with a grid of 1 by 5: the numbers in the expected message are
                          // these two sizes.
                          return std::vector<std::string>{"--mesh", writeFile(t, "bad.data", "1\n1 5\n"),
                                                          kExamples + "/test-card.png", f.path("out.png")};
                        },
                        5,
                        "zel-runner: the mesh file '{root}/bad.data' was rejected: KWMesh: Didn't read acceptable mesh "
                        "resolution (1,5)"},
            FailureCase{"meshType", true,
                        [](ZelRunner &t) {
                          auto &f = static_cast<ZelRunnerFailures &>(t);
                          // The grid size of 2 by 2 is kept plausible, so the type 7 is what gets
                          // refused. No nodes follow; the type is expected to be refused before
                          // they are missed.
                          return std::vector<std::string>{"--mesh", writeFile(t, "bad.data", "7\n2 2\n"),
                                                          kExamples + "/test-card.png", f.path("out.png")};
                        },
                        5,
                        "zel-runner: the mesh file '{root}/bad.data' was rejected: KWMesh: Failed to get a recognised "
                        "map type (7)"},
            FailureCase{"outputNameIsAFolder", true,
                        [](ZelRunner &t) {
                          // A folder of one frame whose output name is taken by a folder.
                          auto &f = static_cast<ZelRunnerFailures &>(t);
                          // In a folder run the output takes the name of its input, so the folder
                          // made below under out stands exactly where the warped test card would
                          // go.
                          fs::create_directories(f.path("in"));
                          fs::copy_file(kExamples + "/test-card.png", f.path("in/test-card.png"));
                          fs::create_directories(f.path("out/test-card.png"));
                          return std::vector<std::string>{"--quiet", "--mesh", kExamples + "/fisheye.data", "--width",
                                                          "64", "--height", "36", f.path("in"), f.path("out")};
                        },
                        6, "zel-runner: cannot write '{root}/out/test-card.png': Is a directory"}),
        ::testing::Bool()),
    [](const auto &info) {
      // Joins the case and the way, as in missingInputInProcess.
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "InProcess" : "ChildProcess");
    });

TEST_F(ZelRunner, ACompositionThatCannotStart) {
  for (bool inProcess : {false, true}) {
    // --quiet only fills the place of --in-process, since running as a child process needs no
    // option. The composition is a path that doesn't exist, so warp(), which names the real one,
    // is not used.
    Outcome r = runZelRunner({"warp", inProcess ? "--in-process" : "--quiet", "--composition", path("nothing-here"),
                              "--mesh", kExamples + "/fisheye.data", kExamples + "/test-card.png", path("out.png")},
                             tmp());
    // The same code is expected whether the composition fails to start or this way of running it
    // is not built; only the message tells the two apart.
    EXPECT_EQ(r.code, 7) << r.err;
    std::string wayText = inProcess ? "in-process" : "as a child process";
    // When the way is built, only the start of the message is compared, because the reason after
    // the colon is left open. Otherwise the whole message is fixed.
    if (built(inProcess))
      EXPECT_EQ(r.err.rfind("zel-runner: the composition failed to start " + wayText + ": ", 0), 0u) << r.err;
    else
      EXPECT_EQ(r.err, "zel-runner: running the composition " + wayText + " is not built into this zel-runner\n");
    EXPECT_FALSE(fs::exists(path("out.png")));
    EXPECT_TRUE(fs::is_empty(tmp()));
  }
}

// The process state of `pid` from /proc ('Z' for a zombie), or 0 when it is gone.
char processState(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // The file cannot be opened once the process has ended and been waited for.
  if (!std::getline(stat, line)) return 0;
  // The name stands in parentheses and may itself hold spaces or a ')', so the last one is
  // searched for. The state letter follows after one space: in "12 (a) b) S 7" it is the S.
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

// The child processes of `parent` named `name`, from /proc.
std::vector<pid_t> childrenNamed(pid_t parent, const std::string &name) {
  std::vector<pid_t> found;
  for (const fs::directory_entry &entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    // Only the folders of processes have names made of digits alone.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process may end between the listing and this read; it is then passed over.
    if (!std::getline(stat, line)) continue;
    size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) continue;
    // The kernel keeps at most 15 characters of a process name, so a longer one is cut the same
    // way before comparing.
    if (line.substr(open + 1, close - open - 1) != name.substr(0, 15)) continue;
    // After the ')' come a space, the state letter and another space, so the parent's id starts 4
    // characters on: in ") S 77" that is the 77. atol stops at the space behind it.
    if (atol(line.c_str() + close + 4) == parent) found.push_back(pid_t(atol(pid.c_str())));
  }
  return found;
}

// The names of this user's shared surfaces made by one of `creators` (the name record's creator field).
std::vector<std::string> surfacesMadeBy(const std::vector<pid_t> &creators) {
  std::vector<std::string> found;
  const std::string prefix = "zel-surface-" + std::to_string(geteuid()) + "-";
  for (const fs::directory_entry &entry : fs::directory_iterator("/dev/shm")) {
    const std::string name = entry.path().filename().string();
    // Passes over other users' surfaces and everything else kept in shared memory.
    if (name.rfind(prefix, 0) != 0) continue;
    std::ifstream record(entry.path(), std::ios::binary);
    char bytes[40] = {};
    // A file shorter than 40 bytes cannot be a full name record and is skipped.
    if (!record.read(bytes, sizeof bytes)) continue;
    int32_t creator = 0;
    // Copied with memcpy, since a char array is not guaranteed to be aligned for an int32_t.
    memcpy(&creator, bytes + 12, sizeof creator);  // magic, layout version, id, creator, ...
    for (pid_t pid : creators)
      if (creator == pid) found.push_back(name);
  }
  return found;
}

// How soon the composition must stop once zel-runner is gone: a second, and more in a sanitizer build,
// where everything runs several times slower.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr double kSecondsToStop = 5;
#else
constexpr double kSecondsToStop = 1;
#endif

// zel-runner killed in the middle of a folder: its composition, a child process, ends within a second
// of it and no shared surface of either is left; a zel-runner stopped by SIGTERM also removes its
// private folder and the partial output.
TEST_F(ZelRunner, KillingZelRunnerStopsTheCompositionAndLeavesNoSurfaces) {
  if (!built(false)) GTEST_SKIP() << "running the composition as a child process is not built yet";
  fs::create_directory(path("frames"));
  RgbaImage frame = smoothFrame(256, 192);
  // Enough large outputs that zel-runner should still be at work when the signal comes. Counting
  // from 1000 gives all names four digits, so their alphabetical order is also their numeric
  // order.
  for (int i = 0; i < 400; ++i) writeImage(path("frames/frame-" + std::to_string(1000 + i) + ".png"), frame);
  // SIGKILL cannot be caught, so the composition has to notice the death by itself; SIGTERM gives
  // zel-runner the chance to clean up.
  for (int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    // Outputs of the previous round would otherwise be counted as progress of this one.
    fs::remove_all(path("out"));
    // Started by hand because runZelRunner returns only after the end, and here the process id is
    // needed while it runs.
    pid_t runner = fork();
    if (runner == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      setenv("TMPDIR", tmp().c_str(), 1);
      execl(ZEL_RUNNER, "zel-runner", "warp", "--quiet", "--composition", ZEL_FISHEYE_EXECUTABLE, "--mesh",
            (kExamples + "/fisheye.data").c_str(), "--width", "1920", "--height", "1080", path("frames").c_str(),
            path("out").c_str(), static_cast<char *>(nullptr));
      _exit(127);
    }
    ASSERT_GT(runner, 0);
    // Wait for the composition to be running and a few frames to be out, so that surfaces are in use.
    std::vector<pid_t> composition;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      composition = childrenNamed(runner, "Fisheye.Orvane");
      // The output folder may not exist yet, which counts as no files. The empty braces are the
      // end iterator, so the distance is the number of entries.
      size_t written = fs::exists(path("out")) ? size_t(std::distance(fs::directory_iterator(path("out")), {})) : 0;
      if (!composition.empty() && written >= 3) break;
      usleep(20000);
    }
    // Also fails when the wait above ran out without a composition appearing.
    ASSERT_EQ(composition.size(), 1u);
    const pid_t child = composition[0];

    ASSERT_EQ(kill(runner, signal), 0);
    const auto killed = std::chrono::steady_clock::now();
    int status = 0;
    // Waiting here removes zel-runner's zombie, and the time the composition takes is still
    // counted from the signal.
    ASSERT_EQ(waitpid(runner, &status, 0), runner);
    // Even after cleaning up, zel-runner has to end by the signal itself; an ordinary exit with
    // some code is not accepted.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    char state;
    // The composition is no child of the test, so waitpid cannot be used and its state is polled
    // every 5 ms. A zombie counts as ended, since whoever inherits it may be slow to collect it.
    // The limit of 5 seconds keeps a stuck composition from hanging the test.
    while ((state = processState(child)) != 0 && state != 'Z' &&
           std::chrono::steady_clock::now() - killed < std::chrono::seconds(5))
      usleep(5000);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    EXPECT_TRUE(state == 0 || state == 'Z') << "the composition still runs " << seconds << " s after zel-runner died";
    EXPECT_LE(seconds, kSecondsToStop) << "the composition took " << seconds << " s to stop";
    std::cout << "the composition stopped " << seconds << " s after zel-runner died\n";
    // Surfaces are found by the process that made them, so those of other programs running at the
    // same time don't matter.
    EXPECT_EQ(surfacesMadeBy({runner, child}), std::vector<std::string>{});
    // Only a zel-runner that could act on the signal cleans its own files up.
    if (signal == SIGTERM) {
      for (const fs::directory_entry &entry : fs::recursive_directory_iterator(tmp()))
        ADD_FAILURE() << "left behind: " << entry.path();
      // A partial output is recognised by a name that begins with a dot.
      for (const fs::directory_entry &entry : fs::directory_iterator(path("out")))
        EXPECT_NE(entry.path().filename().string()[0], '.') << "a partial output is left: " << entry.path();
    }
    // A killed zel-runner may leave files in here, and the next round must start from an empty
    // folder.
    fs::remove_all(tmp());
    fs::create_directory(tmp());
  }
}

TEST_P(ZelRunnerWays, ListsThePublishedPorts) {
  bool inProcess = GetParam();
  if (!built(inProcess)) GTEST_SKIP() << "running the composition as a " << way(inProcess) << " is not built yet";
  std::vector<std::string> arguments = {"ports"};
  for (const std::string &o : wayOptions(inProcess)) arguments.push_back(o);
  Outcome r = runZelRunner(arguments, tmp());
  ASSERT_EQ(r.code, 0) << r.err;
  // The line breaks and spaces in these strings are part of the check: they fix where a line
  // begins and how its columns are aligned.
  for (const char *line : {"Published inputs:\n", "\n  time           ZelReal\n", "\n  image          ZelImage\n",
                           "\n  ImagePosition  ZelPoint2d  ", "\n  ImageRotation  ZelReal     ", "Published outputs:\n",
                           "\n  outputImage    ZelImage\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << " in\n" << r.out;
}

TEST_P(ZelRunnerWays, PrintsTheTelemetryOfAWarp) {
  bool inProcess = GetParam();
  if (!built(inProcess)) GTEST_SKIP() << "running the composition as a " << way(inProcess) << " is not built yet";
  std::vector<std::string> arguments = {"telemetry"};
  for (const std::string &o : wayOptions(inProcess)) arguments.push_back(o);
  // What follows "--" is the command to run, with its own options; the way and the composition are
  // given before it, to telemetry itself.
  for (const std::string &a : std::vector<std::string>{"--", "warp", "--mesh", kExamples + "/fisheye.data", "--width",
                                                       "64", "--height", "36", kExamples + "/test-card.png",
                                                       path("out.png")})
    arguments.push_back(a);
  Outcome r = runZelRunner(arguments, tmp());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(path("out.png")));
  // Both ways print the telemetry channel's form: {"type":…,"composition":…, …}, the input ports with
  // what they received, finished events with their id.
  size_t lines = 0, receivedPorts = 0, finishedEvents = 0;
  // Takes one message from each line. Text after the last newline would not be looked at.
  for (size_t start = 0, end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1, ++lines) {
    const std::string line = r.out.substr(start, end - start);
    // Gives null for text that is not JSON. The objects fetched from the message below belong to
    // it and are valid only until json_object_put, which is why the type is copied into a string.
    json_object *message = json_tokener_parse(line.c_str());
    ASSERT_TRUE(message && json_object_is_type(message, json_type_object)) << line;
    json_object *type = nullptr, *composition = nullptr, *field = nullptr;
    EXPECT_TRUE(json_object_object_get_ex(message, "type", &type) && json_object_is_type(type, json_type_string))
        << line;
    EXPECT_TRUE(json_object_object_get_ex(message, "composition", &composition)) << line;
    const std::string kind = type ? json_object_get_string(type) : "";
    if (kind == "inputPortsUpdated") {
      ++receivedPorts;
      EXPECT_TRUE(json_object_object_get_ex(message, "receivedEvent", &field) &&
                  json_object_is_type(field, json_type_boolean))
          << line;
      EXPECT_TRUE(json_object_object_get_ex(message, "receivedData", &field)) << line;
    } else if (kind == "eventFinished") {
      ++finishedEvents;
      EXPECT_TRUE(json_object_object_get_ex(message, "event", &field) && json_object_is_type(field, json_type_int))
          << line;
    }
    json_object_put(message);
  }
  // The checks in the loop say nothing when no such message arrives, so each kind has to have been
  // seen at least once.
  EXPECT_GT(lines, 0u);
  EXPECT_GT(receivedPorts, 0u) << r.out;
  EXPECT_GT(finishedEvents, 0u) << r.out;
}

}  // namespace

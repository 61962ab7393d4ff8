// The child-process backend on the real Fisheye.Orvane: images set and warped over the control
// channel match the CPU reference; children that cannot start, or that are killed mid-run, give errors
// saying how they ended; after a stop no child process, shared surface or private folder of ours is
// left.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <zmq.h>

#include "ZelTestSupport.h"
#include "ZelWarpBackend.h"
#include "ZelWarpReference.h"

using namespace zeltest;

namespace {

// The fixture writes the mesh file and computes the CPU reference from these same two numbers, so
// a change here reaches both sides of the comparison.
constexpr int kNx = 6, kNy = 5;

// One row of the process table. The name is the one Linux keeps in the stat file, cut to 15
// characters; "Fisheye.Orvane" has 14 and so can be compared whole.
struct Process {
  pid_t pid;
  std::string name;
  char state;
};

// This process's children, from /proc.
std::vector<Process> children() {
  std::vector<Process> found;
  DIR *proc = opendir("/proc");
  if (!proc) return found;
  while (struct dirent *entry = readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    // A process may end between the listing and this read; it is then skipped.
    if (!std::getline(stat, line)) continue;
    // The name stands in parentheses and may hold spaces or parentheses itself, hence the first
    // "(" and the last ")". In "42 (a) b) S 7" they are at 3 and 8: the name is "a) b", and the
    // text from 10 on gives state S and parent 7.
    size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    long parent = 0;
    rest >> state >> parent;
    // A child that has ended but hasn't been waited for is still listed, with state Z. An empty
    // result therefore means that every child has also been reaped.
    if (parent == getpid()) found.push_back({atoi(entry->d_name), line.substr(open + 1, close - open - 1), state});
  }
  closedir(proc);
  return found;
}

// Finds the composition by name among our own children, or gives -1. The first match wins, so a
// test should have only one running.
pid_t theComposition() {
  for (const Process &p : children())
    if (p.name == "Fisheye.Orvane") return p.pid;
  return -1;
}

std::vector<std::string> commandLine(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> arguments;
  // The kernel ends each argument with a zero byte, so splitting there keeps empty arguments and
  // adds none at the end. A process that is gone gives an empty list.
  for (std::string argument; std::getline(file, argument, '\0');) arguments.push_back(argument);
  return arguments;
}

// The names in /dev/shm of this user's shared surfaces made by one of `creators`. A name's record holds
// its creator's process id at byte 12 (see platform/iosurface/ZelIOSurface.cc).
std::vector<std::string> surfacesMadeBy(const std::set<pid_t> &creators) {
  std::vector<std::string> names;
  const std::string prefix = "zel-surface-" + std::to_string(getuid()) + "-";
  DIR *shm = opendir("/dev/shm");
  if (!shm) return names;
  while (struct dirent *entry = readdir(shm)) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (std::string(entry->d_name).rfind(prefix, 0) != 0) continue;
    int fd = open((std::string("/dev/shm/") + entry->d_name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    int32_t creator = 0;
    // A record too short to hold all four bytes of the id is passed over, and the descriptor is
    // closed either way.
    if (pread(fd, &creator, sizeof creator, 12) == sizeof creator && creators.count(creator))
      names.push_back(entry->d_name);
    close(fd);
  }
  closedir(shm);
  return names;
}

// Polls every 10 ms for about 20 seconds. The condition is tested before the deadline, so one that
// already holds returns without sleeping, and one that comes true during the last sleep still
// counts.
bool waitUntil(const std::function<bool()> &condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Gives each test its own folder, mesh file and backend. start() fills in `child` and `folder`,
// which expectNothingLeft() then checks, so a test calls them in that order.
class ChildProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(workingFolder.path.empty());
    dir = workingFolder.path;
    nodes = waveMesh(kNx, kNy);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a composition can read it.
    std::ofstream(dir + "/fisheye.data") << meshText(nodes, kNx, kNy);
    backend = zelhost::makeChildProcessBackend();
  }
  // The callbacks given to the backend use `lock` and the line vectors, which are declared after
  // it and so destroyed before it. Ending the backend here means they are still alive if it calls
  // back while shutting down.
  void TearDown() override { backend.reset(); }

  zelhost::StartOptions options(bool withTelemetry) {
    zelhost::StartOptions o;
    o.workingDirectory = dir;
    o.compositionPath = ZEL_FISHEYE_EXECUTABLE;
    o.log = [this](const std::string &line) {
      std::lock_guard<std::mutex> guard(lock);
      logLines.push_back(line);
    };
    if (withTelemetry)
      o.telemetry = [this](const std::string &line) {
        std::lock_guard<std::mutex> guard(lock);
        telemetryLines.push_back(line);
      };
    return o;
  }

  // Starts the composition and notes its process and private folder.
  void start(bool withTelemetry = false) {
    std::string error;
    ASSERT_TRUE(backend->start(options(withTelemetry), error)) << error;
    child = theComposition();
    ASSERT_GT(child, 0);
    std::vector<std::string> arguments = commandLine(child);
    for (size_t i = 0; i + 1 < arguments.size(); ++i)
      if (arguments[i] == "--zel-control") folder = std::filesystem::path(arguments[i + 1].substr(6)).parent_path();
    ASSERT_FALSE(folder.empty());
  }

  // The position and angle go only to the reference. The caller must already have given the
  // composition the same values through its published inputs, or leave it at its defaults and pass
  // zeros.
  void warpAndCompare(const Input &in, double px, double py, double degrees) {
    std::string error;
    // The backend's rows run top to bottom, the reference's bottom to top.
    zelhost::RgbaImage image{uint32_t(in.w), uint32_t(in.h), 1, rowsTurnedAround(in.rgba, in.w, in.h)};
    ASSERT_TRUE(backend->setImage(image, error)) << error;
    ASSERT_TRUE(backend->fireAndWait({"image"}, 30, error)) << error;
    zelhost::RgbaImage output;
    ASSERT_TRUE(backend->outputImage(output, error)) << error;
    ASSERT_EQ(output.width, uint32_t(in.w));
    ASSERT_EQ(output.height, uint32_t(in.h));
    // The comparison below gets a bare pointer, so the size has to be right first: 64 by 48 pixels
    // make 12288 bytes.
    ASSERT_EQ(output.pixels.size(), size_t(in.w) * in.h * 4);
    EXPECT_GE(shareWithin(rowsTurnedAround(output.pixels, in.w, in.h).data(), reference(nodes, kNx, kNy, in, in.w, in.h, px, py, degrees)), 0.999);
  }

  // Nothing of the run is left: no child, no surface made by it or by us, no private folder.
  void expectNothingLeft() {
    // The child is waited for first, since the checks after this one look only once.
    EXPECT_TRUE(waitUntil([] { return children().empty(); })) << "a child process is left";
    EXPECT_EQ(surfacesMadeBy({getpid(), child}), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
  }

  zeltest::TemporaryFolder workingFolder{"zelhost"};
  std::string dir;
  std::vector<Node> nodes;
  std::unique_ptr<zelhost::Backend> backend;
  pid_t child = -1;
  std::string folder;
  // Guards both line vectors: the callbacks append under it, and the tests read under it.
  std::mutex lock;
  std::vector<std::string> logLines, telemetryLines;
};

TEST_F(ChildProcess, WarpsImagesAsTheCpuReferenceDoesAndLeavesNothingBehind) {
  start(true);
  // Private folder, and the options the child was given.
  struct stat st;
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  // The mask strips the file type bits, leaving the permissions: everything for the owner, nothing
  // for others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::vector<std::string> arguments = commandLine(child);
  // The program itself and three options with a value each.
  ASSERT_EQ(arguments.size(), 7u);
  EXPECT_EQ(arguments[1], "--zel-control");
  EXPECT_EQ(arguments[3], "--zel-telemetry");
  EXPECT_EQ(arguments[5], "--zel-runner-pid");
  EXPECT_EQ(arguments[6], std::to_string(getpid()));

  std::string error;
  std::vector<zelhost::PublishedPort> inputs, outputs;
  ASSERT_TRUE(backend->publishedPorts(inputs, outputs, error)) << error;
  std::vector<std::string> names;
  for (const auto &p : inputs) names.push_back(p.name + ":" + p.type);
  EXPECT_EQ(names, (std::vector<std::string>{"time:ZelReal", "image:ZelImage", "ImagePosition:ZelPoint2d",
                                             "ImageRotation:ZelReal"}));
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].name, "outputImage");

  ASSERT_TRUE(backend->setPublishedInput("ImagePosition", R"({"x":0.13,"y":-0.07})", error)) << error;
  ASSERT_TRUE(backend->setPublishedInput("ImageRotation", "23", error)) << error;
  // Several frames, one of another size, go through the small pool of surfaces.
  warpAndCompare(smoothInput(64, 48), 0.13, -0.07, 23);
  warpAndCompare(smoothInput(64, 48, 0.7), 0.13, -0.07, 23);
  warpAndCompare(smoothInput(40, 30, 1.9), 0.13, -0.07, 23);
  warpAndCompare(smoothInput(64, 48, 2.4), 0.13, -0.07, 23);
  for (int i = 0; i < 4; ++i) warpAndCompare(smoothInput(48, 36, 0.3 * i), 0.13, -0.07, 23);
  // Eight frames have been sent by now. Only this process's surfaces are counted, not those the
  // composition made for its output.
  EXPECT_LE(surfacesMadeBy({getpid()}).size(), 3u) << "the surfaces sent are not reused";

  // A second peer on the control channel sends what is not a request: each gets an error reply, and
  // the composition goes on warping.
  {
    void *context = zmq_ctx_new();
    void *peer = zmq_socket(context, ZMQ_DEALER);
    int zero = 0, wait = 20000;
    // With no linger, ending the context can't block on messages still unsent. The receive timeout
    // turns a missing reply into a failure instead of a hang.
    zmq_setsockopt(peer, ZMQ_LINGER, &zero, sizeof zero);
    zmq_setsockopt(peer, ZMQ_RCVTIMEO, &wait, sizeof wait);
    ASSERT_EQ(zmq_connect(peer, ("ipc://" + folder + "/control").c_str()), 0);
    for (const std::string body : {"{\"request\":", "[1,2]", "{\"request\":\"explode\"}", "{\"request\":\"set\"}"}) {
      // A DEALER socket doesn't add the empty frame that a REQ socket puts before each request, so
      // it is sent by hand; the reply begins with one too.
      zmq_send(peer, "", 0, ZMQ_SNDMORE);
      zmq_send(peer, body.data(), body.size(), 0);
      char delimiter[8], reply[4096] = {};
      ASSERT_EQ(zmq_recv(peer, delimiter, sizeof delimiter, 0), 0) << body;
      // One byte is held back so that the zero-filled buffer stays a terminated string.
      int n = zmq_recv(peer, reply, sizeof reply - 1, 0);
      ASSERT_GT(n, 0) << body;
      EXPECT_EQ(std::string(reply).rfind("{\"ok\":false,\"error\":", 0), 0u) << body << " -> " << reply;
    }
    // The socket is closed first, because ending the context waits for its open sockets.
    zmq_close(peer);
    zmq_ctx_term(context);
  }
  warpAndCompare(smoothInput(64, 48, 3.1), 0.13, -0.07, 23);

  std::string summary;
  ASSERT_TRUE(backend->publishedOutput("outputImage", 0, summary, error)) << error;
  // The last frame warped was 64 by 48, so its height should appear in the text.
  EXPECT_NE(summary.find("48"), std::string::npos) << summary;
  std::string inProcess;
  ASSERT_TRUE(backend->publishedOutput("outputImage", 1, inProcess, error)) << error;
  EXPECT_NE(inProcess.find("pointer"), std::string::npos) << inProcess;

  ASSERT_TRUE(backend->stop(error)) << error;
  {
    std::lock_guard<std::mutex> guard(lock);
    bool finished = false;
    for (const std::string &line : telemetryLines) finished |= line.find("\"type\":\"eventFinished\"") != std::string::npos;
    EXPECT_TRUE(finished) << telemetryLines.size() << " telemetry lines";
  }
  expectNothingLeft();
  EXPECT_TRUE(backend->stop(error)) << "a second stop: " << error;
  // Two by two pixels of 4 bytes are 16, so the image itself is well formed and the error must
  // come from the stopped backend.
  zelhost::RgbaImage image{2, 2, 1, std::vector<uint8_t>(16, 255)};
  EXPECT_FALSE(backend->setImage(image, error));
  EXPECT_NE(error.find("isn't running"), std::string::npos) << error;
}

TEST_F(ChildProcess, RefusedValuesAndBadImagesAreErrors) {
  start();
  std::string error;
  EXPECT_FALSE(backend->setPublishedInput("ImageRotation", "{not json", error));
  EXPECT_NE(error.find("isn't JSON"), std::string::npos) << error;
  EXPECT_FALSE(backend->setPublishedInput("Rotation", "1", error));
  EXPECT_NE(error.find("no published input \"Rotation\""), std::string::npos) << error;
  // An image in its in-process form would have the composition follow an address from outside.
  EXPECT_FALSE(backend->setPublishedInput("image", R"({"pointer":4096})", error));
  EXPECT_NE(error.find("in-process form"), std::string::npos) << error;
  EXPECT_FALSE(backend->setInputPort("Nowhere:port", "1", error));
  EXPECT_NE(error.find("no port"), std::string::npos) << error;
  // Four by four pixels need 64 bytes; only 10 are given.
  zelhost::RgbaImage wrong{4, 4, 1, std::vector<uint8_t>(10)};
  EXPECT_FALSE(backend->setImage(wrong, error));
  EXPECT_NE(error.find("bytes of pixels"), std::string::npos) << error;
  // No image has been warped yet: there is no output image.
  zelhost::RgbaImage output;
  EXPECT_FALSE(backend->outputImage(output, error));
  EXPECT_NE(error.find("no output image"), std::string::npos) << error;
  // None of the refusals ended the composition: it still stops without an error.
  ASSERT_TRUE(backend->stop(error)) << error;
  expectNothingLeft();
}

TEST_F(ChildProcess, AChildThatCannotStartSaysWhy) {
  struct Case {
    std::string path, workingDirectory;
    const char *error;
  } cases[] = {
      {"/nonexistent/Fisheye.Orvane", "", "can't be run: No such file or directory"},
      {"/tmp", "", "isn't an executable file"},
      {"/bin/false", "", "exited with status 1"},
      {ZEL_FISHEYE_EXECUTABLE, "/nonexistent-folder", "couldn't be started in \"/nonexistent-folder\""},
      // Nothing beside the test program: the build tree's composition is elsewhere.
      {"", "", "wasn't found beside this program"},
  };
  // Each case has its own backend, and an empty working directory keeps the fixture's folder. Even
  // a start that fails, such as /bin/false, which does run, must leave no unreaped child.
  for (const Case &c : cases) {
    auto b = zelhost::makeChildProcessBackend();
    zelhost::StartOptions o = options(false);
    o.compositionPath = c.path;
    if (!c.workingDirectory.empty()) o.workingDirectory = c.workingDirectory;
    std::string error;
    EXPECT_FALSE(b->start(o, error)) << c.path;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.path << " gave: " << error;
    EXPECT_TRUE(waitUntil([] { return children().empty(); })) << c.path;
  }
}

TEST_F(ChildProcess, AChildKilledMidRunSaysHowItEnded) {
  start();
  std::string error;
  warpAndCompare(smoothInput(32, 24), 0, 0, 0);
  ASSERT_EQ(kill(child, SIGKILL), 0);
  // The signal takes effect some time after kill() returns. This only watches for state Z, or for
  // the child to have gone, and doesn't reap it, so the exit status is left for the backend to
  // report.
  ASSERT_TRUE(waitUntil([this] {
    for (const Process &p : children())
      if (p.pid == child) return p.state == 'Z';
    return true;
  }));
  zelhost::RgbaImage image{32, 24, 1, smoothInput(32, 24).rgba};
  EXPECT_FALSE(backend->setImage(image, error));
  EXPECT_NE(error.find("was killed by signal 9 (SIGKILL)"), std::string::npos) << error;
  EXPECT_FALSE(backend->fireAndWait({"image"}, 5, error));
  EXPECT_NE(error.find("was killed by signal 9"), std::string::npos) << error;
  // The stop reports the child's death as an error, yet still has to clean up, as the last check
  // shows.
  EXPECT_FALSE(backend->stop(error));
  EXPECT_NE(error.find("was killed by signal 9"), std::string::npos) << error;
  expectNothingLeft();
}

TEST_F(ChildProcess, TheChildsLogReachesTheLogFunctionLineByLine) {
  // Without its mesh file the composition logs a known message, though firing it still succeeds.
  // The file must go before the start.
  std::filesystem::remove(dir + "/fisheye.data");
  start();
  std::string error;
  zelhost::RgbaImage image{16, 12, 1, smoothInput(16, 12).rgba};
  ASSERT_TRUE(backend->setImage(image, error)) << error;
  ASSERT_TRUE(backend->fireAndWait({"image"}, 30, error)) << error;
  ASSERT_TRUE(backend->stop(error)) << error;
  std::lock_guard<std::mutex> guard(lock);
  bool reported = false;
  // The lines are read once, without waiting, so they must all have been handed over by the time
  // stop() returns.
  for (const std::string &line : logLines) {
    EXPECT_EQ(line.find('\n'), std::string::npos);
    reported |= line.find("KWMesh: failed to open file") != std::string::npos;
  }
  EXPECT_TRUE(reported) << logLines.size() << " log lines";
}

}  // namespace

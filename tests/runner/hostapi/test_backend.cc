// zel-runner's in-process backend end to end on the real composition library, as the front end drives
// it (ports, inputs, an image, a firing, the output against the CPU reference, telemetry and log lines,
// stop), and where it looks for the library when none is named.
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "ZelHeap.h"
#include "ZelInProcessBackend.h"
#include "ZelTestSupport.h"
#include "ZelWarpBackend.h"
#include "ZelWarpReference.h"

using namespace zeltest;

namespace {

constexpr int kNx = 6, kNy = 5;

// Lines collected from the backend's callbacks, which come from the composition's threads.
struct Lines {
  void add(const std::string &line) {
    std::lock_guard<std::mutex> guard(lock);
    lines.push_back(line);
  }
  std::vector<std::string> take() {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::string> out;
    out.swap(lines);
    return out;
  }
  std::mutex lock;
  std::vector<std::string> lines;
};

TEST(InProcessBackend, WarpsAnImageEndToEnd) {
  zeltest::TemporaryFolder folder{"zelbackend"};
  ASSERT_FALSE(folder.path.empty());
  std::vector<Node> nodes = waveMesh(kNx, kNy);
  std::ofstream(folder.path + "/fisheye.data") << meshText(nodes, kNx, kNy);

  Lines telemetry, log;
  std::unique_ptr<zelhost::Backend> backend = zelhost::makeInProcessBackend();
  zelhost::StartOptions options;
  options.workingDirectory = folder.path;
  options.compositionPath = ZEL_FISHEYE_LIBRARY;
  options.telemetry = [&](const std::string &line) { telemetry.add(line); };
  options.log = [&](const std::string &line) { log.add(line); };
  std::string error;
  ASSERT_TRUE(backend->start(options, error)) << error;

  std::vector<zelhost::PublishedPort> inputs, outputs;
  ASSERT_TRUE(backend->publishedPorts(inputs, outputs, error)) << error;
  ASSERT_EQ(inputs.size(), 4u);
  EXPECT_EQ(inputs[1].name, "image");
  EXPECT_EQ(inputs[1].type, "ZelImage");
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].name, "outputImage");

  Input in = smoothInput(48, 36);
  zelhost::RgbaImage image;
  image.width = 48;
  image.height = 36;
  image.pixels = rowsTurnedAround(in.rgba, 48, 36);  // the backend's rows go top to bottom
  ASSERT_TRUE(backend->setPublishedInput("ImageRotation", "-31", error)) << error;
  ASSERT_TRUE(backend->setImage(image, error)) << error;
  // Set last: every published-input set carries all published inputs to the warp node again.
  ASSERT_TRUE(backend->setInputPort("WarpImageWithProjectionMesh2:imagePosition", "{\"x\":0.2,\"y\":0.1}", error))
      << error;
  telemetry.take();
  ASSERT_TRUE(backend->fireAndWait({"image"}, 60, error)) << error;

  zelhost::RgbaImage out;
  ASSERT_TRUE(backend->outputImage(out, error)) << error;
  ASSERT_EQ(out.width, 48u);
  ASSERT_EQ(out.height, 36u);
  std::vector<uint8_t> bottomUp = rowsTurnedAround(out.pixels, out.width, out.height);
  EXPECT_GE(shareWithin(bottomUp.data(), reference(nodes, kNx, kNy, in, 48, 36, 0.2, 0.1, -31)), 0.999);
  std::string value;
  ASSERT_TRUE(backend->publishedOutput("outputImage", 2, value, error)) << error;
  EXPECT_NE(value.find("\"ioSurface\""), std::string::npos) << value;

  // Telemetry came as JSON lines in the telemetry channel's form, the warp node's start and the event's
  // finish among them.
  bool warped = false, finished = false;
  for (const std::string &line : telemetry.take()) {
    json_object *message = json_tokener_parse(line.c_str());
    ASSERT_NE(message, nullptr) << line;
    json_object *kind = nullptr, *node = nullptr, *eventId = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(message, "type", &kind)) << line;
    std::string name = json_object_get_string(kind);
    if (name == "nodeExecutionStarted" && json_object_object_get_ex(message, "node", &node))
      warped = warped || std::string(json_object_get_string(node)) == "WarpImageWithProjectionMesh2";
    if (name == "eventFinished" && json_object_object_get_ex(message, "event", &eventId))
      finished = finished || json_object_get_uint64(eventId) > 0;
    json_object_put(message);
  }
  EXPECT_TRUE(warped);
  EXPECT_TRUE(finished);

  // Addresses in the in-process form are not taken from outside text; other forms still reach the
  // composition, whose complaints come as log lines.
  EXPECT_FALSE(backend->setPublishedInput("image", "{\"pointer\":4096}", error));
  EXPECT_NE(error.find("in-process"), std::string::npos) << error;
  EXPECT_FALSE(backend->setInputPort("PublishedInputs:image", "{\"a\":[{\"pointer\":1}]}", error));
  log.take();
  ASSERT_TRUE(backend->setPublishedInput("image", "{\"ioSurface\":999999,\"pixelsWide\":4,\"pixelsHigh\":4}", error))
      << error;
  std::vector<std::string> lines = log.take();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string &line) {
    return line.find("IOSurfaceLookup(999999)") != std::string::npos && line.front() == '[';
  })) << (lines.empty() ? "no log line" : lines.front());

  EXPECT_FALSE(backend->fireAndWait({"no such input"}, 5, error));
  EXPECT_NE(error.find("no such input"), std::string::npos) << error;

  ASSERT_TRUE(backend->stop(error)) << error;
  EXPECT_TRUE(backend->stop(error)) << error;
  EXPECT_FALSE(backend->fireAndWait({"time"}, 5, error));
  // Log lines no longer reach the stopped backend.
  log.take();
  ZelLog(__FILE__, __LINE__, __func__, "after the stop");
  EXPECT_TRUE(log.take().empty());
}

TEST(InProcessBackend, GivesTheReasonWhenItCannotStart) {
  std::unique_ptr<zelhost::Backend> backend = zelhost::makeInProcessBackend();
  zelhost::StartOptions options;
  options.compositionPath = "/nonexistent/libFisheye.Orvane.so";
  std::string error;
  EXPECT_FALSE(backend->start(options, error));
  EXPECT_NE(error.find("couldn't be loaded"), std::string::npos) << error;
  EXPECT_FALSE(backend->setPublishedInput("time", "1", error));
  EXPECT_NE(error.find("hasn't been started"), std::string::npos) << error;

  zeltest::TemporaryFolder folder{"zelbackend"};
  options.compositionPath = ZEL_FISHEYE_LIBRARY;
  options.workingDirectory = folder.path + "/missing";
  EXPECT_FALSE(backend->start(options, error));
  EXPECT_NE(error.find("isn't a folder"), std::string::npos) << error;
}

// The library beside the executable: the install tree's lib/, else the build tree's composition/.
TEST(InProcessBackend, FindsTheLibraryBesideTheExecutable) {
  zeltest::TemporaryFolder root{"zelbackend"};
  ASSERT_FALSE(root.path.empty());
  namespace fs = std::filesystem;
  auto touch = [](const fs::path &file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "";
  };
  // Install tree: bin/zel-runner, lib/libFisheye.Orvane.so.
  touch(root.path + "/install/lib/libFisheye.Orvane.so");
  fs::create_directories(root.path + "/install/bin");
  // Build tree: runner/host/zel-runner, composition/libFisheye.Orvane.so.
  touch(root.path + "/build/composition/libFisheye.Orvane.so");
  fs::create_directories(root.path + "/build/runner/host");
  // Both places hold one (x/bin/../lib and x/bin/../../composition): the install tree's wins.
  touch(root.path + "/both/x/lib/libFisheye.Orvane.so");
  touch(root.path + "/both/composition/libFisheye.Orvane.so");
  fs::create_directories(root.path + "/both/x/bin");
  // A folder of that name is not a library.
  fs::create_directories(root.path + "/folder/lib/libFisheye.Orvane.so");
  fs::create_directories(root.path + "/folder/bin");

  struct Case {
    std::string executable, library;
  } cases[] = {
      {root.path + "/install/bin/zel-runner", root.path + "/install/lib/libFisheye.Orvane.so"},
      {root.path + "/build/runner/host/zel-runner", root.path + "/build/composition/libFisheye.Orvane.so"},
      {root.path + "/both/x/bin/zel-runner", root.path + "/both/x/lib/libFisheye.Orvane.so"},
      {root.path + "/folder/bin/zel-runner", ""},
      {root.path + "/nowhere/bin/zel-runner", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(zelhost::compositionLibraryBeside(c.executable), c.library) << c.executable;
}

}  // namespace

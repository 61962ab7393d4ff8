// The in-process host API on the real composition library: start in a working directory of its own,
// the defaults and published ports, one frame against the CPU reference warp, the output read straight
// into the caller's memory against the plain road, events that reach no node,
// waits for events nobody fires, what it refuses, the in-process image form from outside, firings from
// several threads each waiting for its own event, events nobody waits for, and stop, restart and unload.
//
// The test brings no image code of its own into the process: images are made and read by the library's
// own functions (through the API, or found with dlsym as a host would).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stddef.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "ZelGl.h"
#include "ZelHostApi.h"
#include "ZelHostApiImage.h"
#include "ZelImage.h"
#include "ZelRuntimeState.h"
#include "ZelTestSupport.h"
#include "ZelWarpReference.h"

using namespace zeltest;

// The API's mirror of the library's image record and functions still matches them (checked only at
// compile time: nothing here calls the test's own copy of the image code).
namespace {
using zelhostapi::ImageRecord;
#define ZEL_SAME_FIELD(field)                                                        \
  static_assert(offsetof(struct _ZelImage, field) == offsetof(ImageRecord, field) && \
                std::is_same_v<decltype(_ZelImage::field), decltype(ImageRecord::field)>)
ZEL_SAME_FIELD(glTextureName);
ZEL_SAME_FIELD(glInternalFormat);
ZEL_SAME_FIELD(glTextureTarget);
ZEL_SAME_FIELD(pixelsWide);
ZEL_SAME_FIELD(pixelsHigh);
ZEL_SAME_FIELD(scaleFactor);
#undef ZEL_SAME_FIELD
using RealImageFunctions = zelhostapi::ImageFunctionTypes<ZelImage, ZelImageColorDepth>;
static_assert(std::is_same_v<decltype(static_cast<RealImageFunctions::MakeFromBuffer>(&ZelImage_makeFromBuffer)),
                             RealImageFunctions::MakeFromBuffer>);
static_assert(std::is_same_v<decltype(&ZelImage_retain), RealImageFunctions::Retain>);
static_assert(std::is_same_v<decltype(&ZelImage_release), RealImageFunctions::Release>);
static_assert(std::is_same_v<decltype(&ZelImage_getString), RealImageFunctions::GetString>);
static_assert(std::is_same_v<decltype(&ZelImage_getBuffer), RealImageFunctions::GetBuffer>);
static_assert(std::is_same_v<std::underlying_type_t<ZelImageColorDepth>, int>);
static_assert(ZelImageColorDepth_8 == zelhostapi::colorDepth8 && GL_RGBA == zelhostapi::glRgba);
}  // namespace

namespace {

constexpr int kNx = 6, kNy = 5;

// Records the telemetry the host forwards.
class Recorder {
 public:
  static void callback(const ZelHostTelemetryMessage *message, void *context) {
    static_cast<Recorder *>(context)->add(*message);
  }

  bool hasFinished(uint64_t eventId) {
    std::lock_guard<std::mutex> guard(lock_);
    return finished_.count(eventId) > 0;
  }
  size_t finishedCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return finishes_;
  }
  // Waits (up to a minute, so that a hang fails instead of blocking the suite) for `count` finishes.
  bool waitFinishedCount(size_t count) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(60), [&] { return finishes_ >= count; });
  }
  // Event ids start again from 1 with each start.
  void forgetIds() {
    std::lock_guard<std::mutex> guard(lock_);
    finished_.clear();
  }
  size_t started(const std::string &node) {
    std::lock_guard<std::mutex> guard(lock_);
    return started_[node];
  }
  size_t messageCount() {
    std::lock_guard<std::mutex> guard(lock_);
    return messages_;
  }

 private:
  void add(const ZelHostTelemetryMessage &message) {
    std::lock_guard<std::mutex> guard(lock_);
    ++messages_;
    if (message.kind == ZelHostTelemetry_eventFinished) {
      ++finishes_;
      finished_.insert(message.eventId);
    }
    if (message.kind == ZelHostTelemetry_nodeExecutionStarted) ++started_[message.identifier];
    changed_.notify_all();
  }
  std::mutex lock_;
  std::condition_variable changed_;
  std::set<uint64_t> finished_;
  std::map<std::string, size_t> started_;
  size_t messages_ = 0, finishes_ = 0;
};

std::string text(char *value) { return take(value); }

// Rows turned around: the reference works bottom row first, the API top row first.
std::vector<uint8_t> flipped(const uint8_t *pixels, size_t width, size_t height) {
  std::vector<uint8_t> out(width * height * 4);
  for (size_t row = 0; row < height; ++row)
    std::copy_n(pixels + (height - 1 - row) * width * 4, width * 4, out.begin() + row * width * 4);
  return out;
}

// A temporary working directory holding the bent mesh as fisheye.data.
struct MeshFolder {
  MeshFolder() : folder("zelhostapi"), path(folder.path) {
    nodes = waveMesh(kNx, kNy);
    std::ofstream(path + "/fisheye.data") << meshText(nodes, kNx, kNy);
  }
  zeltest::TemporaryFolder folder;
  std::string path;
  std::vector<Node> nodes;
};

struct Output {
  bool ok = false;
  uint32_t width = 0, height = 0;
  double scaleFactor = 0;
  std::vector<uint8_t> bottomUp;  // rows bottom first, as the reference has them
  std::string error;
};

class HostApi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.path.empty());
    char *error = nullptr;
    host_ = ZelHost_load(ZEL_FISHEYE_LIBRARY, &error);
    ASSERT_NE(host_, nullptr) << text(error);
    library_ = dlopen(ZEL_FISHEYE_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library_, nullptr);
    start();
  }
  void TearDown() override {
    ZelHost_unload(host_);
    if (library_) dlclose(library_);
  }

  void start() {
    ZelHostStartOptions options{};
    options.workingDirectory = folder_.path.c_str();
    options.telemetry = &Recorder::callback;
    options.telemetryContext = &recorder_;
    char *error = nullptr;
    recorder_.forgetIds();
    size_t before = recorder_.finishedCount();
    ASSERT_TRUE(ZelHost_start(host_, &options, &error)) << text(error);
    finishedDuringStart_ = recorder_.finishedCount() - before;
  }

  template <typename F>
  F function(const char *name) {
    return reinterpret_cast<F>(dlsym(library_, name));
  }

  bool setImage(const Input &in, double scaleFactor = 1) {
    std::vector<uint8_t> topDown = flipped(in.rgba.data(), in.w, in.h);
    char *error = nullptr;
    bool ok = ZelHost_setImage(host_, "image", topDown.data(), in.w, in.h, 0, scaleFactor, &error);
    EXPECT_TRUE(ok) << text(error);
    return ok;
  }
  bool set(const char *name, const char *json) {
    char *error = nullptr;
    bool ok = ZelHost_setPublishedInput(host_, name, json, &error);
    EXPECT_TRUE(ok) << name << ": " << text(error);
    return ok;
  }
  // Fires and waits (a minute at most: only a hang would take that long).
  uint64_t fire(std::vector<const char *> names) {
    uint64_t eventId = 0;
    char *error = nullptr;
    EXPECT_TRUE(ZelHost_firePublishedInputs(host_, names.data(), uint32_t(names.size()), 60, &eventId, &error))
        << text(error);
    return eventId;
  }
  Output output() {
    Output out;
    uint8_t *pixels = nullptr;
    char *error = nullptr;
    out.ok = ZelHost_copyImage(host_, "outputImage", &pixels, &out.width, &out.height, &out.scaleFactor, &error);
    if (out.ok) out.bottomUp = flipped(pixels, out.width, out.height);
    free(pixels);
    out.error = text(error);
    return out;
  }
  std::string publishedInput(const char *name, int kind) {
    return text(ZelHost_getPublishedInput(host_, name, kind, nullptr));
  }

  MeshFolder folder_;
  Recorder recorder_;
  ZelHost *host_ = nullptr;
  void *library_ = nullptr;
  size_t finishedDuringStart_ = 0;
};

TEST_F(HostApi, ListsItsPublishedPortsWithTypesAndDetails) {
  struct Expected {
    bool output;
    const char *name, *type;
  } expected[] = {
      {false, "time", "ZelReal"},          {false, "image", "ZelImage"},      {false, "ImagePosition", "ZelPoint2d"},
      {false, "ImageRotation", "ZelReal"}, {true, "outputImage", "ZelImage"},
  };
  std::vector<Expected> listed;
  for (bool outputs : {false, true}) {
    unsigned int count = ZelHost_getPublishedPortCount(host_, outputs);
    for (unsigned int i = 0; i < count; ++i) {
      ZelHostPublishedPort port{};
      ASSERT_TRUE(ZelHost_getPublishedPort(host_, outputs, i, &port));
      listed.push_back({outputs, port.name, port.type});
      // The details are JSON objects.
      ASSERT_NE(port.details, nullptr);
      EXPECT_EQ(port.details[0], '{') << port.name << ": " << port.details;
    }
    ZelHostPublishedPort past{};
    EXPECT_FALSE(ZelHost_getPublishedPort(host_, outputs, count, &past));
  }
  ASSERT_EQ(listed.size(), std::size(expected));
  for (size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(listed[i].output, expected[i].output) << i;
    EXPECT_STREQ(listed[i].name, expected[i].name) << i;
    EXPECT_STREQ(listed[i].type, expected[i].type) << i;
  }
}

TEST_F(HostApi, StartsWithTheDefaultsOnceItsStartEventHasFinished) {
  // The start returned only after the fire-on-start event had finished, which warped no image.
  EXPECT_EQ(finishedDuringStart_, 1u);
  EXPECT_EQ(recorder_.started("WarpImageWithProjectionMesh2"), 1u);
  EXPECT_TRUE(ZelHost_isRunning(host_));
  // The process's own directory is left alone.
  EXPECT_NE(std::filesystem::current_path(), std::filesystem::path(folder_.path));

  // The library's own texts of the default values.
  auto realText = function<char *(*)(double)>("ZelReal_getString");
  auto pointText = function<char *(*)(ZelPoint2d)>("ZelPoint2d_getString");
  ASSERT_TRUE(realText && pointText);
  const std::string zero = text(realText(0)), origin = text(pointText({0, 0}));
  struct Case {
    const char *name;
    int kind;
    std::string value;
  } cases[] = {
      {"time", ZelHostValue_json, zero},          {"time", ZelHostValue_interprocessJson, zero},
      {"ImageRotation", ZelHostValue_json, zero}, {"ImagePosition", ZelHostValue_json, origin},
      {"image", ZelHostValue_json, "null"},       {"image", ZelHostValue_interprocessJson, "null"},
  };
  for (const Case &c : cases) EXPECT_EQ(publishedInput(c.name, c.kind), c.value) << c.name << " kind " << c.kind;
  EXPECT_FALSE(publishedInput("image", ZelHostValue_summary).empty());
  EXPECT_EQ(text(ZelHost_getPublishedOutput(host_, "outputImage", ZelHostValue_json, nullptr)), "null");
  Output none = output();
  EXPECT_FALSE(none.ok);
  EXPECT_NE(none.error.find("holds no image"), std::string::npos) << none.error;
}

TEST_F(HostApi, FiringAnImageWarpsItAsTheCpuReferenceDoesInItsWorkingDirectory) {
  Input in = smoothInput(64, 48);
  ASSERT_TRUE(set("ImagePosition", "{\"x\":0.13,\"y\":-0.07}"));
  ASSERT_TRUE(set("ImageRotation", "23"));
  ASSERT_TRUE(setImage(in));
  uint64_t eventId = fire({"image"});
  ASSERT_NE(eventId, 0u);
  // The wait was for this very event: its finish had been forwarded before the firing returned.
  EXPECT_TRUE(recorder_.hasFinished(eventId));
  EXPECT_EQ(recorder_.started("WarpImageWithProjectionMesh2"), 2u);

  // The mesh was read from the working directory given to the start.
  Output out = output();
  ASSERT_TRUE(out.ok) << out.error;
  ASSERT_EQ(out.width, 64u);
  ASSERT_EQ(out.height, 48u);
  EXPECT_EQ(out.scaleFactor, 1.0);
  auto expected = reference(folder_.nodes, kNx, kNy, in, 64, 48, 0.13, -0.07, 23);
  EXPECT_GE(shareWithin(out.bottomUp.data(), expected), 0.999);

  // Every serialisation kind of the output.
  EXPECT_NE(text(ZelHost_getPublishedOutput(host_, "outputImage", ZelHostValue_json, nullptr)).find("\"pointer\""),
            std::string::npos);
  EXPECT_NE(text(ZelHost_getPublishedOutput(host_, "outputImage", ZelHostValue_interprocessJson, nullptr))
                .find("\"ioSurface\""),
            std::string::npos);
  EXPECT_NE(text(ZelHost_getPublishedOutput(host_, "outputImage", ZelHostValue_summary, nullptr)).find("64"),
            std::string::npos);
}

TEST_F(HostApi, TheOutputReadStraightIntoTheCallersMemoryIsThePlainRoadsByteForByte) {
  // A warped frame of odd size with a position and rotation, so that the output has edges, partly
  // transparent pixels and rows that differ.
  Input in = smoothInput(37, 23);
  ASSERT_TRUE(set("ImagePosition", "{\"x\":0.21,\"y\":0.05}"));
  ASSERT_TRUE(set("ImageRotation", "-31"));
  ASSERT_TRUE(setImage(in, 2));
  ASSERT_NE(fire({"image"}), 0u);

  zelhostapi::setImagePlainRoad(true);
  Output plain = output();
  zelhostapi::setImagePlainRoad(false);
  ASSERT_TRUE(plain.ok) << plain.error;
  Output fast = output();
  ASSERT_TRUE(fast.ok) << fast.error;
  EXPECT_EQ(fast.width, 37u);
  EXPECT_EQ(fast.height, 23u);
  EXPECT_EQ(fast.scaleFactor, 2.0);
  EXPECT_EQ(fast.bottomUp, plain.bottomUp);

  // Into the caller's memory: the destination is asked once with the size, and what it gives is used.
  struct Destination {
    std::vector<uint8_t> pixels;
    int calls = 0;
    uint32_t width = 0, height = 0;
    bool refuse = false;
    static uint8_t *give(void *context, uint32_t w, uint32_t h) {
      auto *d = static_cast<Destination *>(context);
      ++d->calls;
      d->width = w;
      d->height = h;
      if (d->refuse) return nullptr;
      d->pixels.resize(size_t(w) * h * 4);
      return d->pixels.data();
    }
  } into;
  uint32_t w = 0, h = 0;
  double scale = 0;
  char *error = nullptr;
  ASSERT_TRUE(ZelHost_copyImageInto(host_, "outputImage", &Destination::give, &into, &w, &h, &scale, &error))
      << text(error);
  EXPECT_EQ(into.calls, 1);
  EXPECT_EQ(into.width, 37u);
  EXPECT_EQ(into.height, 23u);
  EXPECT_EQ(w, 37u);
  EXPECT_EQ(h, 23u);
  EXPECT_EQ(scale, 2.0);
  EXPECT_EQ(flipped(into.pixels.data(), w, h), plain.bottomUp);

  into.refuse = true;
  w = h = 0;
  EXPECT_FALSE(ZelHost_copyImageInto(host_, "outputImage", &Destination::give, &into, &w, &h, nullptr, &error));
  EXPECT_EQ(text(error), "There isn't memory for the image's pixels.");
  EXPECT_EQ(w, 0u) << "a failed copy gives no size";
  EXPECT_FALSE(ZelHost_copyImageInto(host_, "outputImage", nullptr, nullptr, &w, &h, nullptr, &error));
  EXPECT_EQ(text(error), "Nowhere to put the image was given.");
}

TEST_F(HostApi, EventsThatReachNoNodeFinishAndLeaveTheOutputAlone) {
  Input in = smoothInput(32, 24);
  ASSERT_TRUE(setImage(in));
  fire({"image"});
  Output before = output();
  ASSERT_TRUE(before.ok) << before.error;
  size_t warps = recorder_.started("WarpImageWithProjectionMesh2");

  const std::vector<std::vector<const char *>> firings = {{"time"}, {}};
  for (const auto &names : firings) {
    uint64_t eventId = fire(names);
    EXPECT_NE(eventId, 0u) << names.size() << " names";
    EXPECT_TRUE(recorder_.hasFinished(eventId));
    EXPECT_EQ(recorder_.started("WarpImageWithProjectionMesh2"), warps);
    Output after = output();
    EXPECT_EQ(after.bottomUp, before.bottomUp);
  }
}

TEST_F(HostApi, SettingAPortByIdentifierReachesTheGraph) {
  ASSERT_TRUE(setImage(smoothInput(48, 32)));
  char *error = nullptr;
  ASSERT_TRUE(ZelHost_setInputPort(host_, "WarpImageWithProjectionMesh2:width", "32", &error)) << text(error);
  fire({"image"});
  Output out = output();
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.width, 32u);
}

TEST_F(HostApi, WaitingForAnEventNobodyFiredTimesOut) {
  uint64_t fired = fire({"time"});
  // Recently finished events are remembered: a late wait for one answers at once.
  EXPECT_TRUE(ZelHost_waitForEvent(host_, fired, 0));
  for (uint64_t unknown : {uint64_t(0), fired + 1000, UINT64_MAX}) {
    EXPECT_FALSE(ZelHost_waitForEvent(host_, unknown, 0.2)) << unknown;
    EXPECT_FALSE(ZelHost_waitForEvent(host_, unknown, 0)) << unknown;
  }
}

// Misuse answers false with its reason and changes nothing.
TEST_F(HostApi, RefusesWhatItCannotDoWithItsReason) {
  uint8_t pixel[4] = {1, 2, 3, 255};
  const char *unknown[] = {"time", "Image"};
  struct Case {
    const char *what;
    std::function<bool(char **)> call;
    const char *reason;
  } cases[] = {
      {"unknown published input", [&](char **e) { return ZelHost_setPublishedInput(host_, "Time", "1", e); },
       "no published input \"Time\""},
      {"not JSON", [&](char **e) { return ZelHost_setPublishedInput(host_, "time", "1 2", e); }, "isn't JSON"},
      {"not JSON either", [&](char **e) { return ZelHost_setPublishedInput(host_, "time", "{\"x\":", e); },
       "isn't JSON"},
      {"unknown port", [&](char **e) { return ZelHost_setInputPort(host_, "Warp:width", "3", e); },
       "no port \"Warp:width\""},
      {"unknown name fired", [&](char **e) { return ZelHost_firePublishedInputs(host_, unknown, 2, 5, nullptr, e); },
       "no published input \"Image\""},
      {"serialisation kind",
       [&](char **e) { return ZelHost_getPublishedOutput(host_, "outputImage", 3, e) != nullptr; },
       "no serialisation kind 3"},
      {"unknown output", [&](char **e) { return ZelHost_getPublishedOutput(host_, "output", 1, e) != nullptr; },
       "no published output \"output\""},
      {"image into a number", [&](char **e) { return ZelHost_setImage(host_, "time", pixel, 1, 1, 0, 1, e); },
       "not an image"},
      {"empty image", [&](char **e) { return ZelHost_setImage(host_, "image", pixel, 0, 1, 0, 1, e); }, "size above 0"},
      {"short rows", [&](char **e) { return ZelHost_setImage(host_, "image", pixel, 1, 1, 3, 1, e); }, "shorter"},
      {"second start", [&](char **e) { return ZelHost_start(host_, nullptr, e); }, "started already"},
  };
  size_t finished = recorder_.finishedCount();
  for (const Case &c : cases) {
    char *error = nullptr;
    EXPECT_FALSE(c.call(&error)) << c.what;
    std::string reason = text(error);
    EXPECT_NE(reason.find(c.reason), std::string::npos) << c.what << ": " << reason;
  }
  // No event was fired by any of them, and nothing was set.
  EXPECT_EQ(recorder_.finishedCount(), finished);
  EXPECT_EQ(publishedInput("image", ZelHostValue_json), "null");
  EXPECT_TRUE(ZelHost_isRunning(host_));
}

TEST_F(HostApi, TheLibraryRunsForOneHostAtATime) {
  char *error = nullptr;
  ZelHost *second = ZelHost_load(ZEL_FISHEYE_LIBRARY, &error);
  ASSERT_NE(second, nullptr) << text(error);
  EXPECT_FALSE(ZelHost_start(second, nullptr, &error));
  std::string reason = text(error);
  EXPECT_NE(reason.find("runs already"), std::string::npos) << reason;
  EXPECT_TRUE(ZelHost_isRunning(host_));

  // Once the first has stopped, the second may run it.
  ASSERT_TRUE(ZelHost_stop(host_, nullptr));
  ZelHostStartOptions options{};
  options.workingDirectory = folder_.path.c_str();
  error = nullptr;
  EXPECT_TRUE(ZelHost_start(second, &options, &error)) << text(error);
  EXPECT_TRUE(ZelHost_isRunning(second));
  ZelHost_unload(second);
}

TEST(HostApiLoad, GivesTheReasonWhenALibraryCannotRunInProcess) {
  struct Case {
    std::string path;
    std::vector<std::string> reason;
  } cases[] = {
      {"", {"No composition library"}},
      {"/nonexistent/libFisheye.Orvane.so",
       {"\"/nonexistent/libFisheye.Orvane.so\" couldn't be loaded", "No such file"}},
      // A bare name is a file of the current directory, not one found on the library path.
      {"libc.so.6", {"\"libc.so.6\" couldn't be loaded"}},
      {ZEL_HEAP_LIBRARY, {"has no exported zelInitInProcess"}},
      // Publishes ports, but links no image code of its own.
      {ZEL_TEST_COMPOSITION_LIBRARY, {"has no exported ZelImage_makeFromBuffer"}},
  };
  for (const Case &c : cases) {
    char *error = nullptr;
    ZelHost *host = ZelHost_load(c.path.c_str(), &error);
    EXPECT_EQ(host, nullptr) << c.path;
    ZelHost_unload(host);
    std::string reason = text(error);
    for (const std::string &part : c.reason) EXPECT_NE(reason.find(part), std::string::npos) << reason;
  }

  // A working directory that isn't a folder.
  char *error = nullptr;
  ZelHost *host = ZelHost_load(ZEL_FISHEYE_LIBRARY, &error);
  ASSERT_NE(host, nullptr) << text(error);
  ZelHostStartOptions options{};
  options.workingDirectory = "/nonexistent/folder";
  EXPECT_FALSE(ZelHost_start(host, &options, &error));
  std::string reason = text(error);
  EXPECT_NE(reason.find("\"/nonexistent/folder\" isn't a folder"), std::string::npos) << reason;
  EXPECT_FALSE(ZelHost_isRunning(host));
  ZelHost_unload(host);
}

// Addresses in the in-process form come from outside the composition: only a live image of this process
// is taken; anything else gives no image, is logged, and is never read through.
TEST_F(HostApi, TheInProcessFormIsTakenOnlyForALiveImage) {
  auto make = function<ZelImage (*)(const void *, unsigned int, unsigned int, unsigned int, ZelImageColorDepth,
                                    ZelImage_bufferFreeCallback)>("ZelImage_makeFromBuffer");
  auto retain = function<void (*)(ZelImage)>("ZelImage_retain");
  auto release = function<void (*)(ZelImage)>("ZelImage_release");
  auto imageText = function<char *(*)(ZelImage)>("ZelImage_getString");
  auto makeText = function<void *(*)(const char *)>("ZelText_make");
  ASSERT_TRUE(make && retain && release && imageText && makeText);
  auto newImage = [&] {
    auto *pixels = static_cast<uint8_t *>(calloc(4 * 4 * 4, 1));
    ZelImage image = make(pixels, GL_RGBA, 4, 4, ZelImageColorDepth_8, free);
    retain(image);
    return image;
  };
  auto pointerForm = [](const void *address) {
    return "{\"pointer\":" + std::to_string(reinterpret_cast<uintptr_t>(address)) + "}";
  };

  ZelImage freed = newImage();
  std::string freedForm = pointerForm(freed);
  release(freed);  // its address now names nothing
  void *textValue = makeText("not an image");
  ZelRetain(textValue);
  int onTheStack = 0;

  struct Case {
    const char *what;
    std::string json;
  } refused[] = {
      {"freed image", freedForm},
      {"made-up address", "{\"pointer\":4096}"},
      {"address on the stack", pointerForm(&onTheStack)},
      {"live value of another type", pointerForm(textValue)},
      {"negative", "{\"pointer\":-8}"},
      {"not an integer", "{\"pointer\":\"12\"}"},
  };
  for (const Case &c : refused) {
    LogCapture log;
    ASSERT_TRUE(set("image", c.json.c_str())) << c.what;
    EXPECT_EQ(publishedInput("image", ZelHostValue_json), "null") << c.what;
    EXPECT_TRUE(log.contains("\"pointer\"")) << c.what;
  }
  ZelRelease(textValue);

  // A live image is taken: the port holds it, also once the caller has let go of it.
  ZelImage live = newImage();
  std::string liveForm = pointerForm(live);
  ASSERT_TRUE(set("image", liveForm.c_str()));
  release(live);
  EXPECT_EQ(publishedInput("image", ZelHostValue_json), liveForm);
  fire({"image"});
  Output out = output();
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.width, 4u);
}

// Host threads fire at once, each waiting for its own event, while other code fires without waiting.
TEST_F(HostApi, ManyThreadsEachWaitForTheirOwnEvent) {
  ASSERT_TRUE(setImage(smoothInput(24, 16)));
  auto fireDirectly = function<void (*)(const char *const *, uint32_t)>("firePublishedInputPortEvent");
  ASSERT_NE(fireDirectly, nullptr);

  const int threads = 4, firingsPerThread = 40, othersFirings = 100;
  size_t finishedBefore = recorder_.finishedCount();
  std::vector<std::vector<uint64_t>> ids(threads);
  std::atomic<int> failed{0}, notSeen{0};
  std::vector<std::thread> hosts;
  for (int t = 0; t < threads; ++t)
    hosts.emplace_back([&, t] {
      for (int i = 0; i < firingsPerThread; ++i) {
        const char *names[] = {i % 3 ? "ImageRotation" : "image"};
        std::string rotation = std::to_string(t * 100 + i);
        uint64_t eventId = 0;
        if (!ZelHost_setPublishedInput(host_, "ImageRotation", rotation.c_str(), nullptr) ||
            !ZelHost_firePublishedInputs(host_, names, 1, 60, &eventId, nullptr)) {
          ++failed;
          continue;
        }
        if (!recorder_.hasFinished(eventId)) ++notSeen;
        ids[t].push_back(eventId);
      }
    });
  std::thread others([&] {
    const char *names[] = {"time"};
    for (int i = 0; i < othersFirings; ++i) fireDirectly(names, 1);
  });
  for (std::thread &host : hosts) host.join();
  others.join();

  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(notSeen.load(), 0) << "a firing returned before its own event had finished";
  std::set<uint64_t> all;
  for (const auto &list : ids) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), size_t(threads * firingsPerThread)) << "two firings were given the same event";
  EXPECT_EQ(all.count(0), 0u);
  ASSERT_TRUE(recorder_.waitFinishedCount(finishedBefore + threads * firingsPerThread + othersFirings));
}

TEST_F(HostApi, EventsNobodyWaitsForLeaveOnlyABoundedRecord) {
  auto fireDirectly = function<void (*)(const char *const *, uint32_t)>("firePublishedInputPortEvent");
  ASSERT_NE(fireDirectly, nullptr);
  size_t finishedBefore = recorder_.finishedCount();
  const char *names[] = {"time"};
  const size_t firings = 3 * ZEL_HOST_REMEMBERED_EVENTS;
  for (size_t i = 0; i < firings; ++i) fireDirectly(names, 1);
  ASSERT_TRUE(recorder_.waitFinishedCount(finishedBefore + firings));
  EXPECT_LE(ZelHost_getRememberedEventCount(host_), size_t(ZEL_HOST_REMEMBERED_EVENTS));
  // Waiting still works after them.
  uint64_t eventId = fire({"time"});
  EXPECT_TRUE(recorder_.hasFinished(eventId));
  EXPECT_LE(ZelHost_getRememberedEventCount(host_), size_t(ZEL_HOST_REMEMBERED_EVENTS));
}

// A stop while other threads set and fire: they end with "isn't running", none hangs, none crashes.
TEST_F(HostApi, StoppingWhileOthersFireLetsThemEndCleanly) {
  ASSERT_TRUE(setImage(smoothInput(24, 16)));
  const int threads = 3;
  std::atomic<int> firedOnce{0}, endedNotRunning{0}, finishedUnseen{0};
  std::vector<std::thread> hosts;
  for (int t = 0; t < threads; ++t)
    hosts.emplace_back([&] {
      bool counted = false;
      for (;;) {
        const char *names[] = {"image"};
        uint64_t eventId = 0;
        char *error = nullptr;
        if (!ZelHost_firePublishedInputs(host_, names, 1, 60, &eventId, &error)) {
          std::string reason = text(error);
          if (reason.find("isn't running") != std::string::npos) ++endedNotRunning;
          return;
        }
        if (!recorder_.hasFinished(eventId)) ++finishedUnseen;
        if (!counted) {
          counted = true;
          ++firedOnce;
        }
      }
    });
  while (firedOnce.load() < threads) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  char *error = nullptr;
  EXPECT_TRUE(ZelHost_stop(host_, &error)) << text(error);
  for (std::thread &host : hosts) host.join();
  EXPECT_EQ(endedNotRunning.load(), threads);
  EXPECT_EQ(finishedUnseen.load(), 0);
  EXPECT_FALSE(ZelHost_isRunning(host_));
}

TEST_F(HostApi, StopAndUnloadLeaveNothingRunning) {
  auto *libraryState = function<ZelRuntimeState **>("zelRuntimeState");
  ASSERT_NE(libraryState, nullptr);
  ASSERT_NE(*libraryState, nullptr);
  ASSERT_TRUE(setImage(smoothInput(32, 24)));
  fire({"image"});

  char *error = nullptr;
  ASSERT_TRUE(ZelHost_stop(host_, &error)) << text(error);
  // The runtime state is gone from the library and from the runtime library.
  EXPECT_EQ(*libraryState, nullptr);
  EXPECT_EQ(ZelRuntimeState_getCurrent(), nullptr);
  EXPECT_FALSE(ZelHost_isRunning(host_));
  // Nothing reaches the composition any more, and no telemetry comes.
  size_t messages = recorder_.messageCount();
  struct Case {
    const char *what;
    std::function<bool(char **)> call;
  } refused[] = {
      {"set", [&](char **e) { return ZelHost_setPublishedInput(host_, "time", "1", e); }},
      {"fire", [&](char **e) { return ZelHost_firePublishedInputs(host_, nullptr, 0, 1, nullptr, e); }},
      {"read", [&](char **e) { return ZelHost_getPublishedOutput(host_, "outputImage", 1, e) != nullptr; }},
      {"copy",
       [&](char **e) {
         uint8_t *pixels = nullptr;
         uint32_t w, h;
         return ZelHost_copyImage(host_, "outputImage", &pixels, &w, &h, nullptr, e);
       }},
  };
  for (const Case &c : refused) {
    error = nullptr;
    EXPECT_FALSE(c.call(&error)) << c.what;
    EXPECT_NE(text(error).find("isn't running"), std::string::npos) << c.what;
  }
  EXPECT_EQ(recorder_.messageCount(), messages);
  EXPECT_TRUE(ZelHost_stop(host_, nullptr));  // idempotent

  // The same host starts again from scratch: defaults, a start event, a frame.
  start();
  EXPECT_EQ(finishedDuringStart_, 1u);
  EXPECT_EQ(publishedInput("image", ZelHostValue_json), "null");
  Input in = smoothInput(40, 30);
  ASSERT_TRUE(setImage(in));
  fire({"image"});
  Output out = output();
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_GE(shareWithin(out.bottomUp.data(), reference(folder_.nodes, kNx, kNy, in, 40, 30, 0, 0, 0)), 0.999);

  // Unloaded while running: stopped first. A new load of the library runs it again.
  dlclose(library_);
  library_ = nullptr;
  ZelHost_unload(host_);
  host_ = nullptr;
  EXPECT_EQ(ZelRuntimeState_getCurrent(), nullptr);
  host_ = ZelHost_load(ZEL_FISHEYE_LIBRARY, &error);
  ASSERT_NE(host_, nullptr) << text(error);
  library_ = dlopen(ZEL_FISHEYE_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(library_, nullptr);
  start();
  EXPECT_EQ(finishedDuringStart_, 1u);
  EXPECT_NE(fire({"time"}), 0u);
}

}  // namespace

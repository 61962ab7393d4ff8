// The control and telemetry channels through real sockets, on the test composition (tests/fixtures/
// composition) loaded in-process: every request, bad messages of every kind answered with an error
// and followed by a good request, waits that outlive their peer or their time, a stop ordered over the
// channel, refused transports and unsafe folders, and the telemetry of one event in order.

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <json-c/json.h>
#include <zmq.h>

#include "ZelRuntime.h"
#include "ZelRuntimeState.h"

namespace {

// Owns a parsed JSON value.
using Json = std::unique_ptr<json_object, decltype(&json_object_put)>;

Json parse(const std::string &text) { return Json(json_tokener_parse(text.c_str()), &json_object_put); }

json_object *field(const Json &j, const char *key) {
  json_object *value = nullptr;
  if (j && json_object_is_type(j.get(), json_type_object)) json_object_object_get_ex(j.get(), key, &value);
  return value;
}
bool isOk(const Json &j) { return json_object_get_boolean(field(j, "ok")); }
std::string errorOf(const Json &j) {
  json_object *e = field(j, "error");
  return e ? json_object_get_string(e) : "";
}
std::string compact(json_object *value) { return json_object_to_json_string_ext(value, JSON_C_TO_STRING_PLAIN); }

// A control client: a DEALER socket that frames each request as a REQ socket would (an empty
// delimiter, then the body), so that the server's echo of the envelope is checked too.
class Client {
 public:
  Client(void *context, const std::string &address) : socket(zmq_socket(context, ZMQ_DEALER)) {
    int zero = 0;
    zmq_setsockopt(socket, ZMQ_LINGER, &zero, sizeof zero);
    zmq_connect(socket, address.c_str());
  }
  ~Client() { zmq_close(socket); }
  Client(const Client &) = delete;
  Client &operator=(const Client &) = delete;

  void sendFrames(const std::vector<std::string> &frames) {
    for (size_t i = 0; i < frames.size(); ++i)
      zmq_send(socket, frames[i].data(), frames[i].size(), i + 1 < frames.size() ? ZMQ_SNDMORE : 0);
  }
  void send(const std::string &body) { sendFrames({"", body}); }

  // The next reply's frames, or none if nothing came within `milliseconds`.
  std::vector<std::string> receiveFrames(int milliseconds) {
    std::vector<std::string> frames;
    zmq_pollitem_t item = {socket, 0, ZMQ_POLLIN, 0};
    if (zmq_poll(&item, 1, milliseconds) <= 0) return frames;
    for (bool more = true; more;) {
      zmq_msg_t part;
      zmq_msg_init(&part);
      if (zmq_msg_recv(&part, socket, 0) < 0) break;
      frames.emplace_back(static_cast<const char *>(zmq_msg_data(&part)), zmq_msg_size(&part));
      more = zmq_msg_more(&part);
      zmq_msg_close(&part);
    }
    return frames;
  }
  // The reply body (after the echoed empty delimiter); "" when none came within the guard time.
  std::string receive(int milliseconds = 20000) {
    std::vector<std::string> frames = receiveFrames(milliseconds);
    if (frames.size() != 2 || !frames[0].empty()) return "";
    return frames[1];
  }
  Json ask(const std::string &body) {
    send(body);
    std::string reply = receive();
    EXPECT_FALSE(reply.empty()) << "no reply to " << body.substr(0, 200);
    return parse(reply);
  }

  void *socket;
};

std::string makePrivateFolder() {
  char pattern[] = "/tmp/zelchannelXXXXXX";
  if (!mkdtemp(pattern)) abort();
  return pattern;
}

class Channel : public ::testing::Test {
 protected:
  void SetUp() override {
    handle = dlopen(ZEL_TEST_COMPOSITION_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    globalState = static_cast<ZelRuntimeState **>(dlsym(handle, "zelRuntimeState"));
    executions = reinterpret_cast<int64_t (*)()>(dlsym(handle, "testCompositionExecutions"));
    holdEvents = reinterpret_cast<void (*)(bool)>(dlsym(handle, "testCompositionHoldEvents"));
    callLog = reinterpret_cast<char *(*)()>(dlsym(handle, "testCompositionCallLog"));
    clearCallLog = reinterpret_cast<void (*)()>(dlsym(handle, "testCompositionClearCallLog"));
    ASSERT_TRUE(globalState && executions && holdEvents && callLog && clearCallLog);
    clearCallLog();
    folder = makePrivateFolder();
    control = "ipc://" + folder + "/control";
    telemetry = "ipc://" + folder + "/telemetry";
    context = zmq_ctx_new();
  }
  void TearDown() override {
    holdEvents(false);
    finish();
    zmq_ctx_term(context);
    std::filesystem::remove_all(folder);
    if (handle) dlclose(handle);
  }

  void start(const std::string &controlAddress, const std::string &telemetryAddress, void *channelContext = nullptr) {
    state = new ZelRuntimeState;
    *globalState = state;
    state->init(channelContext, controlAddress.c_str(), telemetryAddress.c_str(), false, 0, -1, false, "", handle);
    state->startComposition();
    // The composition fires once on start, on its own time: the tests count executions after it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (executions() < 1 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(executions(), 1) << "the start event never ran";
  }
  void finish() {
    if (!state) return;
    state->fini();
    delete state;
    state = nullptr;
    *globalState = nullptr;
  }
  // The message of the exception that init throws for these addresses ("" when it starts).
  std::string refusal(const std::string &controlAddress, const std::string &telemetryAddress = "") {
    try {
      start(controlAddress, telemetryAddress);
    } catch (const ZelException &e) {
      return e.what();
    }
    return "";
  }
  std::string log() {
    char *text = callLog();
    std::string copy = text;
    free(text);
    return copy;
  }

  void *handle = nullptr;
  ZelRuntimeState **globalState = nullptr;
  ZelRuntimeState *state = nullptr;
  int64_t (*executions)() = nullptr;
  void (*holdEvents)(bool) = nullptr;
  char *(*callLog)() = nullptr;
  void (*clearCallLog)() = nullptr;
  std::string folder, control, telemetry;
  void *context = nullptr;
};

TEST_F(Channel, PortsListsThePublishedPortsWithTheirDetails) {
  start(control, "");
  Client client(context, control);
  Json reply = client.ask(R"({"request":"ports"})");
  ASSERT_TRUE(isOk(reply)) << errorOf(reply);
  EXPECT_EQ(compact(field(reply, "inputs")),
            R"([{"name":"increment","type":"ZelInteger","details":{"default":1}},)"
            R"({"name":"label","type":"ZelText","details":{"default":"hello"}}])");
  EXPECT_EQ(compact(field(reply, "outputs")), R"([{"name":"sum","type":"ZelInteger","details":{}}])");
}

TEST_F(Channel, SetsFiresWaitsAndGets) {
  start(control, "");
  Client client(context, control);
  Json reply = client.ask(R"({"request":"set","name":"increment","value":10})");
  ASSERT_TRUE(isOk(reply)) << errorOf(reply);
  reply = client.ask(R"({"request":"setPort","port":"Add:value","value":7})");
  ASSERT_TRUE(isOk(reply)) << errorOf(reply);
  // A value reaches the composition as compact JSON text: the label keeps what it was given.
  reply = client.ask(R"({"request":"set","name":"label","value":{ "x" : [1, 2] }})");
  ASSERT_TRUE(isOk(reply)) << errorOf(reply);

  int64_t before = executions();
  reply = client.ask(R"({"request":"fire","names":["increment"],"wait":true,"timeout":20})");
  ASSERT_TRUE(isOk(reply)) << errorOf(reply);
  uint64_t event = json_object_get_uint64(field(reply, "event"));
  EXPECT_GT(event, 0u);
  // The reply came after the event had finished: its execution is counted already.
  EXPECT_EQ(executions(), before + 1);

  struct Case {
    const char *request;
    const char *value;  // compact JSON of the reply's value
  } cases[] = {
      {R"({"request":"get","name":"sum"})", "17"},
      {R"({"request":"get","name":"sum","kind":0})", R"("17")"},
      {R"({"request":"get","name":"sum","kind":2})", "17"},
      {R"({"request":"get","name":"increment","input":true,"kind":1})", "10"},
      {R"({"request":"get","name":"label","input":true,"kind":0})", R"("{\"x\":[1,2]}")"},
  };
  for (const Case &c : cases) {
    Json got = client.ask(c.request);
    ASSERT_TRUE(isOk(got)) << c.request << ": " << errorOf(got);
    EXPECT_EQ(compact(field(got, "value")), c.value) << c.request;
  }
}

TEST_F(Channel, AWaitForAFinishedEventIsAnsweredAtOnceAndUnknownEventsAreRefused) {
  start(control, "");
  Client client(context, control);
  Json fired = client.ask(R"({"request":"fire","names":[]})");
  ASSERT_TRUE(isOk(fired)) << errorOf(fired);
  uint64_t event = json_object_get_uint64(field(fired, "event"));
  // However soon the event finished after the firing, the wait finds it.
  for (int i = 0; i < 3; ++i) {
    Json waited = client.ask(R"({"request":"wait","event":)" + std::to_string(event) + R"(,"timeout":20})");
    ASSERT_TRUE(isOk(waited)) << errorOf(waited);
    EXPECT_EQ(json_object_get_uint64(field(waited, "event")), event);
  }
  Json unknown = client.ask(R"({"request":"wait","event":)" + std::to_string(event + 1000) + "}");
  EXPECT_FALSE(isOk(unknown));
  EXPECT_NE(errorOf(unknown).find("wasn't fired through this channel"), std::string::npos) << errorOf(unknown);
}

TEST_F(Channel, AWaitRunsOutOfTimeWhileOtherClientsAreServed) {
  start(control, "");
  Client waiter(context, control), other(context, control);
  holdEvents(true);
  waiter.send(R"({"request":"fire","names":["label"],"wait":true,"timeout":0.3})");
  // The held event doesn't finish; the other client is answered meanwhile.
  Json ports = other.ask(R"({"request":"ports"})");
  EXPECT_TRUE(isOk(ports));
  Json late = parse(waiter.receive());
  ASSERT_FALSE(isOk(late));
  EXPECT_NE(errorOf(late).find("didn't finish within 0.3 seconds"), std::string::npos) << errorOf(late);

  // The event is still known: once it is let go, a wait for it succeeds.
  std::string error = errorOf(late);
  std::string id = error.substr(error.find("Event ") + 6);
  id = id.substr(0, id.find(' '));
  holdEvents(false);
  Json waited = other.ask(R"({"request":"wait","event":)" + id + "}");
  EXPECT_TRUE(isOk(waited)) << errorOf(waited);
}

TEST_F(Channel, PauseDropsEventsUntilUnpaused) {
  start(control, "");
  Client client(context, control);
  int64_t before = executions();
  ASSERT_TRUE(isOk(client.ask(R"({"request":"pause"})")));
  EXPECT_TRUE(state->isPaused());
  ASSERT_TRUE(isOk(client.ask(R"({"request":"fire","names":[],"wait":true})")));
  EXPECT_EQ(executions(), before);
  ASSERT_TRUE(isOk(client.ask(R"({"request":"unpause"})")));
  EXPECT_FALSE(state->isPaused());
  ASSERT_TRUE(isOk(client.ask(R"({"request":"fire","names":[],"wait":true})")));
  EXPECT_EQ(executions(), before + 1);
}

// Every kind of bad message gets an error and changes nothing; the next good request still works.
TEST_F(Channel, BadMessagesAreAnsweredWithAnErrorAndChangeNothing) {
  start(control, "");
  Client client(context, control);
  ASSERT_TRUE(isOk(client.ask(R"({"request":"set","name":"increment","value":3})")));
  int64_t before = executions();

  struct Case {
    std::string request;
    const char *error;  // a fragment of the error
  } cases[] = {
      {"{\"request\":", "isn't JSON"},
      {"{\"request\":\"ports\"} trailing", "isn't JSON"},
      {std::string("{\"request\":\"ports\"}\0x", 21), "zero byte"},
      {"{\"request\":\"set\",\"name\":\"label\",\"value\":\"\xff\xfe\"}", "isn't JSON"},
      {"", "isn't JSON"},
      {"[1,2]", "must be a JSON object, not array"},
      {"\"ports\"", "must be a JSON object, not string"},
      {"null", "must be a JSON object, not null"},
      {"42", "must be a JSON object, not int"},
      {R"({"request":"explode"})", "Unknown request \"explode\""},
      {R"({})", "has no \"request\""},
      {R"({"request":"set","value":4})", "has no \"name\""},
      {R"({"request":"set","name":"increment"})", "has no \"value\""},
      {R"({"request":"setPort","value":4})", "has no \"port\""},
      {R"({"request":"fire"})", "has no \"names\""},
      {R"({"request":"wait"})", "has no \"event\""},
      {R"({"request":"get"})", "has no \"name\""},
      {R"({"request":5})", "\"request\" must be a string, not int"},
      {R"({"request":"set","name":3,"value":4})", "\"name\" must be a string"},
      {R"({"request":"set","name":"incr\u0000ement","value":4})", "zero character"},
      {R"({"request":"fire","names":"increment"})", "\"names\" must be an array"},
      {R"({"request":"fire","names":[1]})", "must hold strings"},
      {R"({"request":"fire","names":[],"wait":"yes"})", "\"wait\" must be true or false"},
      {R"({"request":"fire","names":[],"timeout":-1})", "\"timeout\" must be between"},
      {R"({"request":"fire","names":[],"timeout":"soon"})", "\"timeout\" must be a number"},
      {R"({"request":"wait","event":-3})", "positive integer"},
      {R"({"request":"wait","event":0})", "positive integer"},
      {R"({"request":"wait","event":1.5})", "an event id"},
      {R"({"request":"get","name":"sum","kind":7})", "\"kind\" must be between 0 and 2"},
      {R"({"request":"get","name":"sum","kind":"json"})", "\"kind\" must be an integer"},
      {R"({"request":"get","name":"sum","input":1})", "\"input\" must be true or false"},
      {R"({"request":"set","name":"sum","value":4})", "no published input \"sum\""},
      {R"({"request":"fire","names":["increment","nope"]})", "no published input \"nope\""},
      {R"({"request":"get","name":"increment"})", "no published output \"increment\""},
      {R"({"request":"setPort","port":"Add:nothing","value":4})", "no port \"Add:nothing\""},
      {R"({"request":"setPort","port":"Trigger:fired","value":4})", "no port \"Trigger:fired\""},
      {R"({"request":"set","name":"label","value":")" + std::string(1 << 20, 'a') + "\"}", "larger than 1048576"},
      // An address is never taken from outside the process.
      {R"({"request":"set","name":"label","value":{"pointer":4096}})", "in-process form"},
      {R"({"request":"setPort","port":"Add:label","value":[1,{"a":{"pointer":4096}}]})", "in-process form"},
  };
  for (const Case &c : cases) {
    Json reply = client.ask(c.request);
    ASSERT_TRUE(reply) << c.request.substr(0, 80);
    EXPECT_FALSE(isOk(reply)) << c.request.substr(0, 80);
    EXPECT_NE(errorOf(reply).find(c.error), std::string::npos)
        << c.request.substr(0, 80) << " gave: " << errorOf(reply);
    Json good = client.ask(R"({"request":"get","name":"increment","input":true})");
    ASSERT_TRUE(isOk(good)) << "after " << c.request.substr(0, 80);
    EXPECT_EQ(compact(field(good, "value")), "3") << "after " << c.request.substr(0, 80);
  }
  EXPECT_EQ(executions(), before) << "a bad message fired an event";

  // A message of too many parts is answered too.
  client.sendFrames(std::vector<std::string>(20, R"({"request":"ports"})"));
  std::vector<std::string> frames = client.receiveFrames(20000);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_NE(errorOf(parse(frames[0])).find("more than 16 parts"), std::string::npos) << frames[0];
  EXPECT_TRUE(isOk(client.ask(R"({"request":"ports"})")));
}

// A peer that sends more than the socket accepts is cut off; a peer that vanishes mid-request leaves
// nothing behind. Neither keeps other clients waiting.
TEST_F(Channel, PeersThatMisbehaveOrVanishDoNotBlockOthers) {
  start(control, "");
  {
    Client huge(context, control);
    huge.send(R"({"request":"set","name":"label","value":")" + std::string(3 << 20, 'a') + "\"}");
    EXPECT_TRUE(huge.receiveFrames(500).empty());
  }
  holdEvents(true);
  {
    Client vanishing(context, control);
    vanishing.send(R"({"request":"fire","names":[],"wait":true,"timeout":60})");
    Client impatient(context, control);
    impatient.send(R"({"request":"ports"})");
    // Both go away without reading their replies.
    Client probe(context, control);
    EXPECT_TRUE(isOk(probe.ask(R"({"request":"ports"})")));
  }
  holdEvents(false);
  Client later(context, control);
  Json reply = later.ask(R"({"request":"fire","names":[],"wait":true,"timeout":20})");
  EXPECT_TRUE(isOk(reply)) << errorOf(reply);
  EXPECT_TRUE(isOk(later.ask(R"({"request":"get","name":"sum"})")));
}

// The stop reply comes first; the stop runs on the runtime's queue while a wait is still pending, and
// the wait is answered when its event finishes on the way out.
TEST_F(Channel, AStopOrderedOverTheChannelRepliesFirstAndDoesNotDeadlock) {
  start(control, "");
  Client stopper(context, control);
  holdEvents(true);
  Json fired = stopper.ask(R"({"request":"fire","names":[]})");
  ASSERT_TRUE(isOk(fired));
  uint64_t event = json_object_get_uint64(field(fired, "event"));
  // One peer's requests are served in order: the wait is pending when the stop comes.
  stopper.send(R"({"request":"wait","event":)" + std::to_string(event) + R"(,"timeout":60})");
  Json stopped = stopper.ask(R"({"request":"stop"})");
  EXPECT_TRUE(isOk(stopped)) << errorOf(stopped);
  EXPECT_EQ(field(stopped, "event"), nullptr) << "the wait was answered before the stop";
  holdEvents(false);
  Json waited = parse(stopper.receive());
  EXPECT_TRUE(isOk(waited)) << errorOf(waited);
  EXPECT_EQ(json_object_get_uint64(field(waited, "event")), event);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!state->isStopped() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(state->isStopped());
  EXPECT_NE(log().find("zelCleanup"), std::string::npos);
  Json after = stopper.ask(R"({"request":"ports"})");
  EXPECT_FALSE(isOk(after));
  EXPECT_NE(errorOf(after).find("has stopped"), std::string::npos) << errorOf(after);
  finish();
  // The socket is gone with the channels.
  EXPECT_FALSE(std::filesystem::exists(folder + "/control"));
}

TEST_F(Channel, TransportsOtherThanIpcAndUnsafeFoldersAreRefused) {
  unsetenv("ZEL_CHANNEL_ALLOW_ANY_TRANSPORT");
  std::string shared = makePrivateFolder(), link = folder + "-link", notSocket = folder + "/taken";
  chmod(shared.c_str(), 0770);
  std::string open = makePrivateFolder();
  chmod(open.c_str(), 0705);
  std::string foreign = makePrivateFolder();
  // Someone else's folder: as root, one handed to another user; otherwise the root folder.
  std::string foreignFolder = geteuid() == 0 && chown(foreign.c_str(), 65534, 65534) == 0 ? foreign : "/";
  ASSERT_EQ(symlink(folder.c_str(), link.c_str()), 0);
  std::ofstream(notSocket) << "keep me";

  struct Case {
    std::string control, telemetry;
    const char *error;
  } cases[] = {
      {"tcp://127.0.0.1:5599", "", "isn't an ipc:// address"},
      {"inproc://zel-test", "", "ZEL_CHANNEL_ALLOW_ANY_TRANSPORT=1"},
      {"", "tcp://127.0.0.1:5599", "its telemetry channel can't listen"},
      {"ipc://@zel-test", "", "abstract socket"},
      {"ipc://*", "", "folder of ZeroMQ's choosing"},
      {"ipc://", "", "names no socket"},
      {"ipc://" + folder + "/missing/control", "", "doesn't exist"},
      {"ipc://" + shared + "/control", "", "open to group or others (mode 0770)"},
      {"ipc://" + open + "/control", "", "open to group or others (mode 0705)"},
      {"ipc://" + foreignFolder + "/control", "", "belongs to user"},
      {"ipc://" + link + "/control", "", "symbolic link"},
      {"ipc://" + notSocket, "", "isn't a socket"},
      {"ipc://" + folder + "/" + std::string(120, 'x'), "", "too long for a Unix socket"},
      {control, control, "the same address"},
  };
  for (const Case &c : cases) {
    clearCallLog();
    std::string message = refusal(c.control, c.telemetry);
    EXPECT_NE(message.find("The composition couldn't be started because"), std::string::npos) << c.control;
    EXPECT_NE(message.find(c.error), std::string::npos) << c.control << " " << c.telemetry << " gave: " << message;
    // Nothing of the composition ran, and the state counts as stopped.
    EXPECT_EQ(log(), "") << c.control;
    EXPECT_TRUE(state->isStopped());
    finish();
  }
  std::ifstream kept(notSocket);
  std::string content;
  std::getline(kept, content);
  EXPECT_EQ(content, "keep me");
  for (const std::string &f : {shared, open, foreign, link}) std::filesystem::remove_all(f);
}

TEST_F(Channel, AnAddressSomeoneListensOnIsRefused) {
  start(control, "");
  ZelRuntimeState *first = state;
  state = nullptr;
  std::string message = refusal(control);
  EXPECT_NE(message.find("in use"), std::string::npos) << message;
  finish();
  state = first;
  *globalState = first;
  Client client(context, control);
  EXPECT_TRUE(isOk(client.ask(R"({"request":"ports"})"))) << "the first listener was disturbed";
}

TEST_F(Channel, OtherTransportsWhenExplicitlyAllowedWithASharedContext) {
  setenv("ZEL_CHANNEL_ALLOW_ANY_TRANSPORT", "1", 1);
  start("inproc://zel-test-control", "", context);
  unsetenv("ZEL_CHANNEL_ALLOW_ANY_TRANSPORT");
  Client client(context, "inproc://zel-test-control");
  EXPECT_TRUE(isOk(client.ask(R"({"request":"ports"})")));
}

TEST_F(Channel, PortDataIsAskedForOnlyWithATelemetryAddress) {
  for (bool withTelemetry : {false, true}) {
    start(control, withTelemetry ? telemetry : "");
    ZelCompositionState *top = zelCreateCompositionState(state, "Top");
    EXPECT_EQ(zelShouldSendPortDataTelemetry(top, "Add:value"), withTelemetry);
    zelFreeCompositionState(top);
    finish();
  }
}

// One event's telemetry, as a subscriber sees it: every message, in order, with its flags and the
// summaries as the runtime received them.
TEST_F(Channel, TelemetryOfOneEventArrivesInOrder) {
  start(control, telemetry);
  Client client(context, control);
  void *subscriber = zmq_socket(context, ZMQ_SUB);
  int zero = 0;
  zmq_setsockopt(subscriber, ZMQ_LINGER, &zero, sizeof zero);
  zmq_setsockopt(subscriber, ZMQ_SUBSCRIBE, "", 0);
  zmq_connect(subscriber, telemetry.c_str());
  auto next = [&](int milliseconds) {
    zmq_pollitem_t item = {subscriber, 0, ZMQ_POLLIN, 0};
    if (zmq_poll(&item, 1, milliseconds) <= 0) return std::string();
    char buffer[4096];
    int n = zmq_recv(subscriber, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, size_t(std::min(n, int(sizeof buffer)))) : std::string();
  };
  // A subscription takes a moment to reach the publisher: fire until something arrives.
  bool subscribed = false;
  for (int i = 0; i < 100 && !subscribed; ++i) {
    ASSERT_TRUE(isOk(client.ask(R"({"request":"fire","names":[],"wait":true})")));
    subscribed = !next(50).empty();
  }
  ASSERT_TRUE(subscribed);

  Json fired = client.ask(R"({"request":"fire","names":["increment"],"wait":true})");
  ASSERT_TRUE(isOk(fired));
  uint64_t event = json_object_get_uint64(field(fired, "event"));
  std::vector<std::string> lines;
  const std::string last = R"({"type":"eventFinished","composition":"Top","event":)" + std::to_string(event) + "}";
  for (std::string line = next(20000); !line.empty(); line = next(20000)) {
    lines.push_back(line);
    if (line == last) break;
  }
  ASSERT_GE(lines.size(), 6u);
  std::vector<std::string> tail(lines.end() - 6, lines.end());
  std::vector<std::string> expected = {
      R"({"type":"outputPortsUpdated","composition":"Top","port":"Trigger:fired","sentEvent":true,"sentData":false,"summary":null})",
      R"({"type":"inputPortsUpdated","composition":"Top","port":"Add:value","receivedEvent":true,"receivedData":false,"summary":"5"})",
      R"({"type":"nodeExecutionStarted","composition":"Top","node":"Add"})",
      R"({"type":"nodeExecutionFinished","composition":"Top","node":"Add"})",
      R"({"type":"publishedOutputPortsUpdated","composition":"Top","port":"sum","sentData":true,"summary":"6"})",
      last,
  };
  EXPECT_EQ(tail, expected);

  // A set reports the new value with its summary exactly as the runtime got it (this composition's
  // text keeps the escapes of the JSON it was given), markup included.
  ASSERT_TRUE(isOk(client.ask(R"({"request":"set","name":"label","value":"<b>\"hi\"</b>"})")));
  Json set = parse(next(20000));
  EXPECT_EQ(compact(field(set, "type")), R"("inputPortsUpdated")");
  EXPECT_EQ(compact(field(set, "port")), R"("Add:label")");
  EXPECT_FALSE(json_object_get_boolean(field(set, "receivedEvent")));
  EXPECT_TRUE(json_object_get_boolean(field(set, "receivedData")));
  ASSERT_NE(field(set, "summary"), nullptr);
  EXPECT_STREQ(json_object_get_string(field(set, "summary")), R"(<b>\"hi\"</b>)");
  zmq_close(subscriber);
}

}  // namespace

// What the channel units share: the composition's host functions, the record of events fired through
// the control channel, and the channels' state.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "ZelChannel.h"
#include "ZelChannelEndpoint.h"

struct json_object;

// The exported functions through which a host reaches a composition; each may be missing (null).
struct ZelChannelHostFunctions {
  unsigned int (*inputCount)(void) = nullptr;
  unsigned int (*outputCount)(void) = nullptr;
  const char *const *(*inputNames)(void) = nullptr;
  const char *const *(*outputNames)(void) = nullptr;
  const char *const *(*inputTypes)(void) = nullptr;
  const char *const *(*outputTypes)(void) = nullptr;
  const char *const *(*inputDetails)(void) = nullptr;
  const char *const *(*outputDetails)(void) = nullptr;
  void (*setPublishedInput)(const char *name, const char *valueAsString) = nullptr;
  void (*setInputPort)(const char *portIdentifier, const char *valueAsString) = nullptr;
  void (*fire)(const char *const *names, uint32_t nameCount) = nullptr;
  char *(*getInput)(const char *name, int serializationType) = nullptr;
  char *(*getOutput)(const char *name, int serializationType) = nullptr;

  void find(void *executableHandle);
};

// Events fired through the control channel and whether they have finished, so that a wait that comes
// after the event finished is answered at once. An event can finish before the firing that started it
// returns its id, so while a firing is in progress every event that finishes is noted too. The record
// keeps the latest `capacity` events (finished ones go first), so its memory is bounded.
class ZelChannelEvents {
 public:
  static constexpr size_t capacity = 1024;
  enum class Status { unknown, pending, finished };

  void beginFiring();
  // Ends the firing that took `eventId` (0: it took none) and records the event.
  void endFiring(uint64_t eventId);
  // Notes a finished event; true if it is one the channel fired (someone may be waiting for it).
  bool finished(uint64_t eventId);
  Status status(uint64_t eventId);

 private:
  std::mutex lock;
  bool firing = false;
  std::vector<uint64_t> finishedWhileFiring;
  std::map<uint64_t, bool> fired;  // event id -> finished
};

// What a request comes to: a reply to send now, or a wait for an event whose reply comes later.
struct ZelChannelOutcome {
  std::string reply;
  bool waits = false;
  uint64_t eventId = 0;
  double timeoutSeconds = 0;
  bool stopAfterReply = false;
};

struct ZelChannels::Impl {
  enum class Stage { notStarted, running, stopping, stopped };

  // Requests larger than this get an error reply; ZeroMQ drops the connection of a peer that sends a
  // message larger than maxMessageBytes.
  static constexpr size_t maxRequestBytes = 1 << 20;
  static constexpr int64_t maxMessageBytes = 2 << 20;
  static constexpr size_t maxFrames = 16;
  static constexpr size_t maxPendingWaits = 256;
  static constexpr double defaultTimeoutSeconds = 30;
  static constexpr double maxTimeoutSeconds = 86400;

  ZelRuntimeState *runtime = nullptr;
  void *context = nullptr;
  bool ownsContext = false;
  void *router = nullptr;
  void *publisher = nullptr;
  ZelChannelEndpoint controlEndpoint, telemetryEndpoint;
  std::mutex publisherLock;
  bool publishing = false;

  ZelChannelHostFunctions functions;
  ZelChannelEvents events;

  // Requests run under the gate held shared; the composition's start and stop take it exclusively.
  std::shared_mutex gate;
  Stage stage = Stage::notStarted;

  int wakeFd = -1;
  std::atomic<bool> quit{false};
  std::thread server;

  struct PendingWait {
    std::vector<std::string> envelope;
    uint64_t eventId;
    double timeoutSeconds;
    std::chrono::steady_clock::time_point deadline;
  };
  std::vector<PendingWait> waits;  // the server thread's own

  void open(const std::string &controlAddress, const std::string &telemetryAddress);
  void close();
  void wake();
  void serve();
  void receiveRequests();
  void settleWaits(bool stopping);
  void send(const std::vector<std::string> &envelope, const std::string &body);
  void publish(const std::string &text);
  Stage currentStage();

  // Runs one request (ZelChannelRequests.cc).
  ZelChannelOutcome handle(const std::string &body);
};

namespace zel_channel {
// The value as one line of JSON, slashes as they are.
std::string compact(json_object *value);
// {"ok":false,"error":message}
std::string errorReply(const std::string &message);
// {"ok":true,"event":eventId}
std::string eventReply(uint64_t eventId);
}  // namespace zel_channel

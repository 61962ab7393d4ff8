// The control and telemetry channels of a runtime state (ZeroMQ), made by its init when it is given a
// control or a telemetry address.
//
// Control: a ROUTER socket bound to the control address. A thread of its own answers requests (one JSON
// object per message, README.md lists them) by calling the composition's exported host functions,
// which init finds through the executable handle; a composition without one of them answers an error
// for the requests that need it. Requests are served from the composition's start on (those that come
// earlier wait in the socket) and answered with an error once it stops. A stop waits for the request
// in progress. Waits for events are not served by blocking: the reply is sent when the event has
// finished (or its time is up), and other clients are served meanwhile.
//
// Telemetry: a PUB socket bound to the telemetry address; every message of the runtime's telemetry is
// published as one JSON object, from the thread that sends it, in the order the runtime receives them.
// Without a telemetry address nothing is formatted: port data is not asked for and only the finished
// events that control clients wait for are noted.
//
// The object is the runtime state's telemetry sink while it lives. Addresses are checked by
// ZelChannelEndpoint_check; a refused address or a failing socket makes the constructor throw
// ZelException, so that the composition does not start half-reachable.
#pragma once

#include <memory>
#include <string>

#include "ZelRuntimeState.h"

class ZelChannels : public ZelTelemetrySink {
 public:
  // `context`: a ZeroMQ context to use (kept), or null to make one of our own (terminated here).
  ZelChannels(ZelRuntimeState *runtimeState, void *context, const std::string &controlAddress,
              const std::string &telemetryAddress, void *executableHandle);
  // Closes the sockets and joins the thread; pending waits are answered with an error first.
  ~ZelChannels() override;
  ZelChannels(const ZelChannels &) = delete;
  ZelChannels &operator=(const ZelChannels &) = delete;

  // The composition has started: requests are served from now on.
  void compositionStarted();
  // The composition is about to stop: waits for the request in progress; later requests get an error.
  void compositionStopping();
  // The composition has stopped: waits for events that did not finish are answered with an error.
  void compositionStopped();

  bool wantsPortData(const char *compositionIdentifier, const char *portIdentifier) override;
  void inputPortsUpdated(const char *compositionIdentifier, const char *portIdentifier, bool receivedEvent,
                         bool receivedData, const char *summary) override;
  void outputPortsUpdated(const char *compositionIdentifier, const char *portIdentifier, bool sentEvent,
                          bool sentData, const char *summary) override;
  void publishedOutputPortsUpdated(const char *compositionIdentifier, const char *portName, bool sentData,
                                   const char *summary) override;
  void nodeExecutionStarted(const char *compositionIdentifier, const char *nodeIdentifier) override;
  void nodeExecutionFinished(const char *compositionIdentifier, const char *nodeIdentifier) override;
  void eventFinished(const char *compositionIdentifier, uint64_t eventId) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl;
};

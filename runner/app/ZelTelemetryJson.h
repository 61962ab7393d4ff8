// Telemetry messages as one line of JSON each, in the form the telemetry channel publishes them
// (README.md, "Telemetry"): zel-runner prints the telemetry of a composition it runs in its own process
// in the same form as that of one it runs as a child process.
#pragma once

#include <cstdint>
#include <string>

enum class ZelTelemetryKind {
  inputPortsUpdated,
  outputPortsUpdated,
  publishedOutputPortsUpdated,
  nodeExecutionStarted,
  nodeExecutionFinished,
  eventFinished,
};

// `identifier`: the port of a port message, the node of a node message (unused for eventFinished);
// `event` and `data`: whether the port received or sent an event and data (a published output has
// data only); `summary`: the port's value as the runtime summarised it, or null; `eventId`: the event
// of eventFinished.
std::string ZelTelemetry_json(ZelTelemetryKind kind, const char *compositionIdentifier, const char *identifier,
                              bool event, bool data, const char *summary, uint64_t eventId);

// Telemetry messages as JSON text (ZelTelemetryJson.h).

#include "ZelTelemetryJson.h"

#include <json-c/json.h>

namespace {

// Builds one json-c object per telemetry message, adds the fields its kind calls for, and returns
// it serialised as a single line; arguments the kind has no use for are ignored.
json_object *text(const char *value) { return json_object_new_string(value ? value : ""); }

}  // namespace

std::string ZelTelemetry_json(ZelTelemetryKind kind, const char *compositionIdentifier, const char *identifier,
                              bool event, bool data, const char *summary, uint64_t eventId) {
  // Indexed by the enum's numeric value, so the order must match ZelTelemetryKind:
  // publishedOutputPortsUpdated is 2 and picks types[2].
  static const char *const types[] = {"inputPortsUpdated",    "outputPortsUpdated",    "publishedOutputPortsUpdated",
                                      "nodeExecutionStarted", "nodeExecutionFinished", "eventFinished"};
  json_object *m = json_object_new_object();
  json_object_object_add(m, "type", json_object_new_string(types[static_cast<int>(kind)]));
  json_object_object_add(m, "composition", text(compositionIdentifier));
  // A port message's keys name which way its event and data went.
  auto portFields = [&](const char *eventKey, const char *dataKey) {
    json_object_object_add(m, "port", text(identifier));
    if (eventKey) json_object_object_add(m, eventKey, json_object_new_boolean(event));
    json_object_object_add(m, dataKey, json_object_new_boolean(data));
    // A null summary becomes JSON null, distinct from an empty text, whereas a null identifier
    // becomes "".
    json_object_object_add(m, "summary", summary ? json_object_new_string(summary) : nullptr);
  };
  switch (kind) {
    case ZelTelemetryKind::inputPortsUpdated:
      portFields("receivedEvent", "receivedData");
      break;
    case ZelTelemetryKind::outputPortsUpdated:
      portFields("sentEvent", "sentData");
      break;
    case ZelTelemetryKind::publishedOutputPortsUpdated:
      // The null event key leaves the event field out altogether.
      portFields(nullptr, "sentData");
      break;
    case ZelTelemetryKind::nodeExecutionStarted:
    case ZelTelemetryKind::nodeExecutionFinished:
      json_object_object_add(m, "node", text(identifier));
      break;
    case ZelTelemetryKind::eventFinished:
      // Unsigned, so ids above INT64_MAX don't come out negative.
      json_object_object_add(m, "event", json_object_new_uint64(eventId));
      break;
  }
  // The returned text belongs to m, so it must be copied before the put frees it.
  std::string line = json_object_to_json_string_ext(m, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
  // Adding handed the children to m; this one put releases them too.
  json_object_put(m);
  return line;
}

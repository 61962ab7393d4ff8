// The control channel's requests: parsing and checking each message, and answering it through the
// composition's exported host functions. The message set is listed in README.md.

#include <dlfcn.h>
#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <json-c/json.h>

#include "ZelChannelInternal.h"
#include "ZelRuntime.h"

namespace {

// Owns one reference on a JSON value.
struct Json {
  json_object *value = nullptr;
  explicit Json(json_object *v = nullptr) : value(v) {}
  // Releasing null does nothing in json-c, so an empty holder needs no check.
  ~Json() { json_object_put(value); }
  // A copy would release the same reference a second time, so there is exactly one holder for each
  // reference.
  Json(const Json &) = delete;
  Json &operator=(const Json &) = delete;
};

using zel_channel::compact;

// A reply {"ok":true, …}: the object is filled in by the caller.
struct Reply {
  Json object{json_object_new_object()};
  // json-c writes members in the order they were added, so "ok" comes first in the text.
  Reply() { json_object_object_add(object.value, "ok", json_object_new_boolean(1)); }
  // The reply takes over the caller's reference on the value; a null pointer is written as JSON
  // null.
  void add(const char *key, json_object *value) { json_object_object_add(object.value, key, value); }
  std::string text() const { return compact(object.value); }
};

ZelChannelOutcome failure(const std::string &message) {
  ZelChannelOutcome outcome;
  outcome.reply = zel_channel::errorReply(message);
  return outcome;
}

ZelChannelOutcome success(const Reply &reply) {
  ZelChannelOutcome outcome;
  outcome.reply = reply.text();
  return outcome;
}

// Parses one whole JSON text: nothing may follow it, and it must be valid UTF-8.
json_object *parseJson(const std::string &text, std::string &error) {
  // Nesting deeper than 32 levels is a parse error, which also bounds how deep carriesAddress can
  // recurse on a request.
  json_tokener *tokener = json_tokener_new_ex(32);
  if (!tokener) {
    error = "out of memory";
    return nullptr;
  }
  json_tokener_set_flags(tokener, JSON_TOKENER_STRICT | JSON_TOKENER_VALIDATE_UTF8);
  // The terminating zero ends a number that would otherwise wait for more text.
  json_object *value = json_tokener_parse_ex(tokener, text.c_str(), static_cast<int>(text.size() + 1));
  // The status and the end position live in the tokener, so both are read before it is freed.
  enum json_tokener_error status = json_tokener_get_error(tokener);
  size_t end = json_tokener_get_parse_end(tokener);
  json_tokener_free(tokener);
  if (status != json_tokener_success) {
    json_object_put(value);
    error = json_tokener_error_desc(status);
    return nullptr;
  }
  // Parsing ends at the first zero byte, so one inside the text shows as an early end: for the
  // four bytes {} zero x, parsing stops at 2, not 4.
  if (end != text.size()) {
    json_object_put(value);
    error = "a zero byte inside the text";
    return nullptr;
  }
  // JSON null is also a null pointer here. Callers tell it from a failure by `error`, which is
  // left untouched on success.
  return value;
}

// A JSON value from a text the composition gave, or the text itself as a string when it isn't JSON.
json_object *valueFromText(const char *text) {
  std::string ignored;
  std::string copy(text);
  if (json_object *value = parseJson(copy, ignored)) return value;
  // parseJson gives a null pointer both for a failure and for JSON null; this keeps the text null
  // from becoming the string "null".
  if (copy == "null") return nullptr;
  return json_object_new_string(text);
}

const char *typeName(json_object *value) {
  return value ? json_type_to_name(json_object_get_type(value)) : "null";
}

// Reads the fields of a request, noting the first problem.
struct Fields {
  // Borrowed: the caller's Json must outlive this reader and the values taken from it.
  json_object *request;
  // Once set it is kept, so a caller can chain reads with || and report the problem that came
  // first.
  std::string problem;

  // A field that must be there (any JSON value, null included).
  bool present(const char *key, json_object **value) {
    // A member holding JSON null counts as present and gives a null pointer in `value`, which the
    // type checks of the other readers then refuse.
    if (json_object_object_get_ex(request, key, value)) return true;
    if (problem.empty()) problem = std::string("The request has no \"") + key + "\".";
    return false;
  }
  bool has(const char *key) { return json_object_object_get_ex(request, key, nullptr); }
  bool wrong(const char *key, const char *wanted, json_object *value) {
    if (problem.empty())
      problem = std::string("\"") + key + "\" must be " + wanted + ", not " + typeName(value) + ".";
    return false;
  }

  bool string(const char *key, std::string &out) {
    json_object *value;
    if (!present(key, &value)) return false;
    if (!json_object_is_type(value, json_type_string)) return wrong(key, "a string", value);
    // The length is passed explicitly because a plain C string copy would end at a zero character
    // and hide it from the check below. Names go on to the composition as C strings, where the
    // rest would be lost.
    out.assign(json_object_get_string(value), static_cast<size_t>(json_object_get_string_len(value)));
    if (out.find('\0') != std::string::npos) {
      if (problem.empty()) problem = std::string("\"") + key + "\" must not hold a zero character.";
      return false;
    }
    return true;
  }
  bool optionalBoolean(const char *key, bool &out) {
    json_object *value;
    // A missing field is no problem and leaves `out` alone, so the value the caller put there
    // beforehand is the default. The other optional readers work the same way.
    if (!json_object_object_get_ex(request, key, &value)) return true;
    if (!json_object_is_type(value, json_type_boolean)) return wrong(key, "true or false", value);
    out = json_object_get_boolean(value);
    return true;
  }
  bool optionalInteger(const char *key, int64_t low, int64_t high, int64_t &out) {
    json_object *value;
    if (!json_object_object_get_ex(request, key, &value)) return true;
    return integer(key, value, low, high, out);
  }
  bool integer(const char *key, json_object *value, int64_t low, int64_t high, int64_t &out) {
    if (!json_object_is_type(value, json_type_int)) return wrong(key, "an integer", value);
    // Cleared first, because a value left over from an earlier call would make a good number look
    // out of range.
    errno = 0;
    int64_t number = json_object_get_int64(value);
    if (errno != 0 || number < low || number > high) {
      if (problem.empty())
        problem = std::string("\"") + key + "\" must be between " + std::to_string(low) + " and " +
                  std::to_string(high) + ".";
      return false;
    }
    out = number;
    return true;
  }
  bool eventId(const char *key, uint64_t &out) {
    json_object *value;
    if (!present(key, &value)) return false;
    // Ids are read as unsigned 64-bit numbers, the type the runtime counts them in; 0 is refused
    // below since the runtime never hands it out.
    if (!json_object_is_type(value, json_type_int)) return wrong(key, "an event id (a positive integer)", value);
    // Negative numbers read as 0 here.
    uint64_t number = json_object_get_uint64(value);
    if (number == 0) {
      if (problem.empty()) problem = std::string("\"") + key + "\" must be a positive integer.";
      return false;
    }
    out = number;
    return true;
  }
  bool timeout(double &out) {
    json_object *value;
    if (!json_object_object_get_ex(request, "timeout", &value)) return true;
    if (!json_object_is_type(value, json_type_int) && !json_object_is_type(value, json_type_double))
      return wrong("timeout", "a number of seconds", value);
    double seconds = json_object_get_double(value);
    // Both comparisons are false for NaN, so the finiteness test is what turns it away, along with
    // infinities. A timeout of 0 is accepted.
    if (!isfinite(seconds) || seconds < 0 || seconds > ZelChannels::Impl::maxTimeoutSeconds) {
      if (problem.empty())
        problem = "\"timeout\" must be between 0 and " +
                  std::to_string(static_cast<long>(ZelChannels::Impl::maxTimeoutSeconds)) + " seconds.";
      return false;
    }
    out = seconds;
    return true;
  }
};

// Whether a value holds an in-process form anywhere: an object with a "pointer", which the composition
// would take for the address of a live value of its own process and follow.
bool carriesAddress(json_object *value) {
  // Searches depth first and looks only at keys, whatever value they hold: {"a":[{"pointer":1}]}
  // is found through the object, its array and the inner object, while {"a":"pointer"} passes.
  // Null values match neither type and end the recursion.
  if (json_object_is_type(value, json_type_object)) {
    json_object_object_foreach(value, key, member) {
      if (strcmp(key, "pointer") == 0 || carriesAddress(member)) return true;
    }
  } else if (json_object_is_type(value, json_type_array)) {
    for (size_t i = 0, n = json_object_array_length(value); i < n; ++i)
      if (carriesAddress(json_object_array_get_idx(value, i))) return true;
  }
  return false;
}

const char addressRefused[] =
    "Values in their in-process form (with a \"pointer\") can't come over the control channel: an address "
    "means nothing outside the process that wrote it. Send images in their interprocess form.";

// An exact comparison against the composition's list. A null list holds no names, and null entries
// are skipped.
bool named(const char *const *names, unsigned int count, const std::string &name) {
  if (!names) return false;
  for (unsigned int i = 0; i < count; ++i)
    if (names[i] && name == names[i]) return true;
  return false;
}

std::string missing(const char *function) {
  return std::string("The composition doesn't offer this request (it has no function ") + function + ").";
}

}  // namespace

namespace zel_channel {

std::string compact(json_object *value) {
  // The text belongs to the JSON value and goes away with it, so it is returned as a copy. A null
  // pointer gives the text null.
  return json_object_to_json_string_ext(value, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
}

std::string errorReply(const std::string &message) {
  Json object(json_object_new_object());
  json_object_object_add(object.value, "ok", json_object_new_boolean(0));
  json_object_object_add(object.value, "error", json_object_new_string(message.c_str()));
  return compact(object.value);
}

std::string eventReply(uint64_t eventId) {
  // For id 12 the text is {"ok":true,"event":12}.
  Reply reply;
  reply.add("event", json_object_new_uint64(eventId));
  return reply.text();
}

}  // namespace zel_channel

void ZelChannelHostFunctions::find(void *handle) {
  // Takes each slot by reference and casts the symbol to the slot's own pointer type, so the
  // slot's declaration decides the signature. A symbol the composition lacks leaves its slot null,
  // which the request handler tests before calling through it.
  auto look = [handle](auto &slot, const char *name) {
    dlerror();
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(handle, name));
  };
  look(inputCount, "getPublishedInputPortCount");
  look(outputCount, "getPublishedOutputPortCount");
  look(inputNames, "getPublishedInputPortNames");
  look(outputNames, "getPublishedOutputPortNames");
  look(inputTypes, "getPublishedInputPortTypes");
  look(outputTypes, "getPublishedOutputPortTypes");
  look(inputDetails, "getPublishedInputPortDetails");
  look(outputDetails, "getPublishedOutputPortDetails");
  look(setPublishedInput, "setPublishedInputPortValue");
  look(setInputPort, "zelSetInputPortValue");
  look(fire, "firePublishedInputPortEvent");
  look(getInput, "getPublishedInputPortValue");
  look(getOutput, "getPublishedOutputPortValue");
}

// Answers one message in a fixed order: size, JSON form, request kind, running stage, then the
// fields of that kind. It never waits for an event itself: an outcome with `waits` set carries the
// event id and timeout for the caller to act on.
ZelChannelOutcome ZelChannels::Impl::handle(const std::string &body) {
  if (body.size() > maxRequestBytes)
    return failure("The request is larger than " + std::to_string(maxRequestBytes) + " bytes.");
  std::string parseError;
  Json request(parseJson(body, parseError));
  if (!request.value) {
    // No parse error together with a null pointer means that the body was the JSON text null.
    if (parseError.empty()) return failure("The request must be a JSON object, not null.");
    return failure("The request isn't JSON: " + parseError + ".");
  }
  if (!json_object_is_type(request.value, json_type_object))
    return failure(std::string("The request must be a JSON object, not ") + typeName(request.value) + ".");
  Fields fields{request.value, {}};
  std::string kind;
  if (!fields.string("request", kind)) return failure(fields.problem);

  // Held shared until the outcome is returned, so requests can run side by side, while anyone who
  // takes the gate exclusively waits for those under way. The stage therefore can't change under a
  // request if it is changed with the gate held exclusively.
  std::shared_lock<std::shared_mutex> guard(gate);
  if (stage != Stage::running)
    return failure(stage == Stage::notStarted ? "The composition hasn't started." : "The composition has stopped.");
  const ZelChannelHostFunctions &f = functions;

  if (kind == "ports") {
    if (!f.inputCount || !f.outputCount || !f.inputNames || !f.outputNames || !f.inputTypes || !f.outputTypes ||
        !f.inputDetails || !f.outputDetails)
      return failure(missing("getPublishedInputPortCount and the other published-port queries"));
    // The arrays run in parallel: entry i of each describes the same port. Missing names and types
    // become empty strings, and missing details become null.
    auto list = [](unsigned int count, const char *const *names, const char *const *types,
                   const char *const *details) {
      json_object *ports = json_object_new_array();
      for (unsigned int i = 0; i < count; ++i) {
        json_object *port = json_object_new_object();
        json_object_object_add(port, "name", json_object_new_string(names && names[i] ? names[i] : ""));
        json_object_object_add(port, "type", json_object_new_string(types && types[i] ? types[i] : ""));
        json_object_object_add(port, "details", details && details[i] ? valueFromText(details[i]) : nullptr);
        json_object_array_add(ports, port);
      }
      return ports;
    };
    Reply reply;
    reply.add("inputs", list(f.inputCount(), f.inputNames(), f.inputTypes(), f.inputDetails()));
    reply.add("outputs", list(f.outputCount(), f.outputNames(), f.outputTypes(), f.outputDetails()));
    return success(reply);
  }

  if (kind == "set") {
    std::string name;
    json_object *value;
    if (!fields.string("name", name) || !fields.present("value", &value)) return failure(fields.problem);
    if (!f.setPublishedInput) return failure(missing("setPublishedInputPortValue"));
    // Checked before the value is turned into text, since the composition would follow such an
    // address once it received it.
    if (carriesAddress(value)) return failure(addressRefused);
    // The name is checked only when the composition exports both the count and the names;
    // otherwise it is passed on as given.
    if (f.inputCount && f.inputNames && !named(f.inputNames(), f.inputCount(), name))
      return failure("The composition has no published input \"" + name + "\".");
    // Both texts are valid only during this call. A JSON null arrives as the text null, not as a
    // null pointer.
    f.setPublishedInput(name.c_str(), compact(value).c_str());
    return success(Reply());
  }

  if (kind == "setPort") {
    std::string port;
    json_object *value;
    if (!fields.string("port", port) || !fields.present("value", &value)) return failure(fields.problem);
    if (!f.setInputPort) return failure(missing("zelSetInputPortValue"));
    if (carriesAddress(value)) return failure(addressRefused);
    // A temporary record is enough for the lookup: it names the top-level composition of this
    // runtime.
    ZelCompositionState top{runtime, "Top"};
    // Null means either an unknown identifier or a port without a data cell, such as an event-only
    // one, so one message covers both.
    if (!zelGetDataForPort(&top, port.c_str()))
      return failure("The composition has no port \"" + port + "\" that holds a value.");
    f.setInputPort(port.c_str(), compact(value).c_str());
    return success(Reply());
  }

  if (kind == "fire") {
    json_object *names;
    bool wait = false;
    double timeout = defaultTimeoutSeconds;
    if (!fields.present("names", &names)) return failure(fields.problem);
    // wrong() is called for its message alone; its result is always false. An empty array passes
    // this test and the ones below.
    if (!json_object_is_type(names, json_type_array)) {
      fields.wrong("names", "an array of published-input names", names);
      return failure(fields.problem);
    }
    if (!fields.optionalBoolean("wait", wait) || !fields.timeout(timeout)) return failure(fields.problem);
    if (!f.fire) return failure(missing("firePublishedInputPortEvent"));
    size_t count = json_object_array_length(names);
    if (count > 1024) return failure("\"names\" has more than 1024 names.");
    std::vector<std::string> texts;
    for (size_t i = 0; i < count; ++i) {
      json_object *name = json_object_array_get_idx(names, i);
      if (!json_object_is_type(name, json_type_string))
        return failure(std::string("\"names\" must hold strings, not ") + typeName(name) + ".");
      texts.emplace_back(json_object_get_string(name));
      if (f.inputCount && f.inputNames && !named(f.inputNames(), f.inputCount(), texts.back()))
        return failure("The composition has no published input \"" + texts.back() + "\".");
    }
    std::vector<const char *> pointers;
    // Taken only once `texts` is complete: growing the vector can move its strings, and pointers
    // taken earlier would dangle.
    for (const std::string &text : texts) pointers.push_back(text.c_str());

    ZelCompositionState top{runtime, "Top"};
    // The fire function returns nothing, so its event id is found by comparing this thread's last
    // id before and after the call. If it goes from 7 to 8, the event is 8; if it stays 7, no id
    // was taken here and 0 stands for that.
    uint64_t before = zelGetLastEventIdOnThisThread(&top);
    // Workers on other threads may finish the event before its id is known here, so the record is
    // told beforehand that a firing is under way.
    events.beginFiring();
    f.fire(pointers.data(), static_cast<uint32_t>(pointers.size()));
    uint64_t eventId = zelGetLastEventIdOnThisThread(&top);
    if (eventId == before) eventId = 0;
    // Called with 0 as well, so that every beginFiring gets its endFiring before the failure below
    // is returned.
    events.endFiring(eventId);
    if (!eventId) return failure("The composition fired without taking an event id on this thread.");
    ZelChannelOutcome outcome;
    outcome.eventId = eventId;
    if (wait) {
      outcome.waits = true;
      outcome.timeoutSeconds = timeout;
    } else {
      outcome.reply = zel_channel::eventReply(eventId);
    }
    return outcome;
  }

  if (kind == "wait") {
    uint64_t eventId = 0;
    double timeout = defaultTimeoutSeconds;
    if (!fields.eventId("event", eventId) || !fields.timeout(timeout)) return failure(fields.problem);
    // Refused at once rather than waited for until the timeout. Any other status, that of a
    // finished event included, gives a waiting outcome.
    if (events.status(eventId) == ZelChannelEvents::Status::unknown)
      return failure("Event " + std::to_string(eventId) +
                     " wasn't fired through this channel, or too long ago to be remembered.");
    ZelChannelOutcome outcome;
    outcome.waits = true;
    outcome.eventId = eventId;
    outcome.timeoutSeconds = timeout;
    return outcome;
  }

  if (kind == "get") {
    std::string name;
    // The field "kind" is the serialisation, not the request's kind: 0 is a summary, 1 JSON and 2
    // interprocess JSON.
    int64_t serialization = 1;
    bool input = false;
    if (!fields.string("name", name) || !fields.optionalInteger("kind", 0, 2, serialization) ||
        !fields.optionalBoolean("input", input))
      return failure(fields.problem);
    // One flag picks the getter, the count and the names together, so the name is checked against
    // the same side it is read from.
    char *(*get)(const char *, int) = input ? f.getInput : f.getOutput;
    if (!get) return failure(missing(input ? "getPublishedInputPortValue" : "getPublishedOutputPortValue"));
    unsigned int (*count)(void) = input ? f.inputCount : f.outputCount;
    const char *const *(*names)(void) = input ? f.inputNames : f.outputNames;
    if (count && names && !named(names(), count(), name))
      return failure(std::string("The composition has no published ") + (input ? "input" : "output") + " \"" +
                     name + "\".");
    char *text = get(name.c_str(), static_cast<int>(serialization));
    Reply reply;
    if (!text)
      reply.add("value", nullptr);
    else if (serialization == 0)
      reply.add("value", json_object_new_string(text));
    else
      reply.add("value", valueFromText(text));
    // The getter hands over a new text. The reply holds its own copy by now, and freeing null does
    // nothing.
    free(text);
    return success(reply);
  }

  if (kind == "pause") {
    runtime->pauseComposition();
    return success(Reply());
  }
  if (kind == "unpause") {
    runtime->unpauseComposition();
    return success(Reply());
  }
  if (kind == "stop") {
    ZelChannelOutcome outcome = success(Reply());
    // Nothing is stopped here; the caller receives the reply together with this flag.
    outcome.stopAfterReply = true;
    return outcome;
  }
  // Reached only while the composition runs; at other stages an unknown kind gets the stage's
  // message instead.
  return failure("Unknown request \"" + kind + "\".");
}

/*
 * Turns a command line into an exit code. runCli picks the command from the first argument and
 * passes on the rest; ports and telemetry sort theirs with parseOptions against a table of
 * OptionRule entries and read the result through ParsedOptions. The ports command drives a Backend
 * itself, from start through listing to stop, while warp and telemetry fill a WarpOptions and hand
 * it to runWarp. Help goes to the environment's out stream and usage errors to its err stream.
 */
#include "ZelCli.h"

#include <json-c/json.h>

#include <algorithm>
#include <chrono>

#include "ZelCompositionLog.h"
#include "ZelFiles.h"
#include "ZelProgress.h"
#include "ZelWarpCommand.h"

namespace zelhost {

namespace {

// Appended to each help text in this file. The numbers are plain text, so a change to the kExit
// constants has to be repeated here by hand.
const char kExitCodes[] =
    "Exit codes:\n"
    "  0  success\n"
    "  1  warp --keep-going: some frames failed (the last line says how many)\n"
    "  2  usage error\n"
    "  3  an input image, video, folder or mesh file is missing or cannot be read\n"
    "  4  an input is not a usable image or video (not one, damaged, truncated or too large), or\n"
    "     raw input ends within a frame\n"
    "  5  the composition's mesh loader rejected the mesh file (its message is shown)\n"
    "  6  an output cannot be written (or encoded)\n"
    "  7  the composition failed to start, stopped working or gave no image\n";

const char kMainHelp[] =
    "Usage: zel-runner COMMAND [options]\n"
    "\n"
    "Pre-distorts images for projection onto domes and other curved screens: runs the Fisheye.Orvane\n"
    "composition on images, videos and raw frame streams with a projection-mesh file.\n"
    "\n"
    "Commands:\n"
    "  warp [options] INPUT OUTPUT      warp an image, a folder of images, a video or raw frames\n"
    "  ports [options]                  list the composition's published inputs and outputs\n"
    "  telemetry [options] -- warp ...  run a warp and print the composition's telemetry\n"
    "\n"
    "'zel-runner COMMAND --help' describes a command and its options.\n"
    "\n";

const char kPortsHelp[] =
    "Usage: zel-runner ports [options]\n"
    "\n"
    "Starts the composition and lists its published inputs and outputs: name, type and details\n"
    "(default value, suggested range).\n"
    "\n"
    "Options:\n"
    "  --in-process         run the composition inside zel-runner (default: as a child process)\n"
    "  --composition PATH   the composition to run (default: the one beside zel-runner)\n"
    "  --verbose            show every line the composition logs\n"
    "  --help               show this help\n"
    "\n";

const char kTelemetryHelp[] =
    "Usage: zel-runner telemetry [options] -- warp [warp options] INPUT OUTPUT\n"
    "\n"
    "Runs the warp (see zel-runner warp --help) and prints the composition's telemetry of the run on\n"
    "standard output, one JSON line a message. Progress and messages go to standard error as usual.\n"
    "\n"
    "Options:\n"
    "  --in-process         run the composition inside zel-runner (default: as a child process)\n"
    "  --composition PATH   the composition to run (default: the one beside zel-runner)\n"
    "  --help               show this help\n"
    "\n";

// The command is either empty or a name with a trailing space, because the format puts --help
// directly behind it: "ports " gives "see zel-runner ports --help" and "" gives "see zel-runner
// --help". Returning the code lets callers report and leave in one statement.
int usageError(const Environment &environment, const std::string &message, const char *command) {
  fprintf(environment.err, "zel-runner: %s (see zel-runner %s--help)\n", message.c_str(), command);
  return kExitUsage;
}

// The details of a port as "key value" pairs, in their order; an empty object gives "".
std::string readableDetails(const std::string &details) {
  // The result is null when the text cannot be parsed, hence the null test before the type test.
  json_object *object = json_tokener_parse(details.c_str());
  std::string text;
  if (object && json_object_is_type(object, json_type_object)) {
    json_object_object_foreach(object, key, value) {
      if (!text.empty()) text += ", ";
      // Values keep their JSON spelling, so {"default":1,"range":[0,2]} becomes: default 1, range
      // [0,2]. Strings keep their quotes.
      text += std::string(key) + " " + json_object_to_json_string_ext(value, JSON_C_TO_STRING_PLAIN);
    }
  } else if (details != "{}") {
    // Text that is not a JSON object is shown unchanged rather than dropped.
    text = details;
  }
  // Releases the parsed tree, including the keys and values the loop pointed into; text holds its
  // own copies. A null object is accepted.
  json_object_put(object);
  return text;
}

// Both widths must be at least the longest name and type in the list: the padding is an unsigned
// subtraction, and a smaller width would wrap round to an enormous count.
void printPorts(FILE *out, const char *title, const std::vector<PublishedPort> &ports, size_t nameWidth,
                size_t typeWidth) {
  fprintf(out, "%s:\n", title);
  if (ports.empty()) fprintf(out, "  (none)\n");
  for (const PublishedPort &port : ports) {
    std::string details = readableDetails(port.details);
    // With nameWidth 9, the name "gain" gets 9 - 4 + 2 = 7 spaces, so at least two spaces separate
    // the columns.
    std::string line = "  " + port.name + std::string(nameWidth - port.name.size() + 2, ' ') + port.type;
    // The type is padded only when details follow, which keeps trailing spaces off the line.
    if (!details.empty()) line += std::string(typeWidth - port.type.size() + 2, ' ') + details;
    fprintf(out, "%s\n", line.c_str());
  }
}

int runPorts(const std::vector<std::string> &arguments, const Environment &environment) {
  static const std::vector<OptionRule> rules = {
      {"in-process", false}, {"composition", true}, {"verbose", false}, {"help", false}};
  ParsedOptions parsed;
  std::string error;
  if (!parseOptions(arguments, rules, parsed, error)) return usageError(environment, error, "ports ");
  if (parsed.has("help")) {
    fprintf(environment.out, "%s%s", kPortsHelp, kExitCodes);
    return kExitOk;
  }
  // Tested after help, so "ports --help extra" still prints the help.
  if (!parsed.positional.empty())
    return usageError(environment, "ports takes no argument, not '" + parsed.positional[0] + "'", "ports ");
  bool inProcess = parsed.has("in-process");
  const char *way = inProcess ? "in-process" : "as a child process";

  Progress progress(environment.err, environment.errIsTerminal, environment.clock);
  CompositionLog log(progress, parsed.has("verbose"));
  WorkingDirectory workingDirectory;
  if (!workingDirectory.create(error)) {
    progress.say("zel-runner: cannot prepare the composition's working folder: " + error);
    return kExitComposition;
  }
  // An empty makeBackend and one that returns null end in the same message below.
  std::unique_ptr<Backend> backend = environment.makeBackend ? environment.makeBackend(inProcess) : nullptr;
  if (!backend) {
    progress.say(std::string("zel-runner: running the composition ") + way + " is not built into this zel-runner");
    return kExitComposition;
  }
  StartOptions start;
  start.workingDirectory = workingDirectory.path();
  start.compositionPath = parsed.value("composition");
  // The callback refers to the local log, so log must outlive the backend. Declaring it earlier
  // ensures that, since locals are destroyed in reverse order.
  start.log = [&log](const std::string &line) { log.line(line); };
  if (!backend->start(start, error)) {
    progress.say(std::string("zel-runner: the composition failed to start ") + way + ": " + error);
    return kExitComposition;
  }
  std::vector<PublishedPort> inputs, outputs;
  // A failure is only noted here, so that the backend is still stopped before the function
  // returns.
  bool listed = backend->publishedPorts(inputs, outputs, error);
  if (!listed) progress.say("zel-runner: the composition did not list its ports: " + error);
  std::string stopError;
  bool stopped = backend->stop(stopError);
  if (!stopped) progress.say("zel-runner: the composition did not stop cleanly: " + stopError);
  // Without a listing there is nothing to print. A failed stop, by contrast, still prints the
  // ports and shows only in the exit code.
  if (!listed) return kExitComposition;

  // Measured over inputs and outputs together, so the columns of the two tables line up.
  size_t nameWidth = 0, typeWidth = 0;
  for (const auto *list : {&inputs, &outputs})
    for (const PublishedPort &port : *list) {
      nameWidth = std::max(nameWidth, port.name.size());
      typeWidth = std::max(typeWidth, port.type.size());
    }
  printPorts(environment.out, "Published inputs", inputs, nameWidth, typeWidth);
  printPorts(environment.out, "Published outputs", outputs, nameWidth, typeWidth);
  fflush(environment.out);
  return stopped ? kExitOk : kExitComposition;
}

int runTelemetry(const std::vector<std::string> &arguments, const Environment &environment) {
  // The telemetry command's own options come before "--" or the word "warp"; the warp's after.
  auto split = std::find_if(arguments.begin(), arguments.end(),
                            [](const std::string &a) { return a == "--" || a == "warp"; });
  // Only this part is checked against the telemetry rules; an option after the split is left to
  // parseWarpArguments.
  std::vector<std::string> own(arguments.begin(), split);
  static const std::vector<OptionRule> rules = {{"in-process", false}, {"composition", true}, {"help", false}};
  ParsedOptions parsed;
  std::string error;
  if (!parseOptions(own, rules, parsed, error)) return usageError(environment, error, "telemetry ");
  if (parsed.has("help")) {
    fprintf(environment.out, "%s%s", kTelemetryHelp, kExitCodes);
    return kExitOk;
  }
  if (!parsed.positional.empty())
    return usageError(environment, "unexpected '" + parsed.positional[0] + "' before the warp", "telemetry ");
  // Accepts both "telemetry -- warp A B" and "telemetry warp A B". After a "--", the very next
  // word must be warp.
  if (split != arguments.end() && *split == "--") ++split;
  if (split == arguments.end() || *split != "warp")
    return usageError(environment, "telemetry needs a warp to run: telemetry -- warp INPUT OUTPUT", "telemetry ");
  WarpOptions options;
  // Set before parsing, so parseWarpArguments receives options that already carry telemetry's own
  // choices.
  options.inProcess = parsed.has("in-process");
  options.composition = parsed.value("composition");
  // The checks above guarantee that split points at the word warp, so split + 1 is valid even when
  // nothing follows it.
  int code = parseWarpArguments(std::vector<std::string>(split + 1, arguments.end()), options, environment);
  // Zero or more is a finished exit code; a negative result means the warp should go ahead.
  if (code >= 0) return code;
  return runWarp(options, environment, true);
}

}  // namespace

// Seconds with fractions from a clock that never runs backwards. Its starting point is arbitrary,
// so only differences between two readings mean anything.
double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool ParsedOptions::has(const std::string &name) const {
  return std::any_of(given.begin(), given.end(), [&](const auto &g) { return g.first == name; });
}

// Searches from the end, so the last of several repeats wins. The fallback is for an option that
// was not given at all: "--composition=" yields an empty string, not the fallback.
std::string ParsedOptions::value(const std::string &name, const std::string &fallback) const {
  for (auto it = given.rbegin(); it != given.rend(); ++it)
    if (it->first == name) return it->second;
  return fallback;
}

// Works from left to right and stops at the first error. On false, error holds the message and
// parsed may be partly filled.
bool parseOptions(const std::vector<std::string> &arguments, const std::vector<OptionRule> &rules,
                  ParsedOptions &parsed, std::string &error) {
  parsed = ParsedOptions{};
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string &argument = arguments[i];
    if (argument == "--") {
      // Everything behind "--" is positional, even words that begin with a dash.
      parsed.positional.insert(parsed.positional.end(), arguments.begin() + long(i) + 1, arguments.end());
      return true;
    }
    if (argument == "-h") {
      // Recorded under the long name without consulting the rules, so callers test only
      // has("help").
      parsed.given.emplace_back("help", "");
      continue;
    }
    // A lone "-" and an empty argument count as positional. The length test also makes reading
    // argument[1] below valid.
    if (argument.size() < 2 || argument[0] != '-') {
      parsed.positional.push_back(argument);
      continue;
    }
    if (argument[1] != '-') {
      error = "unknown option '" + argument + "'";
      return false;
    }
    size_t equals = argument.find('=');
    // Splits at the first equals sign only. In "--composition=a=b" it stands at index 13, so the
    // name is the 11 characters after the dashes and the value is "a=b".
    std::string name = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    auto rule = std::find_if(rules.begin(), rules.end(), [&](const OptionRule &s) { return name == s.name; });
    if (rule == rules.end()) {
      error = "unknown option '--" + name + "'";
      return false;
    }
    if (!rule->hasValue) {
      if (equals != std::string::npos) {
        error = "--" + name + " takes no value";
        return false;
      }
      parsed.given.emplace_back(name, "");
    } else if (equals != std::string::npos) {
      parsed.given.emplace_back(name, argument.substr(equals + 1));
    } else if (i + 1 < arguments.size()) {
      // Takes the next argument whatever it looks like, so "--composition --verbose" gives the
      // value "--verbose". Advancing i keeps it from being read again as an option.
      parsed.given.emplace_back(name, arguments[++i]);
    } else {
      error = "--" + name + " needs a value";
      return false;
    }
  }
  return true;
}

int runCli(const std::vector<std::string> &arguments, const Environment &given) {
  // A copy, so the default clock can be filled in without touching the caller's environment.
  Environment environment = given;
  if (!environment.clock) environment.clock = steadySeconds;
  if (arguments.empty()) return usageError(environment, "no command given", "");
  const std::string &command = arguments[0];
  std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
  // Matches only as the first argument; "ports --help" is answered by runPorts.
  if (command == "--help" || command == "-h" || command == "help") {
    fprintf(environment.out, "%s%s", kMainHelp, kExitCodes);
    return kExitOk;
  }
  if (command == "warp") {
    WarpOptions options;
    int code = parseWarpArguments(rest, options, environment);
    if (code >= 0) return code;
    return runWarp(options, environment, false);
  }
  if (command == "ports") return runPorts(rest, environment);
  if (command == "telemetry") return runTelemetry(rest, environment);
  return usageError(environment, "unknown command '" + command + "'", "");
}

}  // namespace zelhost

/*
 * Looks up an integer preference, first in an environment variable and then in a per-application
 * JSON file. The public function builds the variable's name, parses its value, and turns to the
 * file only if that variable is not set. Both sources share parseInteger for text values, and both
 * are read afresh on each call.
 */
#include "ZelCfPreferences.h"

#include <errno.h>
#include <json-c/json.h>
#include <stdlib.h>

#include <cctype>
#include <string>

namespace {

// A whole decimal number filling all of `text`.
bool parseInteger(const char *text, long *value) {
  if (!text || !*text) return false;
  char *end = nullptr;
  // strtol leaves errno alone on success, so it is cleared first to make an overflow detectable.
  errno = 0;
  long parsed = strtol(text, &end, 10);
  // Trailing characters are refused, so "12px" fails, while strtol itself accepts leading white
  // space and a sign, as in " -5".
  if (errno != 0 || *end != '\0') return false;
  *value = parsed;
  return true;
}

std::string environmentName(const char *applicationID, const char *key) {
  std::string name = std::string(applicationID) + "_" + key;
  for (char &c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

std::string preferencesPath(const char *applicationID) {
  const char *config = getenv("XDG_CONFIG_HOME");
  std::string base;
  if (config && *config) {
    base = config;
  } else {
    const char *home = getenv("HOME");
    // An empty path tells readFromFile that there is no place to look.
    if (!home || !*home) return {};
    base = std::string(home) + "/.config";
  }
  return base + "/zel/preferences/" + applicationID + ".json";
}

bool readFromFile(const char *key, const char *applicationID, long *value) {
  std::string path = preferencesPath(applicationID);
  if (path.empty()) return false;
  json_object *root = json_object_from_file(path.c_str());
  if (!root) return false;
  bool found = false;
  json_object *member = nullptr;
  if (json_object_is_type(root, json_type_object) && json_object_object_get_ex(root, key, &member)) {
    switch (json_object_get_type(member)) {
      case json_type_int:
        *value = static_cast<long>(json_object_get_int64(member));
        found = true;
        break;
      case json_type_boolean:
        *value = json_object_get_boolean(member) ? 1 : 0;
        found = true;
        break;
      case json_type_string:
        found = parseInteger(json_object_get_string(member), value);
        break;
      default:
        break;
    }
  }
  // This frees member too, which root owns, so the value has to be extracted before this point.
  json_object_put(root);
  return found;
}

}  // namespace

extern "C" long CFPreferencesGetAppIntegerValue(const char *key, const char *applicationID,
                                                bool *keyExistsAndHasValidFormat) {
  long value = 0;
  bool found = false;
  if (key && applicationID && *key && *applicationID) {
    found = parseInteger(getenv(environmentName(applicationID, key).c_str()), &value);
    // A variable that is set but malformed still hides the file: "abc" gives 0 and not found,
    // whatever the file holds.
    if (!found && !getenv(environmentName(applicationID, key).c_str())) found = readFromFile(key, applicationID, &value);
  }
  if (!found) value = 0;
  if (keyExistsAndHasValidFormat) *keyExistsAndHasValidFormat = found;
  return value;
}

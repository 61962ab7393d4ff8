/*
 * Works out the current locale's identifier from the environment, reducing a POSIX locale name to
 * language and region plus an upper-cased modifier.
 */
#include "ZelCfLocale.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <string>

extern "C" char *ZelCfLocale_copyCurrentIdentifier(void) {
  const char *names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  const char *value = nullptr;
  for (const char *name : names) {
    const char *v = getenv(name);
    if (v && *v) {
      value = v;
      break;
    }
  }
  std::string id = value ? value : "";
  std::string modifier;
  // The modifier is cut first because it follows the encoding: "de_DE.UTF-8@euro" leaves
  // "de_DE.UTF-8", then "de_DE", and ends as "de_DE_EURO".
  if (size_t at = id.find('@'); at != std::string::npos) {
    modifier = id.substr(at + 1);
    id.erase(at);
  }
  if (size_t dot = id.find('.'); dot != std::string::npos) id.erase(dot);
  if (id.empty() || id == "C" || id == "POSIX") return strdup("en_US_POSIX");
  if (!modifier.empty()) {
    id += '_';
    for (char c : modifier) id += static_cast<char>(toupper(static_cast<unsigned char>(c)));
  }
  return strdup(id.c_str());
}

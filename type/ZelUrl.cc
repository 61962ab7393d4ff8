/*
 * Turns typed paths and web addresses into canonical URL texts, and classifies, escapes and splits
 * URLs. File URLs are first decoded to a plain path; ZelUrl_normalize then resolves that path and
 * escapes it again, while ZelUrl_getFileParts and ZelUrl_isBundle cut it up directly.
 * ZelUrl_getParts leaves the splitting to http-parser instead. ZelUrl_normalize depends on the
 * environment, the working directory and the file system, so the same input can give another
 * result in another process or after a file appears.
 */
#include "ZelUrl.h"

#include <errno.h>
#include <http_parser.h>
#include <libgen.h>
#include <limits.h>
#include <regex.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ZelApp.h"
#include "ZelHeap.h"
#include "ZelJsonUtil.h"

namespace {

// Bytes that a POSIX path must not carry unescaped into a file URL.
bool isReserved(unsigned char c) {
  if (c >= 0x01 && c <= 0x1f) return true;
  // strchr also finds the terminating zero of its string, so without the test of c a zero byte
  // would count as reserved. "/" is not in the set, which keeps path separators intact.
  return c && strchr("\"$&+,:;=?@# %", c);
}

// U+A789, which stands for ":" in POSIX paths taken from file URLs.
const char kColonStandIn[] = "\xEA\x9E\x89";

const char kHexDigits[] = "0123456789ABCDEF";

// The byte must be unsigned: a negative char would shift to a negative index. For example 0x3A
// gives digits 3 and 10, hence "%3A".
void appendEscape(std::string &out, unsigned char c) {
  out += '%';
  out += kHexDigits[c >> 4];
  out += kHexDigits[c & 0xf];
}

ZelText makeText(const std::string &s) { return ZelText_makeWithMaxLength(s.data(), s.size()); }

// "%XY" decoding; an escape without two characters after it ends the result. When `colonStandIn` is
// set, every ":" of the result is written as U+A789.
std::string decode(const char *text, bool colonStandIn) {
  std::string out;
  for (const char *p = text; *p; ++p) {
    char c = *p;
    if (c == '%') {
      if (!p[1] || !p[2]) break;
      // A decoded character is not scanned again, so "%253A" becomes "%3A" and not ":".
      c = static_cast<char>(ZelInteger_makeFromHexByte(static_cast<unsigned char>(p[1])) * 16 +
                            ZelInteger_makeFromHexByte(static_cast<unsigned char>(p[2])));
      p += 2;
    }
    // The test comes after decoding, so a literal ":" and an escaped "%3A" are both replaced.
    if (colonStandIn && c == ':')
      out += kColonStandIn;
    else
      out += c;
  }
  return out;
}

// The text after "file://", or after "file:" when no "//" follows.
const char *afterFileScheme(const char *url) {
  const char *rest = url + 5;
  return strncmp(rest, "//", 2) == 0 ? rest + 2 : rest;
}

bool hasFileScheme(const char *url) { return url && strncmp(url, "file:", 5) == 0; }

std::string escapePosixPath(const std::string &path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    if (path.compare(i, 3, kColonStandIn) == 0) {
      out += "%3A";
      i += 2;
    } else if (isReserved(c)) {
      appendEscape(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// realpath of `path`, or `path` itself when that fails.
std::string resolve(const std::string &path) {
  // With a null buffer realpath allocates the result, which has to be freed here. It fails when
  // the path does not exist, and then symbolic links and ".." stay in the text.
  char *resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return path;
  std::string out(resolved);
  free(resolved);
  return out;
}

std::string home() {
  const char *h = getenv("HOME");
  // A std::string must not be built from a null pointer, so an unset HOME becomes "".
  return h ? h : "";
}

// The user's temporary directory ($TMPDIR without its final "/"), or "" when none is set.
std::string userTemporaryDirectory() {
  const char *t = getenv("TMPDIR");
  std::string dir = t ? t : "";
  // A value longer than 1024 bytes is treated as if none were set.
  if (dir.size() > 1024) dir.clear();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// The running composition's working directory (the one its host gave it, else the process's), or "/"
// when none can be found.
std::string workingDirectory() {
  char *directory = ZelGetWorkingDirectory();
  if (!directory) return "/";
  std::string out(directory);
  free(directory);
  return out.empty() ? "/" : out;
}

// The "Resources" folder beside the executable's folder, or "" when it does not exist.
std::string resourcesFolder() {
  char *executable = realpath("/proc/self/exe", nullptr);
  if (!executable) return "";
  // dirname may write into its argument and return a pointer into it, so the folder is copied into
  // a string before the buffer is freed.
  std::string folder = std::string(dirname(executable)) + "/../Resources";
  free(executable);
  // Besides removing the "..", this is the test for the folder's existence.
  char *resolved = realpath(folder.c_str(), nullptr);
  if (!resolved) return "";
  std::string out(resolved);
  free(resolved);
  return out;
}

const regex_t *schemePattern() {
  static regex_t pattern;
  // The static initialiser compiles the pattern once, even with several threads calling. The
  // pattern asks for at least two characters before the colon, so "c:/x" has no scheme while
  // "ab:x" has one.
  static bool compiled = regcomp(&pattern, "^[A-Za-z][A-Za-z0-9+.-]+:", REG_EXTENDED | REG_NOSUB) == 0;
  return compiled ? &pattern : nullptr;
}

// The offsets in `u` count from the start of the string that was parsed, so `url` must be that
// same string.
ZelText part(const char *url, const http_parser_url &u, int field) {
  if (!(u.field_set & (1 << field))) return nullptr;
  return ZelText_makeWithMaxLength(url + u.field_data[field].off, u.field_data[field].len);
}

}  // namespace

// ---- JSON and text

ZelUrl ZelUrl_makeFromJson(struct json_object *js) {
  if (json_object_get_type(js) != json_type_string) return ZelText_make("");
  return ZelText_makeWithMaxLength(json_object_get_string(js), static_cast<size_t>(json_object_get_string_len(js)));
}

struct json_object *ZelUrl_getJson(ZelUrl value) { return json_object_new_string(value ? value : ""); }

ZelUrl ZelUrl_makeFromString(const char *text) { return ZelJson_makeFromString(text, ZelUrl_makeFromJson); }

char *ZelUrl_getString(ZelUrl value) { return ZelJson_takeCompactString(ZelUrl_getJson(value)); }

char *ZelUrl_getSummary(ZelUrl value) {
  if (!value) return strdup("");
  ZelText truncated = ZelText_truncateWithEllipsis(value, 1024, ZelTextEllipsisAtEnd);
  char *summary = strdup(truncated ? truncated : "");
  // A newly made text has a count of 0, and the retain and release pair frees it. When the result
  // is `value` itself the pair is skipped, because it could free a text that the caller still
  // uses.
  if (truncated != value) {
    ZelRetain(truncated);
    ZelRelease(truncated);
  }
  return summary;
}

void ZelUrl_retain(ZelUrl value) { ZelRetain(value); }
void ZelUrl_release(ZelUrl value) { ZelRelease(value); }
bool ZelUrl_areEqual(ZelUrl a, ZelUrl b) { return ZelText_areEqual(a, b); }
bool ZelUrl_isLessThan(ZelUrl a, ZelUrl b) { return ZelText_isLessThan(a, b); }

// ---- Classifying

bool ZelUrl_urlContainsScheme(const char *url) {
  const regex_t *pattern = schemePattern();
  return url && pattern && regexec(pattern, url, 0, nullptr, 0) == 0;
}

bool ZelUrl_isRelativePath(const char *url) {
  if (!url || !*url || ZelUrl_urlContainsScheme(url)) return false;
  return url[0] != '~' && url[0] != '/';
}

// ---- Escaping

ZelText ZelUrl_escapePosixPath(const char *path) { return makeText(escapePosixPath(path ? path : "")); }

// ASCII bytes pass unchanged, "%" among them, so existing escapes are not escaped twice and a
// second call changes nothing. The two bytes C3 A9 become "%C3%A9".
ZelText ZelUrl_escapeUTF8(const char *text) {
  std::string out;
  for (const char *p = text ? text : ""; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x80)
      appendEscape(out, c);
    else
      out += static_cast<char>(c);
  }
  return makeText(out);
}

ZelText ZelUrl_decodeRFC3986(const char *text) { return makeText(decode(text ? text : "", false)); }

ZelText ZelUrl_getPosixPath(const char *url) {
  if (!hasFileScheme(url)) return nullptr;
  return makeText(decode(afterFileScheme(url), true));
}

// ---- Normalising

ZelUrl ZelUrl_normalize(const char *url, int flags) {
  if (!url) return nullptr;
  std::string text = hasFileScheme(url) ? decode(afterFileScheme(url), false) : std::string(url);
  std::string result;
  if (ZelUrl_urlContainsScheme(text.c_str())) {
    for (char c : text) {
      if (c == ' ')
        result += "%20";
      else
        result += c;
    }
  } else if (!text.empty() && text[0] == '~') {
    result = "file:" + escapePosixPath(resolve(home() + text.substr(1)));
  } else if (!text.empty() && text[0] == '/') {
    std::string path = text;
    // Only a "/tmp/" path that does not exist is redirected. With TMPDIR "/var/t/", "/tmp/a.png"
    // becomes "/var/t/a.png": substr(4) keeps the slash that userTemporaryDirectory removed.
    if (!(flags & ZelUrlNormalize_KeepTemporaryPaths) && path.compare(0, 5, "/tmp/") == 0 &&
        access(path.c_str(), F_OK) != 0) {
      std::string temporary = userTemporaryDirectory();
      if (!temporary.empty()) path = temporary + path.substr(4);
    }
    result = "file:" + escapePosixPath(resolve(path));
  } else if (flags & ZelUrlNormalize_AssumeHttp) {
    result = "http://" + text;
  } else {
    std::string base = workingDirectory();
    std::string path = base + "/" + text;
    // "/" is also what workingDirectory answers when it finds nothing. The path is replaced only
    // if a Resources folder exists; otherwise it stays relative to the base.
    if (base == "/" || base.find("/Library/Containers/") != std::string::npos) {
      std::string resources = resourcesFolder();
      if (!resources.empty())
        path = (flags & ZelUrlNormalize_KeepTemporaryPaths) ? home() + "/Desktop/" + text : resources + "/" + text;
    }
    result = "file:" + escapePosixPath(resolve(path));
  }
  if (!result.empty() && result.back() == '/') result.pop_back();
  // escapePosixPath and the scheme branch leave bytes from 0x80 up as they are, so they are
  // escaped here for all branches.
  return ZelUrl_escapeUTF8(result.c_str());
}

// ---- Parts

bool ZelUrl_getParts(const char *url, ZelText *scheme, ZelText *user, ZelText *host, ZelInteger *port,
                     ZelText *path, ZelText *query, ZelText *fragment) {
  // On a false return none of the out pointers has been written.
  if (!url || !*url) return false;
  std::string parsed = url;
  http_parser_url u;
  http_parser_url_init(&u);
  if (http_parser_parse_url(parsed.data(), parsed.size(), 0, &u) != 0) {
    if (strncmp(url, "data:", 5) == 0) {
      if (scheme) *scheme = ZelText_make("data");
      for (ZelText *p : {user, host, path, query, fragment})
        if (p) *p = nullptr;
      if (port) *port = 0;
      return true;
    }
    if (strncmp(url, "file:/", 6) != 0 || parsed.size() < 7 || url[6] == '/') return false;
    parsed = std::string("file://") + (url + 5);
    http_parser_url_init(&u);
    if (http_parser_parse_url(parsed.data(), parsed.size(), 0, &u) != 0) return false;
  }
  // The parts are cut from `parsed`, not from `url`, because the offsets may belong to the
  // rewritten text.
  const char *s = parsed.c_str();
  // The scheme is read even when the caller doesn't want it, since the default port depends on it.
  ZelText schemeText = part(s, u, UF_SCHEMA);
  if (port) {
    if (u.field_set & (1 << UF_PORT))
      *port = u.port;
    else if (schemeText && strcmp(schemeText, "http") == 0)
      *port = 80;
    else if (schemeText && strcmp(schemeText, "https") == 0)
      *port = 443;
    else
      *port = 0;
  }
  if (scheme) {
    *scheme = schemeText;
  } else if (schemeText) {
    // Nobody takes this text, so the pair frees it.
    ZelRetain(schemeText);
    ZelRelease(schemeText);
  }
  if (user) *user = part(s, u, UF_USERINFO);
  if (host) *host = part(s, u, UF_HOST);
  if (path) *path = part(s, u, UF_PATH);
  if (query) *query = part(s, u, UF_QUERY);
  if (fragment) *fragment = part(s, u, UF_FRAGMENT);
  return true;
}

bool ZelUrl_getFileParts(const char *url, ZelText *path, ZelText *folder, ZelText *name, ZelText *extension) {
  if (!url || !*url || !hasFileScheme(url)) return false;
  std::string posix = decode(afterFileScheme(url), true);
  size_t slash = posix.rfind('/');
  // A path ending in "/" has a folder but no name or extension. "file:/a/b.tar.gz" gives folder
  // "/a/", name "b.tar" and extension "gz", because the last dot divides them.
  bool hasFileName = slash == std::string::npos || slash + 1 < posix.size();
  std::string fileName = slash == std::string::npos ? posix : posix.substr(slash + 1);
  size_t dot = fileName.rfind('.');
  if (path) *path = makeText(posix);
  if (folder) *folder = slash == std::string::npos ? nullptr : makeText(posix.substr(0, slash + 1));
  if (name) *name = !hasFileName ? nullptr : makeText(dot == std::string::npos ? fileName : fileName.substr(0, dot));
  if (extension)
    *extension = (!hasFileName || dot == std::string::npos) ? nullptr : makeText(fileName.substr(dot + 1));
  return true;
}

ZelUrl ZelUrl_appendFileExtension(const char *url, struct json_object *extensions) {
  std::string text = url ? url : "";
  size_t dot = text.rfind('.');
  std::string current;
  // Only the URL's side is lower-cased, so an upper-case entry in the list could not match. With
  // "png" and "jpg" listed, "a.JPG" stays as it is and "a.gif" becomes "a.gif.png".
  if (dot != std::string::npos)
    for (char c : text.substr(dot + 1)) current += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  size_t count = json_object_is_type(extensions, json_type_array) ? json_object_array_length(extensions) : 0;
  if (count == 0) return makeText(text);
  for (size_t i = 0; i < count; ++i) {
    const char *entry = json_object_get_string(json_object_array_get_idx(extensions, i));
    if (dot != std::string::npos && entry && current == entry) return makeText(text);
  }
  const char *first = json_object_get_string(json_object_array_get_idx(extensions, 0));
  return makeText(text + "." + (first ? first : ""));
}

bool ZelUrl_isBundle(const char *url) {
  if (!url || !*url || !hasFileScheme(url)) return false;
  // The file system path, with ":" kept as it is: on this platform a colon is an ordinary file-name byte.
  std::string path = decode(afterFileScheme(url), false);
  // A decoded "%00" makes the string longer than its C form, and stat would then check a shortened
  // path.
  if (path.empty() || path[0] != '/' || path.size() != strlen(path.c_str())) {
    ZEL_LOG("Error: Couldn't check '%s': Invalid URL.", url);
    return false;
  }
  struct stat info;
  // stat follows symbolic links, so a link to a directory counts as one.
  if (stat(path.c_str(), &info) != 0) {
    ZEL_LOG("Error: Couldn't check '%s': %s", url, strerror(errno));
    return false;
  }
  if (!S_ISDIR(info.st_mode)) return false;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t dot = path.rfind('.');
  // A "/" after the last dot means the dot belongs to a parent folder: "/x.app/Contents" is not a
  // bundle, though "/x.app" may be.
  if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
  std::string ext = path.substr(dot + 1);
  for (char &c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  for (const char *package : {"app", "bundle", "framework", "plugin"})
    if (ext == package) return true;
  return false;
}

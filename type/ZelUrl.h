// URLs: a ZelText that names a resource — a web URL, a "file:" URL or a file path the user typed.
// ZelUrl_normalize turns any of these into one canonical absolute URL.
//
// Every text these functions return is registered with the heap at a count of 0, except the summary,
// which is plain heap memory that the caller frees.
#pragma once

#include <json-c/json.h>
#include <stdbool.h>

#include "ZelInteger.h"
#include "ZelText.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef ZelText ZelUrl;

// Flags of ZelUrl_normalize.
enum {
  ZelUrlNormalize_KeepTemporaryPaths = 1,  // keep "/tmp/..." as is; relative paths go to ~/Desktop
  ZelUrlNormalize_AssumeHttp = 2,          // a relative path is a web address: "http://" + text
};

ZelUrl ZelUrl_makeFromJson(struct json_object *js);
struct json_object *ZelUrl_getJson(ZelUrl value);
ZelUrl ZelUrl_makeFromString(const char *text);
char *ZelUrl_getString(ZelUrl value);
char *ZelUrl_getSummary(ZelUrl value);
void ZelUrl_retain(ZelUrl value);
void ZelUrl_release(ZelUrl value);
bool ZelUrl_areEqual(ZelUrl a, ZelUrl b);
bool ZelUrl_isLessThan(ZelUrl a, ZelUrl b);

bool ZelUrl_urlContainsScheme(const char *url);
bool ZelUrl_isRelativePath(const char *url);

ZelText ZelUrl_escapePosixPath(const char *path);
ZelText ZelUrl_escapeUTF8(const char *text);
ZelText ZelUrl_decodeRFC3986(const char *text);
// The POSIX path of a "file:" URL, with every decoded ":" written as U+A789; null for other URLs.
ZelText ZelUrl_getPosixPath(const char *url);

ZelUrl ZelUrl_normalize(const char *url, int flags);

// Splits a URL with http-parser. Every out pointer may be null; text parts that are absent come back
// null. The port is 80 for http and 443 for https when the URL gives none, else 0.
bool ZelUrl_getParts(const char *url, ZelText *scheme, ZelText *user, ZelText *host, ZelInteger *port,
                     ZelText *path, ZelText *query, ZelText *fragment);
bool ZelUrl_getFileParts(const char *url, ZelText *path, ZelText *folder, ZelText *name, ZelText *extension);

// `extensions` is a JSON array of lower-case extensions; the first is appended when the URL has none of them.
ZelUrl ZelUrl_appendFileExtension(const char *url, struct json_object *extensions);

// A file URL naming a directory whose name ends in a package extension (".app", ".bundle",
// ".framework", ".plugin"; compared without regard to case).
bool ZelUrl_isBundle(const char *url);

#ifdef __cplusplus
}
#endif

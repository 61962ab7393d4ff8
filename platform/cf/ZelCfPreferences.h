// Application preferences, as the platform's preference services would report them.
//
// A preference is a named value in an application domain (such as "org.zel.Editor"). On this
// platform it is read from two places, the first that has the key winning:
//   1. the environment variable named after the domain and key, with every character that is not a
//      letter or a digit turned into '_': "org.zel.Editor" and "force2DDepth" give
//      org_zel_Editor_force2DDepth;
//   2. the user's preferences file <config>/zel/preferences/<domain>.json, where <config> is
//      $XDG_CONFIG_HOME, or $HOME/.config when that is unset or empty: a JSON object whose members are
//      the keys.
// Preferences are read each time they are asked for; nothing is cached.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

// The integer value of `key` in `applicationID`'s preferences, or 0. *keyExistsAndHasValidFormat
// (when given) tells whether the key was found with an integer value: a whole decimal number in the
// environment; a JSON integer, a boolean (1 or 0) or a text holding a whole decimal number in the file.
long CFPreferencesGetAppIntegerValue(const char *key, const char *applicationID, bool *keyExistsAndHasValidFormat);

#ifdef __cplusplus
}
#endif

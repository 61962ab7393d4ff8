// The application side of the runtime library (libZelApp): framework paths, the working directory,
// clean-up callbacks at the end of a composition and the default window width.
//
// Framework paths. The runner's documentation (the licence notices among it) lives in "frameworks"
// below one folder:
// - ZelGetFrameworkPath: the environment variable ZEL_FRAMEWORK_PATH when it is set (even to ""),
//   else the install tree's share/zel when it holds Zel.framework, else "".
// - ZelGetRunnerFrameworkPath: ZEL_RUNNER_FRAMEWORK_PATH when set, else share/zel of the install
//   tree when it holds ZelRunner.framework, else "".
// Both are worked out once per process; the texts belong to the library.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

const char *ZelGetFrameworkPath(void);
const char *ZelGetRunnerFrameworkPath(void);

// The working directory of the running composition (the one its relative paths resolve against),
// or the process's current directory when no composition runs. A newly allocated text; the caller
// frees it.
char *ZelGetWorkingDirectory(void);

// Runs `callback` once when the composition ends (after its clean-up and the callbacks given to its
// runtime state), then forgets it. Callbacks run in the order they were added.
void ZelAddCompositionFiniCallback(void (*callback)(void));

// Width, in points, of a graphics window that has not been given one.
extern int32_t ZelGraphicsWindowDefaultWidth;

#ifdef __cplusplus
}

// Runs and forgets every callback given to ZelAddCompositionFiniCallback (the runtime state calls it
// when a composition has stopped).
void ZelApp_runCompositionFiniCallbacks();
#endif

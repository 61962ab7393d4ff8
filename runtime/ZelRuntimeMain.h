// The process entry and exported process control of a composition executable.
//
// Out of process: main -> zelInit (options; help or licences end the process) -> zelInitInProcess ->
// the event loop until the composition reports itself stopped -> zelFini. A host that loads the
// composition into its own process calls zelInitInProcess, zelFini and zelFiniRuntimeState itself.
#pragma once

#include <pthread.h>
#include <stdbool.h>
#include <sys/types.h>

#include "ZelRuntime.h"

#ifdef __cplusplus
class ZelRuntimeState;
extern "C" {
#else
typedef struct ZelRuntimeState ZelRuntimeState;
#endif

// The process's runtime state (null until zelInitInProcess), for the runner's modules.
extern ZelRuntimeState *zelRuntimeState;
// The thread that loaded the executable.
extern pthread_t ZelApp_mainThread;

void zelInit(int argc, char **argv);
// `workingDirectory` is passed through to the runtime state's init: the folder the composition's
// relative paths resolve against ("" for the process's current directory).
void zelInitInProcess(void *channelContext, const char *controlAddress, const char *telemetryAddress,
                      bool isPaused, pid_t runnerPid, int runnerPipe, bool continueIfRunnerDies,
                      const char *workingDirectory, void *executableHandle, ZelRuntimeState *previousRuntimeState,
                      bool doAppInit);
ZelRuntimeState *zelFini(void);
void zelFiniRuntimeState(ZelRuntimeState *state);

// With a null composition state (or one without a runtime state) these use the process's runtime state.
char *zelGetWorkingDirectory(ZelCompositionState *compositionState);
pid_t zelGetRunnerPid(ZelCompositionState *compositionState);
void zelStopComposition(ZelCompositionState *compositionState);
void zelAddCompositionFiniCallback(ZelCompositionState *compositionState, void (*callback)(void));
void zelDisableTermination(ZelCompositionState *compositionState);
void zelEnableTermination(ZelCompositionState *compositionState);
bool zelIsCurrentCompositionStopped(void);

void ZelRuntimeMain_init(void);

// The licence listing of "--zel-licenses", written to standard output.
void ZelRuntimeMain_printLicenses(void);

#ifdef __cplusplus
}
#endif

// The process's event loop: what the main thread waits on while a composition runs.
//
// ZelEventLoop_processEvent blocks in poll() on one eventfd until something happens: a task posted for
// the main thread or a wake-up (a runtime state sends one when its stop has finished). It never spins
// and never wakes on a timer. Signals are handled by a thread of the library blocked on an eventfd of
// its own, so they stop compositions in hosts that never pump this loop too.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define ZelEventLoop_WaitIndefinitely 0
#define ZelEventLoop_RunOnce 1

// SIGINT and SIGTERM order every live runtime state to stop (as the composition would), and the stop's
// end wakes the loop; SIGPIPE is ignored so that a runner that closed its end of a channel does not
// kill the process.
void ZelEventLoop_installSignalHandlers(void);
// Nothing on this platform: no power manager throttles a background process.
void ZelEventLoop_disableAppNap(void);
// With ZelEventLoop_WaitIndefinitely (0), waits until something happens and handles it; with
// ZelEventLoop_RunOnce, handles what is pending without waiting.
void ZelEventLoop_processEvent(int mode);
// Runs `function(context)` on the thread that next calls ZelEventLoop_processEvent.
void ZelEventLoop_runOnMainThread(void (*function)(void *), void *context);
// Makes a waiting ZelEventLoop_processEvent return.
void ZelEventLoop_wake(void);

#ifdef __cplusplus
}

class ZelRuntimeState;
// The runtime states that signals stop.
void ZelEventLoop_addRuntimeState(ZelRuntimeState *state);
void ZelEventLoop_removeRuntimeState(ZelRuntimeState *state);
#endif

// The runner's reference-counting heap, log, debug switch and clocks (libZelHeap).
//
// A heap value is registered together with its deallocator and starts with a count of 0.
// ZelRetain counts up, ZelRelease counts down and runs the deallocator when the count
// returns to 0. Singletons are counted but never freed. Null is ignored everywhere.
// Every function is safe to call from any thread.
#pragma once

#include <stddef.h>

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*ZelDeallocator)(void *);

void ZelRegisterF(const void *heapPointer, ZelDeallocator deallocate, const char *file, unsigned int line,
                  const char *func, const char *pointerName);
void ZelRegisterSingletonF(const void *heapPointer, const char *file, unsigned int line, const char *func,
                           const char *pointerName);
int ZelRetain(const void *heapPointer);
int ZelRelease(const void *heapPointer);

// Registers a singleton like ZelRegisterSingletonF and marks it with the deallocator of its type, so
// that ZelHeap_isLive can tell what it is. The deallocator is never called.
void ZelRegisterSingletonAsF(const void *heapPointer, ZelDeallocator deallocate, const char *file,
                             unsigned int line, const char *func, const char *pointerName);

// Whether heapPointer is a live heap value: registered, with a count above 0. When deallocate is not
// null, the value must also have been registered with that deallocator (a singleton: marked with it by
// ZelRegisterSingletonAsF; a value registered without one counts as registered with free), so a record
// of another type never passes. The answer is found under the heap's own lock: a value whose count has
// reached 0, whose deallocator may be running, is never live, and neither is a value still being made
// (count 0) until its maker or holder retains it. Used to check addresses that come from outside, such
// as the {"pointer": ...} forms of values; the answer holds only while someone keeps the value retained.
bool ZelHeap_isLive(const void *heapPointer, ZelDeallocator deallocate);

// How many heap values are registered now (singletons included): a diagnostic for leak checks.
size_t ZelHeap_getRegisteredCount(void);

void ZelLog(const char *file, unsigned int line, const char *function, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void ZelLog_backtrace(void);
bool ZelIsDebugEnabled(void);
// Whether ZEL_WARP_PLAIN is set to anything but 0 now: the frame's road then takes the plain form of
// each step (no sampler in place of the warp's copy pass, no texel copies in place of draws), which
// the tests compare the fast forms with byte for byte. Read afresh at every call; callers keep it.
bool ZelIsPlainRoadRequested(void);
double ZelLogGetTime(void);
double ZelLogGetElapsedTime(void);

// Receives every logged message (the formatted text without the time and source place) in
// addition to standard error. Used by tests that check what was logged; null removes it. The sink and
// its context are replaced together, and ZelLog_setSink returns only once no other thread is still
// calling the sink it replaced (a sink may itself replace the sink; it is then not waited for).
typedef void (*ZelLogSink)(const char *file, unsigned int line, const char *function, const char *message,
                           void *context);
void ZelLog_setSink(ZelLogSink sink, void *context);
// Whether messages are also written to standard error (the default); a host that shows the log its
// own way through a sink turns that off.
void ZelLog_setStandardError(bool on);

#ifdef __cplusplus
}
#endif

#define ZelRegister(pointer, deallocator) \
  ZelRegisterF((pointer), (ZelDeallocator)(deallocator), __FILE__, __LINE__, __func__, #pointer)
#define ZelRegisterSingleton(pointer) ZelRegisterSingletonF((pointer), __FILE__, __LINE__, __func__, #pointer)
#define ZelRegisterSingletonAs(pointer, deallocator) \
  ZelRegisterSingletonAsF((pointer), (ZelDeallocator)(deallocator), __FILE__, __LINE__, __func__, #pointer)
#define ZEL_LOG(...) ZelLog(__FILE__, __LINE__, __func__, __VA_ARGS__)

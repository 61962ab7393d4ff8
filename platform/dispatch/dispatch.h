// Dispatch queues, semaphores, groups and once-guards on std::thread, mutexes and condition variables.
//
// Work is a function and a context pointer (dispatch_function_t). It goes onto a queue:
// - a serial queue (dispatch_queue_create with DISPATCH_QUEUE_SERIAL) runs its items one at a time in
//   the order they were submitted;
// - a concurrent queue (DISPATCH_QUEUE_CONCURRENT) starts its items in order but lets them overlap,
//   except that a barrier item (dispatch_barrier_async_f / dispatch_barrier_sync_f) waits for every
//   earlier item and holds back every later one;
// - the global queue (dispatch_get_global_queue) runs items concurrently with no ordering.
//
// Every queue borrows threads from one process-wide pool of worker threads: a queue that has no work
// holds no thread, so thousands of queues cost only their memory. The pool starts at most as many
// workers as there are processors (at least 2) for work that keeps running, and starts more, up to 64,
// while workers are blocked (waiting on a semaphore, a group, a once-guard or a synchronous dispatch
// of this library, or, noticed a few milliseconds later, on anything else) and work is waiting, so
// that work waiting on other work does not deadlock. Workers beyond the first ones end after a while
// without work; the first ones stay, idle, until the process ends. Nothing is torn down at exit.
//
// Queues, semaphores and groups are reference-counted objects: they are made with a count of 1,
// dispatch_retain counts up and dispatch_release counts down and frees the object at zero. Every
// pending item holds its queue (and its group), so a queue released while work is pending finishes
// that work first. The global queues are never freed; retaining or releasing them does nothing.
//
// Misuse that hangs or aborts (as it would on other implementations of this interface):
// - dispatch_sync_f / dispatch_barrier_sync_f onto the serial queue the calling code is running on
//   (directly or further up the call chain) waits for itself forever;
// - a once-guard's function that reaches the same once-guard waits for itself forever;
// - dispatch_group_leave without a matching dispatch_group_enter aborts the process.
// Work functions must not let exceptions escape, except through dispatch_sync_f and
// dispatch_barrier_sync_f, which release the queue and pass the exception on to their caller.
//
// Every function is safe to call from any thread.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
#include <atomic>
#include <memory>
#include <type_traits>
#include <utility>
extern "C" {
#endif

// Nanoseconds on the monotonic clock, or one of the two special values below.
typedef uint64_t dispatch_time_t;
#define DISPATCH_TIME_NOW ((dispatch_time_t)0)
#define DISPATCH_TIME_FOREVER (~(dispatch_time_t)0)

#ifndef NSEC_PER_SEC
#define NSEC_PER_SEC 1000000000ull
#endif
#ifndef NSEC_PER_MSEC
#define NSEC_PER_MSEC 1000000ull
#endif
#ifndef NSEC_PER_USEC
#define NSEC_PER_USEC 1000ull
#endif

typedef void (*dispatch_function_t)(void *context);

typedef struct dispatch_queue_s *dispatch_queue_t;
typedef struct dispatch_queue_attr_s *dispatch_queue_attr_t;
typedef struct dispatch_semaphore_s *dispatch_semaphore_t;
typedef struct dispatch_group_s *dispatch_group_t;
// Any of the three object types above.
typedef void *dispatch_object_t;

// A once-guard: a 64-bit token, 0 before its function ran, 1 while it runs, DISPATCH_ONCE_DONE (~0)
// after. A token that is not yet shared with other threads may be set to DISPATCH_ONCE_DONE to mark
// the work as already done.
typedef intptr_t dispatch_once_t;
#define DISPATCH_ONCE_DONE (~(dispatch_once_t)0)

// Reference counting of queues, semaphores and groups. Null is ignored.
void dispatch_retain(dispatch_object_t object);
void dispatch_release(dispatch_object_t object);

// Time `delta` nanoseconds (may be negative) after `when`; DISPATCH_TIME_NOW means the present.
// DISPATCH_TIME_FOREVER stays forever; a result beyond the clock's range becomes forever.
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta);

// ---- Queues

extern struct dispatch_queue_attr_s dispatch_queue_attr_concurrent_object;
#define DISPATCH_QUEUE_SERIAL ((dispatch_queue_attr_t)0)
#define DISPATCH_QUEUE_CONCURRENT (&dispatch_queue_attr_concurrent_object)

// Makes a queue with a copy of `label` (null gives the empty label). Count 1.
dispatch_queue_t dispatch_queue_create(const char *label, dispatch_queue_attr_t attr);

// The label of `queue`, or with DISPATCH_CURRENT_QUEUE_LABEL the label of the queue whose work the
// calling thread is running ("" when it runs none). Never null; valid while the queue lives.
#define DISPATCH_CURRENT_QUEUE_LABEL ((dispatch_queue_t)0)
const char *dispatch_queue_get_label(dispatch_queue_t queue);

// The global concurrent queue. All priorities share one pool of workers; they differ only in label.
// Unknown identifiers or non-zero flags give null.
#define DISPATCH_QUEUE_PRIORITY_HIGH 2
#define DISPATCH_QUEUE_PRIORITY_DEFAULT 0
#define DISPATCH_QUEUE_PRIORITY_LOW (-2)
#define DISPATCH_QUEUE_PRIORITY_BACKGROUND INT16_MIN
dispatch_queue_t dispatch_get_global_queue(long identifier, unsigned long flags);

// Submits `work(context)` and returns at once.
void dispatch_async_f(dispatch_queue_t queue, void *context, dispatch_function_t work);

// Runs `work(context)` on the calling thread while holding the queue: on a serial queue, after every
// earlier item finished and before any later item starts (none of its items runs meanwhile); on a
// concurrent queue after every earlier barrier; on the global queue at once. Returns when it is done.
void dispatch_sync_f(dispatch_queue_t queue, void *context, dispatch_function_t work);

// On a concurrent queue, like the above but exclusive: the work starts once every earlier item of the
// queue finished, and later items wait until it is done. On a serial queue these are the plain forms;
// on the global queue they are not exclusive.
void dispatch_barrier_async_f(dispatch_queue_t queue, void *context, dispatch_function_t work);
void dispatch_barrier_sync_f(dispatch_queue_t queue, void *context, dispatch_function_t work);

// ---- Semaphores

// A counting semaphore with the initial value `value` (negative gives null). Count 1.
dispatch_semaphore_t dispatch_semaphore_create(long value);
// Takes one unit, waiting until `timeout` if none is free. Returns 0 on success, non-zero on time-out.
long dispatch_semaphore_wait(dispatch_semaphore_t semaphore, dispatch_time_t timeout);
// Gives one unit back. Returns non-zero if that woke a waiting thread, 0 otherwise.
long dispatch_semaphore_signal(dispatch_semaphore_t semaphore);

// ---- Groups

// A count of outstanding work, 0 at creation. Count 1.
dispatch_group_t dispatch_group_create(void);
void dispatch_group_enter(dispatch_group_t group);
void dispatch_group_leave(dispatch_group_t group);
// Waits until the group's count is 0 or `timeout` passed. Returns 0 when empty, non-zero on time-out.
long dispatch_group_wait(dispatch_group_t group, dispatch_time_t timeout);
// Enters the group, submits the work asynchronously and leaves the group when the work finished.
void dispatch_group_async_f(dispatch_group_t group, dispatch_queue_t queue, void *context,
                            dispatch_function_t work);
// Submits the work to `queue` once the group's count is (or next becomes) 0. The group and queue are
// held until then.
void dispatch_group_notify_f(dispatch_group_t group, dispatch_queue_t queue, void *context,
                             dispatch_function_t work);

// ---- Once-guards

// Runs `function(context)` exactly once per token across all threads; a thread that arrives while it
// runs waits until it finished. The token must start at 0 (e.g. a static or zero-initialised field).
void dispatch_once_f(dispatch_once_t *predicate, void *context, dispatch_function_t function);

#ifdef __cplusplus
}  // extern "C"

// C++ conveniences taking any callable with no arguments (move-only callables too).
namespace dispatch_detail {
template <class F>
void invokeAndDelete(void *context) {
  std::unique_ptr<F> callable(static_cast<F *>(context));
  (*callable)();
}
template <class F>
void invokeInPlace(void *context) {
  (*static_cast<F *>(context))();
}
}  // namespace dispatch_detail

template <class F>
inline void dispatch_async(dispatch_queue_t queue, F &&work) {
  using Fn = std::decay_t<F>;
  dispatch_async_f(queue, new Fn(std::forward<F>(work)), &dispatch_detail::invokeAndDelete<Fn>);
}
template <class F>
inline void dispatch_barrier_async(dispatch_queue_t queue, F &&work) {
  using Fn = std::decay_t<F>;
  dispatch_barrier_async_f(queue, new Fn(std::forward<F>(work)), &dispatch_detail::invokeAndDelete<Fn>);
}
template <class F>
inline void dispatch_group_async(dispatch_group_t group, dispatch_queue_t queue, F &&work) {
  using Fn = std::decay_t<F>;
  dispatch_group_async_f(group, queue, new Fn(std::forward<F>(work)), &dispatch_detail::invokeAndDelete<Fn>);
}
template <class F>
inline void dispatch_group_notify(dispatch_group_t group, dispatch_queue_t queue, F &&work) {
  using Fn = std::decay_t<F>;
  dispatch_group_notify_f(group, queue, new Fn(std::forward<F>(work)), &dispatch_detail::invokeAndDelete<Fn>);
}
template <class F>
inline void dispatch_sync(dispatch_queue_t queue, F &&work) {
  using Fn = std::remove_reference_t<F>;
  dispatch_sync_f(queue, const_cast<void *>(static_cast<const void *>(std::addressof(work))),
                  &dispatch_detail::invokeInPlace<Fn>);
}
template <class F>
inline void dispatch_barrier_sync(dispatch_queue_t queue, F &&work) {
  using Fn = std::remove_reference_t<F>;
  dispatch_barrier_sync_f(queue, const_cast<void *>(static_cast<const void *>(std::addressof(work))),
                          &dispatch_detail::invokeInPlace<Fn>);
}
template <class F>
inline void dispatch_once(dispatch_once_t *predicate, F &&function) {
  if (std::atomic_ref<dispatch_once_t>(*predicate).load(std::memory_order_acquire) == DISPATCH_ONCE_DONE)
    return;
  using Fn = std::remove_reference_t<F>;
  dispatch_once_f(predicate, const_cast<void *>(static_cast<const void *>(std::addressof(function))),
                  &dispatch_detail::invokeInPlace<Fn>);
}
#endif

// The in-process host API (libZelHostApi): runs a compiled composition, built as a shared library such
// as libFisheye.Orvane.so, inside the calling process, and drives it the way a runner drives one over
// its control channel: start, set and fire published inputs, wait for the events, read the published
// outputs, stop.
//
// Life of a host: ZelHost_load (dlopen, and a check that the library exports every function used here)
// -> ZelHost_start (the runtime state is made, this API hooks itself in as its telemetry sink, the
// composition is started in the working directory given, and the event its start fires has finished)
// -> sets, firings, reads, from any threads -> ZelHost_stop (the composition stops; its runtime state
// is destroyed) -> ZelHost_start again, or ZelHost_unload (stops if needed, dlclose, frees the host).
//
// Events. A firing takes its event id on the calling thread before it schedules its worker; the
// runtime library tells which (zelGetLastEventIdOnThisThread), and the telemetry sink of this API is
// told when that event has finished. No telemetry channel is involved. A firing's own wait cannot miss
// its event, however fast it finishes. Besides the events some call here waits for, the API remembers
// only the last ZEL_HOST_REMEMBERED_EVENTS finished events (for ZelHost_waitForEvent after a firing
// that did not wait): events that nobody waits for, such as those fired by other code, cost nothing
// lasting.
//
// Locks. No lock of this API is held while it calls into the composition: an event that has to finish
// before a firing can claim its nodes may need to report that it finished meanwhile.
//
// Errors. A function that can fail takes `char **error`: when it fails and `error` is not null,
// *error is set to a newly allocated text (free it with free); when it succeeds *error is left alone.
//
// Threads. Every function except ZelHost_load and ZelHost_unload may be called from any thread at the
// same time as the others, ZelHost_stop included (calls that reach the composition finish first; later
// ones fail with "isn't running"). ZelHost_unload must be the last call on a host: no other call of it
// may still be in progress.
//
// Images cross in the in-process form ({"pointer": address}), which the composition accepts only for an
// image that is alive in this process: ZelHost_setImage makes one with the library's own image
// functions. 8-bit pixels here are RGBA, premultiplied by alpha, rows top to bottom; the composition's
// textures hold them bottom to top, and this API turns the rows around both ways.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZelHost ZelHost;

// How many finished events are remembered for ZelHost_waitForEvent beyond those a call waits for.
#define ZEL_HOST_REMEMBERED_EVENTS 256

// ---- Loading

// Loads the composition library at `libraryPath` (RTLD_NOW | RTLD_LOCAL); a bare file name names a file
// in the current directory, never one found on the library search path. Null, with the reason in
// *error, when the path is empty, the library cannot be loaded (the loader's text is included) or an
// expected exported function is missing (named in the text).
ZelHost *ZelHost_load(const char *libraryPath, char **error);
// Stops the composition if it still runs, closes the library and frees the host. Null does nothing.
void ZelHost_unload(ZelHost *host);

// ---- Published ports (available once loaded; the texts are the library's own, valid until unload)

typedef struct ZelHostPublishedPort {
  const char *name;
  const char *type;     // the type name, e.g. "ZelImage"
  const char *details;  // the port's details as JSON text
} ZelHostPublishedPort;

unsigned int ZelHost_getPublishedPortCount(ZelHost *host, bool outputs);
// False when `index` is not below the count.
bool ZelHost_getPublishedPort(ZelHost *host, bool outputs, unsigned int index, ZelHostPublishedPort *port);

// ---- Telemetry

typedef enum ZelHostTelemetryKind {
  ZelHostTelemetry_inputPortsUpdated = 0,
  ZelHostTelemetry_outputPortsUpdated = 1,
  ZelHostTelemetry_publishedOutputPortsUpdated = 2,
  ZelHostTelemetry_nodeExecutionStarted = 3,
  ZelHostTelemetry_nodeExecutionFinished = 4,
  ZelHostTelemetry_eventFinished = 5,
} ZelHostTelemetryKind;

// One message, valid during the callback.
typedef struct ZelHostTelemetryMessage {
  ZelHostTelemetryKind kind;
  const char *compositionIdentifier;
  // The port identifier ("Node:port") for input and output ports, the published output's name, or the
  // node identifier; null for eventFinished.
  const char *identifier;
  bool event;           // the port received or sent an event
  bool data;            // the port received or sent data
  const char *summary;  // the data's summary, or null
  uint64_t eventId;     // eventFinished only; else 0
} ZelHostTelemetryMessage;

// Called for every message on the composition's thread that sent it, possibly on several threads at
// once. It must not call back into the host or the composition.
typedef void (*ZelHostTelemetryCallback)(const ZelHostTelemetryMessage *message, void *context);

// ---- Starting and stopping

typedef struct ZelHostStartOptions {
  // The folder the composition's relative paths resolve against; null or "" for the process's current
  // directory. The process's current directory is not changed.
  const char *workingDirectory;
  // Started paused: events finish without running any node.
  bool paused;
  // Optional: receives every telemetry message.
  ZelHostTelemetryCallback telemetry;
  void *telemetryContext;
  // Whether the composition should summarise port data for the callback (costs time).
  bool telemetryWantsPortData;
  // How long to wait for the event that the start fires; 0 or less: 60 seconds.
  double startTimeoutSeconds;
} ZelHostStartOptions;

// Null options start with all defaults. False with the reason when the host runs already, the library
// runs already for another host in this process, the working directory is not a folder, the composition
// did not start, or its start event did not finish in time (the composition is then stopped again).
bool ZelHost_start(ZelHost *host, const ZelHostStartOptions *options, char **error);
// Stops the composition and destroys its runtime state; waits for every event in the graph to leave
// it. Idempotent: true when nothing runs.
bool ZelHost_stop(ZelHost *host, char **error);
// Started, and not stopped since (by ZelHost_stop or by the composition itself).
bool ZelHost_isRunning(ZelHost *host);

// ---- Inputs

// Sets a published input from its JSON text, without an event. "" gives the type's empty value. False
// for an unknown name or text that is not JSON.
bool ZelHost_setPublishedInput(ZelHost *host, const char *name, const char *json, char **error);
// Sets any input port of the graph by its identifier ("Node:port") from its JSON text; the value goes
// downstream as the composition does for such sets. False for an unknown port or text that is not JSON.
bool ZelHost_setInputPort(ZelHost *host, const char *portIdentifier, const char *json, char **error);

// Fires one event into the published inputs named (none: an event that reaches no node) and waits until
// that event has finished: true when it finished within `timeoutSeconds` (less than 0: no limit; 0:
// only looks). *eventId (when not null) gets the event's id whenever the event was fired, also on a time
// out, so that ZelHost_waitForEvent can go on waiting. False without firing for an unknown name.
bool ZelHost_firePublishedInputs(ZelHost *host, const char *const *names, uint32_t nameCount, double timeoutSeconds,
                                 uint64_t *eventId, char **error);
// True when the event finishes within `timeoutSeconds` (less than 0: no limit), or is among the last
// ZEL_HOST_REMEMBERED_EVENTS finished events. An id that no event has (0, one not handed out yet, one of
// an event long finished) gives false after the time out.
bool ZelHost_waitForEvent(ZelHost *host, uint64_t eventId, double timeoutSeconds);

// ---- Outputs and values

// Serialisation kinds of port values.
enum {
  ZelHostValue_summary = 0,
  ZelHostValue_json = 1,              // in-process JSON: images as {"pointer": ...}
  ZelHostValue_interprocessJson = 2,  // images in a shared surface that another process can open
};

// The current value of a published output or input as a newly allocated text (free it), or null with
// the reason (unknown name, a kind other than 0 to 2, not running).
char *ZelHost_getPublishedOutput(ZelHost *host, const char *name, int kind, char **error);
char *ZelHost_getPublishedInput(ZelHost *host, const char *name, int kind, char **error);

// ---- Images

// Sets the published input `name` (of type ZelImage) to an image of these pixels: `width` × `height`
// 8-bit premultiplied RGBA, rows top to bottom, `bytesPerRow` apart (0: tightly packed). The pixels are
// copied. The image is made with the library's own image functions and handed over in its in-process
// form; the port keeps its own reference. `scaleFactor` 0 or less counts as 1.
bool ZelHost_setImage(ZelHost *host, const char *name, const uint8_t *pixels, uint32_t width, uint32_t height,
                      size_t bytesPerRow, double scaleFactor, char **error);
// Copies the image of the published output `name` (of type ZelImage) as 8-bit premultiplied RGBA, rows
// top to bottom, tightly packed: *pixels gets a newly allocated buffer of width × height × 4 bytes (free
// it). The image is retained under its node's lock, so an event that replaces the output meanwhile does
// not pull it away. False with the reason when the output holds no image.
bool ZelHost_copyImage(ZelHost *host, const char *name, uint8_t **pixels, uint32_t *width, uint32_t *height,
                       double *scaleFactor, char **error);

// Where ZelHost_copyImageInto puts an image: called once the image's size is known, it gives room for
// width × height × 4 bytes (rows tightly packed), or null to give up.
typedef uint8_t *(*ZelHostImageDestination)(void *context, uint32_t width, uint32_t height);
// As ZelHost_copyImage, into memory that `destination` gives (called at most once, with the image's
// size): a caller that reads every frame into the same memory makes no allocation per frame. The
// pixels are read straight into that memory. False with the reason when the output holds no image or
// `destination` gave no room (the room it gave may then hold anything).
bool ZelHost_copyImageInto(ZelHost *host, const char *name, ZelHostImageDestination destination, void *context,
                           uint32_t *width, uint32_t *height, double *scaleFactor, char **error);

// ---- Diagnostics

// How many finished events the host remembers now (never more than ZEL_HOST_REMEMBERED_EVENTS, plus
// those that finished while a firing of this API was in progress).
size_t ZelHost_getRememberedEventCount(ZelHost *host);

#ifdef __cplusplus
}
#endif

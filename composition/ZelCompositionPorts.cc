// Port values by identifier (get, set, fire, release) as the runtime library and hosts reach them, the
// published-input setter, and the data-only transmissions that carry published-input values to the
// warp node's inputs without an event.

#include <stdlib.h>
#include <string.h>

#include "ZelComposition.h"
#include "ZelCompositionInternal.h"
#include "ZelImage.h"
#include "ZelInteger.h"
#include "ZelPoint2d.h"
#include "ZelReal.h"
#include "ZelText.h"

using namespace zelcomposition;

namespace {

// The single-port data-only transmission after a published input was set: the published-input node
// runs on all four of its inputs and its outputs reach the warp node's cells with no event, under a
// claim of the warp node with an event id that carries no event.
void transmitPublishedInputDataOnly(ZelCompositionState *state) {
  // The warp node is claimed because its input cells are about to be written. PublishedInputs is
  // not claimed here: the setter calls this before signalling that node's semaphore, so a
  // thread-safe set already holds it.
  uint64_t eventId = zelGetNextEventId(state);
  claim(state, Warp, eventId);
  // The loop relies on the four constants being consecutive, with inTime lowest and inRotation
  // highest.
  for (size_t i = inTime; i <= inRotation; ++i) setEvent(state, PublishedInputs, i, true);
  runPublishedInputsNode(state);
  carryPublishedInputs(state, false, true);
  // Clears the flags set above. Left in place, they would make a later firing of "time" alone look
  // as if image, position and rotation had been fired too.
  zelResetNodeContextEvents(zelGetNodeContext(state, PublishedInputs));
  release(state, Warp);
}

// Accepts the same four names as publishedInputPort in the lifecycle code; a new published input
// has to be added to both.
const char *publishedInputPortIdentifier(const char *name) {
  if (!name) return nullptr;
  if (strcmp(name, "ImagePosition") == 0) return "PublishedInputs:ImagePosition";
  if (strcmp(name, "ImageRotation") == 0) return "PublishedInputs:ImageRotation";
  if (strcmp(name, "image") == 0) return "PublishedInputs:image";
  if (strcmp(name, "time") == 0) return "PublishedInputs:time";
  return nullptr;
}

}  // namespace

std::mutex &zelcomposition::publishedInputLock() {
  // Built on first use, which C++ makes thread-safe, and shared by setting and firing. A thread
  // holding it must not call either again, or it blocks on itself.
  static std::mutex lock;
  return lock;
}

extern "C" {

char *Fisheye_OrvaneWORlbj__compositionGetPortValue(ZelCompositionState *compositionState, const char *portIdentifier,
                                                    int serializationType, bool isThreadSafe) {
  void *data = zelGetDataForPort(compositionState, portIdentifier);
  // An identifier with no data cell gives null before any semaphore is touched.
  if (!data) return nullptr;
  dispatch_semaphore_t semaphore = zelGetNodeSemaphoreForPort(compositionState, portIdentifier);
  unsigned long typeIndex = zelGetTypeIndexForPort(compositionState, portIdentifier);
  // Held while the value is turned into text, so that a thread-safe set cannot release the text or
  // image being read. A caller that already holds the node must pass false, or it waits for
  // itself.
  if (isThreadSafe) dispatch_semaphore_wait(semaphore, DISPATCH_TIME_FOREVER);

  char *text = nullptr;
  // Type 0 asks for the summary. Other numbers are told apart for images alone: 2 gives the
  // interprocess string for an image but the plain string for a real.
  bool summary = serializationType == 0;
  switch (typeIndex) {
    case Fisheye_OrvaneWORlbj__typeZelText: {
      ZelText value = *static_cast<ZelText *>(data);
      text = summary ? ZelText_getSummary(value) : ZelText_getString(value);
      break;
    }
    case Fisheye_OrvaneWORlbj__typeZelImage: {
      ZelImage value = *static_cast<ZelImage *>(data);
      text = summary ? ZelImage_getSummary(value)
             : serializationType == 1 ? ZelImage_getString(value)
                                      : ZelImage_getInterprocessString(value);
      break;
    }
    case Fisheye_OrvaneWORlbj__typeZelPoint2d: {
      ZelPoint2d value = *static_cast<ZelPoint2d *>(data);
      text = summary ? ZelPoint2d_getSummary(value) : ZelPoint2d_getString(value);
      break;
    }
    case Fisheye_OrvaneWORlbj__typeZelReal: {
      ZelReal value = *static_cast<ZelReal *>(data);
      text = summary ? ZelReal_getSummary(value) : ZelReal_getString(value);
      break;
    }
    case Fisheye_OrvaneWORlbj__typeZelInteger: {
      ZelInteger value = *static_cast<ZelInteger *>(data);
      text = summary ? ZelInteger_getSummary(value) : ZelInteger_getString(value);
      break;
    }
  }

  // A type index that matches no case still gets here, so the semaphore is given back and null is
  // returned.
  if (isThreadSafe) dispatch_semaphore_signal(semaphore);
  return text;
}

void Fisheye_OrvaneWORlbj__compositionSetPortValue(ZelCompositionState *compositionState, const char *portIdentifier,
                                                   const char *valueAsString, bool isThreadSafe,
                                                   bool shouldUpdateDownstream, bool shouldSendTelemetry,
                                                   bool shouldReleaseOldValue, bool shouldSetNewValue) {
  void *data = zelGetDataForPort(compositionState, portIdentifier);
  if (!data) return;
  dispatch_semaphore_t semaphore = zelGetNodeSemaphoreForPort(compositionState, portIdentifier);
  unsigned long typeIndex = zelGetTypeIndexForPort(compositionState, portIdentifier);
  unsigned long nodeIndex = zelGetNodeIndexForPort(compositionState, portIdentifier);
  // With isThreadSafe false the caller is answerable for nobody else using the node, as when
  // zelSetup sets the initial values.
  if (isThreadSafe) dispatch_semaphore_wait(semaphore, DISPATCH_TIME_FOREVER);

  char *summary = nullptr;
  switch (typeIndex) {
    case Fisheye_OrvaneWORlbj__typeZelText: {
      auto *cellOfText = static_cast<ZelText *>(data);
      // Kept aside because the cell is overwritten before the old text is released. Setting and
      // releasing are separate choices: with release alone, the reference is dropped and the cell
      // still holds the old pointer, so it must not be read afterwards.
      ZelText old = *cellOfText;
      if (shouldSetNewValue) {
        ZelText value = ZelText_makeFromString(valueAsString);
        *cellOfText = value;
        ZelText_retain(value);
        if (shouldSendTelemetry) summary = ZelText_getSummary(value);
      }
      // Comes after the new value has been retained, so a new value that shares the old one's
      // storage would not be freed in between.
      if (shouldReleaseOldValue) ZelText_release(old);
      break;
    }
    case Fisheye_OrvaneWORlbj__typeZelImage: {
      auto *cellOfImage = static_cast<ZelImage *>(data);
      ZelImage old = *cellOfImage;
      if (shouldSetNewValue) {
        ZelImage value = ZelImage_makeFromString(valueAsString);
        *cellOfImage = value;
        ZelImage_retain(value);
        if (shouldSendTelemetry) summary = ZelImage_getSummary(value);
      }
      // Same order as for text: store, retain, then release the old image.
      if (shouldReleaseOldValue) ZelImage_release(old);
      break;
    }
    // Points, reals and integers are stored by value with no reference count, so
    // shouldReleaseOldValue has no effect on them.
    case Fisheye_OrvaneWORlbj__typeZelPoint2d:
      if (shouldSetNewValue) {
        ZelPoint2d value = ZelPoint2d_makeFromString(valueAsString);
        *static_cast<ZelPoint2d *>(data) = value;
        if (shouldSendTelemetry) summary = ZelPoint2d_getSummary(value);
      }
      break;
    case Fisheye_OrvaneWORlbj__typeZelReal:
      if (shouldSetNewValue) {
        ZelReal value = ZelReal_makeFromString(valueAsString);
        *static_cast<ZelReal *>(data) = value;
        if (shouldSendTelemetry) summary = ZelReal_getSummary(value);
      }
      break;
    case Fisheye_OrvaneWORlbj__typeZelInteger:
      if (shouldSetNewValue) {
        ZelInteger value = ZelInteger_makeFromString(valueAsString);
        *static_cast<ZelInteger *>(data) = value;
        if (shouldSendTelemetry) summary = ZelInteger_getSummary(value);
      }
      break;
  }

  // Runs after the cell is written, so the new value is what gets carried, and before the signal,
  // so the node is still held. For ports of other nodes the flag does nothing.
  if (shouldUpdateDownstream && nodeIndex == PublishedInputs) transmitPublishedInputDataOnly(compositionState);
  if (isThreadSafe) dispatch_semaphore_signal(semaphore);
  // The summary was made while the semaphore was held and so describes the value just stored,
  // while the sending happens after the signal and does not keep the node blocked. The summary
  // stays null if no new value was set, which free accepts.
  if (shouldSendTelemetry) {
    zelSendInputPortsUpdated(compositionState, portIdentifier, false, true, summary);
    free(summary);
  }
}

void Fisheye_OrvaneWORlbj__compositionFireTriggerPortEvent(ZelCompositionState *compositionState,
                                                           const char *portIdentifier) {
  if (!portIdentifier) return;
  ZelPortContext *trigger = nullptr;
  if (strcmp(portIdentifier, "FireOnStart:started") == 0)
    trigger = port(compositionState, FireOnStart, 1);
  else if (strcmp(portIdentifier, "ManuallyFirableTrigger:spunOff") == 0)
    trigger = port(compositionState, ManuallyFirableTrigger, 2);
  else if (strcmp(portIdentifier, "PublishedInputsTrigger:spunOff") == 0) {
    // This trigger's worker takes over nodes 0, 2 and 5 claimed for an event already started and
    // releases them: fired bare, it would release claims nobody took (two events could then hold a
    // node at once). It is fired as a published firing of no inputs, which claims them first.
    firePublishedInputPortEvent(nullptr, 0);
    return;
  }
  // Unknown identifiers are ignored. The function is checked as well, since a port context has
  // none until one has been attached.
  if (!trigger) return;
  if (ZelTriggerFunction function = zelGetPortContextTriggerFunction(trigger)) function();
}

// portData is the address of the cell, not the value itself. Text and images are the types that
// hold a reference; for the others there is nothing to release. No semaphore is taken here.
void Fisheye_OrvaneWORlbj__compositionReleasePortData(void *portData, unsigned long typeIndex) {
  if (typeIndex == Fisheye_OrvaneWORlbj__typeZelText)
    ZelText_release(*static_cast<ZelText *>(portData));
  else if (typeIndex == Fisheye_OrvaneWORlbj__typeZelImage)
    ZelImage_release(*static_cast<ZelImage *>(portData));
}

void zel_in__setWorker(void *context) {
  auto *worker = static_cast<ZelPublishedInputWorkerContext *>(context);
  // One flag drives three arguments: semaphore, downstream transmission and telemetry. Before the
  // composition runs, a set therefore just replaces the stored value, and zelSetup does the
  // transmission itself afterwards.
  bool running = worker->isCompositionRunning;
  // The texts are copies held in the record's own allocation: freed with it once the set is done.
  Fisheye_OrvaneWORlbj__compositionSetPortValue(worker->compositionState, worker->portIdentifier,
                                                worker->valueAsString, running, running, running, true, true);
  free(worker);
}

void Fisheye_OrvaneWORlbj__compositionSetPublishedInputPortValue(ZelCompositionState *compositionState,
                                                                 const char *publishedInputPortName,
                                                                 const char *valueAsString, bool isCompositionRunning) {
  const char *portIdentifier = publishedInputPortIdentifier(publishedInputPortName);
  // Leaves before the worker record is created, so an unknown name has nothing to free.
  if (!portIdentifier) return;
  ZelPublishedInputWorkerContext *context =
      zelCreatePublishedInputWorkerContext(compositionState, portIdentifier, valueAsString, isCompositionRunning);
  // Taken on the calling thread and held until the worker has finished. The worker must not take
  // this lock itself, since it would wait for a caller that is waiting for it.
  std::lock_guard<std::mutex> guard(publishedInputLock());
  // The synchronous dispatch puts the set on the queue of the published-input trigger and keeps
  // compositionState alive for the worker, as the caller cannot free it before this returns.
  // zel_in__setWorker frees the record, so `context` must not be used afterwards. Calling this
  // from work on that same queue risks deadlock.
  dispatch_sync_f(zelGetPortContextTriggerQueue(port(compositionState, PublishedInputsTrigger, 2)), context,
                  zel_in__setWorker);
}

void Fisheye_OrvaneWORlbj__compositionPerformDataOnlyTransmissions(ZelCompositionState *compositionState) {
  // The same steps as transmitPublishedInputDataOnly but with no claim and no event id, so it
  // belongs to set-up, before the triggers have functions to call. The node must run before its
  // outputs are carried, and the flags are cleared last so that the first real event starts with
  // none set.
  for (size_t i = inTime; i <= inRotation; ++i) setEvent(compositionState, PublishedInputs, i, true);
  runPublishedInputsNode(compositionState);
  carryPublishedInputs(compositionState, false, false);
  zelResetNodeContextEvents(zelGetNodeContext(compositionState, PublishedInputs));
}

}  // extern "C"

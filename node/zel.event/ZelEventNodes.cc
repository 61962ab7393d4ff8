/*
 * Passes a trigger on as an event by calling the function pointer given. The start node does so at
 * most once for an instance, guarded by a flag in its heap-registered data; the spin-off node
 * keeps no state and calls its trigger on each event.
 */
#include "ZelEventNodes.h"

#include <stdlib.h>

#include "ZelHeap.h"

extern "C" const char zel_event_fireOnStart__moduleDetails[] =
    "{\"title\":\"Fire on Start\",\"keywords\":[\"begin\",\"init\",\"launch\",\"first\",\"main\",\"pulse\","
    "\"signal\"],\"version\":\"1.0.0\",\"node\":{\"exampleCompositions\":[]}}";

extern "C" const char zel_event_spinOffEvent2__moduleDetails[] =
    "{\"title\":\"Spin Off Event\",\"keywords\":[\"scatter\",\"fork\",\"spawn\",\"thread\",\"multithread\","
    "\"multicore\",\"parallel\",\"concurrent\",\"asynchronous\",\"background\"],\"version\":\"1.0.0\","
    "\"node\":{\"exampleCompositions\":[\"LoadImageAsynchronously.zel\"]}}";

extern "C" {

zel_event_fireOnStart__instanceData *zel_event_fireOnStart__nodeInstanceInit(void) {
  auto *instance =
      static_cast<zel_event_fireOnStart__instanceData *>(malloc(sizeof(zel_event_fireOnStart__instanceData)));
  if (!instance) return nullptr;
  instance->hasStarted = false;
  ZelRegister(instance, free);
  return instance;
}

void zel_event_fireOnStart__nodeInstanceTriggerStart(zel_event_fireOnStart__instanceData **instanceDataCell,
                                                     ZelEventNodeTrigger started) {
  if (!instanceDataCell || !*instanceDataCell) return;
  zel_event_fireOnStart__instanceData *instance = *instanceDataCell;
  if (instance->hasStarted) return;
  // A null trigger still uses up the one start: the flag is set below either way, so a later start
  // of the same instance with a real trigger fires nothing.
  if (started) started();
  instance->hasStarted = true;
}

void zel_event_fireOnStart__nodeInstanceEvent(zel_event_fireOnStart__instanceData **) {}

// The instance holds no references, so there is nothing to give back here; its own memory goes
// when its heap count ends.
void zel_event_fireOnStart__nodeInstanceFini(zel_event_fireOnStart__instanceData **) {}

void zel_event_spinOffEvent2__nodeEvent(bool, ZelEventNodeTrigger spunOff) {
  if (spunOff) spunOff();
}

}  // extern "C"

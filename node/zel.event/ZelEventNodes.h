// The event node classes: zel.event.fireOnStart (fires one event when the composition starts) and
// zel.event.spinOffEvent2 (fires a new event from a trigger). A node class is a set of functions named
// after the class (dots as underscores), two underscores and the role.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

// A trigger port's function, called with no arguments (the runtime's ZelTriggerFunction).
typedef void (*ZelEventNodeTrigger)(void);

// ---- zel.event.fireOnStart

extern const char zel_event_fireOnStart__moduleDetails[];

// The instance: one byte, "hasStarted", false when made. Registered with the heap (count 0, freed
// with free); the caller owns it through ZelRetain / ZelRelease.
typedef struct zel_event_fireOnStart__instanceData {
  bool hasStarted;
} zel_event_fireOnStart__instanceData;

zel_event_fireOnStart__instanceData *zel_event_fireOnStart__nodeInstanceInit(void);
// `instanceDataCell`: the address of the slot holding the instance pointer. Calls `started` on the
// first start of the instance only. A null cell, instance or trigger does nothing.
void zel_event_fireOnStart__nodeInstanceTriggerStart(zel_event_fireOnStart__instanceData **instanceDataCell,
                                                     ZelEventNodeTrigger started);
void zel_event_fireOnStart__nodeInstanceEvent(zel_event_fireOnStart__instanceData **instanceDataCell);
void zel_event_fireOnStart__nodeInstanceFini(zel_event_fireOnStart__instanceData **instanceDataCell);

// ---- zel.event.spinOffEvent2

extern const char zel_event_spinOffEvent2__moduleDetails[];

// Calls `spunOff`, whatever `fireEvent` is.
void zel_event_spinOffEvent2__nodeEvent(bool fireEvent, ZelEventNodeTrigger spunOff);

#ifdef __cplusplus
}
#endif

// The fixed description of the compiled graph "Fisheye.Orvane": its six nodes with their numbered
// ports, the cables between them, the published ports and the module details; the exported queries of
// the published ports and the context factory through which the runtime library builds the node and
// port contexts. Every other part of the compiled graph addresses nodes and ports by the indices here.
#pragma once

#include <stdbool.h>

#include "ZelRuntime.h"

#ifdef __cplusplus
extern "C" {
#endif

extern const char Fisheye_OrvaneWORlbj__moduleDetails[];

// Port types as the runtime library is given them.
enum {
  Fisheye_OrvaneWORlbj__typeZelText = 0,
  Fisheye_OrvaneWORlbj__typeZelImage = 1,
  Fisheye_OrvaneWORlbj__typeZelPoint2d = 2,
  Fisheye_OrvaneWORlbj__typeZelReal = 3,
  Fisheye_OrvaneWORlbj__typeZelInteger = 4,
  Fisheye_OrvaneWORlbj__typeNone = 5,  // event-only port
};

// Node indices.
enum {
  Fisheye_OrvaneWORlbj__nodePublishedInputsTrigger = 0,
  Fisheye_OrvaneWORlbj__nodeFireOnStart = 1,
  Fisheye_OrvaneWORlbj__nodePublishedInputs = 2,
  Fisheye_OrvaneWORlbj__nodeManuallyFirableTrigger = 3,
  Fisheye_OrvaneWORlbj__nodeWarpImageWithProjectionMesh2 = 4,
  Fisheye_OrvaneWORlbj__nodePublishedOutputs = 5,
  Fisheye_OrvaneWORlbj__nodeCount = 6,
};

typedef struct Fisheye_OrvaneWORlbj__PortDescription {
  const char *identifier;        // "node:port"
  const char *name;
  unsigned long typeIndex;
  bool hasData;                  // the port context owns an 8-byte data cell
  const char *triggerQueueName;  // null unless the port is a trigger
  const char *initialValue;      // JSON text, "" for none
} Fisheye_OrvaneWORlbj__PortDescription;

typedef struct Fisheye_OrvaneWORlbj__NodeDescription {
  const char *identifier;
  const char *nodeClass;
  bool hasInstanceData;
  const Fisheye_OrvaneWORlbj__PortDescription *ports;
  unsigned long portCount;
} Fisheye_OrvaneWORlbj__NodeDescription;

typedef struct Fisheye_OrvaneWORlbj__CableDescription {
  const char *fromPortIdentifier;
  const char *toPortIdentifier;
  bool isEventOnly;
} Fisheye_OrvaneWORlbj__CableDescription;

extern const Fisheye_OrvaneWORlbj__NodeDescription Fisheye_OrvaneWORlbj__nodes[Fisheye_OrvaneWORlbj__nodeCount];
enum { Fisheye_OrvaneWORlbj__cableCount = 5 };
extern const Fisheye_OrvaneWORlbj__CableDescription Fisheye_OrvaneWORlbj__cables[Fisheye_OrvaneWORlbj__cableCount];

// ---- Published ports (exported). Published input i is carried by PublishedInputs port i + 1, the
// published output by PublishedOutputs:outputImage. The arrays are static: not to be freed.

unsigned int getPublishedInputPortCount(void);
unsigned int getPublishedOutputPortCount(void);
const char *const *getPublishedInputPortNames(void);
const char *const *getPublishedOutputPortNames(void);
const char *const *getPublishedInputPortTypes(void);
const char *const *getPublishedOutputPortTypes(void);
const char *const *getPublishedInputPortDetails(void);
const char *const *getPublishedOutputPortDetails(void);

// ---- Context factory, handed to the runtime library with each node's metadata

// The node context of the node at `nodeIndex` with its port contexts (a zeroed 8-byte cell for each
// data port, a serial queue for each trigger port), or null, making nothing, for an index above 5.
ZelNodeContext *Fisheye_OrvaneWORlbj__compositionCreateContextForNode(unsigned long nodeIndex);

#ifdef __cplusplus
}
#endif

// Composition states, metadata, node and port contexts and lookups by port identifier.

#include <stdlib.h>
#include <string.h>

#include <new>

#include "ZelHeap.h"
#include "ZelRuntimeInternal.h"

namespace zel_runtime {

// Gives null both for a null state and for a state without a runtime, so callers need only one
// test before they touch the runtime's data.
ZelRuntimeState *runtimeStateOf(ZelCompositionState *state) {
  return state ? static_cast<ZelRuntimeState *>(state->runtimeState) : nullptr;
}

// Looks the composition up without ever creating it, which lets queries and teardown run on an
// unknown composition and simply find nothing. A null identifier counts as "". The pointer is used
// after the shared lock is gone; that works because the map holds each context behind a
// unique_ptr, so adding other compositions doesn't move it.
ZelCompositionContext *existingCompositionContext(ZelCompositionState *state) {
  ZelRuntimeState *runtime = runtimeStateOf(state);
  if (!runtime) return nullptr;
  const char *identifier = state->compositionIdentifier ? state->compositionIdentifier : "";
  std::shared_lock<std::shared_mutex> guard(runtime->impl->compositionsLock);
  auto it = runtime->impl->compositions.find(std::string_view(identifier));
  return it == runtime->impl->compositions.end() ? nullptr : it->second.get();
}

// Finds the composition or makes it on first use. The common case needs only the shared lock of
// existingCompositionContext; the exclusive lock is taken only when that lookup fails.
ZelCompositionContext *compositionContext(ZelCompositionState *state) {
  if (ZelCompositionContext *found = existingCompositionContext(state)) return found;
  ZelRuntimeState *runtime = runtimeStateOf(state);
  if (!runtime) return nullptr;
  const char *identifier = state->compositionIdentifier ? state->compositionIdentifier : "";
  std::unique_lock<std::shared_mutex> guard(runtime->impl->compositionsLock);
  // The lookup is repeated under the exclusive lock, because another thread may have created the
  // entry since the shared lock was dropped. operator[] gives an empty slot for a new identifier,
  // and only an empty slot is filled, so racing threads end up with the same context.
  auto &slot = runtime->impl->compositions[std::string(identifier)];
  if (!slot) {
    slot = std::make_unique<ZelCompositionContext>();
    slot->identifier = identifier;
    slot->runtimeState = runtime;
    // Both groups exist as long as the context does: the destructor releases them without a null
    // test, and the scheduling code uses them unchecked.
    slot->triggerWorkersScheduled = dispatch_group_create();
    slot->workersInFlight = dispatch_group_create();
  }
  return slot.get();
}

// Frees one node context with everything it owns. Without metadata or a releaser the port cells
// are still freed, but the values in them are not released.
void destroyNodeContext(ZelNodeContext *node, const ZelNodeMetadata *metadata,
                        const std::vector<ZelPortMetadata> *ports) {
  if (!node) return;
  for (size_t i = 0; i < node->portContextCount; ++i) {
    ZelPortContext *port = node->portContexts[i];
    if (!port) continue;
    // Port i of the node is found in the composition-wide port list through metadata->ports. If
    // the first node registered three ports, port 0 of the second node is entry 3 there, and that
    // entry's type index tells the releaser what the cell holds. The bound on i matters because a
    // factory may make more port contexts than were registered.
    if (port->data && metadata && ports && metadata->releasePortData && i < metadata->ports.size())
      metadata->releasePortData(port->data, (*ports)[metadata->ports[i]].typeIndex);
    // The releaser deals with the value and the cell itself is freed here, so a releaser must not
    // free the pointer it is given.
    free(port->data);
    if (port->triggerQueue) dispatch_release(port->triggerQueue);
    delete port;
  }
  // The array came from malloc and is freed, while the port contexts in it came from new and are
  // deleted; the two must not be mixed.
  free(node->portContexts);
  // Frees only the cell. The instance it points to must have been disposed of by the node's own
  // code before this.
  free(node->instanceData);
  // No event may still hold or wait for the node's lock at this point.
  dispatch_release(node->semaphore);
  delete node;
}

}  // namespace zel_runtime

using namespace zel_runtime;

// Also covers a composition that was never finalised. After zelFiniContextForTopLevelComposition
// the node list is empty and the instance cell is null, so only the summaries and the two groups
// are left to release.
ZelCompositionContext::~ZelCompositionContext() {
  for (size_t i = 0; i < nodeContexts.size(); ++i)
    destroyNodeContext(nodeContexts[i], i < nodes.size() ? &nodes[i] : nullptr, &ports);
  free(instanceData);
  for (auto &entry : publishedOutputSummaries) free(entry.second);
  dispatch_release(triggerWorkersScheduled);
  dispatch_release(workersInFlight);
}

namespace {
// Borrowed pointers: a state must stay alive until it is popped. Being a stack, it lets one
// composition call into another on the same thread and get its own state back afterwards.
thread_local std::vector<ZelCompositionState *> threadStates;

// The common path of all lookups by identifier: identifier to port index, port to node index, node
// to port context. It takes no lock on these tables, so registration and context building must be
// finished before other threads look ports up.
ZelPortContext *portContextFor(ZelCompositionContext *context, const char *portIdentifier,
                               const ZelPortMetadata **metadata = nullptr) {
  if (!context || !portIdentifier) return nullptr;
  auto it = context->portByIdentifier.find(std::string_view(portIdentifier));
  if (it == context->portByIdentifier.end()) return nullptr;
  const ZelPortMetadata &port = context->ports[it->second];
  // Set before the later checks, so it can be filled in even when the result is null. Callers must
  // test the result, not this pointer. It points into the port list and is valid only until that
  // list changes.
  if (metadata) *metadata = &port;
  // Before the contexts are built nodeContexts is empty, so a port that is already registered
  // still gives null here.
  if (port.nodeIndex >= context->nodeContexts.size()) return nullptr;
  ZelNodeContext *node = context->nodeContexts[port.nodeIndex];
  if (!node || port.portIndex >= node->portContextCount) return nullptr;
  return node->portContexts[port.portIndex];
}
}  // namespace

extern "C" {

// ---- Composition state

ZelCompositionState *zelCreateCompositionState(void *runtimeState, const char *compositionIdentifier) {
  if (!compositionIdentifier) compositionIdentifier = "";
  size_t length = strlen(compositionIdentifier);
  // Room for the record, the text and its terminator: "Top" needs the size of the record plus 4
  // bytes.
  auto *state = static_cast<ZelCompositionState *>(malloc(sizeof(ZelCompositionState) + length + 1));
  if (!state) return nullptr;
  // state + 1 is the first byte after the record, where the text begins. A single free therefore
  // releases both, and the identifier must never be freed by itself.
  char *copy = reinterpret_cast<char *>(state + 1);
  memcpy(copy, compositionIdentifier, length + 1);
  state->runtimeState = runtimeState;
  state->compositionIdentifier = copy;
  return state;
}

void zelFreeCompositionState(ZelCompositionState *compositionState) { free(compositionState); }

// Each call needs a matching removal on the same thread, otherwise later calls on that thread
// would be taken to concern this composition.
void zelAddCompositionStateToThreadLocalStorage(ZelCompositionState *compositionState) {
  threadStates.push_back(compositionState);
}

void zelRemoveCompositionStateFromThreadLocalStorage(void) {
  // pop_back on an empty vector is undefined behaviour, so an unmatched removal is logged and
  // ignored.
  if (threadStates.empty()) {
    ZEL_LOG("Error: No composition state to remove from this thread's storage.");
    return;
  }
  threadStates.pop_back();
}

ZelCompositionState *zelGetCompositionStateFromThreadLocalStorage(void) {
  return threadStates.empty() ? nullptr : threadStates.back();
}

// ---- Metadata

void zelAddNodeMetadata(ZelCompositionState *compositionState, const char *nodeIdentifier,
                        ZelCreateContextForNode createContextForNode, ZelSetPortValue setPortValue,
                        ZelGetPortValue getPortValue, ZelFireTriggerPortEvent fireTriggerPortEvent,
                        ZelReleasePortData releasePortData) {
  // The first registration creates the composition's context, so no separate call is needed to
  // announce a composition.
  ZelCompositionContext *context = compositionContext(compositionState);
  if (!context) return;
  ZelNodeMetadata node;
  node.identifier = nodeIdentifier ? nodeIdentifier : "";
  node.createContextForNode = createContextForNode;
  node.setPortValue = setPortValue;
  node.getPortValue = getPortValue;
  node.fireTriggerPortEvent = fireTriggerPortEvent;
  node.releasePortData = releasePortData;
  // The position in this list is the node's index. Nodes have to be registered before
  // zelInitContextForTopLevelComposition, which builds contexts just for the nodes it finds here.
  context->nodes.push_back(std::move(node));
}

void zelAddPortMetadata(ZelCompositionState *compositionState, const char *portIdentifier, const char *portName,
                        unsigned long typeIndex, const char *initialValue) {
  ZelCompositionContext *context = compositionContext(compositionState);
  if (!context) return;
  // A port belongs to the last registered node, so without a node there is nothing to attach it to
  // and the port is dropped.
  if (context->nodes.empty()) {
    ZEL_LOG("Error: The port %s was registered before any node.", portIdentifier ? portIdentifier : "(null)");
    return;
  }
  ZelNodeMetadata &node = context->nodes.back();
  ZelPortMetadata port;
  port.identifier = portIdentifier ? portIdentifier : "";
  port.name = portName ? portName : "";
  port.typeIndex = typeIndex;
  port.initialValue = initialValue ? initialValue : "";
  // Three indices are in play. If the first node has three ports, the first port of the second
  // node gets nodeIndex 1, portIndex 0 and entry 3 in the composition-wide list.
  port.nodeIndex = context->nodes.size() - 1;
  port.portIndex = node.ports.size();
  size_t index = context->ports.size();
  // emplace leaves an existing entry alone, so the first port keeps the identifier. The duplicate
  // is still appended below, so that the positions of the node's later ports go on matching the
  // port contexts its factory makes.
  if (!context->portByIdentifier.emplace(port.identifier, index).second)
    ZEL_LOG("Warning: The port %s was registered twice; lookups find the first.", port.identifier.c_str());
  node.ports.push_back(index);
  // Moved last, because the map entry and the warning above still read the identifier.
  context->ports.push_back(std::move(port));
}

// ---- Contexts

void zelInitContextForTopLevelComposition(ZelCompositionState *compositionState, bool hasInstanceData,
                                          unsigned long publishedOutputPortCount) {
  ZelCompositionContext *context = compositionContext(compositionState);
  if (!context) return;
  // Building again would append a second set of contexts and break the match between node index
  // and position. The contexts must be finalised first.
  if (!context->nodeContexts.empty()) {
    ZEL_LOG("Error: The contexts of composition \"%s\" were already made.", context->identifier.c_str());
    return;
  }
  // calloc makes the slot start as a null instance pointer. The null test keeps an existing cell
  // when a composition without nodes, which passes the check above, is initialised again.
  if (hasInstanceData && !context->instanceData) context->instanceData = calloc(1, sizeof(void *));
  {
    std::lock_guard<std::mutex> guard(context->summariesLock);
    // Only sets room aside; summaries are added when outputs are first sent.
    context->publishedOutputSummaries.reserve(publishedOutputPortCount);
  }
  context->nodeContexts.reserve(context->nodes.size());
  for (size_t i = 0; i < context->nodes.size(); ++i) {
    const ZelNodeMetadata &node = context->nodes[i];
    ZelNodeContext *nodeContext = node.createContextForNode ? node.createContextForNode(i) : nullptr;
    // Both problems are logged and building goes on; lookups cope with a null node and with port
    // indices beyond the count.
    if (!nodeContext)
      ZEL_LOG("Error: The context factory gave no context for node %zu (%s).", i, node.identifier.c_str());
    else if (nodeContext->portContextCount != node.ports.size())
      ZEL_LOG("Warning: Node %s has %zu port contexts but %zu registered ports.", node.identifier.c_str(),
              nodeContext->portContextCount, node.ports.size());
    // A null context is stored as well, so that the following nodes keep their indices.
    context->nodeContexts.push_back(nodeContext);
  }
  // Initial values go into the data cells without an event, a lock or telemetry.
  for (const ZelPortMetadata &port : context->ports) {
    if (port.initialValue.empty()) continue;
    ZelPortContext *portContext = portContextFor(context, port.identifier.c_str());
    const ZelNodeMetadata &node = context->nodes[port.nodeIndex];
    // Ports without a data cell, such as event-only ones, have nowhere to keep a value, and a node
    // without a setter can't parse the text.
    if (!portContext || !portContext->data || !node.setPortValue) continue;
    // Nothing to release: the cell is new.
    node.setPortValue(compositionState, port.identifier.c_str(), port.initialValue.c_str(), false, false, false,
                      false, true);
  }
}

// Nothing may still use the composition's nodes when this runs, since node and port pointers
// handed out earlier dangle afterwards. The composition's entry, its groups and its output
// summaries stay, so the same identifier can be registered and initialised again, with indices
// starting from 0.
void zelFiniContextForTopLevelComposition(ZelCompositionState *compositionState) {
  ZelCompositionContext *context = existingCompositionContext(compositionState);
  if (!context) return;
  // The contexts go before the metadata is cleared, because the releaser and the type index of
  // each port are read from it.
  for (size_t i = 0; i < context->nodeContexts.size(); ++i)
    destroyNodeContext(context->nodeContexts[i], i < context->nodes.size() ? &context->nodes[i] : nullptr,
                       &context->ports);
  context->nodeContexts.clear();
  context->nodes.clear();
  context->ports.clear();
  context->portByIdentifier.clear();
  free(context->instanceData);
  // Cleared so that the destructor doesn't free the cell a second time and a later initialisation
  // allocates a new one.
  context->instanceData = nullptr;
}

ZelNodeContext *zelCreateNodeContext(bool hasInstanceData, bool isComposition, size_t outputEventCount) {
  auto *node = new ZelNodeContext;
  // A value of 1 makes the semaphore a lock: the first wait passes, and the next one blocks until
  // the holder signals.
  node->semaphore = dispatch_semaphore_create(1);
  node->hasInstanceData = hasInstanceData;
  node->isComposition = isComposition;
  node->outputEvents.assign(outputEventCount, false);
  return node;
}

// The port owns the cell from here on, and destroyNodeContext hands it to free, so it has to come
// from malloc or be null.
ZelPortContext *zelCreatePortContext(void *data, bool isTrigger, const char *triggerQueueName) {
  auto *port = new ZelPortContext;
  port->data = data;
  port->isTrigger = isTrigger;
  // A serial queue runs its work one item at a time in the order submitted, so firings sent to it
  // don't overlap.
  if (isTrigger) port->triggerQueue = dispatch_queue_create(triggerQueueName, DISPATCH_QUEUE_SERIAL);
  return port;
}

void zelSetNodeContextPortContexts(ZelNodeContext *nodeContext, ZelPortContext **portContexts,
                                   size_t portContextCount) {
  if (!nodeContext) return;
  // A second array is refused and not taken over; it stays with the caller.
  if (nodeContext->portContexts) {
    ZEL_LOG("Error: The node context already has its port contexts.");
    return;
  }
  nodeContext->portContexts = portContexts;
  // A null array forces the count to 0, so the loops and bounds checks that rely on the count
  // never index a null pointer.
  nodeContext->portContextCount = portContexts ? portContextCount : 0;
}

// Unlike the lookups below, this creates the context when the composition is not known yet.
ZelCompositionContext *zelGetCompositionContext(ZelCompositionState *compositionState) {
  return compositionContext(compositionState);
}

ZelNodeContext *zelGetNodeContext(ZelCompositionState *compositionState, unsigned long nodeIndex) {
  ZelCompositionContext *context = existingCompositionContext(compositionState);
  if (!context || nodeIndex >= context->nodeContexts.size()) return nullptr;
  return context->nodeContexts[nodeIndex];
}

void *zelGetCompositionInstanceData(ZelCompositionState *compositionState) {
  ZelCompositionContext *context = existingCompositionContext(compositionState);
  return context ? context->instanceData : nullptr;
}

// The result can be null for a valid index too, if the array has an empty slot there.
ZelPortContext *zelGetNodeContextPortContext(ZelNodeContext *nodeContext, size_t portIndex) {
  if (!nodeContext || portIndex >= nodeContext->portContextCount) return nullptr;
  return nodeContext->portContexts[portIndex];
}

size_t zelGetNodeContextPortContextCount(ZelNodeContext *nodeContext) {
  return nodeContext ? nodeContext->portContextCount : 0;
}

// The semaphore is borrowed, not retained, and goes away with the node context.
dispatch_semaphore_t zelGetNodeContextSemaphore(ZelNodeContext *nodeContext) {
  return nodeContext ? nodeContext->semaphore : nullptr;
}

uint64_t zelGetNodeContextClaimingEventId(ZelNodeContext *nodeContext) {
  // Pairs with the release store in the setter: a thread that reads an event id here also sees
  // what the claiming thread wrote before storing it. A null node reads as 0, the same as
  // unclaimed.
  return nodeContext ? nodeContext->claimingEventId.load(std::memory_order_acquire) : 0;
}

void zelSetNodeContextClaimingEventId(ZelNodeContext *nodeContext, uint64_t eventId) {
  if (nodeContext) nodeContext->claimingEventId.store(eventId, std::memory_order_release);
}

void *zelGetNodeContextInstanceData(ZelNodeContext *nodeContext) {
  return nodeContext ? nodeContext->instanceData : nullptr;
}

void zelSetNodeContextInstanceData(ZelNodeContext *nodeContext, void *instanceDataCell) {
  if (!nodeContext) return;
  if (!nodeContext->hasInstanceData)
    ZEL_LOG("Warning: Instance data was set on a node context made without it.");
  // Setting the same cell again must not free it, or the node would be left holding a freed
  // pointer.
  if (nodeContext->instanceData != instanceDataCell) free(nodeContext->instanceData);
  nodeContext->instanceData = instanceDataCell;
}

bool zelGetNodeContextOutputEvent(ZelNodeContext *nodeContext, size_t index) {
  // An index out of range reads as false, and the setter ignores it. A leaf node has no output
  // events, so every index is out of range for it.
  return nodeContext && index < nodeContext->outputEvents.size() && nodeContext->outputEvents[index];
}

void zelSetNodeContextOutputEvent(ZelNodeContext *nodeContext, size_t index, bool event) {
  if (nodeContext && index < nodeContext->outputEvents.size()) nodeContext->outputEvents[index] = event;
}

// Without this, flags set during one event would still look set when the next event reaches the
// node.
void zelResetNodeContextEvents(ZelNodeContext *nodeContext) {
  if (!nodeContext) return;
  for (size_t i = 0; i < nodeContext->portContextCount; ++i)
    if (nodeContext->portContexts[i]) nodeContext->portContexts[i]->event = false;
  std::fill(nodeContext->outputEvents.begin(), nodeContext->outputEvents.end(), false);
}

void *zelGetPortContextData(ZelPortContext *portContext) { return portContext ? portContext->data : nullptr; }

// Only swaps the pointer: the previous cell is not freed here. Whatever is set last is freed with
// the node context, so it must come from malloc or be null.
void zelSetPortContextData(ZelPortContext *portContext, void *data) {
  if (portContext) portContext->data = data;
}

bool zelGetPortContextEvent(ZelPortContext *portContext) { return portContext && portContext->event; }

void zelSetPortContextEvent(ZelPortContext *portContext, bool event) {
  if (portContext) portContext->event = event;
}

ZelTriggerFunction zelGetPortContextTriggerFunction(ZelPortContext *portContext) {
  return portContext ? portContext->triggerFunction : nullptr;
}

void zelSetPortContextTriggerFunction(ZelPortContext *portContext, ZelTriggerFunction triggerFunction) {
  if (!portContext) return;
  // The warning doesn't stop the function from being stored, but such a port has no queue and
  // zelFireTriggerPortEvent skips it.
  if (!portContext->isTrigger) ZEL_LOG("Warning: A trigger function was set on a port that isn't a trigger.");
  portContext->triggerFunction = triggerFunction;
}

dispatch_queue_t zelGetPortContextTriggerQueue(ZelPortContext *portContext) {
  return portContext ? portContext->triggerQueue : nullptr;
}

// ---- Lookups by port identifier

void *zelGetDataForPort(ZelCompositionState *compositionState, const char *portIdentifier) {
  // Each step passes null on, so an unknown composition, port or node needs no check of its own.
  return zelGetPortContextData(portContextFor(existingCompositionContext(compositionState), portIdentifier));
}

dispatch_semaphore_t zelGetNodeSemaphoreForPort(ZelCompositionState *compositionState, const char *portIdentifier) {
  ZelCompositionContext *context = existingCompositionContext(compositionState);
  const ZelPortMetadata *port = nullptr;
  if (!portContextFor(context, portIdentifier, &port)) return nullptr;
  // Needs no further checks: a port context was found, so the node index is in range and the node
  // is not null.
  return context->nodeContexts[port->nodeIndex]->semaphore;
}

unsigned long zelGetTypeIndexForPort(ZelCompositionState *compositionState, const char *portIdentifier) {
  const ZelPortMetadata *port = nullptr;
  // The type index comes from the metadata but is given only once the port's context exists, so a
  // registered port still yields -1 before initialisation.
  if (!portContextFor(existingCompositionContext(compositionState), portIdentifier, &port)) return ~0ul;
  return port->typeIndex;
}

unsigned long zelGetNodeIndexForPort(ZelCompositionState *compositionState, const char *portIdentifier) {
  const ZelPortMetadata *port = nullptr;
  if (!portContextFor(existingCompositionContext(compositionState), portIdentifier, &port)) return ~0ul;
  return port->nodeIndex;
}

static char *portString(ZelCompositionState *compositionState, const char *portIdentifier, int serializationType) {
  ZelCompositionContext *context = existingCompositionContext(compositionState);
  const ZelPortMetadata *port = nullptr;
  ZelPortContext *portContext = portContextFor(context, portIdentifier, &port);
  // An event-only port has no cell and therefore no value to serialise.
  if (!portContext || !portContext->data) return nullptr;
  ZelGetPortValue get = context->nodes[port->nodeIndex].getPortValue;
  // The final true asks the node's getter for a thread-safe read. The getter allocates the text,
  // which passes unchanged to the caller.
  return get ? get(compositionState, portIdentifier, serializationType, true) : nullptr;
}

char *zelGetInputPortString(ZelCompositionState *compositionState, const char *portIdentifier,
                            int serializationType) {
  return portString(compositionState, portIdentifier, serializationType);
}

char *zelGetOutputPortString(ZelCompositionState *compositionState, const char *portIdentifier,
                             int serializationType) {
  return portString(compositionState, portIdentifier, serializationType);
}

void zelFireTriggerPortEvent(ZelCompositionState *compositionState, const char *portIdentifier) {
  ZelCompositionContext *context = existingCompositionContext(compositionState);
  const ZelPortMetadata *port = nullptr;
  ZelPortContext *portContext = portContextFor(context, portIdentifier, &port);
  // Without this check an input port that is not a trigger would reach the node's firer.
  if (!portContext || !portContext->isTrigger) return;
  ZelFireTriggerPortEvent fire = context->nodes[port->nodeIndex].fireTriggerPortEvent;
  if (fire) fire(compositionState, portIdentifier);
}

bool zelIsNodeBeingAddedOrReplaced(ZelCompositionState *, const char *, struct json_object **previousState) {
  // Written even though there is no state to give, so that a caller never reads an uninitialised
  // pointer.
  if (previousState) *previousState = nullptr;
  return true;
}

bool zelIsNodeBeingRemovedOrReplaced(ZelCompositionState *, const char *, struct json_object **replacementState) {
  if (replacementState) *replacementState = nullptr;
  return true;
}

}  // extern "C"

// The control and telemetry channels: sockets, the control thread, deferred waits and the telemetry
// publisher (see ZelChannel.h). The requests themselves are in ZelChannelRequests.cc.
//
// The control socket is a ROUTER rather than a REP socket: every reply is addressed explicitly by the
// envelope its request came with, so a reply can wait (a "wait" is answered when its event has
// finished) while other clients are served, and a client that vanishes in the middle of a request
// leaves nothing behind: its reply is dropped and the socket goes on with the next message. Clients
// may use REQ sockets (their envelope ends with an empty frame, echoed back) or DEALER sockets.

#include "ZelChannel.h"

#include <errno.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <zmq.h>

#include "ZelChannelInternal.h"
#include "ZelHeap.h"
#include "ZelTelemetryJson.h"

// ---- Events fired through the control channel

void ZelChannelEvents::beginFiring() {
  std::lock_guard<std::mutex> guard(lock);
  firing = true;
  finishedWhileFiring.clear();
}

void ZelChannelEvents::endFiring(uint64_t eventId) {
  std::lock_guard<std::mutex> guard(lock);
  firing = false;
  if (eventId) {
    bool done = std::find(finishedWhileFiring.begin(), finishedWhileFiring.end(), eventId) != finishedWhileFiring.end();
    fired[eventId] = done;
  }
  finishedWhileFiring.clear();
  // Keep the latest events; finished ones are forgotten first.
  while (fired.size() > capacity) {
    auto oldest = std::find_if(fired.begin(), fired.end(), [](const auto &entry) { return entry.second; });
    fired.erase(oldest != fired.end() ? oldest : fired.begin());
  }
}

bool ZelChannelEvents::finished(uint64_t eventId) {
  std::lock_guard<std::mutex> guard(lock);
  // Only the firing in progress can have started an event that isn't recorded yet; a firing finishes
  // few events, but the list is bounded all the same.
  if (firing && finishedWhileFiring.size() < capacity) finishedWhileFiring.push_back(eventId);
  auto it = fired.find(eventId);
  if (it == fired.end()) return false;
  it->second = true;
  return true;
}

ZelChannelEvents::Status ZelChannelEvents::status(uint64_t eventId) {
  std::lock_guard<std::mutex> guard(lock);
  auto it = fired.find(eventId);
  if (it == fired.end()) return Status::unknown;
  return it->second ? Status::finished : Status::pending;
}

// ---- Sockets and the control thread

void ZelChannels::Impl::open(const std::string &controlAddress, const std::string &telemetryAddress) {
  auto fail = [this](const std::string &what) {
    close();
    throw ZelException("The composition couldn't be started because " + what);
  };
  std::string error;
  if (!controlAddress.empty() && !ZelChannelEndpoint_check(controlAddress, controlEndpoint, error))
    fail("its control channel can't listen there: " + error);
  if (!telemetryAddress.empty() && !ZelChannelEndpoint_check(telemetryAddress, telemetryEndpoint, error))
    fail("its telemetry channel can't listen there: " + error);
  if (!controlAddress.empty() && controlAddress == telemetryAddress)
    fail("its control and telemetry channels were given the same address \"" + controlAddress + "\".");

  if (!context) {
    context = zmq_ctx_new();
    if (!context) fail(std::string("no ZeroMQ context could be made: ") + zmq_strerror(zmq_errno()) + ".");
    ownsContext = true;
  }
  wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0) fail(std::string("its channels' wake-up descriptor couldn't be made: ") + strerror(errno) + ".");

  auto bindSocket = [&](int type, ZelChannelEndpoint &endpoint, const char *which, int linger) -> void * {
    void *socket = zmq_socket(context, type);
    if (!socket) fail(std::string("its ") + which + " socket couldn't be made: " + zmq_strerror(zmq_errno()) + ".");
    zmq_setsockopt(socket, ZMQ_LINGER, &linger, sizeof linger);
    if (type == ZMQ_ROUTER) {
      int64_t largest = maxMessageBytes;
      int backlog = 64;
      zmq_setsockopt(socket, ZMQ_MAXMSGSIZE, &largest, sizeof largest);
      zmq_setsockopt(socket, ZMQ_RCVHWM, &backlog, sizeof backlog);
    }
    if (zmq_bind(socket, endpoint.address.c_str()) != 0) {
      std::string reason = zmq_strerror(zmq_errno());
      zmq_close(socket);
      fail(std::string("its ") + which + " channel can't listen on \"" + endpoint.address + "\": " + reason + ".");
    }
    endpoint.bound = endpoint.isIpc;
    std::string changed;
    if (!ZelChannelEndpoint_verifyBound(endpoint, changed)) {
      zmq_close(socket);
      fail(std::string("its ") + which + " channel can't listen there: " + changed);
    }
    return socket;
  };
  // Replies and the last telemetry get a moment to leave when the channels close.
  if (!controlAddress.empty()) router = bindSocket(ZMQ_ROUTER, controlEndpoint, "control", 500);
  if (!telemetryAddress.empty()) {
    publisher = bindSocket(ZMQ_PUB, telemetryEndpoint, "telemetry", 200);
    publishing = true;
  }
  if (router) server = std::thread([this] { serve(); });
}

void ZelChannels::Impl::close() {
  quit = true;
  if (server.joinable()) {
    wake();
    server.join();
  }
  if (router) zmq_close(router);
  router = nullptr;
  {
    std::lock_guard<std::mutex> guard(publisherLock);
    if (publisher) zmq_close(publisher);
    publisher = nullptr;
  }
  if (ownsContext && context) {
    while (zmq_ctx_term(context) != 0 && zmq_errno() == EINTR) {
    }
  }
  context = nullptr;
  ownsContext = false;
  // ZeroMQ leaves the socket files behind; they go with the channels.
  for (const ZelChannelEndpoint *endpoint : {&controlEndpoint, &telemetryEndpoint}) {
    struct stat st;
    if (endpoint->bound && lstat(endpoint->path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == geteuid())
      unlink(endpoint->path.c_str());
  }
  if (wakeFd >= 0) ::close(wakeFd);
  wakeFd = -1;
}

void ZelChannels::Impl::wake() {
  uint64_t one = 1;
  ssize_t written = write(wakeFd, &one, sizeof one);
  (void)written;  // a counter already at its limit is awake anyway
}

ZelChannels::Impl::Stage ZelChannels::Impl::currentStage() {
  std::shared_lock<std::shared_mutex> guard(gate);
  return stage;
}

void ZelChannels::Impl::serve() {
  while (!quit) {
    bool listening = currentStage() != Stage::notStarted;
    zmq_pollitem_t items[2] = {{nullptr, wakeFd, ZMQ_POLLIN, 0}, {router, 0, ZMQ_POLLIN, 0}};
    long timeout = -1;
    if (!waits.empty()) {
      auto next = std::min_element(waits.begin(), waits.end(),
                                   [](const PendingWait &a, const PendingWait &b) { return a.deadline < b.deadline; });
      auto left = std::chrono::ceil<std::chrono::milliseconds>(next->deadline - std::chrono::steady_clock::now());
      timeout = std::max<long>(0, static_cast<long>(left.count()));
    }
    int ready = zmq_poll(items, listening ? 2 : 1, timeout);
    if (ready < 0) {
      if (zmq_errno() == EINTR) continue;
      ZEL_LOG("Error: The control channel stopped serving: %s", zmq_strerror(zmq_errno()));
      break;
    }
    if (items[0].revents) {
      uint64_t count;
      ssize_t got = read(wakeFd, &count, sizeof count);
      (void)got;
    }
    if (quit) break;
    if (listening && (items[1].revents & ZMQ_POLLIN)) receiveRequests();
    settleWaits(false);
  }
  settleWaits(true);
}

void ZelChannels::Impl::receiveRequests() {
  // A bounded number per round, so that waits are settled even under a stream of requests.
  for (int round = 0; round < 64; ++round) {
    std::vector<std::string> frames;
    size_t total = 0;
    bool tooMany = false, tooLarge = false, any = false;
    for (bool more = true; more;) {
      zmq_msg_t part;
      zmq_msg_init(&part);
      if (zmq_msg_recv(&part, router, any ? 0 : ZMQ_DONTWAIT) < 0) {
        int error = zmq_errno();
        zmq_msg_close(&part);
        if (!any && error == EAGAIN) return;
        if (error == EINTR && any) continue;
        if (error != EAGAIN && error != EINTR) ZEL_LOG("Warning: The control channel couldn't read a request: %s", zmq_strerror(error));
        return;
      }
      any = true;
      size_t size = zmq_msg_size(&part);
      total += size;
      more = zmq_msg_more(&part);
      if (frames.size() >= maxFrames) {
        tooMany = true;
      } else if (total > maxRequestBytes) {
        tooLarge = true;
        frames.emplace_back();  // kept as a placeholder: only the envelope's frames are needed
      } else {
        frames.emplace_back(static_cast<const char *>(zmq_msg_data(&part)), size);
      }
      zmq_msg_close(&part);
    }
    // A ROUTER puts the peer's routing id first; a message without a body isn't a request.
    if (frames.size() < 2) continue;
    std::vector<std::string> envelope(frames.begin(), frames.end() - 1);
    if (tooMany) {
      envelope.resize(frames[1].empty() ? 2 : 1);
      send(envelope, zel_channel::errorReply("The request has more than " + std::to_string(maxFrames) + " parts."));
      continue;
    }
    if (tooLarge) {
      send(envelope, zel_channel::errorReply("The request is larger than " + std::to_string(maxRequestBytes) +
                                             " bytes."));
      continue;
    }
    ZelChannelOutcome outcome = handle(frames.back());
    if (outcome.waits) {
      if (waits.size() >= maxPendingWaits) {
        send(envelope, zel_channel::errorReply("Too many requests are waiting for events already."));
        continue;
      }
      auto timeout = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(outcome.timeoutSeconds));
      waits.push_back(PendingWait{std::move(envelope), outcome.eventId, outcome.timeoutSeconds,
                                  std::chrono::steady_clock::now() + timeout});
      continue;
    }
    send(envelope, outcome.reply);
    // Replied first: the stop itself runs on the runtime's stop queue and waits for this thread's
    // request, not the other way round.
    if (outcome.stopAfterReply) runtime->stopCompositionAsOrderedByComposition();
  }
}

void ZelChannels::Impl::settleWaits(bool closing) {
  auto now = std::chrono::steady_clock::now();
  bool stopped = currentStage() == Stage::stopped;
  for (size_t i = 0; i < waits.size();) {
    PendingWait &w = waits[i];
    std::string reply;
    if (events.status(w.eventId) == ZelChannelEvents::Status::finished) {
      reply = zel_channel::eventReply(w.eventId);
    } else if (closing || stopped) {
      reply = zel_channel::errorReply("The composition stopped before event " + std::to_string(w.eventId) +
                                      " finished.");
    } else if (now >= w.deadline) {
      char seconds[32];
      snprintf(seconds, sizeof seconds, "%g", w.timeoutSeconds);
      reply = zel_channel::errorReply("Event " + std::to_string(w.eventId) + " didn't finish within " + seconds +
                                      " seconds.");
    } else {
      ++i;
      continue;
    }
    send(w.envelope, reply);
    waits.erase(waits.begin() + static_cast<long>(i));
  }
}

void ZelChannels::Impl::send(const std::vector<std::string> &envelope, const std::string &body) {
  // Never blocks: a reply to a peer that is gone or not reading is dropped.
  for (const std::string &frame : envelope)
    if (zmq_send(router, frame.data(), frame.size(), ZMQ_SNDMORE | ZMQ_DONTWAIT) < 0) return;
  zmq_send(router, body.data(), body.size(), ZMQ_DONTWAIT);
}

void ZelChannels::Impl::publish(const std::string &text) {
  std::lock_guard<std::mutex> guard(publisherLock);
  if (publisher) zmq_send(publisher, text.data(), text.size(), ZMQ_DONTWAIT);
}

// ---- The channels

ZelChannels::ZelChannels(ZelRuntimeState *runtimeState, void *context, const std::string &controlAddress,
                         const std::string &telemetryAddress, void *executableHandle)
    : impl(std::make_unique<Impl>()) {
  impl->runtime = runtimeState;
  impl->context = context;
  if (!controlAddress.empty() && executableHandle) impl->functions.find(executableHandle);
  impl->open(controlAddress, telemetryAddress);
}

ZelChannels::~ZelChannels() { impl->close(); }

void ZelChannels::compositionStarted() {
  {
    std::unique_lock<std::shared_mutex> guard(impl->gate);
    if (impl->stage == Impl::Stage::notStarted) impl->stage = Impl::Stage::running;
  }
  if (impl->wakeFd >= 0) impl->wake();
}

void ZelChannels::compositionStopping() {
  {
    std::unique_lock<std::shared_mutex> guard(impl->gate);
    if (impl->stage != Impl::Stage::stopped) impl->stage = Impl::Stage::stopping;
  }
  if (impl->wakeFd >= 0) impl->wake();
}

void ZelChannels::compositionStopped() {
  {
    std::unique_lock<std::shared_mutex> guard(impl->gate);
    impl->stage = Impl::Stage::stopped;
  }
  if (impl->wakeFd >= 0) impl->wake();
}

bool ZelChannels::wantsPortData(const char *, const char *) { return impl->publishing; }

void ZelChannels::inputPortsUpdated(const char *compositionIdentifier, const char *portIdentifier, bool receivedEvent,
                                    bool receivedData, const char *summary) {
  if (!impl->publishing) return;
  impl->publish(ZelTelemetry_json(ZelTelemetryKind::inputPortsUpdated, compositionIdentifier, portIdentifier,
                                  receivedEvent, receivedData, summary, 0));
}

void ZelChannels::outputPortsUpdated(const char *compositionIdentifier, const char *portIdentifier, bool sentEvent,
                                     bool sentData, const char *summary) {
  if (!impl->publishing) return;
  impl->publish(ZelTelemetry_json(ZelTelemetryKind::outputPortsUpdated, compositionIdentifier, portIdentifier,
                                  sentEvent, sentData, summary, 0));
}

void ZelChannels::publishedOutputPortsUpdated(const char *compositionIdentifier, const char *portName, bool sentData,
                                              const char *summary) {
  if (!impl->publishing) return;
  impl->publish(ZelTelemetry_json(ZelTelemetryKind::publishedOutputPortsUpdated, compositionIdentifier, portName,
                                  false, sentData, summary, 0));
}

void ZelChannels::nodeExecutionStarted(const char *compositionIdentifier, const char *nodeIdentifier) {
  if (!impl->publishing) return;
  impl->publish(ZelTelemetry_json(ZelTelemetryKind::nodeExecutionStarted, compositionIdentifier, nodeIdentifier, false,
                                  false, nullptr, 0));
}

void ZelChannels::nodeExecutionFinished(const char *compositionIdentifier, const char *nodeIdentifier) {
  if (!impl->publishing) return;
  impl->publish(ZelTelemetry_json(ZelTelemetryKind::nodeExecutionFinished, compositionIdentifier, nodeIdentifier,
                                  false, false, nullptr, 0));
}

void ZelChannels::eventFinished(const char *compositionIdentifier, uint64_t eventId) {
  if (impl->router && impl->events.finished(eventId)) impl->wake();
  if (!impl->publishing) return;
  impl->publish(ZelTelemetry_json(ZelTelemetryKind::eventFinished, compositionIdentifier, nullptr, false, false,
                                  nullptr, eventId));
}

#include "OrvaneKit/Monitor/ViewerServer.hpp"

#include <algorithm>
#include <variant>

#include "OrvaneKit/Protocol/OrvaneConstants.hpp"
#include "OrvaneKit/Runtime/KitLog.hpp"

namespace orvane {

namespace {

// Folds the link's view of a loss into the server's: failed and cancelled both become linkLost,
// and silent becomes timeout.
ViewerServer::DropReason lossReason(FramedLink::Loss loss) {
    switch (loss) {
        case FramedLink::Loss::failed:
        case FramedLink::Loss::cancelled:
            return ViewerServer::DropReason::linkLost;
        case FramedLink::Loss::closed:
            return ViewerServer::DropReason::closed;
        case FramedLink::Loss::protocolError:
            return ViewerServer::DropReason::protocolError;
        case FramedLink::Loss::silent:
            return ViewerServer::DropReason::timeout;
    }
    // A value not listed above counts as closed.
    return ViewerServer::DropReason::closed;
}

// Prefers the remote address the connection reports and falls back to the text of its endpoint
// when there is none.
std::string peerText(const FramedLink& link) {
    const auto& connection = *link.connection();
    return connection.remoteEndpointText().value_or(describe(connection.endpoint()));
}

// The peer's address without the port: what the candidates are counted by.
std::string addressOf(const FramedLink& link) {
    if (const auto* host = std::get_if<HostEndpoint>(&link.connection()->endpoint())) {
        return host->host;
    }
    return peerText(link);
}

}  // namespace

// These words reach the user: ViewerModel places them in its end reason, as in "Connection lost
// (timeout)".
std::string describe(ViewerServer::DropReason reason) {
    switch (reason) {
        case ViewerServer::DropReason::linkLost:
            return "link lost";
        case ViewerServer::DropReason::closed:
            return "closed";
        case ViewerServer::DropReason::protocolError:
            return "protocol error";
        case ViewerServer::DropReason::timeout:
            return "timeout";
        case ViewerServer::DropReason::bye:
            return "bye";
        case ViewerServer::DropReason::stopped:
            return "stopped";
    }
    return "closed";
}

std::string describe(const ViewerServerState& state) {
    switch (state.kind) {
        case ViewerServerState::Kind::connected:
            return "connected(" + state.peer + ")";
        case ViewerServerState::Kind::takenOver:
            return "takenOver(" + state.peer + ")";
        case ViewerServerState::Kind::stopped:
            return "stopped";
        case ViewerServerState::Kind::waiting:
            return "waiting";
    }
    return "unknown";
}

std::shared_ptr<ViewerServer> ViewerServer::create(Runtime& runtime, std::shared_ptr<Transport> transport,
                                                   StreamSettings settings, bool advertise,
                                                   std::function<HelloProvider> helloProvider) {
    return std::make_shared<ViewerServer>(Private{}, runtime, std::move(transport), std::move(settings),
                                          advertise, std::move(helloProvider));
}

ViewerServer::ViewerServer(Private, Runtime& runtime, std::shared_ptr<Transport> transport,
                           StreamSettings settings, bool advertise, std::function<HelloProvider> provider)
    : helloProvider(std::move(provider)),
      clock_(runtime.clock()),
      transport_(std::move(transport)),
      settings_(std::move(settings)),
      advertise_(advertise),
      queue_(runtime.makeSerialQueue("orvane.viewer.server")) {}

ViewerServer::~ViewerServer() {
    // The handlers find no server any more; the links cancel their connections as they go. Let the
    // listener go now rather than when the transport drops its last job.
    if (listener_) {
        listener_->cancel();
    }
}

Result<void, NetworkError> ViewerServer::start(ReadyHandler readyHandler) {
    ListenerOptions options;
    options.bindAddress = bindAddress;
    if (advertise_) {
        const ViewerHello hello = helloProvider();
        options.service = ServiceRegistration{hello.name, std::string(OrvaneConstants::bonjourType), "", 0,
                                              viewerServiceRecord(hello)};
    }
    auto made = transport_->makeListener(std::move(options));
    if (!made) {
        return failure(made.error());
    }
    std::shared_ptr<Listener> listener = std::move(made).value();
    // The listener stores this handler, so the handler holds the listener weakly too; a strong
    // pointer would make the listener keep itself alive.
    std::weak_ptr<ViewerServer> weakSelf = weak_from_this();
    std::weak_ptr<Listener> weakListener = listener;
    listener->setStateHandler([weakSelf, weakListener, readyHandler](const ListenerState& state) {
        auto self = weakSelf.lock();
        auto listener = weakListener.lock();
        if (self && listener) {
            self->listenerStateChanged(listener, state, readyHandler);
        }
    });
    listener->setNewConnectionHandler([weakSelf](std::shared_ptr<Connection> connection) {
        if (auto self = weakSelf.lock()) {
            self->accept(std::move(connection));
        }
    });
    // Stored before start(), because the state handler runs on the queue and its failure path
    // compares against listener_.
    listener_ = listener;
    listener->start(queue_);
    return {};
}

void ViewerServer::listenerStateChanged(const std::shared_ptr<Listener>& listener, const ListenerState& state,
                                        const ReadyHandler& readyHandler) {
    switch (state.kind) {
        case ListenerState::Kind::ready: {
            // A port of 0 means the number is not known. The state is still reported as waiting,
            // but the ready handler is not called.
            const std::optional<std::uint16_t> port =
                state.port != 0 ? std::optional<std::uint16_t>(state.port) : std::nullopt;
            {
                // The inner block releases the mutex before onState runs. A callback that asks for
                // port() would otherwise lock the same non-recursive mutex again.
                std::lock_guard lock(portMutex_);
                port_ = port;
            }
            onState(ViewerServerState::waiting());
            if (port && readyHandler) {
                readyHandler(*port);
            }
            break;
        }
        // A failure reports no state to the owner. It only clears listener_, which is the
        // condition restartIfNeeded() looks for.
        case ListenerState::Kind::failed: {
            listener->cancel();
            std::weak_ptr<ViewerServer> weakSelf = weak_from_this();
            std::weak_ptr<Listener> weakListener = listener;
            // The clearing waits for a later job, so listener_ may have changed by then; the
            // comparison keeps a newer listener from being thrown away.
            queue_->post([weakSelf, weakListener] {
                auto self = weakSelf.lock();
                if (self && self->listener_ && self->listener_ == weakListener.lock()) {
                    self->listener_.reset();
                }
            });
            break;
        }
        case ListenerState::Kind::cancelled:
            break;
    }
}

void ViewerServer::accept(std::shared_ptr<Connection> connection) {
    FramedLink::Options options;
    options.receiveBytes = maxReceiveBytes;
    options.pingIntervalSeconds = settings_.pingIntervalSeconds;
    options.linkTimeoutSeconds = settings_.linkTimeoutSeconds;
    auto link = FramedLink::create(clock_, queue_, std::move(connection), options);
    const ConnectionKey key = link.get();
    std::weak_ptr<ViewerServer> weakSelf = weak_from_this();
    std::weak_ptr<FramedLink> weakLink = link;
    // Each handler finds the server and its link, or does nothing.
    const auto with = [weakSelf, weakLink](auto body) {
        return [weakSelf, weakLink, body](auto&&... args) {
            auto self = weakSelf.lock();
            auto link = weakLink.lock();
            if (self && link && self->isKnown(link)) {
                body(*self, link, args...);
            }
        };
    };
    link->onReady = with([](ViewerServer& self, const std::shared_ptr<FramedLink>& link) {
        if (!self.current_) {
            self.reportedPeer_ = peerText(*link);
            self.onState(ViewerServerState::connected(self.reportedPeer_));
        }
        self.sendHello(*link);
        self.watchSilence(link);
    });
    link->onData = with([](ViewerServer& self, const std::shared_ptr<FramedLink>& link) {
        if (link != self.current_) {
            self.promote(link);
        }
    });
    link->onFrame = with([](ViewerServer& self, const std::shared_ptr<FramedLink>& link, const Frame& frame) {
        self.handleFrame(link, frame);
    });
    link->onLoss = with([](ViewerServer& self, const std::shared_ptr<FramedLink>& link, FramedLink::Loss loss,
                           const std::string&) { self.close(link, lossReason(loss)); });
    std::string address = addressOf(*link);
    dropCandidateFor(address);
    waiting_.add(key, std::move(address));
    candidates_[key] = Candidate{link, {}};
    link->start();
}

// Starts the countdown for a link that is ready but has not spoken. The timer handle is kept in
// the candidate's entry, so whoever removes the entry can cancel it.
void ViewerServer::watchSilence(const std::shared_ptr<FramedLink>& link) {
    // A link that sent data before its ready event is already current and needs no countdown.
    const auto found = candidates_.find(link.get());
    if (found == candidates_.end()) {
        return;
    }
    const double timeout = settings_.connectTimeoutSeconds;
    found->second.silence = queue_->postAfter(
        seconds(timeout), [weakSelf = weak_from_this(), weakLink = std::weak_ptr<FramedLink>(link), timeout] {
            auto self = weakSelf.lock();
            auto link = weakLink.lock();
            // Looked up again when the timer fires. The locked link keeps its address in use, so a
            // match in the map is this very link.
            if (!self || !link || !self->candidates_.contains(link.get())) {
                return;  // it spoke (and was promoted), or went away
            }
            kitLog(LogLevel::defaultLevel, "dropped the connection from %s: nothing received within %g s",
                   peerText(*link).c_str(), timeout);
            self->close(link, DropReason::timeout);
        });
}

void ViewerServer::dropCandidateFor(const std::string& address) {
    const auto eviction = waiting_.makeRoomFor(address);
    if (!eviction) {
        return;
    }
    const auto found = candidates_.find(eviction->key);
    const std::shared_ptr<FramedLink> link = found->second.link;
    if (eviction->forItsAddress) {
        kitLog(LogLevel::defaultLevel,
               "dropped the connection from %s: %zu others from %s are waiting silently",
               peerText(*link).c_str(), eviction->fromAddress, address.c_str());
    } else {
        kitLog(LogLevel::defaultLevel, "dropped the connection from %s: %zu others are waiting silently",
               peerText(*link).c_str(), candidates_.size());
    }
    found->second.silence.cancel();
    candidates_.erase(found);
    link->end();
}

bool ViewerServer::isKnown(const std::shared_ptr<FramedLink>& link) const {
    return link == current_ || candidates_.contains(link.get());
}

void ViewerServer::sendHello(FramedLink& link) {
    const auto payload = helloProvider().encoded();
    if (!payload) {
        return;  // a hello that cannot be written is not sent; the connection carries on
    }
    link.send(MessageType::hello, *payload);
}

// A config or video payload that does not decode is skipped, and the connection stays open.
void ViewerServer::handleFrame(const std::shared_ptr<FramedLink>& link, const Frame& frame) {
    switch (frame.type) {
        case MessageType::config:
            if (auto config = StreamConfig::decode(frame.payload)) {
                onConfig(*config);
            }
            break;
        case MessageType::video:
            if (auto packet = VideoPacket::decode(frame.payload)) {
                onVideo(*packet);
            }
            break;
        case MessageType::bye:
            // The owner gets the reason before close() reports waiting. Closing with bye then
            // keeps onDropped from replacing that text with a loss.
            onBye(byeReasonText(frame.payload));
            close(link, DropReason::bye);
            break;
        default:
            break;  // hello, input: not for this side; pings and pongs the link handles
    }
}

void ViewerServer::promote(const std::shared_ptr<FramedLink>& link) {
    if (auto found = candidates_.find(link.get()); found != candidates_.end()) {
        found->second.silence.cancel();
        candidates_.erase(found);
        waiting_.remove(link.get());
    }
    std::shared_ptr<FramedLink> old = std::exchange(current_, link);
    std::string peer = peerText(*link);
    if (old) {
        old->end();  // replaced without a word to the old one: neither onDropped nor waiting
        reportedPeer_ = std::move(peer);
        onState(ViewerServerState::takenOver(reportedPeer_));
    } else if (peer != reportedPeer_) {
        reportedPeer_ = std::move(peer);
        onState(ViewerServerState::connected(reportedPeer_));
    }
    link->watch();
}

void ViewerServer::close(const std::shared_ptr<FramedLink>& link, DropReason reason) {
    if (link == current_) {
        dropCurrent(reason, true);
        return;
    }
    const auto found = candidates_.find(link.get());
    if (found == candidates_.end()) {
        return;
    }
    found->second.silence.cancel();
    candidates_.erase(found);
    waiting_.remove(link.get());
    link->end();
    if (!current_ && candidates_.empty()) {
        onState(ViewerServerState::waiting());
    }
}

// Without notify it is silent, which stop() uses because it reports its own state. Emptying
// current_ first makes a repeated call return early.
void ViewerServer::dropCurrent(DropReason reason, bool notify) {
    std::shared_ptr<FramedLink> dropped = std::exchange(current_, nullptr);
    if (!dropped) {
        return;
    }
    dropped->end();
    if (notify) {
        // The loss is reported before waiting, so the owner has the reason when the state changes.
        if (reason != DropReason::bye) {
            onDropped(describe(reason));
        }
        if (candidates_.empty()) {
            onState(ViewerServerState::waiting());
        }
    }
}

void ViewerServer::stop() {
    std::weak_ptr<ViewerServer> weakSelf = weak_from_this();
    queue_->post([weakSelf] {
        auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        self->dropCurrent(DropReason::stopped, false);
        for (const auto& [key, candidate] : self->candidates_) {
            candidate.silence.cancel();
            candidate.link->end();
        }
        self->candidates_.clear();
        self->waiting_.clear();
        if (self->listener_) {
            self->listener_->cancel();
            self->listener_.reset();
        }
        self->onState(ViewerServerState::stopped());
    });
}

void ViewerServer::restartIfNeeded() {
    std::weak_ptr<ViewerServer> weakSelf = weak_from_this();
    queue_->post([weakSelf] {
        auto self = weakSelf.lock();
        // Checked inside the job, so of two queued calls the second finds the first one's
        // listener. If start() fails, listener_ stays empty and a later call tries again.
        if (self && !self->listener_) {
            (void)self->start();
        }
    });
}

void ViewerServer::send(const InputEvent& input) {
    std::weak_ptr<ViewerServer> weakSelf = weak_from_this();
    queue_->post([weakSelf, input] {
        auto self = weakSelf.lock();
        // The receiver is chosen when the job runs, not when send() is called, so an event queued
        // during a switch goes to the new current connection.
        if (self && self->current_) {
            self->current_->send(MessageType::input, input.encoded());
        }
    });
}

// Takes the mutex because callers may be on other threads than the queue. The value outlasts a
// failed listener, until another one becomes ready.
std::optional<std::uint16_t> ViewerServer::port() const {
    std::lock_guard lock(portMutex_);
    return port_;
}

}  // namespace orvane

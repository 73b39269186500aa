#include "OrvaneKit/Monitor/ViewerServer.hpp"

#include <algorithm>

#include "OrvaneKit/Protocol/FrameCodec.hpp"
#include "OrvaneKit/Protocol/OrvaneConstants.hpp"

namespace orvane {

namespace {

// Sends are fire-and-forget here; the transport still wants a completion to call.
void ignoreCompletion(std::optional<NetworkError>) {}

}  // namespace

std::string describe(const ViewerServerState& state) {
    switch (state.kind) {
        case ViewerServerState::Kind::connected:
            return "connected(" + state.peer + ")";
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
      queue_(runtime.makeSerialQueue("orvane.viewer.server")),
      lastReceive_(clock_.monotonicNanos()) {}

ViewerServer::~ViewerServer() {
    // The handlers find no server any more; let the sockets go now rather than when the transport
    // drops its last job.
    watchdog_.cancel();
    if (connection_) {
        connection_->cancel();
    }
    for (const auto& [key, candidate] : candidates_) {
        candidate->cancel();
    }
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
    listener_ = listener;
    listener->start(queue_);
    return {};
}

void ViewerServer::listenerStateChanged(const std::shared_ptr<Listener>& listener, const ListenerState& state,
                                        const ReadyHandler& readyHandler) {
    switch (state.kind) {
        case ListenerState::Kind::ready: {
            const std::optional<std::uint16_t> port =
                state.port != 0 ? std::optional<std::uint16_t>(state.port) : std::nullopt;
            {
                std::lock_guard lock(portMutex_);
                port_ = port;
            }
            onState(ViewerServerState::waiting());
            if (port && readyHandler) {
                readyHandler(*port);
            }
            break;
        }
        case ListenerState::Kind::failed: {
            listener->cancel();
            std::weak_ptr<ViewerServer> weakSelf = weak_from_this();
            std::weak_ptr<Listener> weakListener = listener;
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
    const ConnectionKey key = connection.get();
    candidates_[key] = connection;
    readers_.insert_or_assign(key, FrameReader(OrvaneConstants::maxFrameBytes));
    std::weak_ptr<ViewerServer> weakSelf = weak_from_this();
    std::weak_ptr<Connection> weakConnection = connection;
    connection->setStateHandler([weakSelf, weakConnection](const ConnectionState& state) {
        auto self = weakSelf.lock();
        auto connection = weakConnection.lock();
        if (self && connection) {
            self->connectionStateChanged(connection, state);
        }
    });
    connection->start(queue_);
}

bool ViewerServer::isKnown(const std::shared_ptr<Connection>& connection) const {
    return connection == connection_ || candidates_.contains(connection.get());
}

void ViewerServer::connectionStateChanged(const std::shared_ptr<Connection>& connection,
                                          const ConnectionState& state) {
    if (!isKnown(connection)) {
        return;  // already dropped or replaced
    }
    switch (state.kind) {
        case ConnectionState::Kind::ready:
            if (!connection_) {
                onState(ViewerServerState::connected(
                    connection->remoteEndpointText().value_or(describe(connection->endpoint()))));
            }
            sendHello(connection);
            receiveNext(connection);
            break;
        case ConnectionState::Kind::failed:
        case ConnectionState::Kind::cancelled:
            close(connection, "link lost");
            break;
    }
}

void ViewerServer::sendHello(const std::shared_ptr<Connection>& connection) {
    const auto payload = helloProvider().encoded();
    if (!payload) {
        return;  // a hello that cannot be written is not sent; the connection carries on
    }
    connection->send(FrameCodec::encode(MessageType::hello, *payload), ignoreCompletion);
}

void ViewerServer::receiveNext(const std::shared_ptr<Connection>& connection) {
    std::weak_ptr<ViewerServer> weakSelf = weak_from_this();
    std::weak_ptr<Connection> weakConnection = connection;
    connection->receive(1, maxReceiveBytes,
                        [weakSelf, weakConnection](std::optional<Connection::Bytes> content, bool isComplete,
                                                   std::optional<NetworkError> error) {
                            auto self = weakSelf.lock();
                            auto connection = weakConnection.lock();
                            if (self && connection) {
                                self->received(connection, std::move(content), isComplete, error);
                            }
                        });
}

void ViewerServer::received(const std::shared_ptr<Connection>& connection,
                            std::optional<Connection::Bytes> content, bool isComplete,
                            const std::optional<NetworkError>& error) {
    if (!isKnown(connection)) {
        return;
    }
    const ConnectionKey key = connection.get();
    if (content && !content->empty()) {
        if (connection != connection_) {
            promote(connection);
        }
        lastReceive_ = clock_.monotonicNanos();
        auto it = readers_.find(key);
        if (it == readers_.end()) {
            it = readers_.emplace(key, FrameReader(OrvaneConstants::maxFrameBytes)).first;
        }
        it->second.append(*content);
        // Handling a frame may drop the connection and its reader with it: look the reader up each time.
        for (it = readers_.find(key); it != readers_.end(); it = readers_.find(key)) {
            auto next = it->second.next();
            if (!next) {
                close(connection, "protocol error");
                return;
            }
            if (!next.value()) {
                break;
            }
            handleFrame(connection, *next.value());
        }
    }
    if (isComplete || error) {
        close(connection, "closed");
        return;
    }
    if (isKnown(connection)) {
        receiveNext(connection);
    }
}

void ViewerServer::handleFrame(const std::shared_ptr<Connection>& connection, const Frame& frame) {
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
        case MessageType::ping:
            connection->send(FrameCodec::encode(MessageType::pong, frame.payload), ignoreCompletion);
            break;
        case MessageType::bye:
            onBye(byeReasonText(frame.payload));
            close(connection, "bye");
            break;
        case MessageType::hello:
        case MessageType::input:
        case MessageType::pong:
            break;
    }
}

void ViewerServer::promote(const std::shared_ptr<Connection>& connection) {
    candidates_.erase(connection.get());
    std::shared_ptr<Connection> old = std::exchange(connection_, connection);
    lastReceive_ = clock_.monotonicNanos();
    if (old) {
        // Replaced without a word: neither onDropped nor a state.
        readers_.erase(old.get());
        old->cancel();
    }
    startWatchdog();
}

void ViewerServer::close(const std::shared_ptr<Connection>& connection, const std::string& reason) {
    if (connection == connection_) {
        dropCurrent(reason, true);
        return;
    }
    if (candidates_.erase(connection.get()) == 0) {
        return;
    }
    readers_.erase(connection.get());
    connection->cancel();
    if (!connection_ && candidates_.empty()) {
        onState(ViewerServerState::waiting());
    }
}

void ViewerServer::dropCurrent(const std::string& reason, bool notify) {
    watchdog_.cancel();
    watchdog_ = {};
    if (!connection_) {
        return;
    }
    std::shared_ptr<Connection> dropped = std::exchange(connection_, nullptr);
    readers_.erase(dropped.get());
    dropped->cancel();
    if (notify) {
        if (reason != "bye") {
            onDropped(reason);
        }
        if (candidates_.empty()) {
            onState(ViewerServerState::waiting());
        }
    }
}

void ViewerServer::startWatchdog() {
    watchdog_.cancel();
    const Duration interval = std::max<Duration>(seconds(settings_.pingIntervalSeconds), seconds(0.1));
    std::weak_ptr<ViewerServer> weakSelf = weak_from_this();
    watchdog_ = queue_->postRepeating(interval, [weakSelf] {
        if (auto self = weakSelf.lock()) {
            self->watchdogFired();
        }
    });
}

void ViewerServer::watchdogFired() {
    if (!connection_) {
        return;
    }
    const double silentSeconds = static_cast<double>(clock_.monotonicNanos() - lastReceive_) / 1e9;
    if (silentSeconds > settings_.linkTimeoutSeconds) {
        dropCurrent("timeout", true);
    }
}

void ViewerServer::stop() {
    std::weak_ptr<ViewerServer> weakSelf = weak_from_this();
    queue_->post([weakSelf] {
        auto self = weakSelf.lock();
        if (!self) {
            return;
        }
        self->dropCurrent("stopped", false);
        for (const auto& [key, candidate] : self->candidates_) {
            candidate->cancel();
        }
        self->candidates_.clear();
        self->readers_.clear();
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
        if (self && !self->listener_) {
            (void)self->start();
        }
    });
}

void ViewerServer::send(const InputEvent& input) {
    std::weak_ptr<ViewerServer> weakSelf = weak_from_this();
    queue_->post([weakSelf, input] {
        auto self = weakSelf.lock();
        if (self && self->connection_) {
            self->connection_->send(FrameCodec::encode(MessageType::input, input.encoded()),
                                    ignoreCompletion);
        }
    });
}

std::optional<std::uint16_t> ViewerServer::port() const {
    std::lock_guard lock(portMutex_);
    return port_;
}

}  // namespace orvane

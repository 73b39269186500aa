#include "OrvaneKit/Monitor/ViewerServer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "OrvaneKit/Protocol/FrameCodec.hpp"
#include "OrvaneKit/Protocol/OrvaneConstants.hpp"

namespace orvane {

namespace {

// Sends are fire-and-forget here; the transport still wants a completion to call.
void ignoreCompletion(std::optional<NetworkError>) {}

// The length of the well-formed UTF-8 sequence at the start of `bytes`, or of its longest prefix that
// could begin one (at least 1) with `valid` false.
std::size_t sequenceLength(std::span<const std::uint8_t> bytes, bool& valid) {
    const std::uint8_t lead = bytes[0];
    valid = false;
    if (lead < 0x80) {
        valid = true;
        return 1;
    }
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;   // no overlong forms
        high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    } else {
        return 1;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= bytes.size()) {
            return i;
        }
        const std::uint8_t byte = bytes[i];
        const bool inRange = i == 1 ? (byte >= low && byte <= high) : (byte >= 0x80 && byte <= 0xBF);
        if (!inRange) {
            return i;
        }
    }
    valid = true;
    return length;
}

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

std::string scaleText(double scale) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, scale);
    std::string text(buffer, result.ptr);
    // A whole number comes out as bare digits ("2"); written as a floating-point number it reads "2.0".
    const bool bareDigits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '-';
    });
    if (bareDigits) {
        text += ".0";
    }
    return text;
}

TxtRecord viewerServiceRecord(const ViewerHello& hello) {
    std::string codecs;
    for (const auto& codec : hello.codecs) {
        if (!codecs.empty()) {
            codecs += ",";
        }
        codecs += codec;
    }
    TxtRecord record;
    record.set("name", hello.name);
    record.set("model", hello.model);
    record.set("px", std::to_string(hello.pixelWidth) + "x" + std::to_string(hello.pixelHeight));
    record.set("scale", scaleText(hello.scale));
    record.set("pencil", hello.pencil ? "1" : "0");
    record.set("codecs", codecs);
    record.set("id", hello.deviceID);
    record.set("v", std::to_string(OrvaneConstants::protocolVersion));
    return record;
}

std::string byeReasonText(std::span<const std::uint8_t> payload) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string text;
    text.reserve(payload.size());
    while (!payload.empty()) {
        bool valid = false;
        const std::size_t length = sequenceLength(payload, valid);
        if (valid) {
            text.append(reinterpret_cast<const char*>(payload.data()), length);
        } else {
            text += replacement;
        }
        payload = payload.subspan(length);
    }
    return text;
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

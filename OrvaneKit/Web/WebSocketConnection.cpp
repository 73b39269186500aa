/*
 * Turns the messages of a WebSocket channel into the byte stream a Connection reads: message()
 * checks a message and appends it to buffered_, and serve() hands bytes to the one waiting
 * receive. The end, whether it comes from the channel, a refused message, replace() or cancel(),
 * is recorded in failure_ by takeEnding(), and later receives get that reason. lock_ is released
 * before a handler or completion runs, because these may call back into the connection.
 */
#include "OrvaneKit/Web/WebSocketConnection.hpp"

#include "OrvaneKit/Protocol/FrameHeader.hpp"
#include "OrvaneKit/Runtime/KitLog.hpp"

namespace orvane {

WebSocketConnection::WebSocketConnection(std::shared_ptr<WebSocketChannel> channel, HostEndpoint endpoint)
    : channel_(std::move(channel)), endpoint_(std::move(endpoint)) {}

WebSocketConnection::~WebSocketConnection() {
    channel_->close(closeNormal, "the session ended");
}

void WebSocketConnection::setStateHandler(StateHandler handler) {
    std::lock_guard guard(lock_);
    stateHandler_ = std::move(handler);
}

void WebSocketConnection::start(std::shared_ptr<Queue> queue) {
    {
        std::lock_guard guard(lock_);
        queue_ = queue;
    }
    // The connection owns the channel, so the callbacks hold it weakly; strong references could
    // form a cycle, and the destructor that closes the channel would not run.
    std::weak_ptr<WebSocketConnection> weak = weak_from_this();
    channel_->start(
        queue,
        [weak](WebSocketChannel::Message received) {
            if (auto self = weak.lock()) {
                self->message(std::move(received));
            }
        },
        [weak](std::string reason) {
            if (auto self = weak.lock()) {
                self->closed(reason);
            }
        });
    // Ready is told from the queue, not from within start(). A connection that ended before this
    // job runs says nothing, so ready does not follow failed.
    queue->post([weak] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        StateHandler handler;
        {
            std::lock_guard guard(self->lock_);
            if (self->failure_) {
                return;
            }
            handler = self->stateHandler_;
        }
        if (handler) {
            handler(ConnectionState::ready());
        }
    });
}

bool WebSocketConnection::isOneFrame(const Bytes& bytes) {
    // The header must be complete before its length field is read, or readLength() would run past
    // the bytes.
    if (bytes.size() < FrameHeader::size) {
        return false;
    }
    return FrameHeader::frameByteCountOfLength(FrameHeader::readLength(bytes.data())) ==
           static_cast<std::int64_t>(bytes.size());
}

void WebSocketConnection::message(WebSocketChannel::Message received) {
    if (!received.binary) {
        refuse(closeUnsupported, "text messages are not accepted; send one binary frame per message");
        return;
    }
    if (!isOneFrame(received.bytes)) {
        refuse(closeInvalid, "a message must hold exactly one frame");
        return;
    }
    {
        std::lock_guard guard(lock_);
        if (failure_) {
            return;
        }
        // Message borders are not kept: a receive may take part of a frame, or bytes of two.
        buffered_.insert(buffered_.end(), received.bytes.begin(), received.bytes.end());
    }
    serve();
}

void WebSocketConnection::refuse(std::uint16_t code, const std::string& reason) {
    kitLog(LogLevel::error, "web viewer %s refused: %s", std::get<HostEndpoint>(endpoint_).host.c_str(),
           reason.c_str());
    // When the channel then reports the closing through closed(), failure_ is already set and
    // nothing more is told.
    channel_->close(code, reason);
    fail(reason);
}

void WebSocketConnection::closed(const std::string& reason) {
    fail(reason);
}

std::optional<WebSocketConnection::Ending> WebSocketConnection::takeEnding(const std::string& reason,
                                                                           bool cancelling) {
    std::lock_guard guard(lock_);
    // A cancel after a failure still gets an Ending, so the handler hears cancelled after failed;
    // a failure after a cancel gets none, because failure_ is set by then. The first reason stays.
    if (cancelling ? cancelled_ : failure_.has_value()) {
        return std::nullopt;
    }
    cancelled_ = cancelled_ || cancelling;
    if (!failure_) {
        failure_ = reason;
    }
    Ending ending{stateHandler_, std::nullopt};
    ending.pending.swap(pending_);
    return ending;
}

void WebSocketConnection::fail(const std::string& reason, bool stateFirst) {
    auto ending = takeEnding(reason, false);
    if (!ending) {
        return;
    }
    if (ending->handler && stateFirst) {
        ending->handler(ConnectionState::failed(reason));
    }
    if (ending->pending) {
        ending->pending->completion(std::nullopt, false, NetworkError{reason});
    }
    if (ending->handler && !stateFirst) {
        ending->handler(ConnectionState::failed(reason));
    }
}

void WebSocketConnection::receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) {
    std::shared_ptr<Queue> queue;
    std::optional<std::string> failed;
    {
        std::lock_guard guard(lock_);
        queue = queue_;
        if (failure_) {
            failed = failure_;
        } else {
            // At least one byte is asked for, so a receive with minimum 0 waits for data instead
            // of completing with an empty chunk.
            pending_ = Pending{std::max<std::size_t>(1, minimum), std::max<std::size_t>(1, maximum),
                               std::move(completion)};
        }
    }
    if (failed) {
        // Every receive after the end completes with the error at once.
        auto job = [completion = std::move(completion), reason = *failed] {
            completion(std::nullopt, false, NetworkError{reason});
        };
        if (queue) {
            queue->post(std::move(job));
        } else {
            job();
        }
        return;
    }
    if (queue) {
        // Enough bytes may be buffered already, and no further message need come to wake this
        // receive.
        queue->post([weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->serve();
            }
        });
    }
}

void WebSocketConnection::serve() {
    ReceiveCompletion completion;
    Bytes chunk;
    {
        std::lock_guard guard(lock_);
        if (!pending_ || buffered_.size() < pending_->minimum) {
            return;
        }
        // With minimum 4, maximum 16 and 40 bytes buffered, 16 are handed over and 24 stay; with 3
        // buffered the receive goes on waiting.
        const std::size_t count = std::min(buffered_.size(), pending_->maximum);
        chunk.assign(buffered_.begin(), buffered_.begin() + static_cast<std::ptrdiff_t>(count));
        buffered_.erase(buffered_.begin(), buffered_.begin() + static_cast<std::ptrdiff_t>(count));
        // The waiting receive is cleared before its completion runs, so that the completion can
        // call receive() for the next bytes.
        completion = std::move(pending_->completion);
        pending_.reset();
    }
    completion(std::move(chunk), false, std::nullopt);
}

void WebSocketConnection::send(Bytes content, SendCompletion completion) {
    channel_->send(
        std::move(content), [completion = std::move(completion)](std::optional<std::string> error) {
            if (completion) {
                completion(error ? std::optional<NetworkError>(NetworkError{*error}) : std::nullopt);
            }
        });
}

void WebSocketConnection::cancel() {
    auto ending = takeEnding("cancelled", true);
    if (!ending) {
        return;
    }
    StateHandler handler = std::move(ending->handler);
    std::optional<Pending> pending = std::move(ending->pending);
    channel_->close(closeNormal, "the session ended");
    auto queue = queue_;
    // The job owns the handler and the receive, not the connection, so the end is still told when
    // the last reference is dropped right after cancel().
    auto job = [handler, pending = std::move(pending)]() mutable {
        if (pending) {
            pending->completion(std::nullopt, false, NetworkError{"cancelled"});
        }
        if (handler) {
            handler(ConnectionState::cancelled());
        }
    };
    if (queue) {
        queue->post(std::move(job));
    } else {
        job();
    }
}

// The job holds a strong reference, unlike those in start() and receive(), so the close code goes
// out even when the caller lets go of the connection.
void WebSocketConnection::replace() {
    std::shared_ptr<Queue> queue;
    {
        std::lock_guard guard(lock_);
        queue = queue_;
    }
    // On the queue, so that the reason told is this one rather than the channel's own on closing; the
    // failed state before the pending receive's end, so that the session ends for this reason.
    auto job = [self = shared_from_this()] {
        self->channel_->close(closeReplaced, std::string(replacedReason));
        self->fail(std::string(replacedReason), true);
    };
    if (queue) {
        queue->post(std::move(job));
    } else {
        job();
    }
}

std::optional<std::string> WebSocketConnection::remoteEndpointText() const {
    const auto& host = std::get<HostEndpoint>(endpoint_);
    return host.host;
}

}  // namespace orvane

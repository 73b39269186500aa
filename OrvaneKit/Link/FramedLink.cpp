/*
 * Runs a framed connection as a chain of short queue turns: a ready connection starts a receive,
 * its bytes go into the reader, and draining hands on one frame, then posts itself again until no
 * whole frame is left, when the next receive is issued. The handlers given to the connection and
 * the queue hold the link weakly and lock it for their own duration. Sends share just an atomic
 * byte count with this chain: over the cap it stops the draining, and a send completion starts it
 * again. Failures go through one loss path into the same end that the owner can call.
 */
#include "OrvaneKit/Link/FramedLink.hpp"

#include <algorithm>
#include <utility>

#include "OrvaneKit/Protocol/ClockPayload.hpp"
#include "OrvaneKit/Protocol/FrameCodec.hpp"
#include "OrvaneKit/Protocol/OrvaneConstants.hpp"
#include "OrvaneKit/Runtime/Utf8Text.hpp"

namespace orvane {

// The link has to be owned by a shared_ptr, since every handler takes weak_from_this(). The
// private tag keeps the constructor callable by make_shared but not by outside code.
std::shared_ptr<FramedLink> FramedLink::create(const Clock& clock, std::shared_ptr<Queue> queue,
                                               std::shared_ptr<Connection> connection, Options options) {
    return std::make_shared<FramedLink>(Private{}, clock, std::move(queue), std::move(connection), options);
}

FramedLink::FramedLink(Private, const Clock& clock, std::shared_ptr<Queue> queue,
                       std::shared_ptr<Connection> connection, Options options)
    : clock_(clock),
      queue_(std::move(queue)),
      connection_(std::move(connection)),
      options_(options),
      reader_(OrvaneConstants::maxFrameBytes),
      lastReceive_(clock.monotonicNanos()) {}

// Cancels at once, without the grace a bye gets: the owner has to keep the link alive until a bye
// is out if the peer is to receive it.
FramedLink::~FramedLink() {
    watchdog_.cancel();
    if (connection_) {
        connection_->cancel();
    }
}

void FramedLink::start() {
    if (started_ || !connection_) {
        return;
    }
    started_ = true;
    // Set before the connection starts, so that no state change is missed. The link owns the
    // connection, so a strong capture here would be a cycle that keeps both alive.
    connection_->setStateHandler([weak = weak_from_this()](const ConnectionState& state) {
        if (auto self = weak.lock()) {
            self->stateChanged(state);
        }
    });
    connection_->start(queue_);
}

void FramedLink::stateChanged(const ConnectionState& state) {
    if (ended_) {
        return;
    }
    switch (state.kind) {
        case ConnectionState::Kind::ready:
            // Time spent connecting does not count as silence.
            lastReceive_ = clock_.monotonicNanos();
            if (onReady) {
                onReady();
            }
            // The owner may have ended the link from within onReady.
            if (!ended_) {
                receive();
            }
            return;
        case ConnectionState::Kind::failed:
            lose(Loss::failed, state.error);
            return;
        case ConnectionState::Kind::cancelled:
            lose(Loss::cancelled);
            return;
    }
}

void FramedLink::receive() {
    connection_->receive(1, options_.receiveBytes,
                         [weak = weak_from_this()](std::optional<Connection::Bytes> content, bool isComplete,
                                                   std::optional<NetworkError> error) {
                             if (auto self = weak.lock()) {
                                 self->received(std::move(content), isComplete, std::move(error));
                             }
                         });
}

void FramedLink::received(std::optional<Connection::Bytes> content, bool isComplete,
                          std::optional<NetworkError> error) {
    if (ended_) {
        return;
    }
    if (content && !content->empty()) {
        lastReceive_ = clock_.monotonicNanos();
        if (onData) {
            onData();
        }
        reader_.append(*content);
    }
    // Only noted here: drain() reports it once the reader holds no more whole frames.
    streamEnded_ = isComplete || error.has_value();
    drain();
}

void FramedLink::drain() {
    if (ended_) {
        return;
    }
    // Checked before a frame is taken, so what has arrived stays in the reader. While paused,
    // neither a receive nor another drain is pending.
    if (queuedControlBytes_.load() > options_.maxQueuedControlBytes) {
        paused_ = true;  // the last send completion to bring it under the cap resumes
        return;
    }
    // Two levels: a failed result is a broken stream, an empty optional means that more bytes are
    // needed.
    auto next = reader_.next();
    if (!next) {
        lose(Loss::protocolError);
        return;
    }
    if (next.value()) {
        dispatch(*next.value());
        // One frame per turn: a chunk full of input must not keep the queue from its other work.
        drainLater();
        return;
    }
    // Frames that came with an end of stream or an error have been handed on before it is reported.
    if (streamEnded_) {
        lose(Loss::closed);
    } else {
        receive();
    }
}

void FramedLink::drainLater() {
    queue_->post([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->drain();
        }
    });
}

void FramedLink::dispatch(const Frame& frame) {
    switch (frame.type) {
        case MessageType::ping:
            // The payload goes back unchanged, so the pinging side finds its own clock value in
            // the pong.
            send(MessageType::pong, frame.payload);
            return;
        case MessageType::pong: {
            const auto sent = ClockPayload::decode(frame.payload);
            const std::uint64_t now = clock_.monotonicNanos();
            // Undecodable, or from a clock ahead of ours: not a round trip.
            if (sent && *sent <= now && onRoundTrip) {
                // Sent at 5,000,000 and now 12,000,000 gives a round trip of 7,000,000 ns.
                onRoundTrip(now - *sent);
            }
            return;
        }
        default:
            if (onFrame) {
                onFrame(frame);
            }
            return;
    }
}

void FramedLink::watch() {
    // Replaces a running timer, so calling this again never leaves two ticking.
    watchdog_.cancel();
    if (ended_) {
        return;
    }
    const Duration interval = seconds(std::max(0.1, options_.pingIntervalSeconds));
    watchdog_ = queue_->postRepeating(interval, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->tick();
        }
    });
}

void FramedLink::tick() {
    if (ended_) {
        return;
    }
    const std::uint64_t now = clock_.monotonicNanos();
    // The min keeps the unsigned difference from wrapping when lastReceive_ is later than now; the
    // silence is then 0. Silence is looked at only on ticks, so with a 2 s interval and an 8 s
    // timeout a loss shows up to about one interval after the 8 s have passed.
    const double silence = static_cast<double>(now - std::min(now, lastReceive_)) / 1e9;
    if (silence > options_.linkTimeoutSeconds) {
        lose(Loss::silent);
        return;
    }
    if (options_.sendsPings) {
        send(MessageType::ping, ClockPayload::encode(now));
    }
}

void FramedLink::lose(Loss loss, const std::string& detail) {
    // The owner is told before the link ends, so that it can call end() with a bye from the
    // callback; the end() below then does nothing.
    if (onLoss) {
        onLoss(loss, detail);
    }
    end();
}

bool FramedLink::end(std::optional<std::string> bye) {
    // The exchange lets one caller through, and a cancelled state that the cancel below brings
    // about finds the link already ended.
    if (ended_.exchange(true)) {
        return false;
    }
    watchdog_.cancel();
    watchdog_ = {};
    if (!connection_) {
        return true;
    }
    if (!bye) {
        connection_->cancel();
        return true;
    }
    // Cancel once the bye is out, or after a short while when the peer does not take it: a stalled
    // peer must not keep the socket and the frames queued on it.
    std::weak_ptr<Connection> weakConnection = connection_;
    const auto cancel = [weakConnection] {
        if (auto connection = weakConnection.lock()) {
            connection->cancel();
        }
    };
    // Goes straight to the connection, so the bye is not counted among the queued control bytes.
    // Its completion and the deadline can both run the cancel.
    connection_->send(FrameCodec::encode(MessageType::bye, textBytes(*bye)),
                      [cancel](std::optional<NetworkError>) { cancel(); });
    queue_->postAfter(byeDeadline, cancel);
    return true;
}

void FramedLink::send(MessageType type, std::span<const std::uint8_t> payload,
                      Connection::SendCompletion completion) {
    if (!connection_) {
        return;
    }
    if (!completion) {
        // Calling an empty std::function throws, so the completion below always gets something to
        // call.
        completion = [](std::optional<NetworkError>) {};
    }
    if (type == MessageType::video) {
        // Video is bounded by its owner, which drops pictures while too many are in flight.
        connection_->send(FrameCodec::encode(type, payload), std::move(completion));
        return;
    }
    auto bytes = FrameCodec::encode(type, payload);
    const std::size_t size = bytes.size();
    // Added before the send, so that a completion can never subtract bytes not yet counted.
    queuedControlBytes_ += size;
    connection_->send(std::move(bytes), [weak = weak_from_this(), size, completion = std::move(completion)](
                                            std::optional<NetworkError> error) {
        // Runs even when the link is already gone.
        completion(error);
        auto self = weak.lock();
        if (!self) {
            return;
        }
        // The atomic -= returns the new total. With a cap of 1,048,576, a 100-byte frame leaving
        // 1,048,600 queued brings it to 1,048,500 and reading resumes. Clearing paused_ first
        // means that later completions post no second drain.
        const std::size_t left = self->queuedControlBytes_ -= size;
        if (self->paused_ && left <= self->options_.maxQueuedControlBytes) {
            self->paused_ = false;
            self->drainLater();
        }
    });
}

}  // namespace orvane

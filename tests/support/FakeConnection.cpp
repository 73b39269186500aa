/*
 * Stands in for a network connection whose events the test triggers. Bytes from deliver() wait in
 * inbound_ until a receive takes them, and sent bytes pile up in sentBytes_, from which
 * sentFrames() cuts frames on demand. Once started, callbacks are posted to the queue given to
 * start() instead of being called directly. Methods ending in Locked expect the caller to hold
 * mutex_. FakeTransport makes these connections and keeps them so the test can find them.
 */
#include "tests/support/FakeConnection.hpp"

#include <algorithm>

#include "OrvaneKit/Protocol/FrameCodec.hpp"
#include "OrvaneKit/Protocol/FrameReader.hpp"

namespace orvane::test {

FakeConnection::FakeConnection(NetworkEndpoint endpoint) : endpoint_(std::move(endpoint)) {}

void FakeConnection::setStateHandler(StateHandler handler) {
    std::lock_guard lock(mutex_);
    stateHandler_ = std::move(handler);
}

void FakeConnection::start(std::shared_ptr<Queue> queue) {
    std::lock_guard lock(mutex_);
    queue_ = std::move(queue);
    // Bytes delivered and a receive asked for before the start have been waiting for the queue;
    // this hands over the first piece.
    pumpLocked();
}

std::optional<std::string> FakeConnection::remoteEndpointText() const {
    if (const auto* host = std::get_if<HostEndpoint>(&endpoint_)) {
        return describe(NetworkEndpoint(*host));
    }
    return std::nullopt;
}

void FakeConnection::postLocked(std::function<void()> job) {
    if (queue_) {
        queue_->post(std::move(job));
    } else {
        job();  // never started: nothing else would deliver it
    }
}

void FakeConnection::receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) {
    std::lock_guard lock(mutex_);
    // Noted before the check below, so a refused receive is recorded too. The minimum is only
    // recorded: pumpLocked also hands over a shorter piece.
    receiveMinimum_ = minimum;
    receiveMaximum_ = maximum;
    // One receive may be outstanding at a time; a second one fails at once and the first stays in
    // place.
    if (cancelled_ || receive_) {
        postLocked([completion = std::move(completion)] {
            completion(std::nullopt, false, NetworkError{"receive refused"});
        });
        return;
    }
    receive_ = std::move(completion);
    pumpLocked();
}

void FakeConnection::pumpLocked() {
    // A hand-over needs a queue, a receive and a piece. start(), receive() and deliver() can each
    // supply the last one lacking, so all three call this. Each receive gets one piece; pieces are
    // not joined.
    if (!queue_ || !receive_ || inbound_.empty()) {
        return;
    }
    Inbound next = std::move(inbound_.front());
    inbound_.pop_front();
    // Ten bytes against a maximum of 4 arrive as 4, 4 and 2 over three receives. A maximum of 0
    // sets no limit.
    if (next.bytes.size() > receiveMaximum_ && receiveMaximum_ > 0) {
        Inbound rest{
            Bytes(next.bytes.begin() + static_cast<std::ptrdiff_t>(receiveMaximum_), next.bytes.end()),
            next.isComplete, next.error};
        next.bytes.resize(receiveMaximum_);
        // The end mark and the error have moved to the rest, so the receiver learns of them only
        // with the last bytes.
        next.isComplete = false;
        next.error.reset();
        inbound_.push_front(std::move(rest));
    }
    auto completion = std::move(*receive_);
    // Emptied before the completion is posted, since a completion that asks for more would
    // otherwise be refused.
    receive_.reset();
    std::optional<Bytes> content;
    // A piece without bytes, as from deliverEnd(), reports no content rather than an empty buffer.
    if (!next.bytes.empty()) {
        content = std::move(next.bytes);
    }
    queue_->post(
        [completion = std::move(completion), content = std::move(content), complete = next.isComplete,
         error = std::move(next.error)]() mutable { completion(std::move(content), complete, error); });
}

void FakeConnection::send(Bytes content, SendCompletion completion) {
    std::lock_guard lock(mutex_);
    if (cancelled_) {
        postLocked([completion = std::move(completion)] { completion(NetworkError{"cancelled"}); });
        return;
    }
    // Counted and stored before the hold is looked at, so sentFrames() already lists a send whose
    // completion is still held.
    ++sends_;
    sentBytes_.insert(sentBytes_.end(), content.begin(), content.end());
    if (holding_) {
        held_.push_back({std::move(completion)});
        return;
    }
    postLocked([completion = std::move(completion)] { completion(std::nullopt); });
}

void FakeConnection::cancel() {
    std::lock_guard lock(mutex_);
    // A repeated cancel does nothing, so the handler hears of it only once.
    if (cancelled_) {
        return;
    }
    cancelled_ = true;
    // Bytes no receive has taken are lost. The outstanding receive and the held sends then fail,
    // oldest send first, and the state change is posted after them.
    inbound_.clear();
    if (receive_) {
        postLocked([completion = std::move(*receive_)] {
            completion(std::nullopt, false, NetworkError{"cancelled"});
        });
        receive_.reset();
    }
    while (!held_.empty()) {
        postLocked(
            [completion = std::move(held_.front().completion)] { completion(NetworkError{"cancelled"}); });
        held_.pop_front();
    }
    if (stateHandler_) {
        postLocked([handler = stateHandler_] { handler(ConnectionState::cancelled()); });
    }
}

void FakeConnection::becomeReady() {
    std::lock_guard lock(mutex_);
    if (cancelled_ || failed_ || !stateHandler_) {
        return;
    }
    postLocked([handler = stateHandler_] { handler(ConnectionState::ready()); });
}

void FakeConnection::fail(std::string error) {
    std::lock_guard lock(mutex_);
    if (cancelled_ || failed_) {
        return;
    }
    // Only silences later becomeReady() and fail() calls; sends and receives go on working until
    // cancel(). It is set even when no handler is there to be told.
    failed_ = true;
    if (stateHandler_) {
        postLocked(
            [handler = stateHandler_, error = std::move(error)] { handler(ConnectionState::failed(error)); });
    }
}

void FakeConnection::deliver(Bytes bytes, bool isComplete, std::optional<NetworkError> error) {
    std::lock_guard lock(mutex_);
    if (cancelled_) {
        return;
    }
    inbound_.push_back({std::move(bytes), isComplete, std::move(error)});
    pumpLocked();
}

void FakeConnection::deliver(const Frame& frame) {
    deliver(FrameCodec::encode(frame));
}

void FakeConnection::holdSends(bool hold) {
    std::lock_guard lock(mutex_);
    // Ending the hold does not complete the sends already held; they wait for completeHeldSends(),
    // while new sends complete ahead of them.
    holding_ = hold;
}

std::size_t FakeConnection::completeHeldSends(std::size_t count) {
    std::lock_guard lock(mutex_);
    std::size_t done = 0;
    while (done < count && !held_.empty()) {
        postLocked([completion = std::move(held_.front().completion)] { completion(std::nullopt); });
        held_.pop_front();
        ++done;
    }
    return done;
}

std::size_t FakeConnection::heldSendCount() const {
    std::lock_guard lock(mutex_);
    return held_.size();
}

bool FakeConnection::isStarted() const {
    std::lock_guard lock(mutex_);
    return queue_ != nullptr;
}

bool FakeConnection::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

bool FakeConnection::hasOutstandingReceive() const {
    std::lock_guard lock(mutex_);
    return receive_.has_value();
}

std::size_t FakeConnection::lastReceiveMaximum() const {
    std::lock_guard lock(mutex_);
    return receiveMaximum_;
}

std::size_t FakeConnection::lastReceiveMinimum() const {
    std::lock_guard lock(mutex_);
    return receiveMinimum_;
}

std::vector<Frame> FakeConnection::sentFrames() const {
    // A fresh reader goes over all bytes sent so far, so each call lists the frames from the
    // beginning and uses nothing up.
    FrameReader reader;
    {
        std::lock_guard lock(mutex_);
        reader.append(sentBytes_);
    }
    std::vector<Frame> frames;
    while (true) {
        auto next = reader.next();
        // Stops at a reader error as well as at an unfinished last frame; the frames before it are
        // still returned.
        if (!next || !next.value()) {
            break;
        }
        frames.push_back(std::move(*next.value()));
    }
    return frames;
}

std::vector<Frame> FakeConnection::sentFrames(MessageType type) const {
    auto frames = sentFrames();
    std::erase_if(frames, [type](const Frame& frame) { return frame.type != type; });
    return frames;
}

std::size_t FakeConnection::sendCount() const {
    std::lock_guard lock(mutex_);
    return sends_;
}

std::shared_ptr<Connection> FakeTransport::makeConnection(NetworkEndpoint endpoint) {
    auto connection = std::make_shared<FakeConnection>(std::move(endpoint));
    std::lock_guard lock(mutex_);
    connections_.push_back(connection);
    return connection;
}

Result<std::shared_ptr<Listener>, NetworkError> FakeTransport::makeListener(ListenerOptions) {
    return failure(NetworkError{"the fake transport does not listen"});
}

std::vector<std::shared_ptr<FakeConnection>> FakeTransport::connections() const {
    std::lock_guard lock(mutex_);
    return connections_;
}

std::shared_ptr<FakeConnection> FakeTransport::last() const {
    std::lock_guard lock(mutex_);
    return connections_.empty() ? nullptr : connections_.back();
}

}  // namespace orvane::test

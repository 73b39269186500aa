/*
 * Reports states and hands over connections by posting to the queue given to start, so handlers
 * run only when that queue does, and start must come before connect or fail.
 */
#include "tests/unit/Monitor/FakeListener.hpp"

namespace orvane::test {

void FakeListener::report(ListenerState state) {
    // The task copies the handler and never touches the listener, so it can run after the listener
    // is gone.
    queue_->post([handler = stateHandler_, state] {
        if (handler) {
            handler(state);
        }
    });
}

void FakeListener::start(std::shared_ptr<Queue> queue) {
    queue_ = std::move(queue);
    report(ListenerState{ListenerState::Kind::ready, port_, {}});
}

void FakeListener::cancel() {
    // Only the first cancel after a start reports; before start there is no queue to post to.
    if (!cancelled_ && queue_) {
        report(ListenerState{ListenerState::Kind::cancelled, 0, {}});
    }
    cancelled_ = true;
}

void FakeListener::fail(std::string error) {
    report(ListenerState{ListenerState::Kind::failed, 0, std::move(error)});
}

std::shared_ptr<FakeConnection> FakeListener::connect(std::string host, std::uint16_t port) {
    auto connection = std::make_shared<FakeConnection>(HostEndpoint{std::move(host), port});
    queue_->post([handler = connectionHandler_, connection] {
        if (handler) {
            handler(connection);  // the owner sets its handlers and starts it
            connection->becomeReady();
        }
    });
    return connection;
}

std::shared_ptr<Connection> FakeListeningTransport::makeConnection(NetworkEndpoint endpoint) {
    return std::make_shared<FakeConnection>(std::move(endpoint));
}

Result<std::shared_ptr<Listener>, NetworkError> FakeListeningTransport::makeListener(
    ListenerOptions options) {
    if (nextError_) {
        // The exchange empties nextError_, so one request fails and the next succeeds.
        return failure(NetworkError{*std::exchange(nextError_, std::nullopt)});
    }
    auto listener = std::make_shared<FakeListener>(std::move(options), nextPort_++);
    listeners_.push_back(listener);
    return std::shared_ptr<Listener>(listener);
}

}  // namespace orvane::test

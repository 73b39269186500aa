/*
 * Wraps a transport so that the listeners it makes report their state to a second callback as
 * well. makeListener() remembers the port of the last listener and asks for it again when the
 * caller leaves the port open. Connections and the remaining listener calls go straight through.
 */
#include "tools/cli/ListenerWatch.hpp"

namespace orvane::cli {

namespace {

class WatchedListener final : public Listener {
  public:
    WatchedListener(std::shared_ptr<Listener> inner,
                    std::shared_ptr<const std::function<void(const ListenerState&)>> onState)
        : inner_(std::move(inner)), onState_(std::move(onState)) {}

    void setStateHandler(StateHandler handler) override {
        // The lambda holds its own share of the callback, so it stays valid even if this wrapper
        // is destroyed before the inner listener.
        inner_->setStateHandler(
            [handler = std::move(handler), onState = onState_](const ListenerState& state) {
                if (handler) {
                    handler(state);
                }
                (*onState)(state);
            });
    }
    void setNewConnectionHandler(ConnectionHandler handler) override {
        inner_->setNewConnectionHandler(std::move(handler));
    }
    void setPublicationHandler(PublicationHandler handler) override {
        inner_->setPublicationHandler(std::move(handler));
    }
    void start(std::shared_ptr<Queue> queue) override { inner_->start(std::move(queue)); }
    void cancel() override { inner_->cancel(); }
    std::uint16_t port() const override { return inner_->port(); }

  private:
    const std::shared_ptr<Listener> inner_;
    const std::shared_ptr<const std::function<void(const ListenerState&)>> onState_;
};

}  // namespace

ListenerWatch::ListenerWatch(std::shared_ptr<Transport> inner,
                             std::function<void(const ListenerState&)> onState)
    : inner_(std::move(inner)),
      onState_(std::make_shared<const std::function<void(const ListenerState&)>>(std::move(onState))) {}

std::shared_ptr<Connection> ListenerWatch::makeConnection(NetworkEndpoint endpoint) {
    return inner_->makeConnection(std::move(endpoint));
}

Result<std::shared_ptr<Listener>, NetworkError> ListenerWatch::makeListener(ListenerOptions options) {
    // The port is copied out so that the inner transport is called without the mutex held.
    std::uint16_t lastPort = 0;
    {
        std::lock_guard lock(mutex_);
        lastPort = lastPort_;
    }
    Result<std::shared_ptr<Listener>, NetworkError> listener = failure(NetworkError{"not tried"});
    // Only a request for port 0 tries the old port. If the last listener had 50123, a new request
    // for 0 tries 50123 first, then 0 if that fails. A caller's own port is tried once, as given.
    if (options.port == 0 && lastPort != 0) {
        auto samePort = options;
        samePort.port = lastPort;
        listener = inner_->makeListener(std::move(samePort));
    }
    if (!listener) {
        listener = inner_->makeListener(std::move(options));
    }
    if (!listener) {
        return listener;
    }
    {
        std::lock_guard lock(mutex_);
        // A port of 0 stored here makes the next request skip the first attempt.
        lastPort_ = listener.value()->port();
    }
    return std::shared_ptr<Listener>(
        std::make_shared<WatchedListener>(std::move(listener).value(), onState_));
}

}  // namespace orvane::cli

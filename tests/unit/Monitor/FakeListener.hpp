// A listener in memory for the monitor's unit tests: it reports ready with its port when started, and
// hands the owner a FakeConnection (tests/support) whenever the test makes a peer connect. Callbacks
// are posted to the queue the owner started it on, so a VirtualRuntime runs them in virtual time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneKit/Platform/Transport.hpp"
#include "tests/support/FakeConnection.hpp"

namespace orvane::test {

class FakeListener final : public Listener {
  public:
    FakeListener(ListenerOptions options, std::uint16_t port) : options_(std::move(options)), port_(port) {}

    void setStateHandler(StateHandler handler) override { stateHandler_ = std::move(handler); }
    void setNewConnectionHandler(ConnectionHandler handler) override {
        connectionHandler_ = std::move(handler);
    }
    void setPublicationHandler(PublicationHandler) override {}
    void start(std::shared_ptr<Queue> queue) override;
    void cancel() override;
    std::uint16_t port() const override { return port_; }

    // A peer at host:port connects; its connection is handed to the owner and becomes ready.
    std::shared_ptr<FakeConnection> connect(std::string host = "10.0.0.2", std::uint16_t port = 51000);
    void fail(std::string error);

    const ListenerOptions& options() const { return options_; }
    bool isCancelled() const { return cancelled_; }

  private:
    void report(ListenerState state);

    ListenerOptions options_;
    std::uint16_t port_;
    StateHandler stateHandler_;
    ConnectionHandler connectionHandler_;
    std::shared_ptr<Queue> queue_;
    bool cancelled_ = false;
};

// Makes FakeListeners (connections are not made here: the monitor only accepts).
class FakeListeningTransport final : public Transport {
  public:
    std::shared_ptr<Connection> makeConnection(NetworkEndpoint endpoint) override;
    Result<std::shared_ptr<Listener>, NetworkError> makeListener(ListenerOptions options) override;

    // The next makeListener fails with this text.
    void failNextListener(std::string error) { nextError_ = std::move(error); }
    const std::vector<std::shared_ptr<FakeListener>>& listeners() const { return listeners_; }
    std::shared_ptr<FakeListener> lastListener() const {
        return listeners_.empty() ? nullptr : listeners_.back();
    }

  private:
    std::optional<std::string> nextError_;
    std::vector<std::shared_ptr<FakeListener>> listeners_;
    std::uint16_t nextPort_ = 50'000;
};

}  // namespace orvane::test

// A connection that the test plays the network for: it becomes ready, fails or is closed when the test
// says so, receives what the test delivers and keeps every frame sent on it. Its callbacks go to the
// queue it was started on, as a real connection's do; with a VirtualRuntime they run in virtual time.
// FakeTransport hands such connections out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneKit/Platform/Transport.hpp"
#include "OrvaneKit/Protocol/Frame.hpp"

namespace orvane::test {

class FakeConnection final : public Connection, public std::enable_shared_from_this<FakeConnection> {
  public:
    explicit FakeConnection(NetworkEndpoint endpoint);

    void setStateHandler(StateHandler handler) override;
    void start(std::shared_ptr<Queue> queue) override;
    void receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) override;
    void send(Bytes content, SendCompletion completion) override;
    void cancel() override;
    const NetworkEndpoint& endpoint() const override { return endpoint_; }
    std::optional<std::string> remoteEndpointText() const override;

    // The network's side.
    void becomeReady();
    void fail(std::string error);
    // Bytes from the peer, with the end of its sending side or an error in the same completion when
    // asked; what a receive cannot take waits for the next one.
    void deliver(Bytes bytes, bool isComplete = false, std::optional<NetworkError> error = std::nullopt);
    void deliver(const Frame& frame);
    void deliverEnd() { deliver({}, true); }
    void deliverError(std::string text) { deliver({}, false, NetworkError{std::move(text)}); }

    // While held, sends stay in flight until completeHeldSends() (or cancel(), which fails them).
    void holdSends(bool hold);
    // Completes up to `count` held sends, oldest first; answers how many.
    std::size_t completeHeldSends(std::size_t count = SIZE_MAX);
    std::size_t heldSendCount() const;

    bool isStarted() const;
    bool isCancelled() const;
    bool hasOutstandingReceive() const;
    // The largest and smallest byte counts asked for by receives so far.
    std::size_t lastReceiveMaximum() const;
    std::size_t lastReceiveMinimum() const;
    // Everything sent, cut into frames; sends after cancel() are not carried and not listed.
    std::vector<Frame> sentFrames() const;
    std::vector<Frame> sentFrames(MessageType type) const;
    std::size_t sendCount() const;

  private:
    struct Inbound {
        Bytes bytes;
        bool isComplete = false;
        std::optional<NetworkError> error;
    };
    struct HeldSend {
        SendCompletion completion;
    };

    // Under mutex_: hands the next inbound piece to the outstanding receive.
    void pumpLocked();
    void postLocked(std::function<void()> job);

    const NetworkEndpoint endpoint_;
    mutable std::mutex mutex_;
    std::shared_ptr<Queue> queue_;
    StateHandler stateHandler_;
    std::optional<ReceiveCompletion> receive_;
    std::size_t receiveMaximum_ = 0;
    std::size_t receiveMinimum_ = 0;
    std::deque<Inbound> inbound_;
    std::deque<HeldSend> held_;
    std::vector<std::uint8_t> sentBytes_;
    std::size_t sends_ = 0;
    bool holding_ = false;
    bool cancelled_ = false;
    bool failed_ = false;
};

// Makes FakeConnections and keeps them for the test; listeners are refused.
class FakeTransport final : public Transport {
  public:
    std::shared_ptr<Connection> makeConnection(NetworkEndpoint endpoint) override;
    Result<std::shared_ptr<Listener>, NetworkError> makeListener(ListenerOptions options) override;

    std::vector<std::shared_ptr<FakeConnection>> connections() const;
    std::shared_ptr<FakeConnection> last() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<FakeConnection>> connections_;
};

}  // namespace orvane::test

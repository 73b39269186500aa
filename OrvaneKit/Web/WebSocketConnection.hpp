// A Connection on a WebSocket, so a viewer session runs over it as over TCP: each binary message
// holds exactly one frame, in both directions. A text message, a message that is not exactly one
// frame, or one above the size limit closes the socket with a close code and a reason the page shows,
// and fails the connection.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "OrvaneKit/Platform/Transport.hpp"
#include "OrvaneKit/Platform/WebServer.hpp"

namespace orvane {

class WebSocketConnection final : public Connection,
                                  public std::enable_shared_from_this<WebSocketConnection> {
  public:
    // Close codes the page tells apart.
    static constexpr std::uint16_t closeNormal = 1000;
    static constexpr std::uint16_t closeUnsupported = 1003;
    static constexpr std::uint16_t closeInvalid = 1007;
    // A newer session of the same device took this one's place (one of the codes for applications).
    static constexpr std::uint16_t closeReplaced = 4001;
    static constexpr std::string_view replacedReason = "a newer session of this device took its place";

    // `endpoint` names the browser for logs.
    WebSocketConnection(std::shared_ptr<WebSocketChannel> channel, HostEndpoint endpoint);
    ~WebSocketConnection() override;

    void setStateHandler(StateHandler handler) override;
    void start(std::shared_ptr<Queue> queue) override;
    void receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) override;
    void send(Bytes content, SendCompletion completion) override;
    void cancel() override;
    // Closes the socket with closeReplaced and fails the connection with replacedReason; any thread.
    void replace();
    const NetworkEndpoint& endpoint() const override { return endpoint_; }
    std::optional<std::string> remoteEndpointText() const override;

    // Whether the bytes are exactly one frame by its length field.
    static bool isOneFrame(const Bytes& bytes);

  private:
    // On the queue.
    void message(WebSocketChannel::Message message);
    void closed(const std::string& reason);
    void refuse(std::uint16_t code, const std::string& reason);
    // Tells the end: the pending receive's error, then the failed state (the other way round with
    // `stateFirst`).
    void fail(const std::string& reason, bool stateFirst = false);
    struct Ending;
    // What an end has to tell, once: none when the connection already failed (or, cancelling, was
    // cancelled).
    std::optional<Ending> takeEnding(const std::string& reason, bool cancelling);
    void serve();

    const std::shared_ptr<WebSocketChannel> channel_;
    const NetworkEndpoint endpoint_;

    std::mutex lock_;
    std::shared_ptr<Queue> queue_;
    StateHandler stateHandler_;
    Bytes buffered_;
    struct Pending {
        std::size_t minimum;
        std::size_t maximum;
        ReceiveCompletion completion;
    };
    std::optional<Pending> pending_;
    struct Ending {
        StateHandler handler;
        std::optional<Pending> pending;
    };
    std::optional<std::string> failure_;  // the connection failed or was cancelled
    bool cancelled_ = false;
};

}  // namespace orvane

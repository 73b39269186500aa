/*
 * Checks WebSocketConnection against a fake socket and a virtual runtime, with no network or
 * browser. A test plays the browser by calling the handlers that the connection gave to the fake
 * channel, then runs the runtime until idle so that queued work reaches the recorded states and
 * the pending receive. What the connection does to the socket is read back from the channel's sent
 * messages and close code.
 */
#include "OrvaneKit/Web/WebSocketConnection.hpp"

#include <gtest/gtest.h>

#include "OrvaneKit/Protocol/FrameCodec.hpp"
#include "tests/support/FrameVectors.hpp"
#include "tests/support/VirtualRuntime.hpp"

namespace orvane {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Records what the connection does to the socket and lets the test deliver messages.
class FakeChannel final : public WebSocketChannel {
  public:
    void start(std::shared_ptr<Queue>, MessageHandler onMessage, CloseHandler onClose) override {
        this->onMessage = std::move(onMessage);
        this->onClose = std::move(onClose);
    }
    void send(Bytes bytes, SendCompletion completion) override {
        sent.push_back(std::move(bytes));
        // Completes before send returns, so a test can check the outcome of a send without running
        // the runtime.
        completion(std::nullopt);
    }
    void close(std::uint16_t code, std::string) override {
        // Keeps the first code only, so a later close cannot hide why the connection gave up. The
        // close handler is not called from here.
        if (!closeCode) {
            closeCode = code;
        }
    }
    const WebRequest& request() const override { return request_; }

    MessageHandler onMessage;
    CloseHandler onClose;
    std::vector<Bytes> sent;
    std::optional<std::uint16_t> closeCode;
    WebRequest request_;
};

// A started connection with one receive already waiting. The callbacks capture this, so a harness
// must stay where it was built. The channel is declared before the connection because the
// connection's initializer uses it.
struct Harness {
    Harness() {
        // Set before start, so that the ready state is recorded too.
        connection->setStateHandler([this](const ConnectionState& state) { states.push_back(state.kind); });
        connection->start(runtime.makeSerialQueue("test"));
        runtime.runUntilIdle();
        connection->receive(1, 65'536,
                            [this](std::optional<Bytes> content, bool, std::optional<NetworkError> error) {
                                received = content;
                                receiveError = error;
                            });
        runtime.runUntilIdle();
    }

    test::VirtualRuntime runtime;
    std::shared_ptr<FakeChannel> channel = std::make_shared<FakeChannel>();
    std::shared_ptr<WebSocketConnection> connection =
        std::make_shared<WebSocketConnection>(channel, HostEndpoint{"10.0.0.2", 0});
    std::vector<ConnectionState::Kind> states;
    std::optional<Bytes> received;
    std::optional<NetworkError> receiveError;
};

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(WebSocketConnection, EachBinaryMessageMustBeExactlyOneFrame) {
    const Bytes ping = FrameCodec::encode(MessageType::ping, Bytes(8, 1));
    const Bytes empty = FrameCodec::encode(MessageType::bye, {});
    struct Case {
        const char* name;
        bool binary;
        Bytes bytes;
        std::optional<std::uint16_t> closeCode;  // none: delivered
    };
    const Case cases[] = {
        {"one frame", true, ping, std::nullopt},
        {"frame with empty payload", true, empty, std::nullopt},
        {"text", false, ping, WebSocketConnection::closeUnsupported},
        {"two frames", true, concat(ping, empty), WebSocketConnection::closeInvalid},
        {"half a frame", true, Bytes(ping.begin(), ping.begin() + 7), WebSocketConnection::closeInvalid},
        {"length only", true, Bytes{0, 0, 0, 1}, WebSocketConnection::closeInvalid},
        {"empty", true, {}, WebSocketConnection::closeInvalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A refused message ends the connection and a delivered one uses up the single receive, so
        // each case needs a new harness.
        Harness h;
        h.channel->onMessage({c.binary, c.bytes});
        h.runtime.runUntilIdle();
        EXPECT_EQ(h.channel->closeCode, c.closeCode);
        // A refusal has to show in three places: the close code, an error without content for the
        // waiting receive, and failed as the last state.
        if (c.closeCode) {
            EXPECT_FALSE(h.received);
            ASSERT_TRUE(h.receiveError);
            EXPECT_EQ(h.states.back(), ConnectionState::Kind::failed);
        } else {
            // The message arrives whole, exactly as the encoder produced it, and the connection
            // stays ready.
            EXPECT_EQ(h.received, c.bytes);
            EXPECT_EQ(h.states, std::vector{ConnectionState::Kind::ready});
        }
    }
}

// The messages of the vectors the browser page's framing test reads too.
TEST(WebSocketConnection, TellsOneFrameMessagesAsThePageDoes) {
    const auto& messages = test::frameVectors().messages;
    // With an empty list the loop would check nothing and the test would still pass.
    ASSERT_FALSE(messages.empty());
    for (const auto& message : messages) {
        EXPECT_EQ(WebSocketConnection::isOneFrame(message.bytes), message.oneFrame) << message.name;
    }
}

TEST(WebSocketConnection, SendsOneMessagePerSendAndFailsOnceWhenTheBrowserCloses) {
    Harness h;
    const Bytes frame = FrameCodec::encode(MessageType::ping, Bytes(8, 2));
    // Starts out holding an error, so that finding none afterwards proves the completion was
    // called.
    std::optional<NetworkError> sendError{NetworkError{"not called"}};
    h.connection->send(frame, [&](std::optional<NetworkError> error) { sendError = error; });
    EXPECT_EQ(h.channel->sent, std::vector<Bytes>{frame});
    EXPECT_EQ(sendError, std::nullopt);

    h.channel->onClose("closed by the browser");
    // The second report must add no further state: the list compared below ends with a single
    // failed.
    h.channel->onClose("closed by the browser");
    h.runtime.runUntilIdle();
    EXPECT_EQ(h.states, (std::vector{ConnectionState::Kind::ready, ConnectionState::Kind::failed}));
    ASSERT_TRUE(h.receiveError);
    EXPECT_EQ(h.receiveError->message, "closed by the browser");
}

TEST(WebSocketConnection, CancelClosesTheSocketAndReportsCancelled) {
    Harness h;
    // The fake never reports the close back, so the cancelled state and the error for the waiting
    // receive must come from the connection itself.
    h.connection->cancel();
    h.runtime.runUntilIdle();
    EXPECT_EQ(h.channel->closeCode, WebSocketConnection::closeNormal);
    EXPECT_EQ(h.states.back(), ConnectionState::Kind::cancelled);
    EXPECT_TRUE(h.receiveError);
}

}  // namespace
}  // namespace orvane

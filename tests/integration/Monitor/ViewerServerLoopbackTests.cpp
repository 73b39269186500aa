// The viewer server on real sockets: the Asio transport on loopback, raw clients that speak the frame
// format by hand.
#include <gtest/gtest.h>

#include <atomic>

#include "OrvaneKit/Monitor/ViewerServer.hpp"
#include "OrvaneKit/Platform/Linux/Asio/AsioTransport.hpp"
#include "tests/integration/Network/MonitorTestClient.hpp"

namespace orvane::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The greeting handed to the server under test; connect() expects every client to receive exactly
// this.
const ViewerHello hello{1,
                        "0C7E5A3B-1D2E-4F60-8A9B-0123456789AB",
                        "Loopback Monitor",
                        "Standard PC",
                        1920,
                        1080,
                        1.0,
                        false,
                        false,
                        {"h264"}};
const StreamConfig config{"h264", 1280, 720, {0x67, 0x42, 0xC0, 0x1F}, {0x68, 0xCE, 0x3C, 0x80}};

// Runs one server per test on a loopback port. The server's callbacks only record what they are
// given, and the tests poll those records with waitUntil, because events arrive some time after
// the action that causes them.
class ViewerServerLoopbackTest : public ::testing::Test {
  protected:
    void SetUp() override { startServer(StreamSettings{}); }

    void startServer(const StreamSettings& settings) {
        server = ViewerServer::create(real.runtime(), transport, settings, false, [] { return hello; });
        server->bindAddress = "127.0.0.1";
        // The callbacks are set before start(), so the first state report is not missed.
        server->onState = [this](const ViewerServerState& state) { states.push(state); };
        server->onConfig = [this](const StreamConfig& received) { configs.push(received); };
        server->onBye = [this](const std::string& reason) { byes.push(reason); };
        server->onDropped = [this](const std::string& reason) {
            // Stored before the push, so a test that has seen the drop arrive finds the time
            // already set.
            droppedAt = std::chrono::steady_clock::now();
            drops.push(reason);
        };
        ASSERT_TRUE(server->start([this](std::uint16_t ready) { port = ready; }).ok());
        // 0 stands for not ready yet; start() returns before the port is known.
        ASSERT_TRUE(real.waitUntil([this] { return port.load() != 0; }));
    }

    void TearDown() override {
        if (server) {
            server->stop();
            // The callbacks point into this fixture, so the server's last report has to arrive
            // while the inboxes still exist. Only the newest state is looked at, as a test that
            // restarts the server leaves an earlier stopped in the list.
            EXPECT_TRUE(real.waitUntil([this] {
                const auto all = states.values();
                return !all.empty() && all.back() == ViewerServerState::stopped();
            }));
            server.reset();
        }
    }

    // A client that has read its hello.
    MonitorTestClient connect() {
        MonitorTestClient client(RawSocket::connectTo(port));
        const auto first = client.nextFrame();
        // The ASSERT macros need a void function, so a missing greeting is recorded here and the
        // check below keeps it from being dereferenced.
        EXPECT_TRUE(first.has_value());
        if (first) {
            EXPECT_EQ(first->type, MessageType::hello);
            EXPECT_EQ(ViewerHello::decode(first->payload), hello);
        }
        return client;
    }

    // Counts reports since the test began rather than looking at the current state. Waiting is
    // reported once when the server is ready and again when a client has gone, so a count of 2
    // means that the client's end was handled.
    bool waitForState(const ViewerServerState& state, std::size_t count = 1) {
        return real.waitUntil([&] {
            const auto all = states.values();
            return static_cast<std::size_t>(std::count(all.begin(), all.end(), state)) >= count;
        });
    }

    RealRuntime real;
    std::shared_ptr<Transport> transport = makeAsioTransport(real.runtime(), nullptr);
    std::shared_ptr<ViewerServer> server;
    std::atomic<std::uint16_t> port{0};
    Inbox<ViewerServerState> states;
    Inbox<StreamConfig> configs;
    Inbox<std::string> byes;
    Inbox<std::string> drops;
    std::chrono::steady_clock::time_point droppedAt;
};

TEST_F(ViewerServerLoopbackTest, GreetsEachClientAndEchoesPingsByteForByte) {
    auto client = connect();
    ASSERT_TRUE(real.waitUntil([&] { return states.size() >= 2; }));
    // Entry 0 is the waiting reported at start, so the connection is entry 1.
    const auto reported = states.values()[1];
    EXPECT_EQ(reported.kind, ViewerServerState::Kind::connected);
    // A prefix test, since the client's port differs from run to run.
    EXPECT_EQ(reported.peer.rfind("127.0.0.1:", 0), 0u) << reported.peer;

    // An empty payload, a short one with zero bytes, and one too long for a 16-bit length. They
    // are sent before any answer is read, so the pongs must also keep their order.
    const std::vector<Bytes> payloads{{}, {0, 0, 0, 0, 0xDE, 0xAD, 0xBE, 0xEF}, Bytes(300'000, 0x5A)};
    for (const auto& payload : payloads) {
        client.send(MessageType::ping, payload);
    }
    for (const auto& payload : payloads) {
        const auto pong = client.nextFrame();
        ASSERT_TRUE(pong.has_value());
        EXPECT_EQ(*pong, (Frame{MessageType::pong, payload}));
    }
}

TEST_F(ViewerServerLoopbackTest, TheFirstClientToSendReplacesTheCurrentOneSilently) {
    auto first = connect();
    first.send(MessageType::ping, {1});
    ASSERT_TRUE(first.nextFrame().has_value());
    auto second = connect();  // greeted while the first one is current
    // Connecting and being greeted does not displace the first client; this first message does.
    second.send(MessageType::config, *config.encoded());
    EXPECT_TRUE(first.waitUntilClosed());
    ASSERT_TRUE(real.waitUntil([&] { return configs.size() == 1; }));
    // Replacing is reported as a takeover by the new peer: no drop, no waiting since the listener became
    // ready.
    const auto all = states.values();
    EXPECT_EQ(std::count(all.begin(), all.end(), ViewerServerState::waiting()), 1);
    // The three are waiting, connected and takenOver; the second client's greeting adds no state
    // of its own.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all.back().kind, ViewerServerState::Kind::takenOver);
    EXPECT_EQ(drops.size(), 0u);
    second.send(MessageType::ping, {2});
    EXPECT_EQ(second.nextFrame(), (Frame{MessageType::pong, {2}}));
}

TEST_F(ViewerServerLoopbackTest, AByeWithInvalidUtf8ReachesOnByeAndNoDropFollows) {
    auto client = connect();
    // 0xC3 opens a two-byte character but 0x28, a plain "(", cannot continue it, so one
    // replacement character takes its place and the "(" is kept. 0xF0 0x9F is the start of a
    // four-byte character cut off by the end and becomes a single replacement.
    client.send(MessageType::bye, {'b', 'y', 0xC3, 0x28, 'e', 0xF0, 0x9F});
    EXPECT_TRUE(client.waitUntilClosed());
    ASSERT_TRUE(waitForState(ViewerServerState::waiting(), 2));
    EXPECT_EQ(byes.values(), std::vector<std::string>{"by\xEF\xBF\xBD(e\xEF\xBF\xBD"});
    EXPECT_EQ(drops.size(), 0u);
}

TEST_F(ViewerServerLoopbackTest, IgnoresAConfigMissingAKeyAndEndsOnAnUnknownTypeByte) {
    auto client = connect();
    // Has no "pps". Such a config is skipped without ending the connection, so the complete one
    // sent next is the first to reach the inbox.
    auto json = nlohmann::json::parse(R"({"codec":"h264","width":1280,"height":720,"sps":"Z0LAHw=="})");
    const std::string text = json.dump();
    client.send(MessageType::config, Bytes(text.begin(), text.end()));
    client.send(MessageType::config, *config.encoded());
    ASSERT_TRUE(real.waitUntil([&] { return configs.size() == 1; }));
    EXPECT_EQ(configs.values().front(), config);

    // The length of 2 covers the type byte and one byte of payload, so the framing is valid and
    // the type alone is at fault.
    client.sendRaw({0, 0, 0, 2, 8, 0});  // type byte 8
    EXPECT_TRUE(client.waitUntilClosed());
    ASSERT_TRUE(real.waitUntil([&] { return drops.size() == 1; }));
    EXPECT_EQ(drops.values(), std::vector<std::string>{"protocol error"});
    EXPECT_TRUE(waitForState(ViewerServerState::waiting(), 2));
}

TEST_F(ViewerServerLoopbackTest, DropsASilentClientSoonAfterTheLinkTimeout) {
    server->stop();
    ASSERT_TRUE(waitForState(ViewerServerState::stopped()));
    StreamSettings quick;
    quick.pingIntervalSeconds = 0.1;
    quick.linkTimeoutSeconds = 0.5;
    // Cleared after the old server has stopped; otherwise startServer would see the old port, take
    // the new server for ready and let the client connect to the wrong place.
    port = 0;
    startServer(quick);
    auto client = connect();
    // The server last heard from the client after this moment.
    const auto silentSince = std::chrono::steady_clock::now();
    client.send(MessageType::ping, {});
    ASSERT_TRUE(client.nextFrame().has_value());
    EXPECT_TRUE(client.waitUntilClosed());
    ASSERT_TRUE(real.waitUntil([&] { return drops.size() == 1; }));
    EXPECT_EQ(drops.values(), std::vector<std::string>{"timeout"});
    const double silent = std::chrono::duration<double>(droppedAt - silentSince).count();
    EXPECT_GT(silent, 0.5 - 0.005);      // the server's clock and ours may differ by a slew
    EXPECT_LT(silent, 0.5 + 0.1 + 2.0);  // one interval, and plenty for a loaded machine
}

TEST_F(ViewerServerLoopbackTest, AClientThatClosesIsDroppedAsClosed) {
    auto client = connect();
    client.send(MessageType::config, *config.encoded());
    ASSERT_TRUE(real.waitUntil([&] { return configs.size() == 1; }));
    // Assigning over the client destroys its socket, which closes the connection without a bye.
    // That is what separates the reason "closed" from a farewell, which reports no drop.
    client = MonitorTestClient(RawSocket{});  // an orderly close
    ASSERT_TRUE(real.waitUntil([&] { return drops.size() == 1; }));
    EXPECT_EQ(drops.values(), std::vector<std::string>{"closed"});
    EXPECT_TRUE(waitForState(ViewerServerState::waiting(), 2));
}

}  // namespace
}  // namespace orvane::test

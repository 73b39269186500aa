/*
 * Runs a ViewerServer against fake connections in virtual time and checks what it sends to peers
 * and what it reports to its owner. A connection begins as a candidate, gets the hello, and
 * becomes current with the first data it sends, replacing the one before; only the current one is
 * watched by the link timeout and reported as dropped. The fixture's callbacks append each report
 * to a vector, and tests clear these vectors between steps so that a comparison covers one step.
 * Listening must be started before a peer can connect, and the runtime must run before reports
 * appear.
 */
#include "OrvaneKit/Monitor/ViewerServer.hpp"

#include <gtest/gtest.h>

#include "OrvaneKit/Protocol/FrameCodec.hpp"
#include "OrvaneKit/Protocol/FrameReader.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/VirtualRuntime.hpp"
#include "tests/unit/Monitor/FakeListener.hpp"

namespace orvane {

// GoogleTest finds this by argument-dependent lookup, so it has to be in the namespace of the type
// and not in the unnamed one below. Failed comparisons then print a state as text instead of raw
// bytes.
void PrintTo(const ViewerServerState& state, std::ostream* out) {
    *out << describe(state);
}

namespace {

using test::CapturedLog;
using test::FakeConnection;
using test::FakeListeningTransport;
using test::VirtualRuntime;
using Bytes = std::vector<std::uint8_t>;

ViewerHello sampleHello() {
    return ViewerHello{1,        "4F1C2B3A-0000-4000-8000-00000000ABCD",
                       "Studio", "MacBookPro18,1",
                       3024,     1964,
                       2.0,      false,
                       true,     {"h264"}};
}

// The default empty payload suits pings, where any frame will do to show that the peer is alive.
Bytes frame(MessageType type, const Bytes& payload = {}) {
    return FrameCodec::encode(type, payload);
}

Bytes bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

const StreamConfig sampleConfig{"h264", 1920, 1080, {0x67, 0x64, 0x00, 0x28}, {0x68, 0xEE, 0x3C, 0x80}};

// Frames one after another, as they arrive in one piece.
Bytes joined(const std::vector<Bytes>& frames) {
    Bytes all;
    for (const auto& one : frames) {
        all.insert(all.end(), one.begin(), one.end());
    }
    return all;
}

class ViewerServerTest : public ::testing::Test {
  protected:
    // Most tests use this server. One that needs other settings or no service record assigns a new
    // server before it starts listening, because changing settings afterwards does not reach a
    // server already made.
    void SetUp() override { server = makeServer(settings, true); }

    std::shared_ptr<ViewerServer> makeServer(const StreamSettings& with, bool advertise) {
        // The hello is given as a function that reads the member, so a test can still change it
        // between creation and start.
        auto made = ViewerServer::create(runtime, transport, with, advertise, [this] { return hello; });
        made->onState = [this](const ViewerServerState& state) { states.push_back(state); };
        made->onConfig = [this](const StreamConfig& config) { configs.push_back(config); };
        made->onVideo = [this](const VideoPacket& packet) { packets.push_back(packet); };
        made->onBye = [this](const std::string& reason) { byes.push_back(reason); };
        made->onDropped = [this](const std::string& reason) { drops.push_back(reason); };
        return made;
    }

    // Starts the server and takes away the first waiting report, so a test sees only what comes
    // later. The states must be empty on entry, since the comparison is with the whole list; a
    // test that starts a second server clears them first.
    void startListening() {
        ASSERT_TRUE(server->start([this](std::uint16_t port) { readyPorts.push_back(port); }).ok());
        runtime.runUntilIdle();
        ASSERT_EQ(states, std::vector{ViewerServerState::waiting()});
        states.clear();
    }

    // Leaves the peer a candidate: running until idle sends it the hello, but it has said nothing
    // itself.
    std::shared_ptr<FakeConnection> connect(std::string host = "10.0.0.2", std::uint16_t port = 51000) {
        auto connection = transport->lastListener()->connect(std::move(host), port);
        runtime.runUntilIdle();
        return connection;
    }

    // A connection that has sent data and so is current.
    std::shared_ptr<FakeConnection> connectCurrent(std::string host = "10.0.0.2",
                                                   std::uint16_t port = 51000) {
        auto connection = connect(std::move(host), port);
        // This config is also reported, so configs already has one entry when the test goes on,
        // and later counts include it.
        connection->deliver(frame(MessageType::config, *sampleConfig.encoded()));
        runtime.runUntilIdle();
        return connection;
    }

    // Destroyed last, as it is declared first; the server was given a reference to it.
    VirtualRuntime runtime;
    std::shared_ptr<FakeListeningTransport> transport = std::make_shared<FakeListeningTransport>();
    StreamSettings settings;
    ViewerHello hello = sampleHello();
    std::shared_ptr<ViewerServer> server;

    std::vector<ViewerServerState> states;
    std::vector<StreamConfig> configs;
    std::vector<VideoPacket> packets;
    std::vector<std::string> byes;
    std::vector<std::string> drops;
    std::vector<std::uint16_t> readyPorts;
};

TEST_F(ViewerServerTest, AdvertisesTheHelloInTheServiceRecord) {
    // Changed after SetUp made the server, so the record shows that the hello is read at the start
    // and not at creation.
    hello.scale = 1.5;
    hello.pencil = true;
    hello.codecs = {"h264", "hevc"};
    startListening();
    const auto listener = transport->lastListener();
    ASSERT_TRUE(listener->options().service.has_value());
    const auto& service = *listener->options().service;
    EXPECT_EQ(service.name, "Studio");
    EXPECT_EQ(service.type, "_orvane._tcp");
    EXPECT_EQ(service.domain, "");
    // The order of the entries is part of the check. Size is written as width x height, the flag
    // as "1", and the codecs are joined with a comma.
    const std::vector<TxtRecord::Entry> expected{
        {"name", "Studio"}, {"model", "MacBookPro18,1"}, {"px", "3024x1964"},    {"scale", "1.5"},
        {"pencil", "1"},    {"codecs", "h264,hevc"},     {"id", hello.deviceID}, {"v", "1"}};
    EXPECT_EQ(service.txt.entries(), expected);
    EXPECT_EQ(readyPorts, std::vector<std::uint16_t>{listener->port()});
    EXPECT_EQ(server->port(), listener->port());
}

TEST_F(ViewerServerTest, WithoutAdvertisingListensWithoutARecordAndStillGivesThePort) {
    server = makeServer(settings, false);
    startListening();
    EXPECT_FALSE(transport->lastListener()->options().service.has_value());
    EXPECT_EQ(readyPorts.size(), 1u);
}

// The text must read back as exactly the same double, which is why a third needs 16 digits. A
// whole number keeps ".0" although "2" would be shorter.
TEST(ViewerServiceRecordTest, ScaleIsTheShortestTextWithAFractionForWholeNumbers) {
    const std::vector<std::pair<double, std::string>> cases{{1.0, "1.0"},
                                                            {2.0, "2.0"},
                                                            {3.0, "3.0"},
                                                            {1.5, "1.5"},
                                                            {1.25, "1.25"},
                                                            {0.1, "0.1"},
                                                            {1.0 / 3, "0.3333333333333333"}};
    for (const auto& [scale, text] : cases) {
        EXPECT_EQ(scaleText(scale), text) << scale;
        EXPECT_EQ(std::stod(scaleText(scale)), scale);
    }
}

// The failure comes back from start itself, with the transport's message. No state is reported and
// no port is set, so the owner must look at the result.
TEST_F(ViewerServerTest, AFailedListenerCreationChangesNothing) {
    transport->failNextListener("Address in use");
    const auto result = server->start();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "Address in use");
    runtime.runUntilIdle();
    EXPECT_TRUE(states.empty());
    EXPECT_FALSE(server->port().has_value());
}

TEST_F(ViewerServerTest, EveryConnectionGetsTheHelloAndTheFirstIsReportedBeforeItSendsData) {
    startListening();
    auto first = connect("10.0.0.2", 51000);
    EXPECT_EQ(states, std::vector{ViewerServerState::connected("10.0.0.2:51000")});
    auto second = connect("10.0.0.3", 52000);
    // No current connection yet, so the second is reported too.
    EXPECT_EQ(states.size(), 2u);
    for (const auto& connection : {first, second}) {
        const auto frames = connection->sentFrames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].type, MessageType::hello);
        EXPECT_EQ(ViewerHello::decode(frames[0].payload), hello);
        EXPECT_EQ(connection->lastReceiveMaximum(), ViewerServer::maxReceiveBytes);
    }
}

// NaN has no JSON form, so the hello cannot be encoded. Advertising is off here so that no service
// record has to give the scale as text. The peer is still heard without a hello.
TEST_F(ViewerServerTest, AHelloThatCannotBeWrittenIsNotSentAndTheConnectionCarriesOn) {
    hello.scale = std::nan("");
    server = makeServer(settings, false);
    startListening();
    auto connection = connect();
    EXPECT_EQ(connection->sendCount(), 0u);
    connection->deliver(frame(MessageType::config, *sampleConfig.encoded()));
    runtime.runUntilIdle();
    EXPECT_EQ(configs.size(), 1u);
}

TEST_F(ViewerServerTest, HandsOnFramesWhateverHowTheyAreCutIntoReceives) {
    startListening();
    auto connection = connect();
    const VideoPacket packet{123, true, {0, 0, 0, 2, 0x65, 0x88}};
    // Config, video, video in one block. The block is sent twice, once whole and once cut up,
    // which gives the two configs and four packets expected at the end.
    Bytes stream = frame(MessageType::config, *sampleConfig.encoded());
    const Bytes video = frame(MessageType::video, packet.encoded());
    stream.insert(stream.end(), video.begin(), video.end());
    stream.insert(stream.end(), video.begin(), video.end());
    // All three in one receive, then byte by byte.
    connection->deliver(stream);
    runtime.runUntilIdle();
    // Running until idle after each byte keeps the bytes in separate receives, so the length field
    // and the payloads are all split.
    for (std::uint8_t byte : stream) {
        connection->deliver(Bytes{byte});
        runtime.runUntilIdle();
    }
    EXPECT_EQ(configs, (std::vector{sampleConfig, sampleConfig}));
    EXPECT_EQ(packets, (std::vector<VideoPacket>(4, packet)));
    EXPECT_FALSE(connection->isCancelled());
}

TEST_F(ViewerServerTest, ReceivesAtMost256KiBAtATime) {
    startListening();
    auto connection = connect();
    // 600,000 bytes do not fit in two receives of 262,144, so the packet has to be put together
    // from at least three.
    const VideoPacket packet{1, false, Bytes(600'000, 0x41)};
    connection->deliver(frame(MessageType::video, packet.encoded()));
    runtime.runUntilIdle();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0], packet);
    EXPECT_EQ(connection->lastReceiveMaximum(), 262'144u);
}

TEST_F(ViewerServerTest, PayloadsThatDoNotDecodeAreDroppedAndTheConnectionStays) {
    startListening();
    auto connection = connect();
    const auto encodedConfig = *sampleConfig.encoded();
    auto json = nlohmann::json::parse(encodedConfig.begin(), encodedConfig.end());
    // The config stays valid JSON but lacks a field it needs.
    json.erase("pps");
    connection->deliver(
        joined({frame(MessageType::config, bytesOf(json.dump())), frame(MessageType::video, Bytes(9, 0)),
                frame(MessageType::hello, Bytes{1}), frame(MessageType::input, Bytes(29, 0)),
                frame(MessageType::pong, Bytes(8, 0)), frame(MessageType::config, *sampleConfig.encoded())}));
    // Only the last of the six frames is reported. It shows that reading went on after the others,
    // in contrast to a malformed frame, which ends the connection.
    runtime.runUntilIdle();
    EXPECT_EQ(configs, std::vector{sampleConfig});
    EXPECT_TRUE(packets.empty());
    EXPECT_TRUE(drops.empty());
    EXPECT_FALSE(connection->isCancelled());
}

TEST_F(ViewerServerTest, EchoesEveryPingByteForByte) {
    startListening();
    auto connection = connect();
    // The sizes run from nothing to 70,000 bytes; the payload is not read as a timestamp or
    // limited to eight bytes.
    const std::vector<Bytes> payloads{{}, {1, 2, 3}, {0, 0, 0, 0, 0, 0, 0x12, 0x34}, Bytes(70'000, 0xA5)};
    for (const auto& payload : payloads) {
        connection->deliver(frame(MessageType::ping, payload));
    }
    runtime.runUntilIdle();
    const auto frames = connection->sentFrames();
    ASSERT_EQ(frames.size(), 1 + payloads.size());
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        // Index 0 is the hello, so the pongs begin at 1, in the order of the pings.
        EXPECT_EQ(frames[1 + i], (Frame{MessageType::pong, payloads[i]})) << i;
    }
}

TEST_F(ViewerServerTest, AByeIsReportedWithoutADropAndLeavesTheServerWaiting) {
    startListening();
    auto connection = connectCurrent();
    states.clear();
    // Both frames arrive in one receive, so the server must stop within data it already holds.
    // 0xFF can never occur in UTF-8 and 0xC3 lacks its second byte, so each becomes one
    // replacement character.
    connection->deliver(
        joined({frame(MessageType::bye, Bytes{'o', 'k', 0xFF, 0xC3}), frame(MessageType::ping, {})}));
    runtime.runUntilIdle();
    EXPECT_EQ(byes, std::vector<std::string>{"ok\xEF\xBF\xBD\xEF\xBF\xBD"});
    EXPECT_TRUE(drops.empty());
    EXPECT_EQ(states, std::vector{ViewerServerState::waiting()});
    EXPECT_TRUE(connection->isCancelled());
    // The ping after the bye is not answered.
    EXPECT_EQ(connection->sentFrames().size(), 1u);
}

TEST(ByeReasonTextTest, ReplacesEachIllFormedSequence) {
    const std::string fffd = "\xEF\xBF\xBD";
    // The long literal is split before the "e" because a hex escape takes every hex digit that
    // follows and would swallow it. Bytes that form a valid beginning share one replacement, as in
    // F0 9F 98; where the second byte is outside the range its lead allows, as in ED A0 or F4 90,
    // each byte gets its own.
    const std::vector<std::pair<Bytes, std::string>> cases{
        {{}, ""},
        {bytesOf("disconnected"), "disconnected"},
        {bytesOf("Gr\xC3\xBC\xC3\x9F"
                 "e \xE2\x98\x83 \xF0\x9F\x98\x80"),
         "Gr\xC3\xBC\xC3\x9F"
         "e \xE2\x98\x83 \xF0\x9F\x98\x80"},
        {{0x80}, fffd},                                         // lone continuation byte
        {{0xC0, 0xAF}, fffd + fffd},                            // overlong lead: each byte on its own
        {{0xE2, 0x98}, fffd},                                   // truncated: one replacement
        {{0xE2, 0x98, 'x'}, fffd + "x"},                        // the next byte starts again
        {{0xED, 0xA0, 0x80}, fffd + fffd + fffd},               // a surrogate
        {{0xF4, 0x90, 0x80, 0x80}, fffd + fffd + fffd + fffd},  // above U+10FFFF
        {{0xF0, 0x9F, 0x98}, fffd},
        {{0xFF, 'a', 0xFE}, fffd + "a" + fffd},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(byeReasonText(bytes), text) << ::testing::PrintToString(bytes);
    }
}

TEST_F(ViewerServerTest, TheFirstCandidateToSendBecomesCurrentAndSilentlyReplacesTheOldOne) {
    startListening();
    auto first = connectCurrent("10.0.0.2", 51000);
    auto second = connect("10.0.0.3", 52000);
    EXPECT_EQ(states, std::vector{ViewerServerState::connected("10.0.0.2:51000")});  // none for the second
    EXPECT_EQ(second->sentFrames().front().type, MessageType::hello);
    EXPECT_FALSE(first->isCancelled());

    // Any frame makes a candidate current, even a ping; it need not send a config first.
    second->deliver(frame(MessageType::ping, {9}));
    runtime.runUntilIdle();
    EXPECT_TRUE(first->isCancelled());
    EXPECT_TRUE(drops.empty());
    // The owner learns who streams now; the first one is told nothing.
    EXPECT_EQ(states, (std::vector{ViewerServerState::connected("10.0.0.2:51000"),
                                   ViewerServerState::takenOver("10.0.0.3:52000")}));
    // Frames now come from the second one; the first one's later data is not looked at.
    first->deliver(frame(MessageType::config, *sampleConfig.encoded()));
    second->deliver(frame(MessageType::video, VideoPacket{5, true, {1}}.encoded()));
    runtime.runUntilIdle();
    // The one config is from when the first peer became current; the one it sent after the
    // takeover is not counted.
    EXPECT_EQ(configs.size(), 1u);
    EXPECT_EQ(packets.size(), 1u);
}

TEST_F(ViewerServerTest, ACandidateThatGoesAwayReportsWaitingOnlyWhenNothingIsLeft) {
    startListening();
    auto current = connectCurrent();
    auto candidate = connect("10.0.0.3", 52000);
    states.clear();
    // The end of a candidate changes nothing for the owner while another peer is streaming.
    candidate->deliverEnd();
    runtime.runUntilIdle();
    EXPECT_TRUE(states.empty());
    EXPECT_TRUE(drops.empty());

    auto lone = connect("10.0.0.4", 53000);
    // The current peer goes while a candidate is still open: the drop is reported, but waiting is
    // held back until that candidate is gone too.
    current->deliverEnd();
    runtime.runUntilIdle();
    EXPECT_EQ(drops, std::vector<std::string>{"closed"});
    EXPECT_TRUE(states.empty());  // a candidate is left
    lone->fail("Connection reset by peer");
    runtime.runUntilIdle();
    EXPECT_EQ(states, std::vector{ViewerServerState::waiting()});
    EXPECT_EQ(drops.size(), 1u);  // candidates are not dropped with a reason
}

TEST_F(ViewerServerTest, DropsTheCurrentConnectionWithItsReason) {
    struct Case {
        std::string name;
        std::function<void(FakeConnection&)> cause;
        std::string reason;
    };
    // A frame is a four-byte length, highest byte first, then a type byte that the length
    // includes, then the payload. So 0, 0, 0, 1, 8 is a frame of type 8 alone, and length zero
    // leaves no room for a type. The oversize length is 0x04000001, one byte above 64 MiB; it is
    // refused from the header, without waiting for the payload.
    const std::vector<Case> cases{
        {"link failure", [](FakeConnection& c) { c.fail("Connection reset by peer"); }, "link lost"},
        {"end of stream", [](FakeConnection& c) { c.deliverEnd(); }, "closed"},
        {"receive error", [](FakeConnection& c) { c.deliverError("Broken pipe"); }, "closed"},
        {"unknown type byte",
         [](FakeConnection& c) {
             c.deliver(Bytes{0, 0, 0, 1, 8});
         },
         "protocol error"},
        {"type byte zero",
         [](FakeConnection& c) {
             c.deliver(Bytes{0, 0, 0, 2, 0, 0});
         },
         "protocol error"},
        {"zero length",
         [](FakeConnection& c) {
             c.deliver(Bytes{0, 0, 0, 0});
         },
         "protocol error"},
        {"oversize",
         [](FakeConnection& c) {
             c.deliver(Bytes{0x04, 0, 0, 1, 3});
         },
         "protocol error"},
    };
    startListening();
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        states.clear();
        drops.clear();
        auto connection = connectCurrent();
        // Becoming current was reported as well; it is removed so that only the result of the
        // cause remains.
        states.clear();
        testCase.cause(*connection);
        runtime.runUntilIdle();
        EXPECT_EQ(drops, std::vector<std::string>{testCase.reason});
        EXPECT_EQ(states, std::vector{ViewerServerState::waiting()});
        EXPECT_TRUE(connection->isCancelled());
    }
}

TEST_F(ViewerServerTest, TimesOutASilentConnectionWithinOneIntervalAfterTheLinkTimeout) {
    struct Case {
        double ping;
        double timeout;
        double interval;
    };
    // The interval is how often silence is checked. It equals the ping interval, except that a
    // ping interval of 0 gives checks every 0.1 s. In the last case it is longer than the timeout
    // itself.
    for (const auto& c : {Case{2, 8, 2}, Case{0, 1, 0.1}, Case{3, 1, 3}}) {
        SCOPED_TRACE(::testing::Message() << "ping " << c.ping << " timeout " << c.timeout);
        StreamSettings custom;
        custom.pingIntervalSeconds = c.ping;
        custom.linkTimeoutSeconds = c.timeout;
        drops.clear();
        states.clear();
        server = makeServer(custom, false);
        startListening();
        auto connection = connectCurrent();
        // Data keeps it alive well past the timeout.
        for (int i = 0; i < 5; ++i) {
            // Each gap is nine tenths of the timeout, 7.2 s of 8, so five of them last far longer
            // than one timeout while no single gap reaches it.
            runtime.advance(c.timeout * 0.9);
            connection->deliver(frame(MessageType::ping, {}));
            runtime.runUntilIdle();
        }
        ASSERT_TRUE(drops.empty());
        const std::uint64_t silentSince = runtime.clock().monotonicNanos();
        ASSERT_TRUE(
            runtime.advanceUntil([&] { return !drops.empty(); }, seconds(c.timeout + 2 * c.interval)));
        const double silent = static_cast<double>(runtime.clock().monotonicNanos() - silentSince) / 1e9;
        // The drop falls on the first check after the timeout has passed, so with 8 s and checks
        // every 2 s the silence lasts more than 8 s and at most 10 s. The tiny margin allows for
        // floating-point rounding.
        EXPECT_GT(silent, c.timeout);
        EXPECT_LE(silent, c.timeout + c.interval + 1e-9);
        EXPECT_EQ(drops, std::vector<std::string>{"timeout"});
        EXPECT_TRUE(connection->isCancelled());
    }
}

// Pings alone do not keep a peer alive if it never takes the answers. Once too much waits to be
// sent, the server stops reading from it, its pings go unheard, and the link timeout ends it.
TEST_F(ViewerServerTest, AMacThatPingsAndNeverReadsIsNoLongerHeardAndTimesOut) {
    startListening();
    auto connection = connectCurrent();
    connection->holdSends(true);
    const Bytes payload(1 << 20, 0x5A);
    // Runs for at most 12 s and stops at the first drop. The peer pings in each of these seconds,
    // so the timeout cannot come from its own silence.
    for (int second = 0; second < 12 && drops.empty(); ++second) {
        connection->deliver(frame(MessageType::ping, payload));
        runtime.advance(1.0);
    }
    EXPECT_EQ(drops, std::vector<std::string>{"timeout"});
    // The pongs kept for it stopped at the bound: one 1 MiB pong is past it.
    EXPECT_LE(connection->sentFrames(MessageType::pong).size(), 2u);
}

TEST_F(ViewerServerTest, TheWatchdogDoesNotWatchCandidates) {
    // The candidate is silent for 30 s: far past the link timeout of 1 s but within the connect
    // timeout of 60 s, so only the wrong timer could end it.
    settings.linkTimeoutSeconds = 1;
    settings.connectTimeoutSeconds = 60;
    server = makeServer(settings, false);
    startListening();
    auto candidate = connect();
    runtime.advance(30.0);
    EXPECT_TRUE(drops.empty());
    EXPECT_FALSE(candidate->isCancelled());
}

// Each candidate has its own clock, started when it connects. The silent one connects at 0 s and
// the late one at 5 s; the late one speaks at 9.9 s, and the silent one is gone by 10.1 s.
TEST_F(ViewerServerTest, ACandidateSilentForTheConnectTimeoutAfterItsHelloIsDropped) {
    CapturedLog log;
    settings.connectTimeoutSeconds = 10;
    settings.linkTimeoutSeconds = 30;
    server = makeServer(settings, false);
    startListening();
    auto streaming = connectCurrent("10.0.0.2", 51000);
    auto silent = connect("10.0.0.3", 52000);
    runtime.advance(5.0);
    auto late = connect("10.0.0.4", 53000);
    runtime.advance(4.9);
    late->deliver(frame(MessageType::ping, {}));  // speaks within its time, 4.9 s after its hello
    runtime.runUntilIdle();
    EXPECT_FALSE(silent->isCancelled());
    EXPECT_TRUE(streaming->isCancelled());  // replaced by the one that spoke, as ever

    runtime.advance(0.2);
    EXPECT_TRUE(silent->isCancelled());
    EXPECT_EQ(log.matching("dropped the connection from 10.0.0.3:52000").size(), 1u);
    // The late one is now silent for 20.2 s, twice the connect timeout but below the link timeout
    // of 30 s.
    runtime.advance(20.0);
    EXPECT_FALSE(late->isCancelled());  // current now: only the link timeout watches it
    EXPECT_EQ(log.matching("dropped the connection").size(), 1u);
    // Neither a candidate's timeout nor a takeover counts as a drop for the owner; the former is
    // only logged.
    EXPECT_TRUE(drops.empty());
    EXPECT_EQ(states, (std::vector{ViewerServerState::connected("10.0.0.2:51000"),
                                   ViewerServerState::takenOver("10.0.0.4:53000")}));
}

TEST_F(ViewerServerTest, KeepsAtMost32SilentCandidatesDroppingTheOldestFirst) {
    CapturedLog log;
    startListening();
    auto streaming = connectCurrent("10.0.0.2", 51000);
    std::vector<std::shared_ptr<FakeConnection>> silent;
    // Separate addresses keep the limit for one address out of play, so the limit of 32 in total
    // decides. The 33rd connection pushes out the first and the 34th the second.
    for (std::uint16_t i = 0; i < 34; ++i) {  // one from each address
        silent.push_back(connect("10.0.1." + std::to_string(i + 1), 40000));
    }
    EXPECT_TRUE(silent[0]->isCancelled());
    EXPECT_TRUE(silent[1]->isCancelled());
    for (std::size_t i = 2; i < silent.size(); ++i) {
        EXPECT_FALSE(silent[i]->isCancelled()) << i;
    }
    EXPECT_EQ(
        log.matching("dropped the connection from 10.0.1.1:40000: 32 others are waiting silently").size(),
        1u);
    EXPECT_EQ(log.matching("dropped the connection from 10.0.1.2:40000").size(), 1u);
    EXPECT_EQ(log.matching("dropped the connection").size(), 2u);
    // The streaming one is no candidate: it stays and is still served.
    EXPECT_FALSE(streaming->isCancelled());
    streaming->deliver(frame(MessageType::config, *sampleConfig.encoded()));
    runtime.runUntilIdle();
    // One config from becoming current and one from just now.
    EXPECT_EQ(configs.size(), 2u);
    EXPECT_TRUE(drops.empty());
}

// A flood of silent connections, from one address or from several, pushes out only its own: a lone
// candidate from another address stays, and becomes current when it speaks.
TEST_F(ViewerServerTest, AFloodOfSilentConnectionsPushesOutOnlyItsOwn) {
    // One address meets the limit for a single address; eight together could hold 64 places and so
    // meet the total limit instead.
    for (const int flooders : {1, 8}) {
        SCOPED_TRACE(std::to_string(flooders) + " flooding addresses");
        CapturedLog log;
        server = makeServer(settings, false);
        startListening();
        const auto floodFrom = [&](int count) {
            std::vector<std::shared_ptr<FakeConnection>> flood;
            for (int i = 0; i < count; ++i) {
                // The address cycles through the flooders, and the port starts at 30000 in each
                // flood, so both floods contain the same endpoints.
                flood.push_back(connect("10.0.1." + std::to_string(1 + i % flooders),
                                        static_cast<std::uint16_t>(30000 + i)));
            }
            return flood;
        };
        const auto before = floodFrom(100);
        auto lone = connect("10.0.2.1", 50000);
        const auto after = floodFrom(500);
        EXPECT_FALSE(lone->isCancelled());
        std::size_t open = 0;
        for (const auto& connection : after) {
            open += connection->isCancelled() ? 0 : 1;
        }
        // One flooder keeps 8 places. Eight flooders would be allowed 64, but 31 are left, as the
        // total is 32 and the lone candidate holds one.
        EXPECT_EQ(open, std::min<std::size_t>(ViewerServer::maxCandidates - 1,
                                              flooders * ViewerServer::maxCandidatesPerAddress));
        if (flooders == 1) {
            // Tested for presence, not for a count: both floods have a connection from this
            // endpoint, and each is pushed out.
            EXPECT_FALSE(log.matching("dropped the connection from 10.0.1.1:30000: 8 others from 10.0.1.1 "
                                      "are waiting silently")
                             .empty());
        }
        lone->deliver(frame(MessageType::config, *sampleConfig.encoded()));
        runtime.runUntilIdle();
        // The state is connected and not takenOver, because no peer was current before.
        EXPECT_EQ(states.back(),
                  ViewerServerState::connected("10.0.2.1:50000"));  // it streams, not a flooder
        EXPECT_TRUE(drops.empty());
        // The next round uses a new server and startListening expects no earlier states, so this
        // one is stopped and its report cleared.
        server->stop();
        runtime.runUntilIdle();
        states.clear();
        configs.clear();
    }
}

TEST_F(ViewerServerTest, StopEndsEverythingWithoutADrop) {
    startListening();
    const auto port = server->port();
    auto current = connectCurrent();
    auto candidate = connect("10.0.0.3", 52000);
    states.clear();
    server->stop();
    runtime.runUntilIdle();
    EXPECT_EQ(states, std::vector{ViewerServerState::stopped()});
    EXPECT_TRUE(drops.empty());
    EXPECT_TRUE(current->isCancelled());
    EXPECT_TRUE(candidate->isCancelled());
    EXPECT_TRUE(transport->lastListener()->isCancelled());
    // The port stays readable after the stop.
    EXPECT_EQ(server->port(), port);
    runtime.advance(60.0);  // no watchdog left behind
    EXPECT_TRUE(drops.empty());
}

TEST_F(ViewerServerTest, RestartsOnlyAfterTheListenerFailed) {
    startListening();
    // Does nothing while the listener is working, so it may be called at any time without making a
    // second one.
    server->restartIfNeeded();
    runtime.runUntilIdle();
    EXPECT_EQ(transport->listeners().size(), 1u);

    transport->lastListener()->fail("Network is down");
    runtime.runUntilIdle();
    EXPECT_TRUE(transport->lastListener()->isCancelled());
    // A failed listener is cancelled but not reported. The owner sees nothing until a restart
    // brings the next waiting.
    EXPECT_TRUE(states.empty());
    server->restartIfNeeded();
    runtime.runUntilIdle();
    ASSERT_EQ(transport->listeners().size(), 2u);
    EXPECT_EQ(states, std::vector{ViewerServerState::waiting()});
    EXPECT_EQ(server->port(), transport->lastListener()->port());
    // The handler belongs to the one call of start. After a restart the new port has to be read
    // from the server.
    EXPECT_EQ(readyPorts.size(), 1u);  // the restart has no ready handler
}

TEST_F(ViewerServerTest, SendsInputOnlyToTheCurrentConnection) {
    startListening();
    const InputEvent event{InputKind::pointerDown, 0.5f, 0.25f};
    auto candidate = connect();
    // No connection is current yet, so the event is discarded and not kept for later.
    server->send(event);
    runtime.runUntilIdle();
    EXPECT_EQ(candidate->sentFrames().size(), 1u);  // the hello only
    candidate->deliver(frame(MessageType::ping, {}));
    runtime.runUntilIdle();
    server->send(event);
    runtime.runUntilIdle();
    const auto frames = candidate->sentFrames();
    // The hello, the pong and one input. Had the earlier event been queued, there would be four.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[2], (Frame{MessageType::input, event.encoded()}));
}

TEST_F(ViewerServerTest, AReleasedServerReportsNothingMore) {
    startListening();
    auto connection = connectCurrent();
    const auto before = configs.size();
    // The test holds the only reference, so this destroys the server while its connection is open
    // and the watchdog is running. What follows tries all three ways a late report could come:
    // data, the end of the stream and the passing of time.
    server.reset();
    connection->deliver(frame(MessageType::config, *sampleConfig.encoded()));
    connection->deliverEnd();
    runtime.advance(60.0);
    EXPECT_EQ(configs.size(), before);
    EXPECT_TRUE(drops.empty());
    // The server's end also closes the connection, although the test still holds it.
    EXPECT_TRUE(connection->isCancelled());
}

}  // namespace
}  // namespace orvane

// The framed link on its own, in virtual time over a fake connection, as the side that does not ping
// (the viewer server) runs it; the pinging side's wiring is covered by the session's tests.
#include "OrvaneKit/Link/FramedLink.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "OrvaneKit/Protocol/ClockPayload.hpp"
#include "OrvaneKit/Protocol/FrameCodec.hpp"
#include "tests/support/FakeConnection.hpp"
#include "tests/support/VirtualRuntime.hpp"

namespace orvane::test {
namespace {

// Drives a framed link over a fake connection in virtual time and checks what it reports to its
// owner, what it sends back and when it ends. startReady wires the link's callbacks into three
// logs (events, round trips, losses), starts the link and only then makes the connection ready. A
// test then delivers bytes or whole frames and lets the runtime run before it reads the logs,
// since the link works on the runtime's queue. The events log is shared by the ready, data and
// frame callbacks, so it also shows their order.
class FramedLinkTest : public ::testing::Test {
  protected:
    // The callbacks are set before start(), so the ready report brought on by becomeReady() is
    // already logged: lists of events begin with "ready". A second call replaces the link but
    // clears none of the logs.
    void startReady(FramedLink::Options options = {}) {
        link = FramedLink::create(runtime.clock(), queue, connection, options);
        link->onReady = [this] { events.push_back("ready"); };
        link->onData = [this] { events.push_back("data"); };
        link->onFrame = [this](const Frame& frame) {
            events.push_back("frame " + std::string(describe(frame.type)));
        };
        link->onRoundTrip = [this](std::uint64_t nanos) { roundTrips.push_back(nanos); };
        link->onLoss = [this](FramedLink::Loss loss, const std::string& detail) {
            losses.emplace_back(loss, detail);
        };
        link->start();
        connection->becomeReady();
        runtime.runUntilIdle();
    }

    VirtualRuntime runtime;
    std::shared_ptr<Queue> queue = runtime.makeSerialQueue("orvane.test");
    // Not const, because the test that goes through several kinds of loss puts in a new connection
    // for each; startReady builds the link on whatever this holds.
    std::shared_ptr<FakeConnection> connection =
        std::make_shared<FakeConnection>(HostEndpoint{"127.0.0.1", 7000});
    std::shared_ptr<FramedLink> link;
    std::vector<std::string> events;
    std::vector<std::uint64_t> roundTrips;
    std::vector<std::pair<FramedLink::Loss, std::string>> losses;
};

TEST_F(FramedLinkTest, ReceivesWithinItsBoundAndHandsOnFramesAfterTheDataReport) {
    FramedLink::Options options;
    options.receiveBytes = 262'144;
    startReady(options);
    EXPECT_EQ(connection->lastReceiveMinimum(), 1u);
    EXPECT_EQ(connection->lastReceiveMaximum(), 262'144u);

    // One receive holds a whole config, a whole ping and the first 2 bytes of a bye. A frame is
    // its payload plus 5 bytes, so the empty bye is 5 bytes long and is cut before its type and
    // length can both be known; the link has to keep the 2 bytes until the other 3 arrive.
    auto chunk = FrameCodec::encode(MessageType::config, std::vector<std::uint8_t>{'{', '}'});
    const auto ping = FrameCodec::encode(MessageType::ping, std::vector<std::uint8_t>{1, 2, 3});
    const auto bye = FrameCodec::encode(MessageType::bye, {});
    chunk.insert(chunk.end(), ping.begin(), ping.end());
    chunk.insert(chunk.end(), bye.begin(), bye.begin() + 2);  // the rest comes later
    connection->deliver(chunk);
    runtime.runUntilIdle();
    connection->deliver(std::vector<std::uint8_t>(bye.begin() + 2, bye.end()));
    runtime.runUntilIdle();

    // There is one "data" per receive, ahead of the frames it completes. The ping is missing
    // because the link answers it itself, with a pong that carries the same payload.
    EXPECT_EQ(events, (std::vector<std::string>{"ready", "data", "frame config", "data", "frame bye"}));
    const auto pongs = connection->sentFrames(MessageType::pong);
    ASSERT_EQ(pongs.size(), 1u);
    EXPECT_EQ(pongs[0].payload, (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_F(FramedLinkTest, MeasuresOnlyPongsFromThePast) {
    startReady();
    const std::uint64_t now = runtime.clock().monotonicNanos();
    // The first pong was stamped 12.5 ms ago and gives 12,500,000. The second is stamped 1 ns in
    // the future, where an unsigned subtraction would wrap to an enormous round trip, and the
    // third is too short to hold a time.
    for (const auto& payload : {ClockPayload::encode(now - 12'500'000), ClockPayload::encode(now + 1),
                                std::vector<std::uint8_t>{1, 2}}) {
        connection->deliver(Frame{MessageType::pong, payload});
    }
    runtime.runUntilIdle();
    EXPECT_EQ(roundTrips, std::vector<std::uint64_t>{12'500'000});
}

TEST_F(FramedLinkTest, AWatchedSilentPeerIsLostAtTheFirstTickPastTheTimeoutWithoutPings) {
    FramedLink::Options options;
    options.pingIntervalSeconds = 0;  // raised to a tenth of a second
    options.linkTimeoutSeconds = 1;
    startReady(options);
    runtime.advance(5.0);
    EXPECT_TRUE(losses.empty());  // not watched yet

    link->watch();
    // The hello sets the time the peer was last heard. With a tick every 0.1 s, the one at 1.0 s
    // finds the timeout reached but not passed, so 1.05 s brings no loss yet; the tick at 1.1 s is
    // the first one past it.
    connection->deliver(Frame{MessageType::hello, {}});
    runtime.advance(1.05);
    EXPECT_TRUE(losses.empty());
    runtime.advance(0.1);
    ASSERT_EQ(losses.size(), 1u);
    EXPECT_EQ(losses[0].first, FramedLink::Loss::silent);
    EXPECT_TRUE(connection->sentFrames(MessageType::ping).empty());
    EXPECT_TRUE(link->isEnded());
    EXPECT_TRUE(connection->isCancelled());  // the owner did not end it: no bye
    EXPECT_TRUE(connection->sentFrames(MessageType::bye).empty());
}

TEST_F(FramedLinkTest, ReportsOneLossAndNothingAfterTheEnd) {
    // Four zero bytes are one short of the 5 that go with a payload, yet they are refused at once
    // instead of waiting for more. The other two cases are an orderly end from the peer and a
    // failure of the connection.
    const std::vector<std::pair<std::function<void(FakeConnection&)>, FramedLink::Loss>> cases{
        {[](FakeConnection& c) {
             c.deliver(std::vector<std::uint8_t>{0, 0, 0, 0});
         },
         FramedLink::Loss::protocolError},
        {[](FakeConnection& c) { c.deliverEnd(); }, FramedLink::Loss::closed},
        {[](FakeConnection& c) { c.fail("Connection reset by peer"); }, FramedLink::Loss::failed},
    };
    for (const auto& [cause, loss] : cases) {
        connection = std::make_shared<FakeConnection>(HostEndpoint{"127.0.0.1", 7000});
        losses.clear();
        startReady();
        cause(*connection);
        runtime.runUntilIdle();
        // Drops the "ready" logged by startReady, so that anything found in events further down
        // must have come after the loss. The late hello and the cancel must add neither an event
        // nor a second loss.
        events.clear();
        connection->deliver(Frame{MessageType::hello, {}});
        connection->cancel();
        runtime.runUntilIdle();
        ASSERT_EQ(losses.size(), 1u);
        EXPECT_EQ(losses[0].first, loss);
        // Once a loss has ended the link, end() answers false, as there is nothing left for the
        // owner to end.
        EXPECT_FALSE(link->end("late"));
        EXPECT_TRUE(events.empty());
    }
    // The losses are cleared at the top of the loop, so this reads the last case, whose detail is
    // the text the connection failed with.
    EXPECT_EQ(losses[0].second, "Connection reset by peer");
}

TEST_F(FramedLinkTest, AnEndWithAByeCancelsOnceItIsOutOrAtTheDeadline) {
    startReady();
    // With sends held, the bye never gets out, so the deadline alone can cancel the connection.
    connection->holdSends(true);
    EXPECT_TRUE(link->end("disconnected"));
    runtime.runUntilIdle();
    EXPECT_FALSE(connection->isCancelled());
    runtime.advance(FramedLink::byeDeadline);
    EXPECT_TRUE(connection->isCancelled());
    EXPECT_TRUE(losses.empty());  // an end the owner asked for is not a loss
}

TEST_F(FramedLinkTest, HandsOnTheFramesOfOneReceiveOnePerQueueTurn) {
    startReady();
    std::vector<std::uint8_t> chunk;
    for (int i = 0; i < 3; ++i) {
        const auto input = FrameCodec::encode(MessageType::input, std::vector<std::uint8_t>(29, 0));
        chunk.insert(chunk.end(), input.begin(), input.end());
    }
    // Replaces the logging callback. The size is 3 at the first input only (later ones make it 5
    // and 6), so "other" is posted once. If the link handed on all three frames in one turn,
    // "other" would come last.
    link->onFrame = [this](const Frame&) {
        events.push_back("input");
        if (events.size() == 3) {  // ready, data, the first input: other work posted meanwhile
            queue->post([this] { events.push_back("other"); });
        }
    };
    connection->deliver(chunk);
    runtime.runUntilIdle();
    EXPECT_EQ(events, (std::vector<std::string>{"ready", "data", "input", "other", "input", "input"}));
    EXPECT_TRUE(connection->hasOutstandingReceive());
}

TEST_F(FramedLinkTest, StopsReadingWhileTooManyControlBytesWaitAndAPeerThatNeverReadsFallsSilent) {
    FramedLink::Options options;
    options.linkTimeoutSeconds = 8;
    startReady(options);
    link->watch();
    connection->holdSends(true);
    const std::vector<std::uint8_t> payload(64 * 1024, 0xA5);
    // 65,536 bytes of payload and 5 more make 65,541 for one pong. This is the most by which the
    // link may overshoot its bound.
    const std::size_t pongBytes = payload.size() + 5;
    std::vector<std::uint8_t> pings;
    for (int i = 0; i < 40; ++i) {
        const auto ping = FrameCodec::encode(MessageType::ping, payload);
        pings.insert(pings.end(), ping.begin(), ping.end());
    }
    connection->deliver(pings);
    runtime.runUntilIdle();
    const auto answered = connection->sentFrames(MessageType::pong).size();
    EXPECT_LT(answered, 40u);
    // The link goes on answering until the bound is passed and then stops, so the count ends above
    // the bound, but by no more than the one pong that passed it.
    EXPECT_GT(link->queuedControlBytes(), options.maxQueuedControlBytes);
    EXPECT_LE(link->queuedControlBytes(), options.maxQueuedControlBytes + pongBytes);
    EXPECT_FALSE(connection->hasOutstandingReceive());

    // Once the peer reads, the rest is answered, in order.
    while (connection->completeHeldSends() > 0) {
        // A completed send makes room, and running the queue lets the link answer more of the
        // waiting pings. Those pongs are held in turn, so the loop goes on until none is left.
        runtime.runUntilIdle();
    }
    EXPECT_EQ(connection->sentFrames(MessageType::pong),
              std::vector<Frame>(40, Frame{MessageType::pong, payload}));
    EXPECT_EQ(link->queuedControlBytes(), 0u);
    EXPECT_TRUE(connection->hasOutstandingReceive());

    // A peer that goes on sending pings and never reads is not heard any more, and times out.
    connection->deliver(pings);
    // The first delivery fills the bound again, so the link stops reading and the pings sent every
    // second do not count as a sign of life. Twelve rounds leave room for the 8 second timeout and
    // end the loop if no loss comes.
    for (int second = 0; second < 12 && losses.empty(); ++second) {
        runtime.advance(1.0);
        connection->deliver(Frame{MessageType::ping, payload});
    }
    ASSERT_EQ(losses.size(), 1u);
    EXPECT_EQ(losses[0].first, FramedLink::Loss::silent);
    EXPECT_LE(link->queuedControlBytes(), options.maxQueuedControlBytes + pongBytes);
}

TEST_F(FramedLinkTest, VideoDoesNotCountAgainstTheControlBound) {
    startReady();
    connection->holdSends(true);
    link->send(MessageType::video, std::vector<std::uint8_t>(4 << 20, 0));
    link->send(MessageType::config, std::vector<std::uint8_t>{'{', '}'});
    // The config's 2 bytes and 5 more; the 4 MiB of video waiting ahead of it are left out. The
    // hello below is still handed on, which shows that reading did not stop.
    EXPECT_EQ(link->queuedControlBytes(), 7u);
    connection->deliver(Frame{MessageType::hello, {}});
    runtime.runUntilIdle();
    EXPECT_EQ(events.back(), "frame hello");
}

}  // namespace
}  // namespace orvane::test

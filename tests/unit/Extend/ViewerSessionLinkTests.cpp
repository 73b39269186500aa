// The session's link: connecting, the receive loop and dispatch, pings, the liveness and connect timers
// and the single end with its bye, all in virtual time over a fake connection.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "OrvaneKit/Protocol/ClockPayload.hpp"
#include "tests/unit/Extend/ViewerSessionFixture.hpp"

namespace orvane::test {
namespace {

// Checks how a session's link begins, stays alive and ends. Most tests start a session over the
// fake connection, feed it frames, raw bytes or failures, move virtual time and then read the
// state, the end reason and the byes sent. Ends are checked from three sides: the table of causes
// and texts, one parameterised test that runs the same checks for several causes, and single tests
// for the timers. Work is queued on the virtual runtime, so effects show only after it has run.
std::vector<std::uint8_t> bytes(std::initializer_list<std::uint8_t> list) {
    return list;
}

TEST(SessionStateTest, TextFormNamesTheCaseAndQuotesTheReason) {
    const std::vector<std::pair<SessionState, std::string>> cases{
        {SessionState::connecting(), "connecting"},
        {SessionState::creatingDisplay(), "creatingDisplay"},
        {SessionState::streaming(), "streaming"},
        {SessionState::ended("viewer left"), "ended(\"viewer left\")"},
    };
    for (const auto& [state, expected] : cases) {
        EXPECT_EQ(describe(state), expected);
        // A reason is present exactly when the state is ended.
        EXPECT_EQ(state.endReason().has_value(), state.isEnded());
    }
    EXPECT_EQ(SessionState::ended("link timeout").endReason(), "link timeout");
    // Two ended states with different reasons are different states.
    EXPECT_NE(SessionState::ended("a"), SessionState::ended("b"));
}

TEST(SessionEndTest, EachCauseHasItsReasonTextAndOnlyTheViewersOwnEndsSendNoBye) {
    using Cause = SessionEnd::Cause;
    // The flag is whether a bye is sent. The last four causes carry a detail, which follows their
    // fixed text after a colon: startFailed with "creationFailed" reads "start failed:
    // creationFailed".
    const std::vector<std::tuple<SessionEnd, std::string, bool>> cases{
        {{Cause::viewerLeft, {}}, "viewer left", false},
        {{Cause::viewerClosed, {}}, "viewer closed", false},
        {{Cause::connectTimeout, {}}, "connect timeout", true},
        {{Cause::linkTimeout, {}}, "link timeout", true},
        {{Cause::protocolError, {}}, "protocol error", true},
        {{Cause::disconnected, {}}, "disconnected", true},
        {{Cause::closed, {}}, "closed", true},
        {{Cause::connectionFailed, "Connection refused"}, "connection failed: Connection refused", true},
        {{Cause::startFailed, "creationFailed"}, "start failed: creationFailed", true},
        {{Cause::captureStopped, "The display went away."}, "capture stopped: The display went away.", true},
        {{Cause::captureRestartFailed, "no stream"}, "capture restart failed: no stream", true},
    };
    for (const auto& [end, text, bye] : cases) {
        EXPECT_EQ(describe(end), text);
        EXPECT_EQ(end.sendsBye(), bye) << text;
    }
}

using ViewerSessionLinkTest = ViewerSessionFixture;

TEST_F(ViewerSessionLinkTest, TheTypedCauseShowsWithEndedAndMatchesTheReason) {
    startReady();
    connection->fail("Connection refused");
    EXPECT_EQ(session->endCause(), std::nullopt);  // reported on the session queue, not yet run
    runtime.runUntilIdle();
    // The outer parentheses keep the preprocessor from splitting the braced value at its comma.
    EXPECT_EQ(session->endCause(), (SessionEnd{SessionEnd::Cause::connectionFailed, "Connection refused"}));
    EXPECT_EQ(session->endReason(), describe(*session->endCause()));
}

TEST_F(ViewerSessionLinkTest, StartsTheConnectionAndReceivesInChunksOfAtMost64KiB) {
    makeSession();
    EXPECT_FALSE(connection->isStarted());
    EXPECT_EQ(session->state(), SessionState::connecting());
    EXPECT_EQ(session->stats(), SessionStats{});

    session->start();
    connection->becomeReady();
    runtime.runUntilIdle();
    EXPECT_TRUE(connection->isStarted());
    EXPECT_TRUE(connection->hasOutstandingReceive());
    // With a minimum of one byte a receive need not wait for a full chunk, so a small frame is not
    // held back. The maximum is 64 × 1024 = 65,536.
    EXPECT_EQ(connection->lastReceiveMinimum(), 1u);
    EXPECT_EQ(connection->lastReceiveMaximum(), 65'536u);
    // A ready connection alone does not move the state on; the viewer's hello does.
    EXPECT_EQ(session->state(), SessionState::connecting());
    EXPECT_EQ(session->endReason(), std::nullopt);
}

TEST_F(ViewerSessionLinkTest, AHelloJustBeforeTheConnectTimeoutKeepsTheSession) {
    startReady();
    runtime.advance(9.9);
    deliver(helloFrame());
    // 9.9 s + 0.2 s = 10.1 s, past the moment at which a session without a hello ends.
    runtime.advance(0.2);
    EXPECT_FALSE(session->isFinished());
    EXPECT_EQ(session->state(), SessionState::streaming());
    EXPECT_TRUE(byes().empty());
}

TEST_F(ViewerSessionLinkTest, NoHelloWithinTheConnectTimeoutEndsWithABye) {
    startReady();
    runtime.advance(9.999);
    EXPECT_FALSE(session->isFinished());
    // Completes 10 s exactly: the session still lives at 9.999 s and ends on the limit itself, not
    // at some later check.
    runtime.advance(0.001);
    EXPECT_EQ(session->state(), SessionState::ended("connect timeout"));
    EXPECT_EQ(byes(), std::vector<std::string>{"connect timeout"});
    EXPECT_TRUE(connection->isCancelled());

    const auto ended = log.matching("session ended: ");
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0], (LogLine{LogLevel::defaultLevel, "session ended: connect timeout"}));
    // The state line quotes the reason while the end line gives it bare, so the two need separate
    // patterns.
    EXPECT_EQ(log.matching("session state: ").back(),
              (LogLine{LogLevel::info, "session state: ended(\"connect timeout\")"}));
}

// One way to end a ready session. The cause gets the whole fixture, so it can act through the
// connection or through the session.
struct EndCase {
    const char* name;
    std::function<void(ViewerSessionFixture&)> cause;
    std::string reason;
    std::vector<std::string> byes;  // what the viewer is told
};

class EndReasonTest : public ViewerSessionFixture, public ::testing::WithParamInterface<EndCase> {};

// The cause runs on a session that has had no hello. The first end wins: its reason, its single
// log line and its byes are what the test then holds on to.
TEST_P(EndReasonTest, EndsOnceWithItsReasonAndTheByeItCalls) {
    const EndCase& endCase = GetParam();
    startReady();
    endCase.cause(*this);
    runtime.runUntilIdle();

    EXPECT_EQ(session->state(), SessionState::ended(endCase.reason));
    EXPECT_EQ(session->endReason(), endCase.reason);
    EXPECT_EQ(byes(), endCase.byes);
    EXPECT_TRUE(connection->isCancelled());
    EXPECT_EQ(log.matching("session ended: ").size(), 1u);
    // The count before this one covers ends for whatever reason; together they show that the
    // single line carries this reason.
    EXPECT_EQ(log.matching("session ended: " + endCase.reason).size(), 1u);

    // Later causes change nothing.
    session->stop();
    connection->deliver(Frame{MessageType::bye, {}});
    // 20 s also takes the clock past the connect timeout, which must not end the session a second
    // time.
    runtime.advance(20.0);
    EXPECT_EQ(session->endReason(), endCase.reason);
    EXPECT_EQ(log.matching("session ended: ").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, EndReasonTest,
    ::testing::Values(
        EndCase{"bye",
                [](auto& f) {
                    // The viewer's own text, "ok", does not appear in the reason.
                    f.connection->deliver(Frame{MessageType::bye, bytes({'o', 'k'})});
                },
                "viewer left",
                {}},
        EndCase{"peerCloses", [](auto& f) { f.connection->deliverEnd(); }, "viewer closed", {}},
        EndCase{"receiveFails",
                [](auto& f) { f.connection->deliverError("Connection reset by peer"); },
                "viewer closed",
                {}},
        EndCase{"zeroLength",
                [](auto& f) {
                    // The four length bytes count the type byte too, so a length of zero leaves no
                    // room for a type and is a protocol error.
                    f.connection->deliver(bytes({0, 0, 0, 0}));
                },
                "protocol error",
                {"protocol error"}},
        EndCase{"unknownType",
                [](auto& f) {
                    // Well formed, with length 1 and only the type byte, but no message has type
                    // 9.
                    f.connection->deliver(bytes({0, 0, 0, 1, 9}));
                },
                "protocol error",
                {"protocol error"}},
        EndCase{"connectionFails",
                [](auto& f) { f.connection->fail("Connection refused"); },
                "connection failed: Connection refused",
                {"connection failed: Connection refused"}},
        // Cancelled from outside while a receive waits: the receive fails first.
        EndCase{"cancelledWhileReceiving", [](auto& f) { f.connection->cancel(); }, "viewer closed", {}},
        EndCase{"stop", [](auto& f) { f.session->stop(); }, "disconnected", {"disconnected"}}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST_F(ViewerSessionLinkTest, FramesBeforeTheEndOfStreamAreDispatchedAndNothingAfterABye) {
    startReady();
    auto received = FrameCodec::encode(helloFrame());
    // The flag puts the end of the stream in the same delivery as the hello, so the hello must be
    // dispatched before the end is acted on.
    connection->deliver(received, true);
    runtime.runUntilIdle();
    EXPECT_TRUE(session->hello().has_value());
    EXPECT_EQ(session->endReason(), "viewer closed");

    // A ping behind a bye in the same chunk is not answered.
    startReady();
    auto chunk = FrameCodec::encode(MessageType::bye, {});
    auto ping = FrameCodec::encode(MessageType::ping, bytes({1, 2, 3}));
    // Both frames travel in one chunk, so the ping is already in hand when the bye ends the
    // session.
    chunk.insert(chunk.end(), ping.begin(), ping.end());
    connection->deliver(chunk);
    runtime.runUntilIdle();
    EXPECT_EQ(session->endReason(), "viewer left");
    EXPECT_TRUE(connection->sentFrames(MessageType::pong).empty());
}

TEST_F(ViewerSessionLinkTest, KeepsTheFirstValidHello) {
    startReady();
    // An object without fields is not a valid hello. It is ignored rather than treated as a
    // protocol error, so the viewer can still send a proper one.
    deliver({MessageType::hello, bytes({'{', '}'})});
    EXPECT_EQ(session->hello(), std::nullopt);
    EXPECT_EQ(session->state(), SessionState::connecting());
    EXPECT_FALSE(session->isFinished());

    deliver(helloFrame());
    auto other = ipadHello();
    other.name = "Other";
    other.deviceID = "other";
    deliver(helloFrame(other));
    // Neither the name nor the device ID of the second hello is taken over.
    EXPECT_EQ(session->hello(), ipadHello());
    EXPECT_EQ(streams->streams().size(), 1u);  // one pipeline
    EXPECT_EQ(changes, 2);                     // creatingDisplay, streaming
}

TEST_F(ViewerSessionLinkTest, AnswersPingsByteForByteAndMeasuresRoundTripsFromPongs) {
    startReady();
    EXPECT_EQ(session->stats().rttMillis, std::nullopt);  // none measured yet
    deliver({MessageType::ping, bytes({7, 8, 9})});
    const auto pongs = connection->sentFrames(MessageType::pong);
    ASSERT_EQ(pongs.size(), 1u);
    EXPECT_EQ(pongs[0].payload, bytes({7, 8, 9}));

    const std::uint64_t now = runtime.clock().monotonicNanos();
    // A pong returns the clock value of its ping. One sent 12,500,000 ns ago gives a round trip of
    // 12.5 ms.
    deliver({MessageType::pong, ClockPayload::encode(now - 12'500'000)});
    EXPECT_EQ(session->stats().rttMillis, 12.5);
    // The new round trip is the one change reported; answering the ping reported none.
    EXPECT_EQ(changes, 1);

    // A clock value from the future, or a short payload, is not a round trip.
    deliver({MessageType::pong, ClockPayload::encode(now + 1'000'000'000)});
    deliver({MessageType::pong, bytes({1, 2})});
    // The earlier measurement stays. Subtracting a later time from now in unsigned nanoseconds
    // would wrap round to a huge value.
    EXPECT_EQ(session->stats().rttMillis, 12.5);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(session->isFinished());
}

TEST_F(ViewerSessionLinkTest, PingsEveryIntervalAndDropsASilentViewerAtTheFirstTickPastTheTimeout) {
    startReady();
    deliver(helloFrame());  // at 0 s
    runtime.advance(7.0);
    deliver({MessageType::ping, bytes({1})});  // a sign of life at 7 s
    runtime.advance(8.9);                      // ticks up to 14 s: silence of at most 7 s
    EXPECT_FALSE(session->isFinished());

    const auto pings = connection->sentFrames(MessageType::ping);
    ASSERT_EQ(pings.size(), 7u);  // at 2, 4, ... 14 s
    // The payload is the monotonic clock at sending. The virtual clock starts at 1 s, so the ping
    // of 14 s carries 15,000,000,000 ns.
    EXPECT_EQ(ClockPayload::decode(pings.back().payload), 1'000'000'000ull + 14'000'000'000ull);

    runtime.advance(0.1);  // the tick at 16 s finds 9 s of silence
    EXPECT_EQ(session->endReason(), "link timeout");
    EXPECT_EQ(byes(), std::vector<std::string>{"link timeout"});
    // Still seven: the tick that finds the viewer silent ends the session instead of sending
    // another ping.
    EXPECT_EQ(connection->sentFrames(MessageType::ping).size(), 7u);
}

TEST_F(ViewerSessionLinkTest, APingIntervalBelowATenthOfASecondIsRaisedToIt) {
    settings.pingIntervalSeconds = 0.001;
    startReady();
    runtime.advance(1.0);
    // Raised to 0.1 s, the interval fits ten times into the second, the last ping falling on its
    // end. Left at 0.001 s it would flood the link.
    EXPECT_EQ(connection->sentFrames(MessageType::ping).size(), 10u);
}

TEST_F(ViewerSessionLinkTest, TheByeGetsAShortDeadlineBeforeTheConnectionIsCancelled) {
    startReady();
    // Keeps the bye in flight, so only the deadline can bring about the cancel.
    connection->holdSends(true);
    session->stop();
    runtime.runUntilIdle();
    EXPECT_EQ(byes(), std::vector<std::string>{"disconnected"});
    EXPECT_FALSE(connection->isCancelled());
    // One millisecond short of the deadline, to pin the cancel to the exact moment.
    runtime.advance(ViewerSession::byeDeadline - std::chrono::milliseconds(1));
    EXPECT_FALSE(connection->isCancelled());
    runtime.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(connection->isCancelled());
    EXPECT_EQ(session->endReason(), "disconnected");

    // A bye that goes out cancels at once.
    startReady();
    // The second start brought a new connection, so its sends have to be held again.
    connection->holdSends(true);
    session->stop();
    runtime.runUntilIdle();
    connection->completeHeldSends();
    runtime.runUntilIdle();
    // No virtual time was advanced since the stop, so the finished send caused this cancel and not
    // the deadline.
    EXPECT_TRUE(connection->isCancelled());
}

TEST_F(ViewerSessionLinkTest, AStopBeforeTheConnectionIsReadyStillCancelsIt) {
    makeSession();
    session->start();
    session->stop();
    runtime.runUntilIdle();
    // The connection never becomes ready here, so the test allows the full bye deadline before it
    // expects the cancel.
    runtime.advance(ViewerSession::byeDeadline);
    EXPECT_EQ(session->state(), SessionState::ended("disconnected"));
    EXPECT_TRUE(connection->isCancelled());
}

TEST_F(ViewerSessionLinkTest, AConnectionCancelledBeforeItIsReadyEndsWithClosed) {
    makeSession();
    session->start();
    connection->cancel();
    runtime.runUntilIdle();
    // Unlike the cancel of a ready connection, where a waiting receive fails first and the reason
    // is "viewer closed".
    EXPECT_EQ(session->state(), SessionState::ended("closed"));
    EXPECT_TRUE(byes().empty());  // nothing goes out on a cancelled connection
}

TEST_F(ViewerSessionLinkTest, ReleasingTheSessionLeavesLateCallbacksHarmless) {
    startReady();
    std::weak_ptr<ViewerSession> weak = session;
    session.reset();
    // The test held the last strong reference: neither the timers nor the connection's callbacks
    // may own the session, or it would outlive its release.
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(connection->isCancelled());
    connection->deliver(helloFrame());
    runtime.advance(20.0);
    // A ping timer that kept rescheduling itself would still be pending after 20 s.
    EXPECT_EQ(runtime.pendingCount(), 0u);
}

}  // namespace
}  // namespace orvane::test

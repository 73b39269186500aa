// Automatic reconnection in virtual time: which remembered viewers the reconcile step connects, the
// retry delay with its Screen Recording back-off, and the one pending delayed check.
#include <gtest/gtest.h>

#include "tests/support/DisplayServerFixture.hpp"

namespace orvane::test {
namespace {

class DisplayServerReconnectTest : public DisplayServerFixture {
  public:
    const DiscoveredViewer pad = viewerFor("Studio iPad", "pad");
    const DiscoveredViewer tv = viewerFor("Den TV", "tv");

    // Writes the stored list straight to the user defaults. Call it before makeServer(), because
    // the server loads the list when it is built.
    void remember(const std::vector<std::string>& ids) {
        defaults->setStringArray(DisplayServer::rememberedViewersKey, ids);
    }

    // Gives one entry per automatic connection, in order, and checks the level of each line on the
    // way.
    std::vector<std::string> reconnectLines() const {
        std::vector<std::string> lines;
        for (const auto& line : log.matching("reconnecting to ")) {
            EXPECT_EQ(line.level, LogLevel::defaultLevel);
            lines.push_back(line.message);
        }
        return lines;
    }

    // Lists the sessions in the server's own order; one whose viewer is not yet known shows up as
    // "?".
    std::vector<std::string> sessionIDs() const {
        std::vector<std::string> ids;
        for (const auto& session : server->sessions.get()) {
            ids.push_back(viewerIdentity(*session).value_or("?"));
        }
        return ids;
    }

    WallTime in(double secondsFromNow) const { return runtime.clock().wallNow() + seconds(secondsFromNow); }
};

TEST_F(DisplayServerReconnectTest, SwitchingOnConnectsEveryDueRememberedListedIdleViewer) {
    // Each id stands for one case: "tv" and "pad" are due, "gone" is not listed, and "busy"
    // already has a session. "other", listed below, is not remembered.
    remember({"tv", "pad", "gone", "busy"});
    makeServer();
    server->startBrowsing();
    const auto busy = server->connect(NetworkEndpoint(viewerFor("Busy", "x").endpoint), std::nullopt);
    bringUp(busy, helloFrom("busy"));  // busy by its hello's device id
    list({advert("Studio iPad", "pad"), advert("Den TV", "tv"), advert("Busy", "busy"),
          advert("Other", "other")});
    EXPECT_EQ(server->sessions.get().size(), 1u);  // switched off: nothing happens

    server->setAutoReconnectEnabled(true);
    // "pad" comes before "tv", which matches the ascending order of the remembered set, not the
    // stored order or the order of the viewer names.
    EXPECT_EQ(sessionIDs(), (std::vector<std::string>{"busy", "pad", "tv"}));
    EXPECT_EQ(reconnectLines(),
              (std::vector<std::string>{"reconnecting to Studio iPad", "reconnecting to Den TV"}));
    EXPECT_EQ(server->lastAttempt().at("pad"), runtime.clock().wallNow());
    EXPECT_EQ(server->lastAttempt().at("tv"), runtime.clock().wallNow());
    EXPECT_EQ(server->sessions.get()[1]->endpoint(), NetworkEndpoint(pad.endpoint));
    EXPECT_EQ(server->remembered.get(), (std::set<std::string>{"busy", "gone", "pad", "tv"}));
    EXPECT_FALSE(server->reconcileScheduled());

    // A remembered viewer that was not listed is connected once it is.
    list({advert("Studio iPad", "pad"), advert("Den TV", "tv"), advert("Busy", "busy"),
          advert("Gone", "gone")});
    // A new list is enough to trigger the step. Viewers that already have a session are skipped,
    // so only "gone" is added.
    EXPECT_EQ(sessionIDs(), (std::vector<std::string>{"busy", "pad", "tv", "gone"}));
}

TEST_F(DisplayServerReconnectTest, DoesNothingUnlessSwitchedOnAllowedAndCapturePermitted) {
    // Each case turns off exactly one of the three conditions, so each is shown to block
    // reconnection by itself.
    const struct {
        bool enabled, automatically, permitted;
    } cases[] = {{false, true, true}, {true, false, true}, {true, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.enabled << c.automatically << c.permitted);
        remember({"pad"});
        settings.reconnectAutomatically = c.automatically;
        displays->setScreenCaptureAllowed(c.permitted);
        makeServer();
        server->startBrowsing();
        server->setAutoReconnectEnabled(c.enabled);
        list({advert("Studio iPad", "pad")});
        EXPECT_TRUE(server->sessions.get().empty());
        EXPECT_TRUE(server->lastAttempt().empty());
        // Unlike a user's connect, the automatic path must not ask for Screen Recording
        // permission; it just stays idle and records no attempt.
        EXPECT_EQ(displays->screenCaptureRequests(), 0);
    }
}

TEST_F(DisplayServerReconnectTest, AViewerThatLeftIsConnectedAgainOnceItsDelayHasPassed) {
    remember({"pad"});
    makeServer();
    server->startBrowsing();
    server->setAutoReconnectEnabled(true);
    list({advert("Studio iPad", "pad")});
    // Virtual time has not moved since the list arrived, so this equals the moment of the attempt.
    const WallTime firstAttempt = runtime.clock().wallNow();
    bringUp(onlySession());

    // It leaves the network and its session ends; it is not connected again while it is not listed.
    list({});
    runtime.advance(1.0);
    viewerLeaves(onlySession());
    EXPECT_TRUE(server->sessions.get().empty());
    // No check is set for a viewer that is not listed; its next appearance in a list triggers the
    // step instead.
    EXPECT_FALSE(server->reconcileScheduled());
    EXPECT_EQ(server->lastFailure.get().at("pad"), "viewer left");

    // Back one second later: still within the 3 s since the last attempt, so a check waits for it.
    runtime.advance(1.0);
    list({advert("Studio iPad", "pad")});
    EXPECT_TRUE(server->sessions.get().empty());
    // The clock is at 2 s and the attempt was at 0 s, so the check is set for 3 s. The two
    // advances below stop at 2.999 s, then reach 3 s exactly, which already counts as due.
    EXPECT_EQ(server->reconcileScheduled(), firstAttempt + seconds(3.0));
    runtime.advance(0.999);
    EXPECT_TRUE(server->sessions.get().empty());
    runtime.advance(0.001);
    EXPECT_EQ(sessionIDs(), std::vector<std::string>{"pad"});
    EXPECT_EQ(reconnectLines().size(), 2u);
    EXPECT_FALSE(server->reconcileScheduled());
    EXPECT_EQ(server->lastAttempt().at("pad"), firstAttempt + seconds(3.0));
}

TEST_F(DisplayServerReconnectTest, RetryDelayHasAFloorAndDoublesPerScreenRecordingDecline) {
    // The delay is the retry setting, at least 0.5 s, doubled for each decline: 2 s with 3
    // declines gives 2 * 8 = 16 s. With 9 it would be 1024 s, but it stops at 64 s.
    const struct {
        double retrySeconds;
        int declines;
        double delay;
    } cases[] = {{0, 0, 0.5}, {3, 0, 3}, {2, 3, 16}, {2, 9, 64}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.retrySeconds << " s, " << c.declines << " declines");
        remember({"pad"});
        settings.reconnectRetrySeconds = c.retrySeconds;
        makeServer();
        server->startBrowsing();
        list({advert("Studio iPad", "pad")});
        for (int i = 0; i < c.declines; ++i) {
            streams->failNextStart({CaptureSourceError::Code::startFailed, declinedTCCs});
            // This overload neither clears the decline count nor records an attempt, as connecting
            // a DiscoveredViewer does. The count can therefore build up, and the viewer is still
            // due at once below.
            bringUp(server->connect(NetworkEndpoint(pad.endpoint), std::string("pad")));
        }
        ASSERT_EQ(server->declines().contains("pad") ? server->declines().at("pad") : 0, c.declines);

        server->setAutoReconnectEnabled(true);  // never tried automatically: due at once
        const WallTime attempt = runtime.clock().wallNow();
        ASSERT_EQ(server->lastAttempt().at("pad"), attempt);
        // Ending the session a quarter second later shows that the delay runs from the attempt,
        // not from the end of the session.
        runtime.advance(0.25);
        // The session is only made ready, not brought up: one that streams would reset the decline
        // count and with it the delay under test.
        ready(onlySession());
        viewerLeaves(onlySession());
        EXPECT_EQ(server->reconcileScheduled(), attempt + seconds(c.delay));
        // Stops one millisecond short of the due time, since 0.25 s of the delay has already gone
        // by.
        runtime.advance(c.delay - 0.25 - 0.001);
        EXPECT_TRUE(server->sessions.get().empty());
        runtime.advance(0.001);
        EXPECT_EQ(server->sessions.get().size(), 1u);
        // Switch off first; otherwise the sessions ended next would become candidates for another
        // reconnection.
        server->setAutoReconnectEnabled(false);
        server->endAllSessions();
        runtime.runUntilIdle();
    }
}

TEST_F(DisplayServerReconnectTest, OnlyAnEarlierCheckIsScheduledAndEveryScheduledCheckRuns) {
    remember({"pad", "tv"});
    makeServer();
    server->startBrowsing();
    server->setAutoReconnectEnabled(true);
    list({advert("Studio iPad", "pad")});
    const WallTime start = runtime.clock().wallNow();
    runtime.advance(1.0);
    ready(onlySession());
    viewerLeaves(onlySession());
    EXPECT_EQ(server->reconcileScheduled(), start + seconds(3.0));  // check A

    // A later due time (a longer retry) keeps check A; an earlier one adds check B.
    server->settings.reconnectRetrySeconds = 10;
    // Delivering the list again is what runs the step with the new setting. With 10 s the viewer
    // is due at 10 s, later than check A at 3 s, so A stays.
    list({advert("Studio iPad", "pad")});
    EXPECT_EQ(server->reconcileScheduled(), start + seconds(3.0));
    server->settings.reconnectRetrySeconds = 1.5;
    list({advert("Studio iPad", "pad")});
    EXPECT_EQ(server->reconcileScheduled(), start + seconds(1.5));
    runtime.advance(0.5);
    EXPECT_EQ(reconnectLines().size(), 2u);  // B ran
    // Once B has run no check is reported as scheduled, though A's timer is still pending and
    // fires at 3 s.
    EXPECT_FALSE(server->reconcileScheduled());

    // The other viewer becomes due without a reconcile step of its own; check A still runs and finds it.
    server->settings.reconnectAutomatically = false;
    // The list arrives while reconnection is off, so "tv" becomes listed without being connected,
    // and switching the setting back on does not run the step.
    list({advert("Studio iPad", "pad"), advert("Den TV", "tv")});
    server->settings.reconnectAutomatically = true;
    // The clock goes from 1.5 s to 2.999 s, just before check A, then to 3 s, when A connects
    // "tv".
    runtime.advance(1.499);
    EXPECT_EQ(sessionIDs(), std::vector<std::string>{"pad"});
    runtime.advance(0.001);
    EXPECT_EQ(sessionIDs(), (std::vector<std::string>{"pad", "tv"}));
    EXPECT_EQ(reconnectLines().back(), "reconnecting to Den TV");
}

TEST_F(DisplayServerReconnectTest, AScheduledCheckOutlivingTheServerDoesNothing) {
    remember({"pad"});
    makeServer();
    server->startBrowsing();
    server->setAutoReconnectEnabled(true);
    list({advert("Studio iPad", "pad")});
    ready(onlySession());
    viewerLeaves(onlySession());
    // Without a pending check, the rest of the test would pass without proving anything.
    ASSERT_TRUE(server->reconcileScheduled());
    const auto connections = transport->connections().size();
    server.reset();
    // Five seconds go well past the retry delay, so the check's time comes after the server has
    // been destroyed. The transport outlives the server and would show a new connection.
    runtime.advance(5.0);
    EXPECT_EQ(transport->connections().size(), connections);
}

}  // namespace
}  // namespace orvane::test

// The display server's own state on in-memory services: what it loads and stores in the user
// defaults, browsing, user connects and disconnects with their sessions, last failures and declines,
// display options that restart a session, and holding captures through an AirPlay restart.
#include <gtest/gtest.h>

#include <thread>

#include "OrvaneKit/Displays/VirtualDisplay.hpp"
#include "OrvaneKit/Runtime/HeadlessMainQueue.hpp"
#include "OrvaneKit/Runtime/SystemRuntime.hpp"
#include "tests/support/DisplayServerFixture.hpp"

namespace orvane::test {
namespace {

using DisplayServerTest = DisplayServerFixture;
using Failures = std::map<std::string, std::string>;

const ViewerDisplayOptions mirrorOptions{DisplayMode::mirror, 1.5, DisplayKey{1, 2, 3}};

std::vector<std::uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

std::vector<std::string> storedRemembered(const UserDefaults& defaults) {
    return defaults.stringArray(DisplayServer::rememberedViewersKey).value_or(std::vector<std::string>{"?"});
}

TEST_F(DisplayServerTest, LoadsRememberedViewersAndDisplayOptionsTolerantly) {
    const std::string goodOptions =
        R"({"pad":{"mode":"mirror","divisor":1.5,)"
        R"("mirrorSource":{"vendor":1,"model":2,"serial":3}},"tv":{"mode":"extend"}})";
    defaults->setStringArray(DisplayServer::rememberedViewersKey, {"tv", "pad", "tv"});
    defaults->setData(DisplayServer::viewerDisplayOptionsKey, bytes(goodOptions));
    makeServer();
    EXPECT_EQ(server->remembered.get(), (std::set<std::string>{"pad", "tv"}));
    EXPECT_EQ(server->displayOptions.get().size(), 2u);
    EXPECT_EQ(server->options("pad"), mirrorOptions);
    EXPECT_EQ(server->options("unknown"), ViewerDisplayOptions{});
    EXPECT_FALSE(server->isBrowsing());
    EXPECT_EQ(server->revision.get(), 0);
    EXPECT_FALSE(server->autoReconnectEnabled());

    // Stored values of the wrong kind, or an options map with one unreadable entry, give empty state.
    const std::pair<DefaultsValue, DefaultsValue> broken[] = {
        {std::string("pad"), bytes(R"({"pad":{"mode":"extend"},"tv":{"mode":"sideways"}})")},
        {bytes("pad"), std::string(goodOptions)},
        {std::vector<std::string>{}, bytes("not json")},
    };
    for (const auto& [rememberedValue, optionsValue] : broken) {
        defaults->setValue(DisplayServer::rememberedViewersKey, rememberedValue);
        defaults->setValue(DisplayServer::viewerDisplayOptionsKey, optionsValue);
        makeServer();
        EXPECT_TRUE(server->remembered.get().empty());
        EXPECT_TRUE(server->displayOptions.get().empty());
    }
}

TEST_F(DisplayServerTest, BrowsesOnceAndPublishesSortedViewersOnTheMainQueue) {
    makeServer();
    server->startBrowsing();
    server->startBrowsing();
    EXPECT_EQ(discovery->browsesStarted(), 1u);
    EXPECT_EQ(discovery->browsedTypes(), std::vector<std::string>{"_orvane._tcp"});

    std::vector<bool> onMain;
    auto watch =
        server->viewers.observe([&](ChangePhase) { onMain.push_back(runtime.mainQueue()->isCurrent()); });
    list({advert("Zed", "z"), {{"", "_orvane._tcp", "local", ""}, std::nullopt}, advert("Attic", "a")});
    ASSERT_EQ(server->viewers.get().size(), 2u);
    EXPECT_EQ(server->viewers.get()[0].name, "Attic");
    EXPECT_EQ(server->viewers.get()[1].id, "z");
    EXPECT_EQ(onMain, (std::vector<bool>{true, true}));

    // Each result replaces the list; after a stop the last list stays and later results do not arrive.
    list({advert("Zed", "z")});
    EXPECT_EQ(server->viewers.get().size(), 1u);
    server->stopBrowsing();
    EXPECT_EQ(discovery->activeBrowses(), 0u);
    list({});
    EXPECT_EQ(server->viewers.get().size(), 1u);

    // A result on its way when the server goes does nothing.
    server->startBrowsing();
    discovery->deliver("_orvane._tcp", {advert("Attic", "a")});
    server.reset();
    EXPECT_NO_FATAL_FAILURE(runtime.runUntilIdle());
}

TEST_F(DisplayServerTest, UserConnectRemembersTheViewerAndStartsAConfiguredSession) {
    defaults->setData(DisplayServer::viewerDisplayOptionsKey,
                      bytes(R"({"pad":{"mode":"extend","divisor":2}})"));
    makeServer();
    server->keepDisplaysExtended = true;
    server->settings.framesPerSecond = 30;
    server->lastFailure = Failures{{"pad", "link timeout"}, {"tv", "viewer closed"}};
    const auto pad = viewerFor("Studio iPad", "pad");

    server->connect(pad);
    const auto session = onlySession();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->viewerID, std::optional<std::string>("pad"));
    EXPECT_TRUE(session->keepsDisplayExtended);
    EXPECT_EQ(session->displayOptions.divisor, std::optional<double>(2.0));
    EXPECT_EQ(session->settings().framesPerSecond, 30);
    EXPECT_EQ(session->endpoint(), NetworkEndpoint(pad.endpoint));
    EXPECT_TRUE(connectionOf(session)->isStarted());
    EXPECT_EQ(server->session(pad), session);
    EXPECT_EQ(server->remembered.get(), std::set<std::string>{"pad"});
    EXPECT_EQ(storedRemembered(*defaults), std::vector<std::string>{"pad"});
    EXPECT_EQ(server->lastAttempt().at("pad"), runtime.clock().wallNow());
    // A new connection clears the viewer's last failure, and only that one.
    EXPECT_EQ(server->lastFailure.get(), (Failures{{"tv", "viewer closed"}}));

    bringUp(session);
    EXPECT_EQ(session->state(), SessionState::streaming());
    EXPECT_GE(server->revision.get(), 2);
}

TEST_F(DisplayServerTest, ConnectWithoutScreenRecordingAsksRecordsTheTextAndStartsNothing) {
    displays->setScreenCaptureAllowed(false);
    makeServer();
    server->connect(viewerFor("Studio iPad", "pad"));

    EXPECT_EQ(displays->screenCaptureRequests(), 1);
    EXPECT_EQ(server->lastFailure.get().at("pad"), DisplayServer::screenRecordingMessage);
    EXPECT_EQ(log.matching("connect refused"),
              (std::vector<LogLine>{{LogLevel::error, "connect refused: no Screen Recording permission"}}));
    EXPECT_TRUE(server->sessions.get().empty());
    EXPECT_TRUE(transport->connections().empty());
    EXPECT_TRUE(server->remembered.get().empty());
    EXPECT_TRUE(server->lastAttempt().empty());
}

TEST_F(DisplayServerTest, EndReasonsBecomeLastFailuresExceptADisconnect) {
    makeServer();
    const auto pad = viewerFor("Studio iPad", "pad");
    server->connect(pad);
    auto first = onlySession();
    bringUp(first);
    viewerLeaves(first);
    EXPECT_TRUE(server->sessions.get().empty());
    EXPECT_EQ(server->lastFailure.get().at("pad"), "viewer left");
    EXPECT_EQ(server->session(pad), nullptr);

    // The user's disconnect forgets the viewer and ends the session without a failure of its own, so
    // the failure before the connect is gone and none takes its place.
    server->connect(pad);
    auto second = onlySession();
    bringUp(second);
    server->disconnect(pad);
    EXPECT_TRUE(server->remembered.get().empty());
    EXPECT_EQ(storedRemembered(*defaults), std::vector<std::string>{});
    EXPECT_EQ(server->sessions.get().size(), 1u);  // until its end is reported
    runtime.runUntilIdle();
    EXPECT_EQ(second->state(), SessionState::ended("disconnected"));
    EXPECT_TRUE(server->sessions.get().empty());
    EXPECT_FALSE(server->lastFailure.get().contains("pad"));

    // A "disconnected" end leaves an earlier entry in place.
    server->lastFailure = Failures{{"pad", "link timeout"}};
    const auto third = server->connect(NetworkEndpoint(pad.endpoint), std::nullopt);
    bringUp(third, helloFrom("pad"));
    EXPECT_EQ(server->session(pad), third);  // found by its hello's device id
    third->stop();
    runtime.runUntilIdle();
    EXPECT_EQ(server->lastFailure.get().at("pad"), "link timeout");
    EXPECT_TRUE(server->sessions.get().empty());
}

TEST_F(DisplayServerTest, AFailureStaysRecordedWithItsTimeThroughRetriesUntilItStreamsOrIsForgotten) {
    using Failure = SessionRegistry::Failure;
    using Records = std::map<std::string, Failure>;
    makeServer();
    const auto pad = viewerFor("Studio iPad", "pad");
    server->connect(pad);
    runtime.advance(1.0);
    connectionOf(onlySession())->fail("Connection refused");
    runtime.runUntilIdle();
    const WallTime failedAt = runtime.clock().wallNow();
    const std::string reason = server->lastFailure.get().at("pad");
    EXPECT_NE(reason.find("Connection refused"), std::string::npos) << reason;
    EXPECT_EQ(server->failures.get(), (Records{{"pad", {reason, failedAt}}}));

    // Tried again: the new session clears the last failure, the record stays while it connects.
    runtime.advance(2.0);
    server->connect(pad);
    EXPECT_FALSE(server->lastFailure.get().contains("pad"));
    ready(onlySession());
    EXPECT_EQ(server->failures.get(), (Records{{"pad", {reason, failedAt}}}));
    // Streaming clears it; the next end is recorded at its own time.
    connectionOf(onlySession())->deliver(Frame{MessageType::hello, helloFrom("pad").encoded().value()});
    runtime.runUntilIdle();
    ASSERT_EQ(onlySession()->state(), SessionState::streaming());
    EXPECT_TRUE(server->failures.get().empty());
    runtime.advance(5.0);
    viewerLeaves(onlySession());
    EXPECT_EQ(server->failures.get(), (Records{{"pad", {"viewer left", runtime.clock().wallNow()}}}));

    // Forgetting the viewer (listed or not) drops the record and the remembered entry.
    server->forget("pad");
    EXPECT_TRUE(server->failures.get().empty());
    EXPECT_TRUE(server->remembered.get().empty());
    EXPECT_EQ(server->lastFailure.get().at("pad"), "viewer left");

    // The permission refusal is recorded with its time too.
    displays->setScreenCaptureAllowed(false);
    server->connect(pad);
    EXPECT_EQ(
        server->failures.get(),
        (Records{{"pad", {std::string(DisplayServer::screenRecordingMessage), runtime.clock().wallNow()}}}));
}

TEST_F(DisplayServerTest, ARememberedViewerThatLeftTheBrowseResultStaysKnownAsLastSeenUntilForgotten) {
    defaults->setStringArray(DisplayServer::rememberedViewersKey, {"pad", "tv", "never-seen"});
    makeServer();
    server->startBrowsing();
    list({advert("Studio iPad", "pad"), advert("Den TV", "tv"), advert("Other", "other")});
    EXPECT_TRUE(server->unlistedRemembered().empty());

    auto movedPad = advert("Studio iPad", "pad");
    movedPad.endpoint.interface = "orv1";
    list({movedPad, advert("Den TV", "tv")});
    list({});  // "other" was never remembered, "never-seen" never listed
    const auto unlisted = server->unlistedRemembered();
    ASSERT_EQ(unlisted.size(), 2u);
    EXPECT_EQ(unlisted[0], viewerFor("Den TV", "tv"));                             // by name
    EXPECT_EQ(unlisted[1], DiscoveredViewer::fromBrowseResult(movedPad).value());  // as last seen

    server->forget("tv");
    list({advert("Studio iPad", "pad")});
    EXPECT_TRUE(server->unlistedRemembered().empty());
}

TEST_F(DisplayServerTest, CountsScreenRecordingDeclinesOncePerSessionUntilOneStreams) {
    makeServer();
    const auto pad = viewerFor("Studio iPad", "pad");
    for (int round = 1; round <= 2; ++round) {
        streams->failNextStart({CaptureSourceError::Code::startFailed, declinedTCCs});
        const auto session = server->connect(NetworkEndpoint(pad.endpoint), std::string("pad"));
        bringUp(session);
        ASSERT_EQ(session->state(), SessionState::ended("start failed: " + declinedTCCs));
        // A further report of the same end (a round trip measured just before it) counts nothing more.
        session->onChange();
        runtime.runUntilIdle();
        EXPECT_EQ(server->declines().at("pad"), round);
    }
    EXPECT_EQ(server->lastFailure.get().at("pad"), "start failed: " + declinedTCCs);

    // Other end reasons leave the count; a session that streams resets it, as does a user connect.
    const auto streaming = server->connect(NetworkEndpoint(pad.endpoint), std::string("pad"));
    connectionOf(streaming)->becomeReady();
    runtime.runUntilIdle();
    EXPECT_EQ(server->declines().at("pad"), 2);
    connectionOf(streaming)->deliver(Frame{MessageType::hello, helloFrom("pad").encoded().value()});
    runtime.runUntilIdle();
    ASSERT_EQ(streaming->state(), SessionState::streaming());
    EXPECT_FALSE(server->declines().contains("pad"));

    streams->failNextStart({CaptureSourceError::Code::startFailed, declinedTCCs});
    bringUp(server->connect(NetworkEndpoint(pad.endpoint), std::string("tv")));
    EXPECT_EQ(server->declines().at("tv"), 1);
    server->connect(viewerFor("Den TV", "tv"));
    EXPECT_FALSE(server->declines().contains("tv"));
}

TEST_F(DisplayServerTest, APlatformsRefusalOfTheScreenEndsTheSessionAsNotAllowedAndCountsAsADecline) {
    makeServer();
    const auto pad = viewerFor("Studio iPad", "pad");
    // No text of the capture framework's refusal in it: only the typed cause can count it.
    const CaptureSourceError refused{CaptureSourceError::Code::notAllowed,
                                     "the X server does not let this client read the screen"};
    const CaptureSourceError gone{CaptureSourceError::Code::displayGone, "display 7 is gone"};
    enum class When { starting, streaming, restarting };
    struct Case {
        const char* id;
        When when;
        CaptureSourceError error;
        std::string reason;
        bool notAllowed;
    };
    const Case cases[] = {
        {"a", When::starting, refused, "start failed: " + refused.message, true},
        {"b", When::streaming, refused, "capture stopped: " + refused.message, true},
        {"c", When::restarting, refused, "capture restart failed: " + refused.message, true},
        {"d", When::streaming, gone, "capture stopped: " + gone.message, false},
        {"e",
         When::starting,
         {CaptureSourceError::Code::startFailed, "cannot grab"},
         "start failed: cannot grab",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        if (c.when == When::starting) {
            streams->failNextStart(c.error);
        }
        const auto session = server->connect(NetworkEndpoint(pad.endpoint), std::string(c.id));
        bringUp(session);
        if (c.when == When::streaming) {
            ASSERT_EQ(session->state(), SessionState::streaming());
            streams->lastStream()->stopByItself(c.error);
        } else if (c.when == When::restarting) {
            ASSERT_EQ(session->state(), SessionState::streaming());
            streams->failNextStart(c.error);
            server->keepingSessionsThroughAirPlayRestart(
                [](std::function<void(bool)> restart) { restart(true); });
        }
        runtime.runUntilIdle();
        ASSERT_EQ(session->state(), SessionState::ended(c.reason));
        ASSERT_TRUE(session->endCause().has_value());
        EXPECT_EQ(session->endCause()->notAllowed, c.notAllowed);
        const auto declines = server->declines().find(c.id);
        EXPECT_EQ(declines == server->declines().end() ? 0 : declines->second, c.notAllowed ? 1 : 0);
        EXPECT_EQ(server->lastFailure.get().at(c.id), c.reason);
    }
}

TEST_F(DisplayServerTest, ObserversHearOfEachChangeBeforeItHappens) {
    makeServer();
    const auto pad = viewerFor("Studio iPad", "pad");
    std::vector<std::size_t> sessionCounts;
    std::vector<std::int64_t> revisions;
    bool onMain = true;
    auto watchSessions = server->sessions.observe([&](ChangePhase phase) {
        if (phase == ChangePhase::willChange) {
            sessionCounts.push_back(server->sessions.get().size());
        }
    });
    auto watchRevision = server->revision.observe([&](ChangePhase phase) {
        if (phase == ChangePhase::willChange) {
            revisions.push_back(server->revision.get());
            onMain = onMain && runtime.mainQueue()->isCurrent();
        }
    });
    server->connect(pad);
    bringUp(onlySession());
    viewerLeaves(onlySession());
    EXPECT_EQ(sessionCounts, (std::vector<std::size_t>{0, 1}));  // told before the add and the removal
    ASSERT_GE(revisions.size(), 3u);
    EXPECT_EQ(revisions.front(), 0);
    EXPECT_EQ(revisions.back(), server->revision.get() - 1);
    EXPECT_TRUE(onMain);
}

TEST_F(DisplayServerTest, ChangedOptionsAreStoredAndRestartTheSessionWithThem) {
    makeServer();
    const auto pad = viewerFor("Studio iPad", "pad");
    server->connect(pad);
    // Only the server holds the old session: what it does with it is all there is.
    std::weak_ptr<ViewerSession> old = onlySession();
    bringUp(old.lock());
    const auto oldConnection = connectionOf(old.lock());
    const auto oldStream = streams->lastStream();
    const auto virtualDisplay = old.lock()->display()->displayID;
    const auto attempt = server->lastAttempt().at("pad");
    runtime.advance(1.0);

    // Unchanged options (the defaults, when none are stored) store nothing and restart nothing.
    server->setOptions(ViewerDisplayOptions{}, pad);
    EXPECT_FALSE(defaults->data(DisplayServer::viewerDisplayOptionsKey));
    EXPECT_EQ(onlySession(), old.lock());

    log.clear();
    server->setOptions(mirrorOptions, pad);
    const auto stored = defaults->data(DisplayServer::viewerDisplayOptionsKey);
    ASSERT_TRUE(stored);
    const auto decoded = ViewerDisplayOptions::decodeMap(std::span<const std::uint8_t>(*stored));
    EXPECT_EQ(decoded, (std::map<std::string, ViewerDisplayOptions>{{"pad", mirrorOptions}}));
    const auto replacement = onlySession();
    ASSERT_NE(replacement, old.lock());
    EXPECT_EQ(replacement->displayOptions, mirrorOptions);
    EXPECT_EQ(server->lastAttempt().at("pad"), attempt);

    // The old session ends as any stopped one does: a bye, the log line, its capture stopped and its
    // display gone, and an ended report that finds it gone already (no failure, nothing else
    // removed) and then lets it go.
    const auto revision = server->revision.get();
    runtime.runUntilIdle();
    EXPECT_EQ(oldConnection->sentFrames(MessageType::bye),
              std::vector<Frame>{
                  (Frame{MessageType::bye, {'d', 'i', 's', 'c', 'o', 'n', 'n', 'e', 'c', 't', 'e', 'd'}})});
    EXPECT_EQ(log.matching("session ended: disconnected").size(), 1u);
    EXPECT_EQ(log.matching("session state: ended").size(), 1u);
    EXPECT_FALSE(oldStream->isRunning());
    EXPECT_EQ(std::ranges::count(displays->snapshot().onlineDisplays(), virtualDisplay), 0);
    EXPECT_GT(server->revision.get(), revision);
    EXPECT_TRUE(old.expired());
    EXPECT_EQ(onlySession(), replacement);
    EXPECT_FALSE(server->lastFailure.get().contains("pad"));

    // Mirror mode streams the main display, with no virtual display.
    bringUp(replacement);
    EXPECT_EQ(replacement->state(), SessionState::streaming());
    EXPECT_EQ(replacement->display(), nullptr);
    EXPECT_EQ(streams->lastStream()->display().displayID, fake.mainDisplay);
    EXPECT_EQ(server->remembered.get(), std::set<std::string>{"pad"});

    // Without a session the options are only stored.
    const auto tv = viewerFor("Den TV", "tv");
    server->setOptions(mirrorOptions, tv);
    EXPECT_EQ(server->sessions.get().size(), 1u);
    EXPECT_EQ(server->options("tv"), mirrorOptions);
}

TEST_F(DisplayServerTest, EndingAllSessionsKeepsOrForgetsTheRememberedViewers) {
    for (const bool forget : {false, true}) {
        SCOPED_TRACE(forget);
        makeServer();
        server->connect(viewerFor("Studio iPad", "pad"));
        server->connect(viewerFor("Den TV", "tv"));
        for (const auto& session : server->sessions.get()) {
            bringUp(session);
        }
        const auto running = server->sessions.get();
        forget ? server->disconnectAll() : server->endAllSessions();
        runtime.runUntilIdle();
        for (const auto& session : running) {
            EXPECT_EQ(session->state(), SessionState::ended("disconnected"));
        }
        EXPECT_TRUE(server->sessions.get().empty());
        EXPECT_EQ(server->remembered.get().size(), forget ? 0u : 2u);
        EXPECT_EQ(storedRemembered(*defaults).size(), forget ? 0u : 2u);
    }
}

TEST_F(DisplayServerTest, TellsOfNewVirtualDisplaysOnTheMainQueue) {
    makeServer();
    int created = 0;
    server->onVirtualDisplayCreated = [&] {
        EXPECT_TRUE(runtime.mainQueue()->isCurrent());
        ++created;
    };
    server->connect(viewerFor("Studio iPad", "pad"));
    bringUp(onlySession());
    EXPECT_EQ(created, 1);
    EXPECT_NE(onlySession()->display(), nullptr);

    server->setOptions(mirrorOptions, viewerFor("Studio iPad", "pad"));
    bringUp(onlySession());
    EXPECT_EQ(created, 1);
}

TEST_F(DisplayServerTest, HoldsCapturesWhileTheAirPlayRestartRunsAndRestartsThemIfAsked) {
    makeServer();
    server->connect(viewerFor("Studio iPad", "pad"));
    const auto held = onlySession();
    bringUp(held);
    const auto stream = streams->lastStream();
    ASSERT_EQ(stream->startCount(), 1);

    std::function<void(bool)> done;
    bool completed = false;
    server->keepingSessionsThroughAirPlayRestart([&](std::function<void(bool)> callback) { done = callback; },
                                                 [&] { completed = true; });
    EXPECT_TRUE(held->isCaptureHeld());
    // A capture that stops meanwhile does not end the session; one created meanwhile is not held.
    stream->stopByItself({CaptureSourceError::Code::displayGone, "gone for a moment"});
    const auto newcomer = server->connect(NetworkEndpoint(viewerFor("Den TV", "tv").endpoint), "tv");
    runtime.runUntilIdle();
    EXPECT_EQ(held->state(), SessionState::streaming());
    EXPECT_FALSE(newcomer->isCaptureHeld());

    done(true);
    EXPECT_TRUE(held->isCaptureHeld());  // released on the main queue
    runtime.runUntilIdle();
    EXPECT_TRUE(completed);
    EXPECT_FALSE(held->isCaptureHeld());
    EXPECT_EQ(streams->streams().size(), 2u);  // the capture's stream was built again
    EXPECT_TRUE(streams->lastStream()->isRunning());
    EXPECT_EQ(held->state(), SessionState::streaming());

    // No restart asked for, or the body let go of its callback: released, nothing restarted.
    server->keepingSessionsThroughAirPlayRestart([](std::function<void(bool)> callback) { callback(false); });
    server->keepingSessionsThroughAirPlayRestart([](std::function<void(bool)>) {});
    EXPECT_TRUE(held->isCaptureHeld());
    runtime.runUntilIdle();
    EXPECT_FALSE(held->isCaptureHeld());
    EXPECT_EQ(streams->streams().size(), 2u);

    server->restartCaptures();
    runtime.runUntilIdle();
    EXPECT_EQ(streams->streams().size(), 3u);
}

TEST_F(DisplayServerTest, AnInwardViewerIsListedFromItsHelloToItsEndAndNeverDialled) {
    makeServer();
    server->startBrowsing();
    list({advert("Studio iPad", "pad")});
    const auto connection = std::make_shared<FakeConnection>(HostEndpoint{"127.0.0.1", 50'000});
    const auto session = server->acceptInward(connection, std::nullopt);
    EXPECT_EQ(server->sessions.get(), std::vector<std::shared_ptr<ViewerSession>>{session});
    ready(session);
    EXPECT_EQ(server->viewers.get().size(), 1u);  // no hello yet
    EXPECT_FALSE(server->isInward("tab"));

    ViewerHello hello = helloFrom("tab");
    hello.name = "Kitchen tablet";
    connection->deliver(Frame{MessageType::hello, hello.encoded().value()});
    runtime.runUntilIdle();
    ASSERT_EQ(server->viewers.get().size(), 2u);
    const DiscoveredViewer listed = server->viewers.get()[1];  // after the browsed ones
    EXPECT_EQ(listed.id, "tab");
    EXPECT_EQ(listed.name, "Kitchen tablet");
    EXPECT_EQ(listed.pixelWidth, 2732);
    EXPECT_TRUE(server->isInward("tab"));
    EXPECT_EQ(server->session(listed), session);

    // A browse result keeps it listed; the user's connect does not dial it; its end unlists it.
    list({advert("Studio iPad", "pad"), advert("Den TV", "tv")});
    EXPECT_EQ(server->viewers.get().back().id, "tab");
    const auto connections = transport->connections().size();
    server->connect(listed);
    EXPECT_EQ(transport->connections().size(), connections);
    EXPECT_FALSE(server->remembered.get().contains("tab"));
    server->disconnect(listed);
    runtime.runUntilIdle();
    EXPECT_EQ(session->state(), SessionState::ended("disconnected"));
    EXPECT_EQ(server->viewers.get().size(), 2u);
    EXPECT_FALSE(server->isInward("tab"));
    EXPECT_TRUE(server->sessions.get().empty());
}

// On real threads, as the command-line front end runs it: the session's last change reports are still
// waiting on a main queue that never runs again when everything is let go.
TEST(DisplayServerLifetimeTest, ReportsLeftOnTheMainQueueDoNotKeepTheirSessionAlive) {
    std::weak_ptr<ViewerSession> watched;
    std::weak_ptr<HeadlessMainQueue> watchedMain;
    {
        auto main = std::make_shared<HeadlessMainQueue>();
        SystemRuntime runtime(main, {2, 1});
        FakeSessionPlatform fake;
        auto server = DisplayServer::create(
            runtime, {fake.platform(std::make_shared<FakeTransport>()), nullptr, nullptr}, {});
        auto session = server->connect(NetworkEndpoint(HostEndpoint{"127.0.0.1", 1}), std::nullopt);
        session->stop();
        for (int tries = 0; !session->state().isEnded() && tries < 10'000; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(session->state().isEnded());
        watched = session;
        watchedMain = main;
    }
    EXPECT_TRUE(watched.expired());
    EXPECT_TRUE(watchedMain.expired());
}

}  // namespace
}  // namespace orvane::test

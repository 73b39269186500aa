// Viewer sessions over real TCP to the test viewer: every way a link ends, with the bye the viewer is
// told or not told, and (inside the private network of scripts/private-net) a session to a viewer found
// by DNS-SD. The pipeline runs on in-memory displays, capture and compressor, so no X server is needed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "OrvaneKit/Extend/ViewerSession.hpp"
#include "OrvaneKit/Platform/Linux/Asio/AsioTransport.hpp"
#include "OrvaneKit/Platform/Linux/Avahi/AvahiServiceDiscovery.hpp"
#include "OrvaneKit/Protocol/OrvaneConstants.hpp"
#include "tests/integration/Network/NetworkTestSupport.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/FakeSessionPlatform.hpp"
#include "tests/support/TestViewer.hpp"

namespace orvane::test {
namespace {

// A test sets `settings`, starts a viewer, connects and then waits. Viewer and session share one
// runtime and transport, and every wait runs the main queue on the test thread, so neither side
// depends on the test reading a socket. The members are public because the LinkEnd functions,
// which are not members, use them.
class SessionLinkTest : public ::testing::Test {
  public:
    void startViewer(TestViewer::Options options = {}) {
        // A failed ASSERT leaves only this helper, not the calling test; `viewer` then stays null.
        auto made = TestViewer::start(real.runtime(), *transport, std::move(options));
        ASSERT_TRUE(made) << made.error().message;
        viewer = std::move(made).value();
    }

    // `settings` is handed over here, so a test has to change it before connecting.
    void connect(NetworkEndpoint endpoint) {
        session =
            ViewerSession::create(real.runtime(), fake.platform(transport), std::move(endpoint), settings);
        session->start();
    }
    // Needs startViewer() first, as the endpoint comes from the running viewer.
    void connect() { connect(viewer->loopbackEndpoint()); }

    bool waitFor(const std::function<bool()>& predicate) { return real.waitUntil(predicate); }
    bool waitForState(const SessionState& state) {
        return waitFor([&] { return session->state() == state; });
    }
    // Accepts an end for whatever reason, so a wrong reason shows up at once in the comparison
    // that follows and not as a timeout here.
    bool waitForEnd() {
        return waitFor([&] { return session->state().isEnded(); });
    }

    // The connection is gone on both sides.
    bool linkClosed() {
        return waitFor([&] { return viewer->peerClosed(); });
    }

    RealRuntime real;  // destroyed last: drains the sockets of everything below
    std::shared_ptr<Transport> transport = makeAsioTransport(real.runtime(), nullptr);
    FakeSessionPlatform fake;
    CapturedLog log;
    StreamSettings settings;
    std::shared_ptr<TestViewer> viewer;
    // Declared last and so released first, before the viewer and the transport it uses.
    std::shared_ptr<ViewerSession> session;
};

// One row of the table below. An empty `arrange` means the default viewer; an empty `cause` means
// that the link ends without streaming first. `byes` is empty where the viewer itself ends the
// link, since it is then told nothing.
struct LinkEnd {
    const char* name;
    std::function<void(SessionLinkTest&)> arrange;  // before connecting
    std::function<void(SessionLinkTest&)> cause;    // once streaming
    std::string reason;
    std::vector<std::string> byes;  // what the viewer is told
};

class LinkEndTest : public SessionLinkTest, public ::testing::WithParamInterface<LinkEnd> {};

TEST_P(LinkEndTest, EndsWithItsReasonAndClosesTheLink) {
    const LinkEnd& end = GetParam();
    // Five pings fit into one link timeout, so a viewer that answers is not dropped by chance,
    // while both timeouts stay far below the test's patience.
    settings.pingIntervalSeconds = 0.2;
    settings.linkTimeoutSeconds = 1.0;
    settings.connectTimeoutSeconds = 1.0;
    if (end.arrange) {
        end.arrange(*this);
    }
    // `arrange` may already have started a viewer with options of its own; a second start would
    // replace it.
    if (!viewer) {
        startViewer();
    }
    connect();
    if (end.cause) {
        // The cause has to hit a running stream. Before that the end could come from the connect
        // phase and carry another reason.
        ASSERT_TRUE(waitForState(SessionState::streaming()));
        end.cause(*this);
    }
    ASSERT_TRUE(waitForEnd()) << describe(session->state());
    EXPECT_EQ(session->endReason(), end.reason);
    ASSERT_TRUE(linkClosed());
    EXPECT_EQ(viewer->byes(), end.byes);
    EXPECT_EQ(viewer->framesAfterBye(), 0u);
    // Exactly one line in total, then one with this reason: the end is logged once even though
    // closing the link follows it. at(0) throws when there is no match, which fails the test
    // instead of reading past the end.
    EXPECT_EQ(log.matching("session ended: ").size(), 1u);
    EXPECT_EQ(log.matching("session ended: " + end.reason).at(0).level, LogLevel::defaultLevel);
    EXPECT_EQ(log.matching("session state: ended").at(0),
              (LogLine{LogLevel::info, "session state: ended(\"" + end.reason + "\")"}));
}

INSTANTIATE_TEST_SUITE_P(
    RealLink, LinkEndTest,
    ::testing::Values(
        LinkEnd{"viewerLeft", {}, [](auto& t) { t.viewer->sendBye("going"); }, "viewer left", {}},
        LinkEnd{"viewerClosed", {}, [](auto& t) { t.viewer->close(); }, "viewer closed", {}},
        LinkEnd{"zeroLength",
                {},
                [](auto& t) {
                    // Four bytes of length, all zero. The length counts the type byte, as the next
                    // row shows, so 0 leaves no room for one.
                    t.viewer->sendBytes({0, 0, 0, 0});
                },
                "protocol error",
                {"protocol error"}},
        LinkEnd{"unknownType",
                {},
                [](auto& t) {
                    // Length 1 covers the type byte 9 and no payload. The frame is complete, so
                    // only its type can be the reason for the refusal.
                    t.viewer->sendBytes({0, 0, 0, 1, 9});
                },
                "protocol error",
                {"protocol error"}},
        LinkEnd{
            "linkTimeout", {}, [](auto& t) { t.viewer->setSilent(true); }, "link timeout", {"link timeout"}},
        LinkEnd{"disconnected", {}, [](auto& t) { t.session->stop(); }, "disconnected", {"disconnected"}},
        LinkEnd{"connectTimeout",
                [](auto& t) {
                    TestViewer::Options options;
                    // The TCP connection succeeds but no hello follows, so the connect timeout has
                    // to cover the wait for the hello as well. The viewer can be reached and is
                    // therefore told why.
                    options.sendsHello = false;
                    t.startViewer(options);
                },
                {},
                "connect timeout",
                {"connect timeout"}}),
    [](const ::testing::TestParamInfo<LinkEnd>& info) { return std::string(info.param.name); });

TEST_F(SessionLinkTest, AHelloOfAViewerAnsweringPingsKeepsTheLinkAndMeasuresTheRoundTrip) {
    settings.pingIntervalSeconds = 0.1;
    settings.linkTimeoutSeconds = 0.5;
    startViewer();
    connect();
    ASSERT_TRUE(waitForState(SessionState::streaming()));
    ASSERT_TRUE(waitFor([&] { return viewer->pingCount() >= 10; }));  // a second: twice the timeout
    EXPECT_FALSE(session->isFinished());
    // value_or(0) turns a round trip that was never measured into 0, which fails the comparison.
    EXPECT_GT(session->stats().rttMillis.value_or(0), 0.0);
    EXPECT_EQ(session->hello(), TestViewer::defaultHello());
}

TEST_F(SessionLinkTest, ARefusedConnectionEndsWithTheNetworksText) {
    connect(HostEndpoint{"127.0.0.1", closedPort()});
    ASSERT_TRUE(waitForEnd());
    const auto reason = session->endReason().value();
    // The text after the prefix comes from the network layer and is not fixed here; the test asks
    // only that the prefix is there and that something follows it.
    EXPECT_EQ(reason.rfind("connection failed: ", 0), 0u) << reason;
    EXPECT_GT(reason.size(), std::string("connection failed: ").size());
}

// Inside the private network: the viewer advertises itself and the session connects to the service.
class SessionDnsSdTest : public SessionLinkTest {
  protected:
    void SetUp() override {
        if (std::getenv("ORVANE_NET_DIR") == nullptr) {
            // Skipping in SetUp() also keeps the test body from running, so it can rely on
            // `discovery` being set.
            GTEST_SKIP() << "needs the private network: run through scripts/private-net run";
        }
        discovery = makeAvahiServiceDiscovery();
        ASSERT_NE(discovery, nullptr);
        // Replaces the base fixture's transport, which was made without discovery, before a viewer
        // or a session uses it.
        transport = makeAsioTransport(real.runtime(), discovery);
    }

    std::shared_ptr<ServiceDiscovery> discovery;
};

TEST_F(SessionDnsSdTest, ConnectsToAnAdvertisedViewerFoundByBrowsing) {
    TestViewer::Options options;
    options.advertise = true;
    options.bindAddress = "";
    // The process id makes the name this run's own, so another test viewer advertised on the same
    // network is not taken for it.
    options.hello.name = "Test Viewer " + std::to_string(::getpid());
    startViewer(options);

    std::vector<BrowseResult> found;
    // The callback writes `found` by reference and without a lock: it runs on the main queue, so
    // only while this thread waits. `browse` is declared after `found` and is destroyed before it.
    auto browse = discovery->browse(std::string(OrvaneConstants::bonjourType), real.mainQueue(),
                                    [&](const std::vector<BrowseResult>& results) { found = results; });
    const auto ours = [&]() -> std::optional<BrowseResult> {
        for (const auto& result : found) {
            if (result.endpoint.name == options.hello.name) {
                return result;
            }
        }
        return std::nullopt;
    };
    ASSERT_TRUE(waitFor([&] { return ours().has_value(); }));
    EXPECT_EQ(ours()->txt, TestViewer::txtRecord(options.hello));

    // The session gets the service endpoint from the browse result, not an address, so the
    // transport has to resolve it through discovery.
    connect(ours()->endpoint);
    ASSERT_TRUE(waitForState(SessionState::streaming()));
    EXPECT_EQ(session->hello(), options.hello);
    session->stop();
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(session->endReason(), "disconnected");
    ASSERT_TRUE(linkClosed());
    EXPECT_EQ(viewer->byes(), std::vector<std::string>{"disconnected"});
}

}  // namespace
}  // namespace orvane::test

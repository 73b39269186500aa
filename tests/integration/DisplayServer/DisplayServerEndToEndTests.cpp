// The display server on the real platform: DNS-SD browsing through avahi-daemon in a private network,
// TCP on Asio, virtual displays and capture on a private headless X server, H.264 through libavcodec,
// against the project's test viewer advertising itself in the same network. CTest runs the program
// through scripts/private-net and scripts/headless-x, which tear both down however it ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "OrvaneKit/Displays/ExtendedOnlyGuard.hpp"
#include "OrvaneKit/Extend/DisplayServer.hpp"
#include "OrvaneKit/Platform/Linux/Asio/AsioTransport.hpp"
#include "OrvaneKit/Platform/Linux/Avahi/AvahiServiceDiscovery.hpp"
#include "OrvaneKit/Platform/Linux/FFmpeg/FFmpegH264Compressor.hpp"
#include "OrvaneKit/Platform/Linux/FFmpeg/FFmpegH264Decompressor.hpp"
#include "OrvaneKit/Platform/Linux/X11/X11Backend.hpp"
#include "OrvaneKit/Platform/Linux/X11Capture/X11CaptureSource.hpp"
#include "OrvaneKit/Platform/Linux/XTest/XTestEventPoster.hpp"
#include "OrvaneKit/Settings/MemoryUserDefaults.hpp"
#include "tests/integration/Network/NetworkTestSupport.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/TestViewer.hpp"

namespace orvane::test {
namespace {

// Publishing, probing and a pipeline on a real X server take a second or two; reaching this is a hang.
constexpr auto generous = std::chrono::seconds(30);

class DisplayServerEndToEndTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv("ORVANE_NET_DIR") == nullptr || std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "needs the private network and a headless X server (run it through CTest)";
        }
        std::string whyNot;
        auto displayPlatform = x11::openDisplayPlatform("", whyNot);
        ASSERT_TRUE(displayPlatform) << whyNot;
        displays = *displayPlatform;
        onlineBefore = displays.services->snapshot().onlineDisplays().size();
        discovery = makeAvahiServiceDiscovery();
        ASSERT_NE(discovery, nullptr);
        transport = makeAsioTransport(net.runtime(), discovery);

        DisplayServerPlatform platform;
        platform.sessions.transport = transport;
        platform.sessions.displays = displays;
        platform.sessions.guard = ExtendedOnlyGuard::make(displays.services, net.mainQueue());
        platform.sessions.captureSource = x11capture::makeX11CaptureSource();
        platform.sessions.compressorFactory = ffmpegH264CompressorFactory();
        platform.sessions.eventPoster = xtest::XTestEventPoster::create();
        platform.discovery = discovery;
        platform.defaults = defaults;
        settings.framesPerSecond = 15;
        settings.bitrateMbps = 4;
        settings.reconnectRetrySeconds = 1;
        server = DisplayServer::create(net.runtime(), std::move(platform), settings);
        server->startBrowsing();
    }

    void TearDown() override {
        if (server) {
            server->setAutoReconnectEnabled(false);
            server->endAllSessions();
            EXPECT_TRUE(waitUntil([&] { return server->sessions.get().empty(); }));
            server.reset();
        }
        viewer.reset();
        if (displays.services) {
            // Every virtual display went with its session.
            EXPECT_TRUE(waitUntil(
                [&] { return displays.services->snapshot().onlineDisplays().size() == onlineBefore; }));
        }
    }

    bool waitUntil(const std::function<bool()>& predicate) {
        return net.mainQueue()->runUntil(predicate, generous);
    }

    // The test viewer's hello with a name and id of this test's own: the daemon may still hand out
    // the address of an earlier test's viewer for a while after it went.
    static ViewerHello testHello() {
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        auto hello = TestViewer::defaultHello();
        hello.name += " " + test.substr(0, 40);
        hello.deviceID += "-" + test;
        return hello;
    }

    // A test viewer on every address, advertised in the private network.
    void startViewer() {
        TestViewer::Options options;
        options.hello = testHello();
        options.advertise = true;
        options.bindAddress = "";
        options.decompressorFactory = ffmpegH264DecompressorFactory();
        auto started = TestViewer::start(net.runtime(), *transport, std::move(options));
        ASSERT_TRUE(started) << started.error().message;
        viewer = std::move(started).value();
    }

    const DiscoveredViewer* listed(const std::string& id) const {
        for (const auto& each : server->viewers.get()) {
            if (each.id == id) {
                return &each;
            }
        }
        return nullptr;
    }

    // Waits until the browser lists the viewer with the id.
    DiscoveredViewer found(const std::string& id = testHello().deviceID) {
        EXPECT_TRUE(waitUntil([&] { return listed(id) != nullptr; })) << "the browser never listed " << id;
        const auto* viewerRecord = listed(id);
        return viewerRecord ? *viewerRecord : DiscoveredViewer{};
    }

    // Waits until the viewer's session streams and the viewer has decoded a picture; on a timeout, says
    // what the log holds.
    bool streaming(const DiscoveredViewer& target) {
        const bool reached = waitUntil([&] {
            auto session = server->session(target);
            return session && session->state() == SessionState::streaming() &&
                   viewer->decodedFrameCount() > 0;
        });
        if (!reached) {
            for (const auto& line : log.lines()) {
                ADD_FAILURE() << "log: " << line.message;
            }
        }
        return reached;
    }

    CapturedLog log;
    RealRuntime net;
    DisplayPlatform displays;
    std::size_t onlineBefore = 0;
    std::shared_ptr<ServiceDiscovery> discovery;
    std::shared_ptr<Transport> transport;
    std::shared_ptr<MemoryUserDefaults> defaults = std::make_shared<MemoryUserDefaults>();
    StreamSettings settings;
    std::shared_ptr<TestViewer> viewer;
    std::shared_ptr<DisplayServer> server;
};

TEST_F(DisplayServerEndToEndTest, FindsTheViewerStreamsToItAndDisconnectsWithoutAFailure) {
    startViewer();
    const auto pad = found();
    const auto hello = testHello();
    EXPECT_EQ(pad.name, hello.name);
    EXPECT_EQ(pad.model, hello.model);
    EXPECT_EQ(pad.pixelWidth, hello.pixelWidth);
    EXPECT_EQ(pad.pixelHeight, hello.pixelHeight);
    EXPECT_EQ(pad.scale, hello.scale);
    EXPECT_TRUE(pad.pencil);

    server->connect(pad);
    ASSERT_TRUE(streaming(pad));
    const auto session = server->session(pad);
    ASSERT_NE(session->display(), nullptr);
    EXPECT_EQ(displays.services->snapshot().onlineDisplays().size(), onlineBefore + 1);
    EXPECT_FALSE(viewer->videoBeforeConfig());
    EXPECT_EQ(server->remembered.get(), std::set<std::string>{pad.id});

    server->disconnect(pad);
    ASSERT_TRUE(waitUntil([&] { return server->sessions.get().empty(); }));
    EXPECT_EQ(session->state(), SessionState::ended("disconnected"));
    EXPECT_FALSE(server->lastFailure.get().contains(pad.id));
    EXPECT_TRUE(server->remembered.get().empty());
    EXPECT_TRUE(waitUntil([&] { return viewer->byes() == std::vector<std::string>{"disconnected"}; }));
    EXPECT_EQ(displays.services->snapshot().onlineDisplays().size(), onlineBefore);
}

TEST_F(DisplayServerEndToEndTest, ReconnectsARememberedViewerThatLeftTheNetworkAndCameBack) {
    startViewer();
    const auto pad = found();
    server->setAutoReconnectEnabled(true);
    server->connect(pad);
    ASSERT_TRUE(streaming(pad));

    // The viewer app quits: it says bye and its service goes away.
    viewer->stopListening();
    viewer->sendBye("quitting");
    ASSERT_TRUE(waitUntil([&] { return server->sessions.get().empty() && listed(pad.id) == nullptr; }));
    EXPECT_EQ(log.matching("session ended: viewer left").size(), 1u);
    // Its last failure: the bye, or an attempt made before the browser saw the service go.
    EXPECT_TRUE(server->lastFailure.get().contains(pad.id));
    viewer.reset();

    startViewer();
    ASSERT_TRUE(streaming(pad));
    EXPECT_EQ(viewer->connectionCount(), 1u);
    EXPECT_FALSE(log.matching("reconnecting to " + pad.name).empty());
    EXPECT_EQ(server->remembered.get(), std::set<std::string>{pad.id});
    EXPECT_FALSE(server->lastFailure.get().contains(pad.id));  // the new connection cleared it
}

TEST_F(DisplayServerEndToEndTest, NewOptionsRestartTheSessionAndMirrorModeStreamsTheMainDisplay) {
    startViewer();
    const auto pad = found();
    server->connect(pad);
    ASSERT_TRUE(streaming(pad));
    const auto extended = server->session(pad);
    ASSERT_NE(extended->display(), nullptr);

    server->setOptions(ViewerDisplayOptions{DisplayMode::mirror, std::nullopt, std::nullopt}, pad);
    const auto mirrored = server->session(pad);
    ASSERT_NE(mirrored, extended);
    ASSERT_TRUE(waitUntil([&] {
        return extended->state().isEnded() && mirrored->state() == SessionState::streaming() &&
               viewer->connectionCount() == 2 && viewer->packetCount() > 0;
    }));
    EXPECT_EQ(extended->state(), SessionState::ended("disconnected"));
    EXPECT_EQ(mirrored->display(), nullptr);
    EXPECT_EQ(mirrored->inputBounds(),
              displays.services->snapshot().bounds(displays.services->snapshot().mainDisplay()));
    EXPECT_TRUE(
        waitUntil([&] { return displays.services->snapshot().onlineDisplays().size() == onlineBefore; }));
    EXPECT_EQ(server->sessions.get().size(), 1u);
    EXPECT_FALSE(server->lastFailure.get().contains(pad.id));
    EXPECT_EQ(ViewerDisplayOptions::decodeMap(std::span<const std::uint8_t>(
                  defaults->data(DisplayServer::viewerDisplayOptionsKey).value())),
              (std::map<std::string, ViewerDisplayOptions>{{pad.id, {DisplayMode::mirror, {}, {}}}}));
}

}  // namespace
}  // namespace orvane::test

// The GNOME backends on a private headless Mutter (scripts/headless-mutter run): virtual monitors made
// from screen-cast streams, their PipeWire pictures as the capture, input through the remote-desktop
// session, and a whole viewer session whose picture comes from a small Wayland client of the tests.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "OrvaneKit/Displays/VirtualDisplay.hpp"
#include "OrvaneKit/Extend/ViewerSession.hpp"
#include "OrvaneKit/Platform/Linux/Asio/AsioTransport.hpp"
#include "OrvaneKit/Platform/Linux/Desktop/DesktopBackends.hpp"
#include "OrvaneKit/Platform/Linux/FFmpeg/FFmpegH264Compressor.hpp"
#include "OrvaneKit/Platform/Linux/FFmpeg/FFmpegH264Decompressor.hpp"
#include "OrvaneKit/Platform/Linux/Mutter/MonitorState.hpp"
#include "OrvaneKit/Platform/Linux/Mutter/MutterBackends.hpp"
#include "OrvaneKit/Platform/Linux/Mutter/MutterBus.hpp"
#include "OrvaneKit/Platform/PixelBuffer.hpp"
#include "OrvaneKit/Platform/VirtualDisplayBackend.hpp"
#include "tests/integration/Network/NetworkTestSupport.hpp"
#include "tests/integration/Wayland/CompositorTestSupport.hpp"
#include "tests/integration/Wayland/PatternClientChecks.hpp"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using mutter::MonitorState;
using mutter::MutterBackends;

// What Mutter itself says, through a connection of the test's own.
MonitorState mutterState() {
    // Every call opens a new bus connection, so the answer is Mutter's own and not something the
    // backends under test remember. On failure an empty state is returned. The expectation then
    // fails the running test for good, even if the call was one try of a poll that succeeds later.
    std::string whyNot;
    auto bus = mutter::MutterBus::open({}, whyNot);
    EXPECT_TRUE(bus) << whyNot;
    if (!bus) {
        return {};
    }
    auto state = bus->with([&](sd_bus* b) { return mutter::readMonitorState(b, whyNot); });
    EXPECT_TRUE(state) << whyNot;
    return state.value_or(MonitorState{});
}

std::vector<mutter::Monitor> monitors() {
    return mutterState().monitors;
}

std::vector<std::string> connectors() {
    // The names keep the order in which Mutter lists its monitors, and comparisons with this list
    // are sensitive to that order.
    std::vector<std::string> names;
    for (const auto& monitor : monitors()) {
        names.push_back(monitor.connector);
    }
    return names;
}

// SetUp opens the backends and then notes the connectors present; TearDown drops the backends and
// waits for the same list. A test can therefore leave its displays to their handles, and a monitor
// that stays behind fails it.
class MutterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Both are needed: the tests read Mutter's state over the session bus, and their pattern
        // client is a Wayland program.
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || !std::getenv("WAYLAND_DISPLAY")) {
            GTEST_SKIP() << "needs Mutter: run it through scripts/headless-mutter run";
        }
        mutter::MutterOptions options;
        // The path does not exist, so no kernel input device can be opened through it and none is
        // created on the machine running the tests.
        options.uinputPath = "/nonexistent/uinput";
        std::string whyNot;
        auto opened = mutter::openMutterBackends(options, whyNot);
        ASSERT_TRUE(opened) << whyNot;
        backends = std::move(*opened);
        // Taken after the backends opened and before a test makes a display. The list may be
        // empty, as on a Mutter run with --no-monitor.
        before = connectors();
    }
    void TearDown() override {
        // Displays held by the test body are already destroyed here. The check afterwards polls,
        // as Mutter may report the removal a little later.
        backends = {};
        EXPECT_TRUE(eventually([&] { return onlyTheCompositorsMonitors(); })) << "a monitor of ours was left";
    }
    bool onlyTheCompositorsMonitors() const { return connectors() == before; }
    // A started stream of `display` in pictures of this size; null when it cannot be made or started.
    std::shared_ptr<CaptureStream> startStream(RealRuntime& real, const CaptureDisplay& display, int width,
                                               int height,
                                               const std::shared_ptr<CaptureStreamDelegate>& delegate) {
        CaptureStreamConfiguration configuration;
        configuration.width = width;
        configuration.height = height;
        configuration.queueDepth = 4;
        auto made = backends.captureSource->makeStream(display, configuration, delegate,
                                                       real.serial("orvane.capture"));
        EXPECT_TRUE(made) << made.error().message;
        // A failed start adds no expectation of its own and shows only as the null result, so
        // callers must assert on it.
        if (!made || !made.value()->start()) {
            return nullptr;
        }
        return made.value();
    }

    MutterBackends backends;
    std::vector<std::string> before;
};

VirtualDisplayDescriptor descriptor(std::uint32_t serial) {
    return testDescriptor(serial, 1600, 1200);
}

TEST_F(MutterTest, AVirtualDisplayAppearsAtItsSizeWithOurIdentityAndGoesAwayWithItsHandle) {
    auto& services = *backends.displays.services;
    // Atomic, so that the callback may count on a thread other than the one that polls the
    // counters here.
    std::atomic<int> added{0}, removed{0};
    const auto token = services.addReconfigurationCallback([&](DisplayID, std::uint32_t flags) {
        // The flags are a set of bits, and one call can carry several changes, so each bit is
        // tested by itself.
        added += (flags & DisplayChange::added) ? 1 : 0;
        removed += (flags & DisplayChange::removed) ? 1 : 0;
    });
    const DisplayID desktop = services.snapshot().mainDisplay();
    // The later checks compare our display with a main monitor that belongs to the compositor, and
    // a Mutter started with --no-monitor has none.
    if (desktop == nullDisplayID) {
        GTEST_SKIP() << "needs the compositor's own monitor: run it without --no-monitor";
    }

    auto display = backends.displays.virtualDisplays->createDisplay(descriptor(177670));
    ASSERT_TRUE(display);
    ASSERT_TRUE(display->applySettings({false, 1, {{1024, 768, 60}}}));
    const DisplayID id = display->displayID();
    ASSERT_NE(id, nullDisplayID);
    EXPECT_TRUE(display->applySettings({false, 1, {{1024, 768, 60}}})) << "the same size again is no change";
    // The refused size must not disturb the running display: the snapshot taken next still expects
    // 1024x768.
    EXPECT_FALSE(display->applySettings({false, 1, {{800, 600, 60}}})) << "a stream keeps its agreed size";

    const DisplaySnapshot shown = services.snapshot();
    EXPECT_EQ(shown.bounds(id).size, (Size{1024, 768}));
    const auto online = shown.onlineDisplays();
    EXPECT_NE(std::find(online.begin(), online.end(), id), online.end());
    EXPECT_EQ(shown.mainDisplay(), desktop) << "ours never takes the desktop's place";
    expectTestIdentity(shown, id, 177670);
    ASSERT_TRUE(shown.currentMode(id));
    EXPECT_EQ(shown.currentMode(id)->pixelWidth, 1024);
    EXPECT_EQ(shown.currentMode(id)->pixelHeight, 768);
    EXPECT_FALSE(shown.isInMirrorSet(id));
    // Polled, because the snapshot can show the display before the callback has been called.
    EXPECT_TRUE(eventually([&] { return added.load() >= 1; }));

    const auto captured = backends.captureSource->displays();
    ASSERT_TRUE(captured);
    // The whole list is compared, order included: the compositor's monitor first, ours second, and
    // nothing else that could be captured.
    EXPECT_EQ(captured.value(), (std::vector<CaptureDisplay>{{desktop, services.snapshot().bounds(desktop)},
                                                             {id, services.snapshot().bounds(id)}}));

    display.reset();
    EXPECT_TRUE(eventually([&] { return onlyTheCompositorsMonitors(); }));
    EXPECT_TRUE(eventually([&] { return removed.load() >= 1; }));
    // A snapshot answers an id it does not know with an empty rectangle, which is how the end of
    // the display shows in the services.
    EXPECT_TRUE(eventually([&] { return services.snapshot().bounds(id) == Rect{}; }));
    // Taken back while the counters it refers to still exist; the services live on in the fixture
    // after this test.
    services.removeReconfigurationCallback(token);
}

TEST_F(MutterTest, OurDisplaysPackBesideTheMainMonitorAndCloseTheGapWhenOneGoes) {
    auto& services = *backends.displays.services;
    const DisplayID main = services.snapshot().mainDisplay();
    if (main == nullDisplayID) {
        GTEST_SKIP() << "needs the compositor's own monitor: run it without --no-monitor";
    }
    // The expected positions below are all worked out from these bounds, so the test does not
    // depend on the size of the compositor's monitor.
    const Rect mainBefore = services.snapshot().bounds(main);
    // Makes a display at scale 1 on the given side of the main monitor. The returned handle keeps
    // it alive, so resetting that handle is how the test takes the display away.
    auto make = [&](std::uint32_t serial, std::uint32_t width, std::uint32_t height,
                    DisplayPlacement placement) {
        auto display = backends.displays.virtualDisplays->createDisplay(descriptor(serial));
        VirtualDisplaySettings settings{false, 1, {{width, height, 60}}};
        settings.placement = placement;
        EXPECT_TRUE(display && display->applySettings(settings));
        return display;
    };
    // Takes a new snapshot on every call, so that a poll sees the layout change.
    auto boundsOf = [&](const std::unique_ptr<VirtualDisplayHandle>& display) {
        return services.snapshot().bounds(display->displayID());
    };
    auto first = make(1, 1024, 768, DisplayPlacement::right);
    auto second = make(2, 800, 600, DisplayPlacement::right);
    ASSERT_TRUE(first && second);
    // Displays on the right are lined up in the order they were made. With a main monitor ending
    // at x = 1920, the first lies at 1920 and the second at 1920 + 1024 = 2944.
    EXPECT_TRUE(eventually([&] {
        return boundsOf(second) == Rect{{mainBefore.maxX() + 1024, 0}, {800, 600}};
    })) << boundsOf(second).minX();
    EXPECT_EQ(boundsOf(first), (Rect{{mainBefore.maxX(), 0}, {1024, 768}}));

    // Once the first is gone the second moves left by its 1024 points, to the edge of the main
    // monitor, while the main monitor stays where it was.
    first.reset();
    EXPECT_TRUE(eventually([&] {
        return boundsOf(second) == Rect{{mainBefore.maxX(), 0}, {800, 600}};
    })) << boundsOf(second).minX();
    EXPECT_EQ(services.snapshot().bounds(main), mainBefore);

    // Left of main: the main monitor moves by its width, no more, and back once it goes.
    auto left = make(3, 640, 480, DisplayPlacement::left);
    ASSERT_TRUE(left);
    // The layout starts at x = 0, so a display on the left takes the origin and pushes the others
    // along by its width of 640: the main monitor from 0 to 640, and the second display by the
    // same amount.
    EXPECT_TRUE(eventually([&] {
        return boundsOf(left) == Rect{{0, 0}, {640, 480}};
    })) << boundsOf(left).minX();
    EXPECT_EQ(services.snapshot().bounds(main), (Rect{{640, 0}, mainBefore.size}));
    EXPECT_EQ(boundsOf(second), (Rect{{mainBefore.maxX() + 640, 0}, {800, 600}}));
    left.reset();
    // Only the main monitor is waited for; the second display is read once that has moved back, as
    // both belong to one layout.
    EXPECT_TRUE(eventually([&] { return services.snapshot().bounds(main) == mainBefore; }));
    EXPECT_EQ(boundsOf(second), (Rect{{mainBefore.maxX(), 0}, {800, 600}}));
}

TEST_F(MutterTest, AConfigurationMirrorsAMonitorAndEndsTheMirroringAgain) {
    auto& services = *backends.displays.services;
    const DisplayID desktop = services.snapshot().mainDisplay();
    const auto desktopMode = services.snapshot().currentMode(desktop);
    ASSERT_TRUE(desktopMode);
    // Mutter refuses a configuration begun before a monitor came or went.
    auto stale = services.beginConfiguration();
    // The change itself is harmless, the mode the desktop already has. When completing it fails
    // further down, the cause is the monitor that was added in between and not the request.
    ASSERT_EQ(stale->configureMode(desktop, *desktopMode), ConfigurationResult::success());
    auto display = backends.displays.virtualDisplays->createDisplay(descriptor(6));
    ASSERT_TRUE(display);
    // Our display gets the pixel size of the desktop, so that one picture fits both when they
    // mirror.
    ASSERT_TRUE(display->applySettings(
        {false, 1, {{std::uint32_t(desktopMode->pixelWidth), std::uint32_t(desktopMode->pixelHeight), 60}}}));
    const DisplayID ours = display->displayID();
    EXPECT_EQ(stale->complete(ConfigureOption::forSession), ConfigurationResult::failed());
    // Begins a new configuration each time, since one begun before the monitors changed is refused
    // and a completed one cannot be used again. Returns the status number, 0 for success, or -1
    // when none could be begun.
    const auto apply = [&](DisplayID mirrorOf) {
        auto configuration = services.beginConfiguration();
        EXPECT_TRUE(configuration);
        if (!configuration) {
            return -1;
        }
        EXPECT_EQ(configuration->configureMirror(ours, mirrorOf), ConfigurationResult::success());
        const std::int32_t status = configuration->complete(ConfigureOption::forSession).number;
        // Completing a second time must change nothing and say so, whatever the first attempt
        // returned.
        EXPECT_EQ(configuration->complete(ConfigureOption::forSession),
                  ConfigurationResult::alreadyCompleted());
        return status;
    };

    ASSERT_EQ(apply(desktop), 0);
    EXPECT_TRUE(eventually([&] { return services.snapshot().mirrorsDisplay(ours) == desktop; }));
    // Being in a mirror set holds for both sides, for the desktop that is mirrored as well as for
    // our display that mirrors it.
    EXPECT_TRUE(services.snapshot().isInMirrorSet(desktop));
    EXPECT_EQ(services.snapshot().mainDisplay(), desktop);

    // The null id as the display to mirror ends the mirroring. Ours then returns to its place at
    // the right edge of the desktop.
    ASSERT_EQ(apply(nullDisplayID), 0);
    EXPECT_TRUE(eventually([&] { return !services.snapshot().isInMirrorSet(ours); }));
    EXPECT_EQ(services.snapshot().bounds(ours).origin,
              (Point{services.snapshot().bounds(desktop).maxX(), 0}));

    auto refused = services.beginConfiguration();
    DisplayModeInfo mode = *desktopMode;
    // Only the mode id is altered. The answer is the same code as for a display id that does not
    // exist, although the desktop itself is known. This configuration is never completed, so
    // nothing of it is applied.
    mode.modeID = 7;
    EXPECT_EQ(refused->configureMode(desktop, mode), ConfigurationResult::unknownDisplay());
    EXPECT_EQ(refused->configureMirror(12345, desktop), ConfigurationResult::unknownDisplay());
}

TEST_F(MutterTest, AnIdleMonitorGivesNoPicturesAndOneThatChangedGivesOne) {
    auto display = backends.displays.virtualDisplays->createDisplay(descriptor(5));
    ASSERT_TRUE(display && display->applySettings({false, 1, {{640, 480, 60}}}));
    const Rect bounds = backends.displays.services->snapshot().bounds(display->displayID());
    RealRuntime real;
    auto delegate = std::make_shared<CountingDelegate>();
    auto stream = startStream(real, {display->displayID(), bounds}, 640, 480, delegate);
    ASSERT_TRUE(stream);
    // Takes x from the left edge of our monitor and adds its origin, since pointer positions are
    // global. The pointer must land on this monitor, or its stream would see no change.
    const auto moveTo = [&](double x) {
        PointerEvent move;
        move.position = {bounds.minX() + x, bounds.minY() + 200};
        return backends.eventPoster->post(move);
    };
    // An idle monitor sends no picture by itself, so the first one has to be provoked.
    ASSERT_TRUE(moveTo(100));
    ASSERT_TRUE(eventually([&] { return delegate->pictures > 0; })) << "the pointer drawn in is a change";

    // Nothing moves: Mutter sends nothing, and nothing is converted or handed on.
    std::this_thread::sleep_for(500ms);
    // Half a second lets pictures still under way arrive before the count is fixed. The next
    // second must add none, and the move after it must raise the count, which shows that the
    // stream was idle and not dead.
    const int settled = delegate->pictures;
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(delegate->pictures, settled);

    ASSERT_TRUE(moveTo(300));
    EXPECT_TRUE(eventually([&] { return delegate->pictures > settled; }));
    stream->stop();
    // Read after the stream was stopped, so that the flag covers the pictures of the whole test.
    EXPECT_TRUE(delegate->regionsInPictures);
}

TEST_F(MutterTest, MutterOwnMonitorIsRecordedForMirroringAtTheSizeAskedAndTakesInput) {
    const DisplayID desktop = backends.displays.services->snapshot().mainDisplay();
    RealRuntime real;
    auto delegate = std::make_shared<CountingDelegate>();
    // The 640x360 asked for need not be the monitor's own size; the delegate is later expected to
    // see just these numbers.
    auto stream = startStream(real, {desktop, backends.displays.services->snapshot().bounds(desktop)}, 640,
                              360, delegate);
    ASSERT_TRUE(stream);
    // The client's window opens on the compositor's monitor, the only one.
    ChildProcess client({ORVANE_PATTERN_CLIENT});
    const auto ready = clientLine(client, "ready ");
    ASSERT_TRUE(ready);
    EXPECT_TRUE(eventually([&] { return delegate->pictures > 0; }));
    EXPECT_EQ(delegate->width, 640);
    EXPECT_EQ(delegate->height, 360);

    // Input goes to the recorded monitor through the recording's own session.
    const Rect bounds = backends.displays.services->snapshot().bounds(desktop);
    PointerEvent press;
    // The centre of the monitor in global coordinates. The event is posted once as it is to bring
    // the pointer there, then reused with its type changed, so that press and release happen at
    // the same point.
    press.position = {bounds.minX() + bounds.width() / 2, bounds.minY() + bounds.height() / 2};
    ASSERT_TRUE(backends.eventPoster->post(press));
    std::this_thread::sleep_for(200ms);  // let Mutter draw the moved pointer (see the session test)
    press.type = PointerEventType::leftMouseDown;
    ASSERT_TRUE(backends.eventPoster->post(press));
    press.type = PointerEventType::leftMouseUp;
    ASSERT_TRUE(backends.eventPoster->post(press));
    const auto click = clientLine(client, "click ");
    ASSERT_TRUE(click);
    // Joins the client's two answers, its size and the place of the click, to read four numbers in
    // a row: "1280 720" and "640 360" give a size of 1280x720 and a click at its centre.
    std::istringstream words(*ready + " " + *click);
    double width = 0, height = 0, x = -1, y = -1;
    words >> width >> height >> x >> y;
    // The target is half the size the client reported, in its own coordinates, with one unit
    // allowed for rounding.
    EXPECT_NEAR(x, width / 2, 1);
    EXPECT_NEAR(y, height / 2, 1);
    stream->stop();
}

TEST_F(MutterTest, TheDesktopChoiceTakesMutterInAGnomeSessionWithoutSway) {
    // The choice is tested for a session without Sway, so a SWAYSOCK left in the environment would
    // make the result mean something else.
    ASSERT_FALSE(std::getenv("SWAYSOCK"));
    const DesktopBackends chosen = openDesktopBackends();
    EXPECT_EQ(chosen.name, "mutter");
    ASSERT_TRUE(chosen.displays.services && chosen.displays.virtualDisplays && chosen.captureSource &&
                chosen.eventPoster);
    EXPECT_EQ(chosen.displays.services->backendName(), "GNOME Mutter display configuration");
    // Naming a backend excludes the others: although Mutter would open here, the choice comes back
    // empty instead of falling back to it.
    EXPECT_EQ(openDesktopBackends("wlroots").name, "") << "a forced backend that cannot open gives none";
}

TEST_F(MutterTest, ASessionStreamsATestClientsPatternAndItsClickReachesTheCentre) {
    RealRuntime real;
    auto transport = makeAsioTransport(real.runtime(), nullptr);
    const SessionPlatform platform = sessionPlatform(backends, transport);
    ASSERT_TRUE(platform.eventPoster->isTrusted());

    auto [viewer, session, why] = startSession(real.runtime(), *transport, platform, 1280, 800, 1);
    ASSERT_TRUE(viewer) << why;
    // Waits by running the main queue on this thread, so that work posted there by the session and
    // the viewer continues during the wait.
    const auto waitFor = [&](const std::function<bool()>& predicate, std::chrono::seconds limit = 60s) {
        return real.mainQueue()->runUntil(predicate, limit);
    };
    ASSERT_TRUE(waitFor([&] { return session->state() == SessionState::streaming(); }))
        << describe(session->state());
    const Rect shown = session->inputBounds();
    // At scale 1 points and pixels are the same, so the viewer's 1280x800 appear unchanged here
    // and in the size the client reports.
    EXPECT_EQ(shown.size, (Size{1280, 800}));

    // On a compositor without a monitor of its own (--no-monitor), the client's window opens on ours.
    ChildProcess client({ORVANE_PATTERN_CLIENT});
    const auto ready = clientLine(client, "ready ");
    ASSERT_TRUE(ready);
    EXPECT_EQ(*ready, "1280 800");

    // Left half red, right half blue at the viewer.
    ASSERT_TRUE(waitFor([&] { return showsPattern(*viewer); }))
        << viewer->decodedFrameCount() << " pictures decoded";
    EXPECT_EQ(viewer->configs().front().width, 1280);
    EXPECT_EQ(viewer->configs().front().height, 800);

    // Mutter finds the surface under a moved pointer when it next draws, which a loaded machine may
    // put off for longer than the poster's press delay: move there first and let it draw.
    InputEvent move;
    // Positions sent by the viewer are fractions of the picture: 0.5 of 1280x800 is the point 640,
    // 400 at which the click is expected below.
    move.kind = InputKind::pointerMove;
    move.x = 0.5f;
    move.y = 0.5f;
    viewer->sendInput(move);
    // The condition is never true, so this runs the queue for the full 500 ms. A plain sleep would
    // pause the queue as well, and with it any handling of the move that is done there.
    real.mainQueue()->runUntil([] { return false; }, 500ms);
    const auto click = tapCentre(*viewer, client);
    ASSERT_TRUE(click);
    EXPECT_NEAR(click->x, 640, 1);
    EXPECT_NEAR(click->y, 400, 1);

    // The viewer scrolls up: the compositor's vertical axis grows downward.
    InputEvent scroll;
    scroll.kind = InputKind::scroll;
    scroll.x = 0.5f;
    scroll.y = 0.5f;
    // Positive is up for the viewer, so the client has to report a negative value on its vertical
    // axis.
    scroll.dy = 120;
    viewer->sendInput(scroll);
    const auto vertical = clientLine(client, "vertical ");
    ASSERT_TRUE(vertical);
    EXPECT_LT(std::stod(*vertical), 0) << *vertical;

    session->stop();
    ASSERT_TRUE(waitFor([&] { return session->state().isEnded(); }));
    EXPECT_EQ(session->endReason(), "disconnected");
    // The fixture still holds its backends, so the monitor has to go because the session ended.
    EXPECT_TRUE(eventually([&] { return onlyTheCompositorsMonitors(); }))
        << "the session's monitor is gone with it";
}

TEST_F(MutterTest, EachViewersDisplayHasItsOwnPixelsAtItsOwnScale) {
    RealRuntime real;
    auto transport = makeAsioTransport(real.runtime(), nullptr);
    const SessionPlatform platform = sessionPlatform(backends, transport);
    // Each row gives the viewer's pixels and scale, and the points expected from them: 2732x2048
    // at scale 2 is 1366x1024.
    const struct {
        std::int64_t pixelWidth, pixelHeight;
        double scale;
        double pointWidth, pointHeight;
    } cases[] = {{1920, 1080, 1, 1920, 1080}, {2732, 2048, 2, 1366, 1024}};
    for (const auto& c : cases) {
        // Adds the pixel width to failure messages from this round, which otherwise would not tell
        // which viewer was meant.
        SCOPED_TRACE(c.pixelWidth);
        auto made = startDecodingViewer(real.runtime(), *transport, c.pixelWidth, c.pixelHeight, c.scale);
        ASSERT_TRUE(made) << made.error().message;
        auto viewer = std::move(made).value();
        auto session =
            ViewerSession::create(real.runtime(), platform, viewer->loopbackEndpoint(), StreamSettings{});
        session->start();
        // The first stream configuration is enough here, as it already carries the size; no
        // decoded picture is needed.
        ASSERT_TRUE(real.mainQueue()->runUntil([&] { return !viewer->configs().empty(); }, 60s))
            << describe(session->state());
        EXPECT_EQ(viewer->configs().front().width, c.pixelWidth);
        EXPECT_EQ(viewer->configs().front().height, c.pixelHeight);

        auto display = session->display();
        ASSERT_TRUE(display);
        EXPECT_EQ(display->hiDPI, c.scale > 1);
        const auto mode = backends.displays.services->snapshot().currentMode(display->displayID);
        ASSERT_TRUE(mode);
        // Compared as one list, so that a mismatch prints points and pixels together.
        EXPECT_EQ((std::vector<std::int64_t>{mode->width, mode->height, mode->pixelWidth, mode->pixelHeight}),
                  (std::vector<std::int64_t>{std::int64_t(c.pointWidth), std::int64_t(c.pointHeight),
                                             c.pixelWidth, c.pixelHeight}));
        // Mutter's own view: the logical monitor's scale is the viewer's, and it covers the points in a
        // logical layout, the pixels in a physical one.
        const MonitorState state = mutterState();
        // Whoever starts the tests can name the layout they set up, and Mutter must then really
        // use it. Without the variable either layout is accepted.
        if (const char* layout = std::getenv("ORVANE_MUTTER_LAYOUT")) {
            EXPECT_EQ(state.logicalLayout ? "logical" : "physical", std::string(layout));
        }
        const mutter::Monitor* shown = state.find(display->displayID);
        ASSERT_TRUE(shown && shown->placed);
        EXPECT_EQ(shown->scale, c.scale);
        // For the viewer at scale 2 this is 1366x1024 in a logical layout and 2732x2048 in a
        // physical one. The session's input bounds must follow the same units, or its pointer
        // positions would miss the monitor.
        const Size covered = state.logicalLayout ? Size{c.pointWidth, c.pointHeight}
                                                 : Size{double(c.pixelWidth), double(c.pixelHeight)};
        EXPECT_EQ(shown->bounds.size, covered) << (state.logicalLayout ? "logical" : "physical");
        EXPECT_EQ(session->inputBounds().size, covered);

        session->stop();
        // Lets go of what the test itself took from the session before the end of its display is
        // awaited. The monitor must be gone before the next round, which compares with the same
        // baseline.
        display.reset();
        ASSERT_TRUE(real.mainQueue()->runUntil([&] { return session->state().isEnded(); }, 20s));
        EXPECT_TRUE(eventually([&] { return onlyTheCompositorsMonitors(); }));
    }
}

// The process that serves the Unix socket `name` of the session's runtime folder: this session's own
// compositor (wayland-0) or PipeWire daemon (pipewire-0), whoever else runs one on the machine.
pid_t serverOf(const std::string& name) {
    // Zeroed because copying the path adds no terminator: at most one byte less than the field is
    // written, so the last byte stays zero.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/" + name;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ucred peer{};
    socklen_t size = sizeof peer;
    // Connecting is enough to learn who serves the socket, as the kernel reports the credentials
    // of the other end. The steps run in order and stop at the first that fails.
    const bool known = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    // Zero stands for nobody. It must not be passed on to kill(), where 0 means every process in
    // the caller's own group, so the caller checks for it first.
    return known ? peer.pid : 0;
}

// Each case ends what it names, so each runs on a compositor of its own (see CMakeLists.txt).
struct EndCase {
    const char* name;
    const char* server;  // the socket of the process that ends
    // What the session's end reason begins with: one of these, whichever Mutter or we noticed first.
    std::vector<std::string> reasons;
};

// Reuses the set-up of MutterTest for each EndCase but replaces its TearDown, because asking a
// killed compositor for its monitors would fail the test.
class MutterEndTest : public MutterTest, public ::testing::WithParamInterface<EndCase> {
  protected:
    void TearDown() override { backends = {}; }  // what is left of the compositor is not asked
};

TEST_P(MutterEndTest, TheSessionEndsWithTheReasonWhenMutterEndsItsStream) {
    RealRuntime real;
    auto transport = makeAsioTransport(real.runtime(), nullptr);
    const SessionPlatform platform = sessionPlatform(backends, transport);
    auto made = startDecodingViewer(real.runtime(), *transport, 1024, 768, 1);
    ASSERT_TRUE(made) << made.error().message;
    auto viewer = std::move(made).value();
    auto session =
        ViewerSession::create(real.runtime(), platform, viewer->loopbackEndpoint(), StreamSettings{});
    session->start();
    // The server is killed only once the session streams, so that the loss of a running capture is
    // what ends it and not a failure to start.
    ASSERT_TRUE(
        real.mainQueue()->runUntil([&] { return session->state() == SessionState::streaming(); }, 60s))
        << describe(session->state());

    const pid_t server = serverOf(GetParam().server);
    ASSERT_GT(server, 0) << "nobody serves " << GetParam().server;
    // As in a crash: Mutter 43 that is asked to quit while it casts a screen spins instead.
    ASSERT_EQ(::kill(server, SIGKILL), 0);
    ASSERT_TRUE(real.mainQueue()->runUntil([&] { return session->state().isEnded(); }, 20s))
        << "the session kept " << describe(session->state());
    // A session without a reason gives an empty text, which matches none of the expected
    // beginnings and fails below.
    const std::string reason = session->endReason().value_or("");
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // "capture stopped: Mutter left the session bus" passes for the first case, with or without
    // further text after it. The PipeWire case accepts two beginnings, since either side may
    // notice the loss first.
    EXPECT_TRUE(std::any_of(GetParam().reasons.begin(), GetParam().reasons.end(), [&](const std::string& r) {
        return reason.rfind("capture stopped: " + r, 0) == 0;
    })) << reason;
}

INSTANTIATE_TEST_SUITE_P(Ends, MutterEndTest,
                         ::testing::Values(EndCase{"Mutter", "wayland-0", {"Mutter left the session bus"}},
                                           EndCase{"PipeWire",
                                                   "pipewire-0",
                                                   {"the PipeWire stream of monitor Meta-1",
                                                    "Mutter closed the screen-cast session"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orvane::test

// The KWin backends on a private headless KWin (scripts/headless-kwin run, with a .desktop file that
// grants this program KWin's screen casts): virtual outputs made from screen casts, their PipeWire
// pictures as the capture, casts of KWin's own output for mirroring, and a whole viewer session whose
// picture comes from a small Wayland client of the tests.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "OrvaneKit/Extend/ViewerSession.hpp"
#include "OrvaneKit/Platform/Linux/Asio/AsioTransport.hpp"
#include "OrvaneKit/Platform/Linux/Desktop/DesktopBackends.hpp"
#include "OrvaneKit/Platform/Linux/KWin/KWinBackends.hpp"
#include "OrvaneKit/Platform/Linux/KWin/KWinDisplayServices.hpp"
#include "OrvaneKit/Platform/Linux/KWin/KWinScreencast.hpp"
#include "OrvaneKit/Platform/Linux/KWin/KWinScreencastSession.hpp"
#include "OrvaneKit/Platform/PixelBuffer.hpp"
#include "OrvaneKit/Platform/VirtualDisplayBackend.hpp"
#include "OrvaneKit/Runtime/Clock.hpp"
#include "tests/integration/Network/NetworkTestSupport.hpp"
#include "tests/integration/Wayland/CompositorTestSupport.hpp"
#include "tests/integration/Wayland/PatternClientChecks.hpp"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;

// KWin's outputs as a connection of the test's own sees them.
std::set<std::string> outputNames() {
    // Each call opens a session and display services of its own and drops them on return, so the
    // answer comes from KWin and not from state kept by the backends under test. The session is
    // declared first and therefore outlives the services made from its socket and record.
    const auto session = std::make_shared<kwin::KWinScreencastSession>("", "");
    std::string whyNot;
    const auto services = kwin::openDisplayServices(session->socket(), session->record(), whyNot);
    EXPECT_TRUE(services) << whyNot;
    std::set<std::string> names;
    // Without services the expectation above has already failed the test, and the loop runs over
    // an empty list instead of following a null pointer. The conditional yields a vector by value,
    // which the loop keeps alive although the snapshot is a temporary.
    for (const auto& display : services ? services->snapshot().displays : std::vector<DisplayDescription>{}) {
        names.insert(display.connector);
    }
    return names;
}

VirtualDisplayDescriptor descriptor(std::uint32_t serial) {
    return testDescriptor(serial, 2560, 1600);
}

// Whether this KWin makes virtual outputs for screen casts, and why not. KWin 5.27's virtual backend
// (kwin_wayland --virtual) makes none: it answers "Could not find output".
bool makesVirtualOutputs(std::string& whyNot) {
    // Both statics are set once, on the first call, and kept for the process: KWin is probed a
    // single time however many tests ask. The text must be declared before the result, because the
    // probe writes into it. SetUp records its outputs before a test body can get here, so the
    // probe's output is never part of that baseline.
    static std::string why;
    static const bool makes = [] {
        return kwin::KWinScreencast::streamVirtualOutput("", {"Orvane-probe", 64, 64, 1}, why) != nullptr;
    }();
    whyNot = why;
    return makes;
}

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would
// leave only the helper, and the test would run on. It belongs at the top of a test body, before
// anything is made.
#define SKIP_WITHOUT_VIRTUAL_OUTPUTS()                                                         \
    if (std::string why; !makesVirtualOutputs(why)) {                                          \
        GTEST_SKIP() << "this KWin makes no virtual outputs for screen casts (" << why << ")"; \
    }

kwin::KWinOptions options() {
    kwin::KWinOptions options;
    // Opening a path that does not exist fails, so the tests create no input device in the kernel
    // of the machine they run on.
    options.uinputPath = "/nonexistent/uinput";
    return options;
}

// SetUp opens the backends and then records KWin's outputs; TearDown drops the backends and
// expects exactly those outputs again. Every test built on this is thereby also a check for
// outputs left behind.
class KWinTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A process with ORVANE_KWIN_HOLDER set exists only to run KWinHolder, so the tests of
        // this fixture stay out of it.
        if (!std::getenv("WAYLAND_DISPLAY") || std::getenv("ORVANE_KWIN_HOLDER")) {
            GTEST_SKIP() << "needs KWin: run it through scripts/headless-kwin run";
        }
        std::string whyNot;
        auto opened = kwin::openKWinBackends(options(), whyNot);
        // A fatal failure in SetUp keeps the test body from running, which is why the tests use
        // the backends without checking them again.
        ASSERT_TRUE(opened) << whyNot;
        backends = std::move(*opened);
        before = outputNames();
    }
    void TearDown() override {
        // The locals of the test body, its display handles and streams included, are gone by now.
        // Dropping the backends releases what is left, and the check polls because KWin may take a
        // moment to remove an output.
        backends = {};
        EXPECT_TRUE(eventually([&] { return outputNames() == before; })) << "an output of ours was left";
    }
    // A started stream of `display` in pictures of this size; null when it cannot be made or started.
    std::shared_ptr<CaptureStream> startStream(RealRuntime& real, DisplayID display, int width, int height,
                                               const std::shared_ptr<CaptureStreamDelegate>& delegate) {
        CaptureStreamConfiguration configuration;
        configuration.width = width;
        configuration.height = height;
        configuration.queueDepth = 4;
        // The bounds come from a new snapshot, so the display must already be shown when a stream
        // of it is made.
        auto made = backends.captureSource->makeStream(
            {display, backends.displays.services->snapshot().bounds(display)}, configuration, delegate,
            real.serial("orvane.capture"));
        // The message is evaluated only when the expectation fails, so error() is not called on a
        // stream that was made. The expectation does not end the test either: callers have to
        // assert that the result is not null.
        EXPECT_TRUE(made) << made.error().message;
        if (!made) {
            return nullptr;
        }
        auto started = made.value()->start();
        EXPECT_TRUE(started) << started.error().message;
        return started ? made.value() : nullptr;
    }

    kwin::KWinBackends backends;
    std::set<std::string> before;
};

struct SizeCase {
    const char* name;
    std::uint32_t width, height;  // points
    std::uint32_t scale;
};

// Runs each of its tests once per SizeCase, with the set-up and the leak check of KWinTest around
// every run.
class KWinDisplayTest : public KWinTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(KWinDisplayTest, AVirtualDisplayHasTheViewersPixelsAndOurIdentityAndGoesWithItsHandle) {
    SKIP_WITHOUT_VIRTUAL_OUTPUTS();
    const SizeCase c = GetParam();
    auto& services = *backends.displays.services;
    // Taken before our display exists, to show later that the main display is still the same one.
    const DisplayID desktop = services.snapshot().mainDisplay();
    ASSERT_NE(desktop, nullDisplayID);

    auto display = backends.displays.virtualDisplays->createDisplay(descriptor(177670));
    ASSERT_TRUE(display);
    // The mode is given in points and the scale turns it into pixels: 640x400 at scale 2 must show
    // as a mode of 1280x800 pixels with bounds of 640x400 points, while 1024x768 at scale 1 is the
    // same in both.
    const VirtualDisplaySettings settings{c.scale > 1, c.scale, {{c.width, c.height, 60}}};
    ASSERT_TRUE(display->applySettings(settings));
    const DisplayID id = display->displayID();
    EXPECT_TRUE(display->applySettings(settings)) << "the same size again is no change";
    // The refusal must also leave the first size standing: the snapshot below still expects the
    // size of the case, not 800x600.
    EXPECT_FALSE(display->applySettings({false, 1, {{800, 600, 60}}})) << "a cast keeps its size";

    // One snapshot serves the checks that follow, so they all describe the same moment.
    const DisplaySnapshot shown = services.snapshot();
    ASSERT_TRUE(shown.find(id)) << "KWin names the output as we asked";
    EXPECT_EQ(before.count(shown.connectorName(id)), 0u);
    ASSERT_TRUE(shown.currentMode(id));
    EXPECT_EQ(shown.currentMode(id)->pixelWidth, c.width * c.scale);
    EXPECT_EQ(shown.currentMode(id)->pixelHeight, c.height * c.scale);
    EXPECT_EQ(shown.bounds(id).size, (Size{double(c.width), double(c.height)}));
    EXPECT_EQ(shown.mainDisplay(), desktop) << "ours never takes the desktop's place";
    expectTestIdentity(shown, id, 177670);
    const auto captured = backends.captureSource->displays();
    ASSERT_TRUE(captured);
    EXPECT_NE(
        std::find(captured.value().begin(), captured.value().end(), CaptureDisplay{id, shown.bounds(id)}),
        captured.value().end());

    const std::string name = shown.connectorName(id);
    display.reset();
    EXPECT_TRUE(eventually([&] { return outputNames() == before; }));
    // A new session clears only the entries of programs that ended, and this process, the owner,
    // still runs. If the entry is gone, it went with the handle and not through that clearing.
    EXPECT_FALSE(kwin::KWinScreencastSession("", "").record().find(name)) << "the record forgets it";
}

TEST_F(KWinTest, AVirtualOutputThatKWinRefusesLeavesNothingBehind) {
    // The reverse of SKIP_WITHOUT_VIRTUAL_OUTPUTS: this test needs a KWin that refuses. Creating
    // the display still succeeds there, and the refusal shows in applySettings.
    if (std::string why; makesVirtualOutputs(why)) {
        GTEST_SKIP() << "this KWin makes virtual outputs: nothing refuses them";
    }
    auto display = backends.displays.virtualDisplays->createDisplay(descriptor(4));
    ASSERT_TRUE(display);
    EXPECT_FALSE(display->applySettings({false, 1, {{1024, 768, 60}}}));
    EXPECT_FALSE(backends.displays.services->snapshot().find(display->displayID()));
    // Only entries owned by this process count, since the record can also hold those of other
    // programs.
    const auto owned = kwin::KWinScreencastSession("", "").record().entries();
    EXPECT_TRUE(std::none_of(owned.begin(), owned.end(), [](const auto& e) {
        return e.ownerPid == ::getpid();
    })) << "the record forgets the output that never came";
    EXPECT_EQ(outputNames(), before);
}

INSTANTIATE_TEST_SUITE_P(Sizes, KWinDisplayTest,
                         ::testing::Values(SizeCase{"OnePixelPerPoint", 1024, 768, 1},
                                           SizeCase{"HiDPI", 640, 400, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KWinTest, AnIdleDisplayGivesItsFirstPictureAtOnceAndThenNone) {
    SKIP_WITHOUT_VIRTUAL_OUTPUTS();
    auto display = backends.displays.virtualDisplays->createDisplay(descriptor(5));
    ASSERT_TRUE(display && display->applySettings({false, 1, {{640, 480, 60}}}));
    // Declared before the stream and so destroyed after it, as the stream is given a serial queue
    // of this runtime.
    RealRuntime real;
    auto delegate = std::make_shared<CountingDelegate>();
    // Read before the stream is made, so the 200 ms allowed below include making and starting it.
    // The wait for a picture is longer, 2 s, so that one arriving after 350 ms fails with its time
    // in the message instead of as a bare timeout.
    const std::uint64_t start = monotonicNanos();
    auto stream = startStream(real, display->displayID(), 640, 480, delegate);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(eventually([&] { return delegate->pictures > 0; }, 2s));
    EXPECT_LE(delegate->first - start, 200'000'000u)
        << "first picture after " << (delegate->first - start) / 1'000'000 << " ms";
    EXPECT_EQ(delegate->width, 640);
    EXPECT_EQ(delegate->height, 480);

    // Nothing moves: KWin sends nothing, and nothing is converted or handed on.
    std::this_thread::sleep_for(500ms);
    // The first 500 ms let pictures caused by the start arrive. After that the count must stand
    // still for a whole second, in which a stream repeating its picture at 60 Hz would add about
    // 60.
    const int settled = delegate->pictures;
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(delegate->pictures, settled);
    stream->stop();
}

TEST_F(KWinTest, KWinsOwnOutputIsCastForMirroringAtTheSizeAsked) {
    const DisplayID desktop = backends.displays.services->snapshot().mainDisplay();
    RealRuntime real;
    auto delegate = std::make_shared<CountingDelegate>();
    auto stream = startStream(real, desktop, 640, 360, delegate);
    ASSERT_TRUE(stream);
    // The client opens on the output being cast and draws there, which gives KWin a change to
    // record.
    ChildProcess client(
        {ORVANE_PATTERN_CLIENT, backends.displays.services->snapshot().connectorName(desktop)});
    ASSERT_TRUE(clientLine(client, "ready "));
    EXPECT_EQ(outputNames(), before) << "a cast of KWin's output adds none";
    // Not asserted, because no picture can mean two things: a KWin whose virtual backend never
    // sends any, where the test is skipped, or a real failure on a KWin that makes virtual
    // outputs.
    if (!eventually([&] { return delegate->pictures > 0; }, 5s)) {
        // KWin 5.27 records an output when the output reports a change, which the outputs of its
        // virtual backend never do.
        if (std::string why; !makesVirtualOutputs(why)) {
            GTEST_SKIP() << "this KWin casts its outputs but sends no pictures of them (its virtual backend)";
        }
        FAIL() << "no picture of KWin's output";
    }
    EXPECT_EQ(delegate->width, 640);
    EXPECT_EQ(delegate->height, 360);
    stream->stop();
}

TEST_F(KWinTest, TheDesktopChoiceKnowsKWinBeforeTheX11Fallback) {
    ASSERT_FALSE(std::getenv("SWAYSOCK"));
    const DesktopBackends chosen = openDesktopBackends("kwin");
    // An empty name means that no backend was opened; the reason then has to come from KWin's own
    // part.
    if (chosen.name.empty()) {
        // KWin is known; what is missing is said.
        EXPECT_NE(chosen.reason.find("KWin: this build has no KWin display services"), std::string::npos)
            << chosen.reason;
    } else {
        EXPECT_EQ(chosen.name, "kwin");
        ASSERT_TRUE(chosen.displays.services && chosen.displays.virtualDisplays && chosen.captureSource);
    }
    // In the session as a whole, the backends before it pass over this compositor with their reasons.
    const DesktopBackends any = openDesktopBackends();
    if (any.name != "kwin") {
        // The leading separator shows that the reason of another backend stands before KWin's, so
        // KWin was tried after it.
        EXPECT_NE(any.reason.find("; KWin: "), std::string::npos) << any.reason;
    }
}

// Run by the next test in a process of its own (ORVANE_KWIN_HOLDER set): makes a display and holds it
// until it is killed.
TEST(KWinHolder, HoldsADisplayUntilKilled) {
    if (!std::getenv("ORVANE_KWIN_HOLDER")) {
        GTEST_SKIP() << "run by KWinTest.AKilledProcessLeavesNoOutputBehind";
    }
    std::string whyNot;
    auto opened = kwin::openKWinBackends(options(), whyNot);
    ASSERT_TRUE(opened) << whyNot;
    auto display = opened->displays.virtualDisplays->createDisplay(descriptor(9));
    ASSERT_TRUE(display && display->applySettings({false, 1, {{800, 600, 60}}}));
    std::printf("holding %s\n",
                opened->displays.services->snapshot().connectorName(display->displayID()).c_str());
    // With its output going to a pipe, stdout is fully buffered: without the flush the parent
    // would not see the line while this process sleeps.
    std::fflush(stdout);
    // A limit rather than an endless wait, so a holder whose parent died without killing it ends
    // by itself.
    std::this_thread::sleep_for(60s);
}

TEST_F(KWinTest, AKilledProcessLeavesNoOutputBehind) {
    SKIP_WITHOUT_VIRTUAL_OUTPUTS();
    ::setenv("ORVANE_KWIN_HOLDER", "1", 1);
    // The same test program, limited to the holder's test. It inherits the variable set just
    // before, which is taken back right after so that later tests in this process are not skipped
    // by SetUp.
    ChildProcess holder({"/proc/self/exe", "--gtest_filter=KWinHolder.*"});
    ::unsetenv("ORVANE_KWIN_HOLDER");
    const auto held = clientLine(holder, "holding ");
    ASSERT_TRUE(held);
    EXPECT_EQ(outputNames().count(*held), 1u);
    EXPECT_TRUE(kwin::KWinScreencastSession("", "").record().find(*held));

    // SIGKILL cannot be caught, so no destructor or handler of the holder runs. The output has to
    // go because the connection closes.
    ASSERT_EQ(::kill(holder.pid(), SIGKILL), 0);
    // Until a killed child is waited for, its process id still exists as a zombie, and the last
    // check needs an id that no program has any more.
    holder.wait();
    EXPECT_TRUE(eventually([&] { return outputNames() == before; })) << *held << " was left";
    // The holder had no chance to remove its entry; opening this new session is what clears it.
    EXPECT_FALSE(kwin::KWinScreencastSession("", "").record().find(*held))
        << "the next session forgets the dead process's entry";
}

TEST_F(KWinTest, ASessionStreamsATestClientsPatternAtTheViewersPixels) {
    SKIP_WITHOUT_VIRTUAL_OUTPUTS();
    RealRuntime real;
    auto transport = makeAsioTransport(real.runtime(), nullptr);
    const SessionPlatform platform = sessionPlatform(backends, transport);
    // A viewer of 1280x800 pixels at scale 2: a display of 640x400 points.
    auto [viewer, session, why] = startSession(real.runtime(), *transport, platform, 1280, 800, 2);
    ASSERT_TRUE(viewer) << why;
    // Waiting runs the main queue, so work posted there by the session goes on; a plain sleep on
    // this thread would hold it up.
    const auto waitFor = [&](const std::function<bool()>& predicate, std::chrono::seconds limit = 60s) {
        return real.mainQueue()->runUntil(predicate, limit);
    };
    ASSERT_TRUE(waitFor([&] { return session->state() == SessionState::streaming(); }))
        << describe(session->state());
    EXPECT_EQ(session->inputBounds().size, (Size{640, 400}));

    // The session's output is the one that was not there before. KWin chose no fixed name for it,
    // so it is found by comparing with the baseline.
    std::string ours;
    for (const auto& name : outputNames()) {
        ours = before.count(name) ? ours : name;
    }
    ASSERT_FALSE(ours.empty());
    ChildProcess client({ORVANE_PATTERN_CLIENT, ours});
    const auto ready = clientLine(client, "ready ");
    ASSERT_TRUE(ready);
    // The client sees points, 1280x800 divided by the scale of 2, while the stream configuration
    // checked below carries the full pixels.
    EXPECT_EQ(*ready, "640 400");

    ASSERT_TRUE(waitFor([&] { return showsPattern(*viewer); }))
        << viewer->decodedFrameCount() << " pictures decoded";
    EXPECT_EQ(viewer->configs().front().width, 1280);
    EXPECT_EQ(viewer->configs().front().height, 800);

    session->stop();
    ASSERT_TRUE(waitFor([&] { return session->state().isEnded(); }));
    // Checked while the fixture's backends are still open, so the output went with the session and
    // not with TearDown.
    EXPECT_TRUE(eventually([&] { return outputNames() == before; }))
        << "the session's output is gone with it";
}

}  // namespace
}  // namespace orvane::test

// The wlroots backends on a private headless sway (scripts/headless-sway run): headless outputs as
// virtual displays with our own record of them, wlr-screencopy capture and wlr-virtual-pointer input,
// and a whole viewer session whose picture comes from a small Wayland client of the tests.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "OrvaneKit/Extend/ViewerSession.hpp"
#include "OrvaneKit/Platform/Linux/Asio/AsioTransport.hpp"
#include "OrvaneKit/Platform/Linux/FFmpeg/FFmpegH264Compressor.hpp"
#include "OrvaneKit/Platform/Linux/FFmpeg/FFmpegH264Decompressor.hpp"
#include "OrvaneKit/Platform/Linux/Wlroots/OutputRecord.hpp"
#include "OrvaneKit/Platform/Linux/Wlroots/SwayIpc.hpp"
#include "OrvaneKit/Platform/Linux/Wlroots/SwayOutputs.hpp"
#include "OrvaneKit/Platform/Linux/Wlroots/WlrootsBackends.hpp"
#include "OrvaneKit/Platform/VirtualDisplayBackend.hpp"
#include "OrvaneKit/Runtime/Clock.hpp"
#include "tests/integration/Network/ChildProcess.hpp"
#include "tests/integration/Network/NetworkTestSupport.hpp"
#include "tests/integration/Wayland/CompositorTestSupport.hpp"
#include "tests/integration/Wayland/PatternClientChecks.hpp"
#include "tests/support/TestViewer.hpp"

namespace orvane::test {
namespace {

using namespace std::chrono_literals;
using wlroots::OutputRecord;
using wlroots::OwnedOutput;
using wlroots::SwayIpc;
using wlroots::SwayOutput;
using wlroots::WlrootsBackends;

// What sway itself says, through a connection of the test's own.
class Sway {
  public:
    Sway() {
        // ASSERT macros return from the function and cannot be used in a constructor, so a failed
        // connection is recorded as a plain failure with its reason.
        std::string whyNot;
        ipc_ = SwayIpc::connect({}, whyNot);
        EXPECT_TRUE(ipc_) << whyNot;
    }
    // Asks sway anew on each call, so two calls can differ. A failed request looks the same as a
    // desktop without outputs.
    std::vector<SwayOutput> outputs() {
        const auto reply = ipc_->request(SwayIpc::Type::getOutputs);
        return reply ? wlroots::parseOutputs(*reply) : std::vector<SwayOutput>{};
    }
    std::optional<SwayOutput> output(const std::string& name) {
        for (auto& output : outputs()) {
            if (output.name == name) {
                // Returns a copy, since the list it was found in ends with the loop.
                return output;
            }
        }
        return std::nullopt;
    }
    std::optional<SwayOutput> output(DisplayID id) {
        for (auto& output : outputs()) {
            // Sway does not know our display IDs. They are computed from output names, so the
            // search computes one for each output and compares.
            if (wlroots::outputDisplayID(output.name) == id) {
                return output;
            }
        }
        return std::nullopt;
    }
    // The windows on the output's workspaces.
    std::vector<std::int64_t> windows(const std::string& name) {
        const auto tree = ipc_->request(SwayIpc::Type::getTree);
        return tree ? wlroots::windowsOnOutput(*tree, name) : std::vector<std::int64_t>{};
    }
    std::optional<SwayOutput> focused() {
        for (auto& output : outputs()) {
            if (output.focused) {
                return output;
            }
        }
        return std::nullopt;
    }
    void run(const std::string& command) {
        std::string error;
        EXPECT_TRUE(ipc_->run(command, error)) << command << ": " << error;
    }
    // Adds an output the way another program would; answers its name.
    std::string createOutput() {
        // Sway picks the new output's name itself, so it is found by comparing the names before
        // and after the command.
        const auto before = outputs();
        run("create_output");
        for (const auto& output : outputs()) {
            if (std::none_of(before.begin(), before.end(),
                             [&](const SwayOutput& o) { return o.name == output.name; })) {
                return output.name;
            }
        }
        ADD_FAILURE() << "create_output added nothing";
        return {};
    }

  private:
    std::unique_ptr<SwayIpc> ipc_;
};

// Ours is retired when sway no longer runs it at a size a person could use: disabled, or parked at the
// small mode sway 1.7's headless backend leaves us (it cannot disable outputs).
bool retired(const std::optional<SwayOutput>& output) {
    // An output that is gone altogether is not retired: ours must still exist in sway so that it
    // can be used again. The limits are in layout points and include 64 x 64 itself.
    return output && (!output->active || (output->rect.width() <= 64 && output->rect.height() <= 64));
}

VirtualDisplayDescriptor descriptor(std::uint32_t serial) {
    return testDescriptor(serial, 1280, 800);
}

VirtualDisplaySettings settings(std::uint32_t width, std::uint32_t height, bool hiDPI = false) {
    // Width and height are points. With hiDPI the scale is 2, so 640 x 400 asks for an output of
    // 1280 x 800 pixels.
    return {hiDPI, hiDPI ? 2u : 1u, {{width, height, 60}}};
}

class WlrootsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::getenv("SWAYSOCK") || !std::getenv("WAYLAND_DISPLAY")) {
            GTEST_SKIP() << "needs sway: run it through scripts/headless-sway run";
        }
        // The pid keeps runs at the same time apart and the test's name keeps tests of one process
        // apart, so no test finds another's record entries.
        recordFolder = std::filesystem::temp_directory_path() /
                       ("orvane-wlroots-test-" + std::to_string(::getpid()) + "-" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(recordFolder);
    }
    void TearDown() override { std::filesystem::remove_all(recordFolder); }

    WlrootsBackends openBackends() {
        std::string whyNot;
        auto opened = wlroots::openWlrootsBackends(options(), whyNot);
        EXPECT_TRUE(opened) << whyNot;
        // On failure the caller gets empty backends, which is why the tests check a member such as
        // virtualDisplays before they use it.
        return opened ? std::move(*opened) : WlrootsBackends{};
    }
    wlroots::WlrootsOptions options() const {
        wlroots::WlrootsOptions o;
        o.recordFolder = recordFolder.string();
        // A path that does not exist, so the tests cannot open a real uinput device of the machine
        // they run on.
        o.uinputPath = "/nonexistent/uinput";
        return o;
    }
    // Opened afresh for each question, with the folder the backends were given and this sway's
    // socket, so it reads what they have written to disk.
    OutputRecord record() const { return OutputRecord(recordFolder.string(), std::getenv("SWAYSOCK")); }

    std::filesystem::path recordFolder;
    Sway sway;
};

TEST_F(WlrootsTest, AVirtualDisplayAppearsAtItsSizeWithOurIdentityAndIsReusedAfterItIsDropped) {
    auto backends = openBackends();
    ASSERT_TRUE(backends.displays.virtualDisplays);
    auto& services = *backends.displays.services;
    // Atomic because the test's thread reads it while the callback may run on another.
    std::atomic<int> added{0};
    const auto token = services.addReconfigurationCallback([&](DisplayID, std::uint32_t flags) {
        if (flags & DisplayChange::added) {
            ++added;
        }
    });

    auto display = backends.displays.virtualDisplays->createDisplay(descriptor(177670));
    ASSERT_TRUE(display);
    const DisplayID id = display->displayID();
    ASSERT_TRUE(display->applySettings(settings(1280, 800)));
    // The new mode need not show in a snapshot as soon as applySettings returns, so the bounds are
    // polled until they match.
    ASSERT_TRUE(eventually([&] {
        return services.snapshot().bounds(id).size == Size{1280, 800};
    })) << services.snapshot().bounds(id).size.width;
    const DisplaySnapshot shown = services.snapshot();
    const auto online = shown.onlineDisplays();
    EXPECT_NE(std::find(online.begin(), online.end(), id), online.end());
    EXPECT_NE(shown.mainDisplay(), id);  // ours never takes the desktop's place
    expectTestIdentity(shown, id, 177670);
    ASSERT_TRUE(shown.currentMode(id));
    EXPECT_EQ(shown.currentMode(id)->pixelWidth, 1280);
    EXPECT_EQ(shown.currentMode(id)->refreshRate, 60);
    EXPECT_FALSE(shown.isInMirrorSet(id));
    // At least one and not exactly one: the callback counts additions of any display, not just
    // ours.
    EXPECT_TRUE(eventually([&] { return added.load() >= 1; }));

    // HiDPI: twice the pixels, the same size in the layout.
    ASSERT_TRUE(display->applySettings(settings(640, 400, true)));
    ASSERT_TRUE(eventually([&] {
        return services.snapshot().currentMode(id) && services.snapshot().currentMode(id)->pixelWidth == 1280;
    }));
    EXPECT_EQ(services.snapshot().bounds(id).size, (Size{640, 400}));
    EXPECT_EQ(services.snapshot().currentMode(id)->width, 640);

    // Kept before the handle goes, since the checks after it ask sway and the record by name.
    const auto name = sway.output(id)->name;
    display.reset();
    // Checked without waiting: dropping the handle must have retired the output by the time reset
    // returns.
    EXPECT_TRUE(retired(sway.output(name)));
    const auto after = services.snapshot().onlineDisplays();
    EXPECT_EQ(std::find(after.begin(), after.end(), id), after.end());
    EXPECT_EQ(services.snapshot().bounds(id), Rect{}) << "a free output of ours lies nowhere";
    ASSERT_TRUE(record().find(name));
    // An owner pid of 0 marks the entry as free to take. The entry itself stays, because it is
    // what tells our output from another program's.
    EXPECT_EQ(record().find(name)->ownerPid, 0);

    // The next display takes the same output instead of adding one.
    const auto count = sway.outputs().size();
    // Taking the old output shows in three ways: the display ID is the same, sway's count of
    // outputs does not grow, and the snapshot reports the new serial 5381 in place of 177670.
    auto again = backends.displays.virtualDisplays->createDisplay(descriptor(5381));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->displayID(), id);
    EXPECT_EQ(sway.outputs().size(), count);
    EXPECT_EQ(services.snapshot().serialNumber(id), 5381u);
    ASSERT_TRUE(again->applySettings(settings(1024, 768)));
    EXPECT_TRUE(eventually([&] { return services.snapshot().bounds(id).size == Size{1024, 768}; }));
    again.reset();
    EXPECT_TRUE(retired(sway.output(name)));
    // The callback refers to the local counter, which is destroyed before the backends are, so it
    // must be removed before the test ends.
    services.removeReconfigurationCallback(token);
}

// The right edge of the online displays.
double desktopRight(const DisplaySnapshot& displays) {
    // Starting at 0 means that an empty desktop, or one wholly left of the origin, ends at 0.
    double right = 0;
    for (DisplayID id : displays.onlineDisplays()) {
        right = std::max(right, displays.bounds(id).maxX());
    }
    return right;
}

TEST_F(WlrootsTest, OurDisplaysPackBesideTheMainOutputAndCloseTheGapWhenOneGoes) {
    auto backends = openBackends();
    ASSERT_TRUE(backends.displays.virtualDisplays);
    auto& services = *backends.displays.services;
    const DisplaySnapshot before = services.snapshot();
    const DisplayID main = before.mainDisplay();
    const Rect mainBefore = before.bounds(main);
    // Measured before any display of ours exists. The positions expected below are offsets from
    // this edge, so the test does not depend on how many outputs sway started with.
    const double right = desktopRight(before);

    auto first = backends.displays.virtualDisplays->createDisplay(descriptor(1));
    auto second = backends.displays.virtualDisplays->createDisplay(descriptor(2));
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->applySettings(settings(1024, 768)));
    ASSERT_TRUE(second->applySettings(settings(800, 600)));
    // Waiting for the second display covers the first as well: it can only start at right + 1024
    // once the first, 1024 points wide, has its place and size.
    EXPECT_TRUE(eventually([&] {
        return services.snapshot().bounds(second->displayID()) ==
               Rect{{right + 1024, mainBefore.minY()}, {800, 600}};
    })) << services.snapshot().bounds(second->displayID()).minX();
    EXPECT_EQ(services.snapshot().bounds(first->displayID()),
              (Rect{{right, mainBefore.minY()}, {1024, 768}}));

    // The first goes: the second moves next to the desktop, which ends with it; the main output stays.
    first.reset();
    EXPECT_TRUE(eventually([&] {
        return services.snapshot().bounds(second->displayID()) ==
               Rect{{right, mainBefore.minY()}, {800, 600}};
    })) << services.snapshot().bounds(second->displayID()).minX();
    EXPECT_EQ(services.snapshot().bounds(main), mainBefore);
    // Only the second display's 800 points remain beyond the old edge. More would mean that the
    // gap of 1024 is still there.
    EXPECT_EQ(desktopRight(services.snapshot()), right + 800);

    // Left of main: everything moves right by its width, no more, and back once it goes.
    auto left = backends.displays.virtualDisplays->createDisplay(descriptor(3));
    ASSERT_TRUE(left);
    auto leftSettings = settings(640, 480);
    // The placement has to be in the settings before they are applied, as they are what positions
    // the display.
    leftSettings.placement = DisplayPlacement::left;
    ASSERT_TRUE(left->applySettings(leftSettings));
    EXPECT_TRUE(eventually([&] {
        return services.snapshot().bounds(main) ==
               Rect{{mainBefore.minX() + 640, mainBefore.minY()}, mainBefore.size};
    })) << services.snapshot().bounds(main).minX();
    // The new display takes x = 0 and the others shift by its 640 points, so the second one goes
    // from right to right + 640. Its top stays level with the main output's.
    EXPECT_EQ(services.snapshot().bounds(left->displayID()).origin, (Point{0, mainBefore.minY()}));
    EXPECT_EQ(services.snapshot().bounds(second->displayID()).origin,
              (Point{right + 640, mainBefore.minY()}));
    left.reset();
    EXPECT_TRUE(eventually([&] { return services.snapshot().bounds(main) == mainBefore; }));
    EXPECT_EQ(services.snapshot().bounds(second->displayID()).origin, (Point{right, mainBefore.minY()}));
}

TEST_F(WlrootsTest, LeftoversOfACopyThatDiedAreRetiredAndReusedWhileOtherProgramsOutputsStayAsTheyAre) {
    // This output never enters the record, which is the only thing that sets it apart from the
    // leftover made next in the same way.
    const std::string others = sway.createOutput();
    sway.run("output " + others + " mode --custom 1024x768@60Hz");
    const std::string leftover = sway.createOutput();
    sway.run("output " + leftover + " mode --custom 1600x900@60Hz");
    // A window the user had on it, and the focus.
    sway.run("focus output " + leftover);
    ChildProcess client({ORVANE_PATTERN_CLIENT});
    // The ready line shows that the client's window is up, so the leftover really holds a window
    // when the backends open.
    ASSERT_TRUE(client.lineWhere([](const std::string& line) { return line.rfind("ready ", 0) == 0; }));
    // A child that exits at once yields the pid of a process that did exist and is now gone, as a
    // copy that died would leave in the record.
    const pid_t dead = fork();
    if (dead == 0) {
        // Leaves without running exit handlers or flushing buffers inherited from the test
        // process.
        _exit(0);
    }
    // Until it is reaped, the dead child keeps its pid as a zombie and could still pass for a
    // living owner.
    waitpid(dead, nullptr, 0);
    record().update([&](std::vector<OwnedOutput>& entries) {
        OwnedOutput entry;
        entry.name = leftover;
        entry.ownerPid = dead;
        entry.displayName = "left behind";
        entries.push_back(entry);
        return true;
    });

    // Opening the backends is what must clean up: everything down to the next createDisplay is
    // checked before any display has been asked for.
    auto backends = openBackends();
    ASSERT_TRUE(backends.displays.services);
    EXPECT_TRUE(retired(sway.output(leftover)));
    EXPECT_EQ(record().find(leftover)->ownerPid, 0);
    EXPECT_TRUE(sway.windows(leftover).empty());
    ASSERT_TRUE(sway.focused());
    // The focus was on the leftover, so it must have moved to an output the user can see.
    EXPECT_FALSE(retired(sway.focused())) << sway.focused()->name;
    const auto online = backends.displays.services->snapshot().onlineDisplays();
    EXPECT_EQ(std::find(online.begin(), online.end(), wlroots::outputDisplayID(leftover)), online.end());
    EXPECT_NE(std::find(online.begin(), online.end(), wlroots::outputDisplayID(others)), online.end());

    auto display = backends.displays.virtualDisplays->createDisplay(descriptor(1));
    ASSERT_TRUE(display);
    // Display IDs come from output names, so an equal ID means that the leftover was taken and no
    // new output was added.
    EXPECT_EQ(display->displayID(), wlroots::outputDisplayID(leftover));
    display.reset();

    const auto untouched = sway.output(others);
    ASSERT_TRUE(untouched);
    EXPECT_TRUE(untouched->active);
    EXPECT_EQ(untouched->rect.size, (Size{1024, 768}));
    // Other programs' outputs must stay out of the record as well, or a later start could take
    // them for ours.
    EXPECT_FALSE(record().find(others));
}

TEST_F(WlrootsTest, ScreencopyPicturesCarryTheCompositorsDamageInTheirOwnPixelsAndTheirCaptureTime) {
    auto backends = openBackends();
    auto display = backends.displays.virtualDisplays->createDisplay(descriptor(177671));
    ASSERT_TRUE(display && display->applySettings(settings(1280, 800)));
    const DisplayID id = display->displayID();
    ASSERT_TRUE(eventually([&] {
        return backends.displays.services->snapshot().bounds(id).size == Size{1280, 800};
    }));
    // In layout points, where the pointer moves. The changed parts of a picture are in its own 640
    // x 400 pixels instead.
    const Rect bounds = backends.displays.services->snapshot().bounds(id);

    // Every picture as the stream handed it on, captured at half the output's size.
    struct Recorder : CaptureStreamDelegate {
        std::mutex mutex;
        std::vector<CapturedPicture> pictures;
        void captureStreamDidCapture(const CapturedPicture& captured) override {
            std::lock_guard lock(mutex);
            // Keeps the changed parts and the time but not the picture itself, so the recorder
            // does not hold on to frames.
            pictures.push_back({nullptr, captured.changed, captured.captureNanos});
        }
        void captureStreamDidStop(const CaptureStream*, const CaptureSourceError&) override {}
        // Hands out a copy made under the lock, so the test can walk through it while the stream
        // goes on adding pictures.
        std::vector<CapturedPicture> taken() {
            std::lock_guard lock(mutex);
            return pictures;
        }
    };
    auto recorder = std::make_shared<Recorder>();
    RealRuntime real;
    CaptureStreamConfiguration configuration;
    configuration.width = 640;
    configuration.height = 400;
    configuration.queueDepth = 4;
    // Read before the stream is made, so that no capture time may lie before it.
    const std::uint64_t begun = monotonicNanos();
    auto made = backends.captureSource->makeStream({static_cast<std::uint32_t>(id), bounds}, configuration,
                                                   recorder, real.serial("orvane.capture"));
    ASSERT_TRUE(made) << made.error().message;
    auto stream = std::move(made).value();
    ASSERT_TRUE(stream->start());
    ASSERT_TRUE(eventually([&] { return !recorder->taken().empty(); }));
    const Rect whole{{0, 0}, {640, 400}};
    // The first picture has no earlier one to differ from, so all of it counts as changed.
    EXPECT_EQ(recorder->taken().front().changed, std::vector<Rect>{whole});

    // The pointer moving over the output damages only around it.
    const auto inside = [&](const Rect& part) {
        // Parts must not be empty and must fit the 640 x 400 picture. Damage left in the output's
        // 1280 x 800 pixels would fail here as soon as it reached past x = 640.
        return part.minX() >= 0 && part.minY() >= 0 && part.maxX() <= 640 && part.maxY() <= 400 &&
               part.width() > 0 && part.height() > 0;
    };
    bool partial = false;
    // Up to 20 moves of 10 points, from 300 to 490 within an output 1280 wide, with 50 ms after
    // each. The loop ends at the first picture that changed only in part.
    for (int step = 0; step < 20 && !partial; ++step) {
        PointerEvent move;
        move.position = {bounds.minX() + 300 + 10 * step, bounds.minY() + 200};
        backends.eventPoster->post(move);
        std::this_thread::sleep_for(50ms);
        for (const CapturedPicture& captured : recorder->taken()) {
            EXPECT_FALSE(captured.changed.empty());
            EXPECT_TRUE(std::all_of(captured.changed.begin(), captured.changed.end(), inside));
            partial = partial || !(captured.changed == std::vector<Rect>{whole});
        }
    }
    EXPECT_TRUE(partial) << "every picture changed whole";
    stream->stop();
    const auto taken = recorder->taken();
    for (std::size_t i = 0; i < taken.size(); ++i) {
        // The first picture is held against the start and each later one against the picture
        // before it. Equal times are allowed, going back is not.
        EXPECT_GE(taken[i].captureNanos, i == 0 ? begun : taken[i - 1].captureNanos);
        EXPECT_LE(taken[i].captureNanos, monotonicNanos());
    }
}

TEST_F(WlrootsTest, ASessionStreamsATestClientsPatternAndItsClickAndScrollReachIt) {
    auto backends = openBackends();
    RealRuntime real;
    auto transport = makeAsioTransport(real.runtime(), nullptr);
    const SessionPlatform platform = sessionPlatform(backends, transport);
    ASSERT_TRUE(platform.eventPoster->isTrusted());

    // Offered at 800 x 600 points, HiDPI: 1600 x 1200 pixels.
    auto [viewer, session, why] = startSession(real.runtime(), *transport, platform, 1600, 1200, 2);
    ASSERT_TRUE(viewer) << why;
    const auto waitFor = [&](const std::function<bool()>& predicate, std::chrono::seconds limit = 60s) {
        // Waits by running the main queue and not by sleeping, so that work posted there goes on
        // in the meantime.
        return real.mainQueue()->runUntil(predicate, limit);
    };
    ASSERT_TRUE(waitFor([&] { return session->state() == SessionState::streaming(); }))
        << describe(session->state());

    const Rect shown = session->inputBounds();
    EXPECT_EQ(shown.size, (Size{800, 600}));
    const auto ours = sway.outputs();
    // The session tells only where its display lies, so the output is found by its rectangle,
    // which must match exactly in both position and size.
    const auto output =
        std::find_if(ours.begin(), ours.end(), [&](const SwayOutput& o) { return o.rect == shown; });
    ASSERT_NE(output, ours.end());
    ASSERT_TRUE(output->currentMode);
    EXPECT_EQ(output->currentMode->width, 1600);
    EXPECT_EQ(output->currentMode->height, 1200);

    // The client opens on the focused output.
    sway.run("focus output " + output->name);
    ChildProcess client({ORVANE_PATTERN_CLIENT});
    const auto ready = client.lineWhere([](const std::string& line) { return line.rfind("ready ", 0) == 0; });
    ASSERT_TRUE(ready);
    // The client's surface fills the output's 800 x 600 points, so the clicks it reports can be
    // compared directly with points on the display.
    EXPECT_EQ(*ready, "ready 800 600");

    // Left half red, right half blue at the viewer.
    ASSERT_TRUE(waitFor([&] { return showsPattern(*viewer); }))
        << viewer->decodedFrameCount() << " pictures decoded";
    EXPECT_EQ(viewer->configs().front().width, 1600);
    EXPECT_EQ(viewer->configs().front().height, 1200);

    const auto click = tapCentre(*viewer, client);
    ASSERT_TRUE(click);
    // Half of 800 x 600 is 400, 300.
    EXPECT_NEAR(click->x, 400, 1);
    EXPECT_NEAR(click->y, 300, 1);
    // Between whole points: within one device pixel (half a point at scale 2) of where it was touched.
    const auto between = tap(*viewer, client, {240.8 / 800, 300.9 / 600});
    ASSERT_TRUE(between);
    EXPECT_NEAR(between->x, 240.8, 0.5);
    EXPECT_NEAR(between->y, 300.9, 0.5);

    // The viewer scrolls up and to the left: Wayland's axes grow down and to the right.
    InputEvent scroll;
    scroll.kind = InputKind::scroll;
    scroll.x = 0.5f;
    scroll.y = 0.5f;
    // Both signs turn on the way while the amounts stay: 30 arrives as -30.00 and 120 as -120.00.
    scroll.dx = 30;
    scroll.dy = 120;
    viewer->sendInput(scroll);
    const auto vertical =
        client.lineWhere([](const std::string& line) { return line.rfind("vertical ", 0) == 0; });
    ASSERT_TRUE(vertical);
    EXPECT_EQ(*vertical, "vertical -120.00");
    const auto horizontal =
        client.lineWhere([](const std::string& line) { return line.rfind("horizontal ", 0) == 0; });
    ASSERT_TRUE(horizontal);
    EXPECT_EQ(*horizontal, "horizontal -30.00");

    // The client's window must be on the session's output now, or finding it gone after the stop
    // would prove nothing.
    ASSERT_EQ(sway.windows(output->name).size(), 1u);
    ASSERT_EQ(sway.focused()->name, output->name);  // the viewer clicked there

    session->stop();
    ASSERT_TRUE(waitFor([&] { return session->state().isEnded(); }));
    EXPECT_EQ(session->endReason(), "disconnected");
    EXPECT_TRUE(retired(sway.output(output->name)));
    // Holds for whatever the record lists: once the session has ended, no entry may have an owner
    // and no output may still be in use.
    for (const auto& entry : record().entries()) {
        EXPECT_EQ(entry.ownerPid, 0) << entry.name;
        EXPECT_TRUE(retired(sway.output(entry.name))) << entry.name;
    }
    // The client's window and the focus are where the user can see them.
    EXPECT_TRUE(sway.windows(output->name).empty());
    // The main output is looked up after the session's end, and the client's window must have been
    // moved there and not closed.
    const auto main = sway.output(backends.displays.services->snapshot().mainDisplay());
    ASSERT_TRUE(main);
    EXPECT_EQ(sway.windows(main->name).size(), 1u);
    ASSERT_TRUE(sway.focused());
    EXPECT_EQ(sway.focused()->name, main->name);
}

TEST_F(WlrootsTest, AViewersDisplayHasTheViewersOwnPixelsAtTheViewersScale) {
    // The points are the pixels divided by the scale: 2732 x 2048 at 2 gives 1366 x 1024, while at
    // 1 both sizes are the same.
    const struct {
        std::int64_t pixelWidth, pixelHeight;
        double scale;
        Size points;
    } cases[] = {{1920, 1080, 1, {1920, 1080}}, {2732, 2048, 2, {1366, 1024}}};
    auto backends = openBackends();
    RealRuntime real;
    auto transport = makeAsioTransport(real.runtime(), nullptr);
    const SessionPlatform platform = sessionPlatform(backends, transport);
    // Both cases share the backends, so the second session starts where the first has already left
    // a retired output.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        auto made = startDecodingViewer(real.runtime(), *transport, c.pixelWidth, c.pixelHeight, c.scale);
        ASSERT_TRUE(made) << made.error().message;
        auto viewer = std::move(made).value();
        auto session =
            ViewerSession::create(real.runtime(), platform, viewer->loopbackEndpoint(), StreamSettings{});
        session->start();
        // Waits for a stream config as well as the state, because the checks below read the first
        // config and front() needs one to be there.
        ASSERT_TRUE(real.mainQueue()->runUntil(
            [&] { return session->state() == SessionState::streaming() && !viewer->configs().empty(); }, 60s))
            << describe(session->state());
        EXPECT_EQ(viewer->configs().front().width, c.pixelWidth);
        EXPECT_EQ(viewer->configs().front().height, c.pixelHeight);
        const Rect shown = session->inputBounds();
        EXPECT_EQ(shown.size, c.points);
        const auto ours = sway.outputs();
        const auto output =
            std::find_if(ours.begin(), ours.end(), [&](const SwayOutput& o) { return o.rect == shown; });
        ASSERT_NE(output, ours.end());
        EXPECT_EQ(output->scale, c.scale);
        ASSERT_TRUE(output->currentMode);
        EXPECT_EQ(output->currentMode->width, c.pixelWidth);
        EXPECT_EQ(output->currentMode->height, c.pixelHeight);
        session->stop();
        // The session must have ended before the next case starts, so that two displays of ours
        // never stand side by side.
        ASSERT_TRUE(real.mainQueue()->runUntil([&] { return session->state().isEnded(); }, 60s));
    }
}

TEST_F(WlrootsTest, MirrorModeStreamsTheMainOutputAsItIsAndMakesNoOutput) {
    auto backends = openBackends();
    RealRuntime real;
    auto transport = makeAsioTransport(real.runtime(), nullptr);
    const SessionPlatform platform = sessionPlatform(backends, transport);
    TestViewer::Options viewerOptions;
    viewerOptions.decompressorFactory = ffmpegH264DecompressorFactory();
    auto made = TestViewer::start(real.runtime(), *transport, viewerOptions);
    ASSERT_TRUE(made) << made.error().message;
    auto viewer = std::move(made).value();

    const auto main = backends.displays.services->snapshot().mainDisplay();
    const auto mainOutput = sway.output(main);
    ASSERT_TRUE(mainOutput);
    sway.run("focus output " + mainOutput->name);
    ChildProcess client({ORVANE_PATTERN_CLIENT});
    ASSERT_TRUE(client.lineWhere([](const std::string& line) { return line.rfind("ready ", 0) == 0; }));
    // Counted before the session exists, so an output added for the mirror would show as a
    // difference.
    const auto count = sway.outputs().size();

    auto session =
        ViewerSession::create(real.runtime(), platform, viewer->loopbackEndpoint(), StreamSettings{});
    // Set between create and start, as the mode decides whether the session makes a display at
    // all.
    session->displayOptions.mode = DisplayMode::mirror;
    session->start();
    ASSERT_TRUE(
        real.mainQueue()->runUntil([&] { return session->state() == SessionState::streaming(); }, 60s))
        << describe(session->state());
    // Input must land on the mirrored output itself, so the session's bounds are the main output's
    // own.
    EXPECT_EQ(session->inputBounds(), mainOutput->rect);
    EXPECT_EQ(sway.outputs().size(), count);
    EXPECT_TRUE(real.mainQueue()->runUntil([&] { return viewer->decodedFrameCount() > 0; }, 60s));
    ASSERT_FALSE(viewer->configs().empty());
    // The main output's aspect ratio, inside the viewer's screen.
    EXPECT_EQ(viewer->configs().front().width * mainOutput->rect.height(),
              viewer->configs().front().height * mainOutput->rect.width());
    session->stop();
    ASSERT_TRUE(real.mainQueue()->runUntil([&] { return session->state().isEnded(); }, 60s));
    const auto after = sway.output(mainOutput->name);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->rect, mainOutput->rect) << "a mirrored output is left as it was";
}

}  // namespace
}  // namespace orvane::test

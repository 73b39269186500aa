/*
 * Runs the display services against a real X server and checks what they report through snapshots,
 * transactions and change callbacks. The first tests open the desktop backends by name and read
 * both the returned parts and the log lines that explain the choice. The later ones work on the
 * fixture's platform: a transaction is begun, filled with changes and completed, and a fresh
 * snapshot then shows the result. Expected positions rest on a main display of 2048x1536 at the
 * origin, so a test that changes the layout or mode also puts it back.
 */
#include <algorithm>
#include <cstdlib>
#include <string>

#include "OrvaneKit/Displays/VirtualDisplay.hpp"
#include "OrvaneKit/Platform/Linux/Desktop/DesktopBackends.hpp"
#include "OrvaneKit/Platform/Linux/X11/X11DisplayServices.hpp"
#include "tests/integration/Displays/X11Fixture.hpp"
#include "tests/support/CapturedLog.hpp"

using namespace orvane;
using namespace orvane::test;

namespace {

class DisplayServicesX11Test : public X11Test {};

bool contains(const std::vector<DisplayID>& ids, DisplayID id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

TEST_F(DisplayServicesX11Test, TheDesktopOpensX11WithItsReasonAndLogsItsChoice) {
    CapturedLog log;
    const DesktopBackends picked = openDesktopBackends("x11");
    EXPECT_EQ(picked.name, "x11");
    ASSERT_TRUE(picked.displays.services);
    EXPECT_TRUE(picked.displays.virtualDisplays);
    EXPECT_TRUE(picked.captureSource);
    EXPECT_TRUE(picked.eventPoster);
    EXPECT_TRUE(picked.system);
    // rfind with position 0 can match at the start only, so a result of 0 means the name has this
    // prefix; the display number after the colon is left open.
    EXPECT_EQ(picked.displays.services->backendName().rfind("X11 RandR on :", 0), 0u);
    EXPECT_EQ(picked.reason.rfind("X11 on DISPLAY=" + std::string(std::getenv("DISPLAY")) + " (", 0), 0u)
        << picked.reason;
    EXPECT_EQ(log.matching("display backend: x11 (X11 RandR on :").size(), 1u);
    EXPECT_EQ(log.matching("desktop backends: " + picked.reason).size(), 1u);
}

// Opening under a DISPLAY that leads nowhere must fail softly: an empty name, null parts and a
// reason, with the log telling which backend was passed over.
TEST_F(DisplayServicesX11Test, ADisplayThatDoesNotOpenGivesNoBackendsAndSaysWhy) {
    // Copied into a string before setenv runs, because setenv may overwrite or free the memory
    // that getenv points to.
    const std::string display = std::getenv("DISPLAY");
    ::setenv("DISPLAY", ":65000", 1);
    CapturedLog log;
    // DISPLAY is needed only for this call and is restored right after it, ahead of the checks, so
    // that a failing check can't leave later tests without their server.
    const DesktopBackends none = openDesktopBackends("x11");
    ::setenv("DISPLAY", display.c_str(), 1);
    EXPECT_EQ(none.name, "");
    EXPECT_FALSE(none.displays.services);
    EXPECT_FALSE(none.captureSource);
    EXPECT_NE(none.reason.find("X11: "), std::string::npos) << none.reason;
    EXPECT_EQ(log.matching("display backend x11 passed over: ").size(), 1u);
    EXPECT_EQ(log.matching("no display backend available named x11").size(), 1u);
    // The System does not depend on the displays.
    EXPECT_TRUE(none.system);
}

TEST_F(DisplayServicesX11Test, TheSystemAloneOpensNoDisplay) {
    CapturedLog log;
    // An empty name asks for no particular backend, and systemOnly leaves the display part out
    // altogether: even the log must hold no line about the desktop.
    const DesktopBackends systemOnly = openDesktopBackends({}, DesktopParts::systemOnly);
    EXPECT_TRUE(systemOnly.system);
    EXPECT_EQ(systemOnly.name, "");
    EXPECT_FALSE(systemOnly.displays.services);
    EXPECT_FALSE(systemOnly.eventPoster);
    EXPECT_TRUE(log.matching("desktop").empty());
}

TEST_F(DisplayServicesX11Test, TheDummyDesktopIsOneMainDisplayThatMayBeCaptured) {
    const auto& services = *platform.services;
    const DisplayID main = services.snapshot().mainDisplay();
    EXPECT_NE(main, nullDisplayID);
    // The exact lists, not just their sizes, show that the driver's unused outputs count neither
    // as online nor as active.
    EXPECT_EQ(services.snapshot().onlineDisplays(), std::vector<DisplayID>{main});
    EXPECT_EQ(services.snapshot().activeDisplays(), std::vector<DisplayID>{main});
    EXPECT_EQ(services.snapshot().bounds(main), (Rect{{0, 0}, {2048, 1536}}));
    EXPECT_EQ(services.snapshot().displayName(main), "DUMMY0");
    EXPECT_EQ(services.snapshot().vendorNumber(main), 0u);  // no EDID
    EXPECT_FALSE(services.snapshot().isInMirrorSet(main));
    const auto current = services.snapshot().currentMode(main);
    ASSERT_TRUE(current);
    const auto modes = services.snapshot().allModes(main);
    EXPECT_GT(modes.size(), 10u);
    // The current mode must be one of the listed modes, since a caller may pick from that list to
    // come back to it.
    EXPECT_NE(std::find(modes.begin(), modes.end(), *current), modes.end());
    EXPECT_EQ(current->width, current->pixelWidth);  // scale 1

    // An id that names no display gets empty answers rather than an error: a zero rectangle, no
    // current mode and an empty mode list.
    EXPECT_EQ(services.snapshot().bounds(0xFFFFFF), Rect{});
    EXPECT_FALSE(services.snapshot().currentMode(0xFFFFFF));
    EXPECT_TRUE(services.snapshot().allModes(0xFFFFFF).empty());

    EXPECT_TRUE(platform.services->screenCaptureAllowed());
    EXPECT_TRUE(platform.services->requestScreenCaptureAccess());
}

// Takes a virtual display into mirroring and out again. The recorder is cleared before each
// transaction, so that each wait below can be met only by the callbacks of its own step.
TEST_F(DisplayServicesX11Test, MirroringAndEndingItThroughTransactionsCallsBackForEachDisplay) {
    CallbackRecorder recorder;
    const auto token = platform.services->addReconfigurationCallback(
        [&](DisplayID id, std::uint32_t f) { recorder.record(id, f); });
    auto created = VirtualDisplay::create(runtime, platform, nullptr, "OrvaneExtender – Mirror", 1280, 720,
                                          false, 60, 1, false);
    ASSERT_TRUE(created.ok());
    const DisplayID id = (*created)->displayID;
    auto& services = *platform.services;
    const DisplayID main = services.snapshot().mainDisplay();
    // Waits for the report of the new display before clearing the recorder; otherwise a late one
    // could be counted with the mirroring.
    ASSERT_TRUE(recorder.waitFor(id, DisplayChange::added));

    recorder.clear();
    auto configuration = services.beginConfiguration();
    ASSERT_TRUE(configuration);
    EXPECT_EQ(configuration->configureMirror(id, main), ConfigurationResult::success());
    EXPECT_EQ(configuration->complete(ConfigureOption::forSession), ConfigurationResult::success());
    // A configuration can be completed once. The second call is refused with its own result, and a
    // further change needs a new beginConfiguration().
    EXPECT_EQ(configuration->complete(ConfigureOption::forSession), ConfigurationResult::alreadyCompleted());
    // A timeout of zero demands that the begin callback has already been recorded by the time
    // complete() returned, while the callbacks for the outcome may arrive later.
    EXPECT_TRUE(recorder.waitFor(id, DisplayChange::beginConfiguration, std::chrono::milliseconds(0)));
    // Mirroring has a direction: the virtual display names the main one as its source, and the
    // main one names none, yet both belong to the mirror set.
    EXPECT_EQ(services.snapshot().mirrorsDisplay(id), main);
    EXPECT_EQ(services.snapshot().mirrorsDisplay(main), nullDisplayID);
    EXPECT_TRUE(services.snapshot().isInMirrorSet(main));
    EXPECT_EQ(services.snapshot().bounds(id), services.snapshot().bounds(main));
    // A mirroring display stays online but is no longer active, as it shows another display's
    // region and has none of its own.
    EXPECT_TRUE(contains(services.snapshot().onlineDisplays(), id));
    EXPECT_FALSE(contains(services.snapshot().activeDisplays(), id));
    EXPECT_TRUE(recorder.waitFor(id, DisplayChange::mirror));
    EXPECT_TRUE(recorder.waitFor(main, DisplayChange::mirror));

    recorder.clear();
    configuration = services.beginConfiguration();
    // nullDisplayID as the source ends the mirroring.
    EXPECT_EQ(configuration->configureMirror(id, nullDisplayID), ConfigurationResult::success());
    EXPECT_EQ(configuration->complete(ConfigureOption::permanently), ConfigurationResult::success());
    EXPECT_EQ(services.snapshot().mirrorsDisplay(id), nullDisplayID);
    // Back at the right edge of the main display: x is its width, 2048, and the size is the
    // display's own 1280x720 again.
    EXPECT_EQ(services.snapshot().bounds(id), (Rect{{2048, 0}, {1280, 720}}));
    EXPECT_TRUE((*created)->selectRequestedMode());
    // Both flags are asked for together, because leaving the mirror set also moves the display
    // from x = 0 to x = 2048.
    EXPECT_TRUE(recorder.waitFor(id, DisplayChange::unMirror | DisplayChange::moved));
    EXPECT_TRUE(recorder.waitFor(main, DisplayChange::unMirror));

    // A burst of events for one display arrives as one call; a display left alone gets none.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Taken after the pause, so that a second call still on its way would be in the list and fail
    // the count below.
    const auto calls = recorder.calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [&](const auto& c) {
                                // Begin callbacks are left out of the count, which is about the
                                // reports of finished changes.
                                return c.first == id && !(c.second & DisplayChange::beginConfiguration);
                            }),
              1);
    platform.services->removeReconfigurationCallback(token);
}

// Refusals come at two points: a bad display when the change is added, a bad mode only when the
// transaction completes. The second half then changes the mode for real and restores it.
TEST_F(DisplayServicesX11Test, ConfigurationsRefuseUnknownDisplaysAndModesAndChangeNothing) {
    auto& services = *platform.services;
    const DisplayID main = services.snapshot().mainDisplay();
    auto configuration = services.beginConfiguration();
    EXPECT_EQ(configuration->configureMirror(0xFFFFFF, main), ConfigurationResult::unknownDisplay());
    // A display can't mirror itself; the answer is the same as for an unknown id.
    EXPECT_EQ(configuration->configureMirror(main, main), ConfigurationResult::unknownDisplay());
    DisplayModeInfo foreign;
    foreign.modeID = 0xFFFFFF;
    // Accepted here although no such mode exists, because the mode is not checked against the
    // display until complete(), which then fails as a whole.
    EXPECT_EQ(configuration->configureMode(main, foreign), ConfigurationResult::success());
    EXPECT_FALSE(configuration->complete(ConfigureOption::forSession).ok());

    // A mode change and its way back.
    const auto modes = services.snapshot().allModes(main);
    const auto original = services.snapshot().currentMode(main);
    ASSERT_TRUE(original);
    // The main display starts 2048 pixels wide, so a mode of 1024 gives a change that shows in
    // both the mode id and the bounds.
    const auto smaller =
        std::find_if(modes.begin(), modes.end(), [](auto& m) { return m.pixelWidth == 1024; });
    ASSERT_NE(smaller, modes.end());
    configuration = services.beginConfiguration();
    EXPECT_EQ(configuration->configureMode(main, *smaller), ConfigurationResult::success());
    EXPECT_EQ(configuration->complete(ConfigureOption::forSession), ConfigurationResult::success());
    EXPECT_EQ(services.snapshot().currentMode(main)->modeID, smaller->modeID);
    EXPECT_EQ(services.snapshot().bounds(main).size.width, 1024);
    configuration = services.beginConfiguration();
    EXPECT_EQ(configuration->configureMode(main, *original), ConfigurationResult::success());
    EXPECT_EQ(configuration->complete(ConfigureOption::forSession), ConfigurationResult::success());
    // Compares the whole mode, not just its id, to show that the way back leaves nothing changed
    // for the tests that follow.
    EXPECT_EQ(services.snapshot().currentMode(main), original);
}

}  // namespace

/*
 * Exercises the life of a VirtualDisplay on an in-memory platform. Creation turns a size in points
 * and a scale into a descriptor and settings, which the fake configuration records, and the
 * display then appears in its snapshot. Later calls pick the requested mode, and dropping the last
 * reference removes the display and its entry in the guard. Behaviour set on the fake decides what
 * creation and mode selection meet, so it has to be set before create.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "OrvaneKit/Displays/DisplayOptions.hpp"
#include "OrvaneKit/Displays/ExtendedOnlyGuard.hpp"
#include "OrvaneKit/Displays/VirtualDisplay.hpp"
#include "tests/support/InMemoryDisplayConfiguration.hpp"
#include "tests/support/VirtualRuntime.hpp"

using namespace orvane;
using namespace orvane::test;

namespace {

class VirtualDisplayPlatformTest : public ::testing::Test {
  protected:
    VirtualDisplayPlatformTest() {
        mainDisplay = config->addDisplay(InMemoryDisplayConfiguration::plainDisplay(0x10AC, 7, 99, "Main"));
    }

    // Fixes the name, the refresh rate of 60 and the serial, and leaves placement and viewer scale
    // at their defaults. The caller owns the display through the result: letting go of the result
    // removes the display.
    Result<std::shared_ptr<VirtualDisplay>, VirtualDisplayError> create(std::int64_t width,
                                                                        std::int64_t height, bool hiDPI,
                                                                        bool keepExtended = false) {
        return VirtualDisplay::create(runtime, platform(), guard, "OrvaneExtender – iPad", width, height,
                                      hiDPI, 60, VirtualDisplay::serial("viewer-1"), keepExtended);
    }

    // One fake fills both parts of the platform. The value is built anew on each call, so a test
    // that replaces config gets the new one at its next create.
    DisplayPlatform platform() const { return {config, config}; }

    // The order of these members matters: guard is initialised from config and from the runtime's
    // main queue, so both must be declared before it.
    VirtualRuntime runtime;
    std::shared_ptr<InMemoryDisplayConfiguration> config = InMemoryDisplayConfiguration::make();
    std::shared_ptr<ExtendedOnlyGuard> guard = ExtendedOnlyGuard::make(config, runtime.mainQueue());
    DisplayID mainDisplay = 0;
};

TEST_F(VirtualDisplayPlatformTest, AsksForItsPixelsAt264PixelsPerInchAndOneModeInPoints) {
    const struct {
        bool hiDPI;
        std::uint32_t pixelsWide, pixelsHigh;
        double millimetresWide, millimetresHigh;
    } cases[] = {{true, 2048, 1536, 197.04, 147.78}, {false, 1024, 768, 98.52, 73.89}};
    // Each round's display is dropped at the end of the round. Were it still there, the next one
    // would share its numbers, and the key expected below carries no connector.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hiDPI ? "HiDPI" : "1x");
        auto display = create(1024, 768, c.hiDPI);
        ASSERT_TRUE(display.ok());
        const auto descriptor = config->lastDescriptor();
        ASSERT_TRUE(descriptor);
        EXPECT_EQ(descriptor->name, "OrvaneExtender – iPad");
        EXPECT_EQ(descriptor->vendorID, 0x4B52u);
        EXPECT_EQ(descriptor->productID, 0x4F56u);
        EXPECT_EQ(descriptor->serialNum, VirtualDisplay::serial("viewer-1"));
        EXPECT_EQ(descriptor->maxPixelsWide, c.pixelsWide);
        EXPECT_EQ(descriptor->maxPixelsHigh, c.pixelsHigh);
        EXPECT_NEAR(descriptor->sizeInMillimeters.width, c.millimetresWide, 0.01);
        EXPECT_NEAR(descriptor->sizeInMillimeters.height, c.millimetresHigh, 0.01);
        EXPECT_EQ(descriptor->queue->label(), "orvane.virtualdisplay");

        const auto settings = config->lastSettings();
        ASSERT_TRUE(settings);
        EXPECT_EQ(settings->hiDPI, c.hiDPI);
        ASSERT_EQ(settings->modes.size(), 1u);
        // The mode is given in points in both cases; with HiDPI the 2048 pixels show only in the
        // descriptor and in pixelSize.
        EXPECT_EQ(settings->modes[0].width, 1024u);
        EXPECT_EQ(settings->modes[0].height, 768u);
        EXPECT_EQ(settings->modes[0].refreshRate, 60);

        // The first star opens the result, the second the shared pointer; the reference is valid
        // only as long as display holds it.
        const auto& shown = **display;
        EXPECT_EQ(shown.pointSize, (Size{1024, 768}));
        EXPECT_EQ(shown.pixelSize(),
                  (Size{static_cast<double>(c.pixelsWide), static_cast<double>(c.pixelsHigh)}));
        EXPECT_TRUE(shown.isActive());
        EXPECT_EQ(MirrorSources::key(config->snapshot(), shown.displayID),
                  (DisplayKey{0x4B52, 0x4F56, VirtualDisplay::serial("viewer-1")}));
        EXPECT_EQ(shown.bounds(), (Rect{{1920, 0}, {1024, 768}}));  // at the right of the main display
    }
}

TEST_F(VirtualDisplayPlatformTest, AHiDPIDisplayRunsAtThePlatformsScaleAndFindsItsModeByThatPixelWidth) {
    const struct {
        std::uint32_t platformScale;
        bool hiDPI;
        std::int64_t pixelsPerPoint;
    } cases[] = {{1, true, 1}, {3, true, 3}, {3, false, 1}};
    for (const auto& c : cases) {
        // Makes a number that names the case: 31 is scale 3 with HiDPI, 30 is scale 3 without.
        SCOPED_TRACE(c.platformScale * 10 + c.hiDPI);
        InMemoryVirtualBehaviour behaviour;
        behaviour.hiDPIScale = c.platformScale;
        behaviour.requestedModeStartsCurrent = false;  // so that the mode is looked up by its pixel width
        // A mode of the right points at the usual two pixels per point must not be taken for it.
        behaviour.extraModes = {{0, 1024, 768, 2048, 1536, 60}};
        config->setVirtualBehaviour(behaviour);
        auto display = create(1024, 768, c.hiDPI);
        ASSERT_TRUE(display.ok());
        EXPECT_EQ(config->lastDescriptor()->maxPixelsWide, 1024 * c.pixelsPerPoint);
        EXPECT_EQ(config->lastSettings()->scale, c.pixelsPerPoint);
        EXPECT_EQ((*display)->pixelsPerPoint, c.pixelsPerPoint);
        // No mode is current yet, so this size is computed from points and scale, for example 1024
        // * 3 = 3072 wide.
        EXPECT_EQ((*display)->pixelSize(), (Size{1024.0 * c.pixelsPerPoint, 768.0 * c.pixelsPerPoint}));
        // Must succeed before the next line, which dereferences the current mode. At scale 3 the
        // chosen mode is 3072 pixels wide, not the extra one with 2048.
        ASSERT_TRUE((*display)->selectRequestedMode());
        EXPECT_EQ(config->snapshot().currentMode((*display)->displayID)->pixelWidth, 1024 * c.pixelsPerPoint);
    }
}

TEST_F(VirtualDisplayPlatformTest, OnADesktopWithAScalePerOutputTheDisplayTakesTheViewersScaleWhereItFits) {
    // NaN compares false with every number and has no defined conversion to an integer, so it
    // needs a case of its own beside the values below 1.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* name;
        bool scalesEachDisplay;
        // Counts only where each display has its own scale; in the last case it is 1 and the
        // result is still 2.
        double viewerScale;
        std::int64_t width, height;
        // The whole scale that remains after rounding and fitting. For 1366 x 1024, scale 3 would
        // need 4098 x 3072 pixels and is lowered to 2, which needs 2732 x 2048. For 2732 x 2048
        // even 2 is too much, as it would need 5464 x 4096.
        std::int64_t pixelsPerPoint;
    } cases[] = {
        {"scale 1: its own pixels, not twice them", true, 1, 1920, 1080, 1},
        {"scale 2", true, 2, 1366, 1024, 2},
        {"scale 1.6 made whole", true, 1.6, 1200, 800, 2},
        {"scale 3 lowered until the pixels fit", true, 3, 1366, 1024, 2},
        {"native points at scale 2 do not fit twice", true, 2, 2732, 2048, 1},
        {"a scale that is not a number", true, nan, 800, 600, 1},
        {"below 1", true, 0.5, 800, 600, 1},
        {"one scale for every display: hiDPIScale() as before", false, 1, 1920, 1080, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InMemoryVirtualBehaviour behaviour;
        behaviour.scalesEachDisplay = c.scalesEachDisplay;
        config->setVirtualBehaviour(behaviour);
        // Asked for as HiDPI, as the resolution choices ask whenever twice the size fits.
        auto display =
            VirtualDisplay::create(runtime, platform(), guard, "OrvaneExtender – iPad", c.width, c.height,
                                   true, 60, 1, false, DisplayPlacement::right, c.viewerScale);
        ASSERT_TRUE(display.ok());
        EXPECT_EQ((*display)->pixelsPerPoint, c.pixelsPerPoint);
        // HiDPI was asked for in every case, but a display that ends at one pixel per point
        // reports it as off, and so do its settings.
        EXPECT_EQ((*display)->hiDPI, c.pixelsPerPoint > 1);
        EXPECT_EQ(config->lastSettings()->scale, c.pixelsPerPoint);
        EXPECT_EQ(config->lastSettings()->hiDPI, c.pixelsPerPoint > 1);
        EXPECT_EQ(config->lastDescriptor()->maxPixelsWide, c.width * c.pixelsPerPoint);
        EXPECT_EQ((*display)->pixelSize(), (Size{static_cast<double>(c.width * c.pixelsPerPoint),
                                                 static_cast<double>(c.height * c.pixelsPerPoint)}));
    }
}

TEST_F(VirtualDisplayPlatformTest, DroppingTheDisplayRemovesIt) {
    auto display = create(800, 600, false);
    ASSERT_TRUE(display.ok());
    // Copied now, because the display is gone by the time its ID is looked up again.
    const DisplayID id = (*display)->displayID;
    EXPECT_EQ(config->snapshot().onlineDisplays(), (std::vector<DisplayID>{mainDisplay, id}));
    // Overwriting the result releases the only reference, and that removes the display; the error
    // value itself plays no part.
    display = failure(VirtualDisplayError::notReady);
    EXPECT_EQ(config->snapshot().onlineDisplays(), std::vector<DisplayID>{mainDisplay});
    EXPECT_TRUE(config->snapshot().allModes(id).empty());
}

TEST_F(VirtualDisplayPlatformTest, RefusalsLeaveNoDisplayAndTheGuardUntouched) {
    const struct {
        const char* name;
        bool creationFails, settingsRejected;
        std::int64_t width;
        VirtualDisplayError error;
        // False where the size is turned down before a descriptor is handed over. A width of 2^31
        // points at two pixels per point makes 2^32 pixels, one more than 32 bits can hold.
        bool reachesPlatform;
    } cases[] = {
        {"creation refused", true, false, 800, VirtualDisplayError::creationFailed, true},
        {"settings refused", false, true, 800, VirtualDisplayError::settingsRejected, true},
        {"negative size", false, false, -2, VirtualDisplayError::creationFailed, false},
        {"pixel count beyond 32 bits", false, false, std::int64_t{1} << 31,
         VirtualDisplayError::creationFailed, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round needs a fresh fake, since lastDescriptor must start empty, and a fresh guard
        // made from that fake rather than from the one before.
        config = InMemoryDisplayConfiguration::make();
        guard = ExtendedOnlyGuard::make(config, runtime.mainQueue());
        mainDisplay = config->addDisplay(InMemoryDisplayConfiguration::plainDisplay(1, 2, 3));
        InMemoryVirtualBehaviour behaviour;
        behaviour.creationFails = c.creationFails;
        behaviour.settingsRejected = c.settingsRejected;
        config->setVirtualBehaviour(behaviour);
        // Asks to be kept extended, because only such a display reaches the guard; without it the
        // guard checks below would pass whatever happened.
        const auto display = create(c.width, 600, true, true);
        ASSERT_FALSE(display.ok());
        EXPECT_EQ(display.error(), c.error);
        EXPECT_EQ(config->lastDescriptor().has_value(), c.reachesPlatform);
        EXPECT_EQ(config->snapshot().onlineDisplays(), std::vector<DisplayID>{mainDisplay});
        EXPECT_EQ(config->snapshot().allModes(mainDisplay + 1).size(), 0u);
        EXPECT_TRUE(guard->guarded().empty());
        EXPECT_FALSE(guard->isRegistered());
    }
    EXPECT_EQ(describe(VirtualDisplayError::settingsRejected), "settingsRejected");
}

TEST_F(VirtualDisplayPlatformTest, OnlyADisplayThatKeepsExtendedIsGuardedWhileItLives) {
    auto kept = create(800, 600, false, true);
    auto loose = create(640, 480, false, false);
    ASSERT_TRUE(kept.ok());
    ASSERT_TRUE(loose.ok());
    EXPECT_TRUE((*kept)->keepsExtended);
    EXPECT_FALSE((*loose)->keepsExtended);
    EXPECT_EQ(guard->guarded(), std::set<DisplayID>{(*kept)->displayID});

    // Dropping the unguarded display must not disturb the entry of the other one.
    loose = failure(VirtualDisplayError::notReady);
    EXPECT_EQ(guard->guarded(), std::set<DisplayID>{(*kept)->displayID});
    kept = failure(VirtualDisplayError::notReady);
    EXPECT_TRUE(guard->guarded().empty());
    // The guard stays registered after its last display has gone; only the list of guarded
    // displays empties.
    EXPECT_TRUE(guard->isRegistered());
}

TEST_F(VirtualDisplayPlatformTest, SelectRequestedModeConfiguresOnlyWhenTheCurrentModeDiffers) {
    {
        // The inner scope removes this display before the behaviour changes, so the second part
        // starts with the main display alone.
        auto display = create(1366, 1024, true);
        ASSERT_TRUE(display.ok());
        EXPECT_TRUE((*display)->selectRequestedMode());
        // The requested mode is already current, so the call reports success without beginning a
        // configuration.
        EXPECT_EQ(config->begunConfigurations(), 0u);
    }

    // The system starts the display in another mode and lists, before the requested one, a mode with the
    // wrong pixel width and one that differs only in pixel height: that one is chosen.
    InMemoryVirtualBehaviour late;
    late.requestedModeStartsCurrent = false;
    late.startMode = DisplayModeInfo{0, 800, 600, 800, 600, 60};
    // A mode matches by its size in points and its pixel width. The first of these has 1366 pixels
    // instead of 2732; the second has 2732 and matches, as its height of 2000 is not compared.
    late.extraModes = {{0, 1366, 1024, 1366, 1024, 60}, {0, 1366, 1024, 2732, 2000, 60}};
    config->setVirtualBehaviour(late);
    auto display = create(1366, 1024, true);
    ASSERT_TRUE(display.ok());
    const DisplayID id = (*display)->displayID;
    const auto modes = config->snapshot().allModes(id);
    // Two extra modes, the start mode and the requested one. The check also guards the access to
    // modes[1] below.
    ASSERT_EQ(modes.size(), 4u);
    // A current mode takes precedence over the computed size, which would be 2732 x 2048.
    EXPECT_EQ((*display)->pixelSize(), (Size{800, 600}));
    EXPECT_TRUE((*display)->selectRequestedMode());
    const auto done = config->completedConfigurations();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].option, ConfigureOption::forSession);
    EXPECT_EQ(done[0].steps, (std::vector<InMemoryConfigurationStep>{{InMemoryConfigurationStep::Kind::mode,
                                                                      id, nullDisplayID, modes[1].modeID}}));
    EXPECT_EQ((*display)->pixelSize(), (Size{2732, 2000}));
    // The chosen mode now counts as the requested one despite its height, so a second call
    // configures nothing and the count stays at one.
    EXPECT_TRUE((*display)->selectRequestedMode());
    EXPECT_EQ(config->completedConfigurations().size(), 1u);
}

TEST_F(VirtualDisplayPlatformTest, SelectRequestedModeReportsEveryFailureAsFalse) {
    InMemoryVirtualBehaviour late;
    late.requestedModeStartsCurrent = false;  // and no start mode: the display reports none
    config->setVirtualBehaviour(late);
    auto display = create(1024, 768, true);
    ASSERT_TRUE(display.ok());
    EXPECT_EQ((*display)->pixelSize(), (Size{2048, 1536}));  // the computed fallback

    config->setBeginFails(true);
    EXPECT_FALSE((*display)->selectRequestedMode());
    // Cleared first, so that the next refusal can come only from completing the configuration.
    config->setBeginFails(false);
    config->setCompleteError(ConfigurationResult::failed());
    EXPECT_FALSE((*display)->selectRequestedMode());
    config->setCompleteError(std::nullopt);
    // The failed attempts leave nothing behind that blocks a later one: the same display can
    // select its mode once the errors are cleared.
    EXPECT_TRUE((*display)->selectRequestedMode());
    EXPECT_EQ((*display)->pixelSize(), (Size{2048, 1536}));
}

}  // namespace

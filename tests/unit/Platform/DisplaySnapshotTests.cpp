// The lookups of a display snapshot and the results of configurations.
#include <gtest/gtest.h>

#include "OrvaneKit/Platform/DisplayServices.hpp"

namespace orvane {
namespace {

DisplayDescription shown(DisplayID id, Rect bounds, DisplayID mirrors = nullDisplayID) {
    DisplayDescription d;
    d.id = id;
    d.vendor = 0x1000 + id;
    d.name = "screen " + std::to_string(id);
    d.online = true;
    d.bounds = bounds;
    d.currentMode = DisplayModeInfo{id, 800, 600, 800, 600, 60};
    d.modes = {*d.currentMode};
    d.mirrors = mirrors;
    return d;
}

// Main display 1; 3 and 4 mirror 1; 2 stands alone; 5 is known but offline.
DisplaySnapshot desk() {
    DisplaySnapshot s;
    // Shared by display 1 and its mirrors 3 and 4, which show the same part of the desktop.
    const Rect left{{0, 0}, {800, 600}};
    s.displays = {shown(1, left), shown(2, {{800, 0}, {800, 600}}), shown(3, left, 1), shown(4, left, 1)};
    // Only identity and modes are set; the lookups below expect no bounds and no current mode for
    // it.
    DisplayDescription offline;
    offline.id = 5;
    offline.serial = 55;
    offline.modes = {{9, 640, 480, 640, 480, 0}};
    s.displays.push_back(offline);
    s.main = 1;
    return s;
}

TEST(DisplaySnapshotTest, ListsAndMirrorSetsFollowTheDisplaysOrder) {
    const DisplaySnapshot s = desk();
    EXPECT_EQ(s.onlineDisplays(), (std::vector<DisplayID>{1, 2, 3, 4}));
    // Mirrors are online but not active, so 3 and 4 are left out here.
    EXPECT_EQ(s.activeDisplays(), (std::vector<DisplayID>{1, 2}));
    EXPECT_EQ(s.mainDisplay(), 1u);
    // The mirrored display comes first, then its mirrors; 2 stands alone and forms no set.
    EXPECT_EQ(s.mirrorSets(), (std::vector<std::vector<DisplayID>>{{1, 3, 4}}));
    EXPECT_TRUE(DisplaySnapshot{}.mirrorSets().empty());
}

TEST(DisplaySnapshotTest, LookupsAnswerTheDisplaysValuesAndDefaultsForUnknownOnes) {
    const DisplaySnapshot s = desk();
    struct Case {
        DisplayID display;
        bool inMirrorSet;
        DisplayID mirrors;
        bool online;
    } cases[] = {
        {1, true, 0, true},  // mirrored by others
        {3, true, 1, true},  // mirrors
        {2, false, 0, true},
        {5, false, 0, false},  // offline: identity and modes, no place
        {nullDisplayID, false, 0, false},
        {99, false, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(s.isInMirrorSet(c.display), c.inMirrorSet);
        EXPECT_EQ(s.mirrorsDisplay(c.display), c.mirrors);
        // Display 1 lies at the origin, but its size of 800 x 600 still tells it apart from an
        // empty Rect.
        EXPECT_EQ(s.bounds(c.display) != Rect{}, c.online);
        EXPECT_EQ(s.currentMode(c.display).has_value(), c.online);
    }
    EXPECT_EQ(s.vendorNumber(2), 0x1002u);
    EXPECT_EQ(s.displayName(2), "screen 2");
    EXPECT_EQ(s.serialNumber(5), 55u);
    EXPECT_EQ(s.allModes(5).size(), 1u);
    EXPECT_EQ(s.vendorNumber(99), 0u);
    EXPECT_EQ(s.displayName(99), "");
    EXPECT_TRUE(s.allModes(99).empty());
}

TEST(ConfigurationResultTest, NumbersAreTheCodesTheLogsPrint) {
    EXPECT_EQ(ConfigurationResult::success().number, 0);
    EXPECT_EQ(ConfigurationResult::failed().number, 1000);
    EXPECT_EQ(ConfigurationResult::unknownDisplay().number, 1001);
    EXPECT_EQ(ConfigurationResult::alreadyCompleted().number, 1002);
    EXPECT_EQ(ConfigurationResult::platformError(8),
              (ConfigurationResult{ConfigurationResult::Code::platformError, 8}));
    // A platform error with number 0 counts as success, so ok() does not go by the kind of result
    // alone.
    EXPECT_TRUE(ConfigurationResult::platformError(0).ok());
    // Both carry the number 1002; equality has to look at the code as well.
    EXPECT_FALSE(ConfigurationResult::platformError(1002) == ConfigurationResult::alreadyCompleted());
}

// A second completion answers alreadyCompleted without reaching the backend again.
TEST(ConfigurationResultTest, AConfigurationCompletesOnce) {
    struct Counting final : DisplayConfiguration {
        int applied = 0;
        ConfigurationResult configureMirror(DisplayID, DisplayID) override { return {}; }
        ConfigurationResult configureMode(DisplayID, const DisplayModeInfo&) override { return {}; }
        ConfigurationResult apply(ConfigureOption) override {
            ++applied;
            // Failing on purpose: a failed attempt uses up the configuration too, so the second
            // call must not try again.
            return ConfigurationResult::failed();
        }
    } configuration;
    EXPECT_EQ(configuration.complete(ConfigureOption::forSession), ConfigurationResult::failed());
    EXPECT_EQ(configuration.complete(ConfigureOption::forSession), ConfigurationResult::alreadyCompleted());
    EXPECT_EQ(configuration.applied, 1);
}

}  // namespace
}  // namespace orvane

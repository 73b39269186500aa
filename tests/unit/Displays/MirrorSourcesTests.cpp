/*
 * Checks the way a display is written down as a DisplayKey and found again from one. The cases
 * take a snapshot of an in-memory display configuration and hand it to MirrorSources: key turns an
 * ID into a key, available lists the IDs that can be mirrored, and find and resolve go from a key
 * back to an ID. The fixture's displays have distinct numbers; the last test builds its own set in
 * which two displays share them.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "OrvaneKit/Displays/DisplayOptions.hpp"
#include "OrvaneKit/Displays/VirtualDisplay.hpp"
#include "tests/support/InMemoryDisplayConfiguration.hpp"

using namespace orvane;
using namespace orvane::test;

namespace {

// A built-in display, a second monitor that is main, a viewer's virtual display and a monitor that
// mirrors the main one (online, but not active).
class MirrorSourcesTest : public ::testing::Test {
  protected:
    MirrorSourcesTest() {
        builtin =
            config->addDisplay(InMemoryDisplayConfiguration::plainDisplay(0x0610, 0xA050, 1, "Built-in"));
        monitor =
            config->addDisplay(InMemoryDisplayConfiguration::plainDisplay(0x10AC, 0x4123, 77, "Monitor"));
        virtualDisplay = config->addDisplay(
            InMemoryDisplayConfiguration::plainDisplay(VirtualDisplay::vendorID, VirtualDisplay::productID,
                                                       VirtualDisplay::serial("viewer-1"), "Viewer"));
        mirroring =
            config->addDisplay(InMemoryDisplayConfiguration::plainDisplay(0x10AC, 0x4123, 78, "Copy"));
        // The main display is the second one added, so an expected list that starts with monitor,
        // builtin cannot come from the order of adding alone.
        config->setMain(monitor);
        // The copy differs from the monitor only in its serial, 78 instead of 77. As a mirror it
        // stays out of every list that available returns.
        config->setMirror(mirroring, monitor);
    }

    std::shared_ptr<InMemoryDisplayConfiguration> config = InMemoryDisplayConfiguration::make();
    // Set in the constructor body, which runs after the member initialisers, so config already
    // exists by then.
    DisplayID builtin = 0, monitor = 0, virtualDisplay = 0, mirroring = 0;
};

TEST_F(MirrorSourcesTest, KeysAreTheNumbersADisplayReports) {
    EXPECT_EQ(MirrorSources::key(config->snapshot(), monitor), (DisplayKey{0x10AC, 0x4123, 77}));
    // An ID that the snapshot does not hold gives a key of zeros, not an error.
    EXPECT_EQ(MirrorSources::key(config->snapshot(), 999), (DisplayKey{0, 0, 0}));
    // virtualKey needs only the viewer's ID and no snapshot, so it must produce the same numbers
    // as the fixture's virtual display was given.
    EXPECT_EQ(MirrorSources::virtualKey("viewer-1"), MirrorSources::key(config->snapshot(), virtualDisplay));
    EXPECT_EQ(MirrorSources::virtualKey(""), (DisplayKey{0x4B52, 0x4F56, 5381}));
}

TEST_F(MirrorSourcesTest, AvailableListsActiveDisplaysInSystemOrderWithoutTheExcludedKey) {
    const struct {
        const char* name;
        std::optional<DisplayKey> excluding;
        std::vector<DisplayID> expected;
    } cases[] = {
        {"no key: every active display, main first", std::nullopt, {monitor, builtin, virtualDisplay}},
        {"the viewer's own display is left out", MirrorSources::virtualKey("viewer-1"), {monitor, builtin}},
        {"a key no display has", DisplayKey{1, 2, 3}, {monitor, builtin, virtualDisplay}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MirrorSources::available(config->snapshot(), c.excluding), c.expected) << c.name;
    }
}

// A key that is absent, unknown or belongs to an inactive display ends at the same fallback, so
// callers get a display in each of these cases.
TEST_F(MirrorSourcesTest, ResolveFindsTheActiveDisplayWithTheKeyElseTheMainDisplay) {
    const struct {
        const char* name;
        std::optional<DisplayKey> source;
        DisplayID expected;
    } cases[] = {
        {"a connected source", DisplayKey{0x0610, 0xA050, 1}, builtin},
        {"no source", std::nullopt, monitor},
        {"a disconnected source", DisplayKey{9, 9, 9}, monitor},
        {"a source that only mirrors is not active", DisplayKey{0x10AC, 0x4123, 78}, monitor},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MirrorSources::resolve(config->snapshot(), c.source), c.expected) << c.name;
    }
}

// Displays that report no EDID: the main one and two more, all 0/0/0, told apart by their connectors.
TEST(MirrorSourcesWithoutEdidTest, TheConnectorTellsDisplaysWithTheSameNumbersApart) {
    auto config = InMemoryDisplayConfiguration::make();
    // The connector serves as the display's name first and is moved into the field afterwards;
    // moved earlier, the name would be built from a moved-from string.
    auto plain = [](std::string connector) {
        auto display = InMemoryDisplayConfiguration::plainDisplay(0, 0, 0, connector);
        display.connector = std::move(connector);
        return display;
    };
    // Nothing calls setMain here: the first display added is the main one, which the fallback of
    // resolve below relies on.
    const DisplayID main = config->addDisplay(plain("screen"));
    const DisplayID second = config->addDisplay(plain("VIRTUAL1"));
    const DisplayID unique =
        config->addDisplay(InMemoryDisplayConfiguration::plainDisplay(0x10AC, 0x4123, 77, "Monitor"));
    const DisplaySnapshot displays = config->snapshot();

    // Only where the numbers are shared does the key carry the connector.
    EXPECT_EQ(MirrorSources::key(displays, second), (DisplayKey{0, 0, 0, "VIRTUAL1"}));
    EXPECT_EQ(MirrorSources::key(displays, unique), (DisplayKey{0x10AC, 0x4123, 77}));

    const struct {
        const char* name;
        DisplayKey source;
        // nullDisplayID means that find has no match. For "VIRTUAL2" find gives nullDisplayID,
        // although two displays report 0/0/0, and resolve then gives main.
        DisplayID found;
    } cases[] = {
        {"the second display by its connector", {0, 0, 0, "VIRTUAL1"}, second},
        {"a connector that is not there is no other display", {0, 0, 0, "VIRTUAL2"}, nullDisplayID},
        {"the numbers must match as well", {1, 0, 0, "VIRTUAL1"}, nullDisplayID},
        {"a record without connector: the first with the numbers", {0, 0, 0}, main},
        {"a unique display found by its numbers alone", {0x10AC, 0x4123, 77}, unique},
        {"and with a connector that was stored while it was needed",
         {0x10AC, 0x4123, 77, "OUT-" + std::to_string(unique)},
         unique},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MirrorSources::find(displays, c.source), c.found) << c.name;
        EXPECT_EQ(MirrorSources::resolve(displays, c.source), c.found ? c.found : main) << c.name;
    }
    // Excluding by connector removes the second display alone; main stays listed although its
    // numbers are the same.
    EXPECT_EQ(MirrorSources::available(displays, DisplayKey{0, 0, 0, "VIRTUAL1"}),
              (std::vector<DisplayID>{main, unique}));
}

}  // namespace

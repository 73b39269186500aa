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
        config->setMain(monitor);
        config->setMirror(mirroring, monitor);
    }

    std::shared_ptr<InMemoryDisplayConfiguration> config = InMemoryDisplayConfiguration::make();
    DisplayID builtin = 0, monitor = 0, virtualDisplay = 0, mirroring = 0;
};

TEST_F(MirrorSourcesTest, KeysAreTheNumbersADisplayReports) {
    EXPECT_EQ(MirrorSources::key(config->snapshot(), monitor), (DisplayKey{0x10AC, 0x4123, 77}));
    EXPECT_EQ(MirrorSources::key(config->snapshot(), 999), (DisplayKey{0, 0, 0}));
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

}  // namespace

// The Mutter backend's pure parts, without a compositor: what changed between two monitor states, the
// identity numbers read from Mutter's vendor, product and serial strings, and what a PipeWire buffer's
// damage says.
#include <gtest/gtest.h>
#include <spa/buffer/buffer.h>

#include <vector>

#include "OrvaneKit/Platform/Linux/Mutter/MonitorState.hpp"
#include "OrvaneKit/Platform/Linux/PipeWire/PipeWireStream.hpp"

namespace orvane::test {
namespace {

using namespace mutter;
using pipewire::PipeWireStream;

Monitor placedMonitor(std::string connector, Rect bounds, int width, int height) {
    Monitor monitor;
    monitor.connector = std::move(connector);
    monitor.placed = true;
    monitor.bounds = bounds;
    monitor.modes.push_back({"mode", width, height, 60, 1, true, true, {1}});
    return monitor;
}

TEST(MutterMonitorStateTest, TellsEachChangedDisplayWhatChanged) {
    MonitorState before;
    before.monitors.push_back(placedMonitor("Meta-0", {{0, 0}, {1280, 720}}, 1280, 720));
    before.monitors.back().primary = true;
    before.monitors.push_back(placedMonitor("Meta-1", {{1280, 0}, {1024, 768}}, 1024, 768));
    before.monitors.push_back(placedMonitor("Meta-2", {{2304, 0}, {800, 600}}, 800, 600));
    Monitor unplaced = placedMonitor("Meta-3", {}, 640, 480);
    unplaced.placed = false;
    before.monitors.push_back(unplaced);

    // The copy makes the edits below the only differences between the two states. Meta-0 keeps its
    // bounds, its mode and its primary flag, so identity is the only flag it may get.
    MonitorState after = before;
    after.monitors[0].displayName = "renamed";                                      // identity
    // The whole monitor is replaced under the same connector, so it still counts as the same
    // display. Its origin goes from 1280,0 to 0,720 and its mode from 1024 x 768 to 800 x 600,
    // which asks for two flags in one entry.
    after.monitors[1] = placedMonitor("Meta-1", {{0, 720}, {800, 600}}, 800, 600);  // moved, new mode
    // Erasing index 2 makes Meta-3 the last element, and the next line reaches it through back().
    // Both steps must therefore come before Meta-4 is appended.
    after.monitors.erase(after.monitors.begin() + 2);                               // Meta-2 went away
    after.monitors.back().placed = true;                                            // Meta-3 is shown now
    after.monitors.push_back(placedMonitor("Meta-4", {{0, 0}, {10, 10}}, 10, 10));

    const auto changes = monitorChanges(before, after);
    // Meta-3 is listed in both states and still counts as added, because a monitor that isn't
    // placed is treated as absent. Only its flag changes; its bounds stay empty.
    const std::map<DisplayID, std::uint32_t> expected{
        {monitorDisplayID("Meta-0"), DisplayChange::identity},
        {monitorDisplayID("Meta-1"), DisplayChange::moved | DisplayChange::setMode},
        {monitorDisplayID("Meta-2"), DisplayChange::removed},
        {monitorDisplayID("Meta-3"), DisplayChange::added},
        {monitorDisplayID("Meta-4"), DisplayChange::added},
    };
    EXPECT_EQ(changes, expected);
    // A display without changes gets no entry at all, not an entry with zero flags.
    EXPECT_TRUE(monitorChanges(after, after).empty());
}

TEST(MutterMonitorStateTest, ReadsIdentityNumbersAndAnswersZeroForAnythingElse) {
    // Each letter counts from A = 1 and takes five bits: G, S, M are 7, 19, 13, and 7 * 1024 + 19
    // * 32 + 13 = 0x1E6D.
    EXPECT_EQ(vendorNumberOf("GSM"), 0x1E6Du);  // the EDID manufacturer code of "GSM"
    EXPECT_EQ(vendorNumberOf("KRO"), 0x2E4Fu);
    // Only three capital letters make a code. These fail by length, by lower case or by a digit
    // inside.
    for (const char* vendor : {"MetaVendor", "gsm", "", "AB", "A1C"}) {
        EXPECT_EQ(vendorNumberOf(vendor), 0u) << vendor;
    }
    // The whole text must be a number: "12a" gives 0, not 12. Hexadecimal needs its 0x prefix and
    // takes digits of either case, and 99999999999 gives 0 because it doesn't fit in 32 bits.
    const std::pair<const char*, std::uint32_t> numbers[] = {
        {"0x00", 0}, {"0x1a2B", 0x1A2B},        {"12345", 12345},   {"", 0},   {"0x", 0},
        {"12a", 0},  {"MetaVirtualMonitor", 0}, {"99999999999", 0}, {"-5", 0},
    };
    for (const auto& [text, value] : numbers) {
        EXPECT_EQ(numberOf(text), value) << text;
    }
}

TEST(MutterMonitorStateTest, AMonitorCoversItsPixelsInAPhysicalLayoutAndItsPointsInALogicalOne) {
    const MonitorMode mode{"mode", 2732, 2048, 60, 1, true, true, {1, 2, 3}};
    const struct {
        double scale;
        std::uint32_t transform;
        bool logical;
        // In a logical layout the mode is divided by the scale: 2732 / 1.5 = 1821.33 gives 1821,
        // and 2048 / 1.5 = 1365.33 gives 1365. In a physical layout the scale has no effect.
        // Transforms 1 and 3 swap width and height in both layouts.
        Size covered;
    } cases[] = {
        {2, 0, false, {2732, 2048}}, {2, 0, true, {1366, 1024}},   {2, 1, true, {1024, 1366}},
        {3, 3, false, {2048, 2732}}, {1.5, 0, true, {1821, 1365}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(layoutSize(mode, c.scale, c.transform, c.logical), c.covered)
            << c.scale << " " << c.transform << " " << c.logical;
    }
}

TEST(PipeWireDamageTest, APictureChangedWhereItsDamageSaysAndWhollyWithoutDamage) {
    struct Case {
        const char* what;
        bool hasMeta;
        std::uint32_t room;  // regions the metadata has room for
        std::vector<spa_meta_region> regions;
        bool changed;
        std::vector<pixels::PixelRect> region;  // in a 64 x 32 picture
    };
    // A region of zero size ends the list of damage rectangles, so an empty first slot means that
    // nothing changed.
    const spa_meta_region empty{};
    const spa_meta_region corner{{{0, 0}, {16, 8}}};
    // This covers x 33 to 35 and y 9 to 11. Rounded outwards it becomes the 4 x 4 rectangle at
    // 32,8 that the case below expects.
    const spa_meta_region odd{{{33, 9}, {3, 3}}};
    const pixels::PixelRect whole{0, 0, 64, 32};
    const std::vector<Case> cases{
        {"no damage metadata", false, 0, {}, true, {whole}},
        {"metadata without room for a rectangle", true, 0, {}, true, {whole}},
        {"no rectangle", true, 4, {empty}, false, {}},
        {"one rectangle", true, 4, {corner}, true, {{0, 0, 16, 8}}},
        {"two, the second out to whole blocks", true, 4, {corner, odd}, true, {{0, 0, 16, 8}, {32, 8, 4, 4}}},
        {"a rectangle that fills the room", true, 1, {corner}, true, {{0, 0, 16, 8}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Slots that a case doesn't fill stay empty and so end the list. When the regions fill the
        // room there is no such end, and the reader has to stop at the size of the metadata. A
        // case may not list more regions than it has room for.
        std::vector<spa_meta_region> room(c.room, empty);
        std::copy(c.regions.begin(), c.regions.end(), room.begin());
        spa_meta meta{SPA_META_VideoDamage, static_cast<std::uint32_t>(room.size() * sizeof(spa_meta_region)),
                      room.data()};
        spa_buffer buffer{};
        // The pointer to the metadata is set in each case, so the count alone says whether the
        // buffer has any.
        buffer.n_metas = c.hasMeta ? 1 : 0;
        buffer.metas = &meta;
        pixels::ChangedRegion region(64, 32);
        EXPECT_EQ(PipeWireStream::addDamage(buffer, region), c.changed);
        EXPECT_EQ(region.rects(), c.region);
    }
}

}  // namespace
}  // namespace orvane::test

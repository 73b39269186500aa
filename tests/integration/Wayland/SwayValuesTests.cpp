// The wlroots backend's pure parts, without a compositor: reading sway's output list, telling what
// changed between two lists, the commands it writes, and its record of outputs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "OrvaneKit/Platform/Linux/Wlroots/OutputRecord.hpp"
#include "OrvaneKit/Platform/Linux/Wlroots/SwayDisplayServices.hpp"
#include "OrvaneKit/Platform/Linux/Wlroots/SwayOutputs.hpp"
#include "tests/support/DecimalCommaLocale.hpp"

namespace orvane::test {
namespace {

using namespace wlroots;

// Only the first two elements name an output; the object without a name and the bare string must
// be skipped without spoiling the rest. HEADLESS-2 is inactive yet carries a rect and a mode, so
// that the test can see both dropped.
const char* reply = R"([
  {"name": "HEADLESS-1", "active": true, "make": "headless", "model": "headless", "serial": "",
   "scale": 2.0, "focused": true, "rect": {"x": 0, "y": 0, "width": 640, "height": 360},
   "current_mode": {"width": 1280, "height": 720, "refresh": 59940},
   "modes": [{"width": 1280, "height": 720, "refresh": 59940}, {"width": 800, "height": 600, "refresh": 60000}]},
  {"name": "HEADLESS-2", "active": false, "rect": {"x": 640, "y": 0, "width": 1920, "height": 1080},
   "current_mode": {"width": 1920, "height": 1080, "refresh": 60000}},
  {"active": true},
  "not an output"
])";

TEST(SwayOutputsTest, ReadsActiveOutputsAndLetsDisabledOnesLieNowhere) {
    const auto outputs = parseOutputs(nlohmann::json::parse(reply));
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[0].name, "HEADLESS-1");
    EXPECT_EQ(outputs[0].rect, (Rect{{0, 0}, {640, 360}}));
    EXPECT_EQ(outputs[0].scale, 2);
    EXPECT_EQ(outputs[0].modes.size(), 2u);
    // A mode's size in points is its pixels divided by the scale, 1280 / 2 = 640, and sway's
    // refresh of 59940 is in thousandths of a hertz, so 59.94 Hz.
    const auto mode = modeInfo(*outputs[0].currentMode, outputs[0].scale);
    EXPECT_EQ(mode.width, 640);
    EXPECT_EQ(mode.pixelWidth, 1280);
    EXPECT_DOUBLE_EQ(mode.refreshRate, 59.94);
    EXPECT_FALSE(outputs[1].active);
    EXPECT_EQ(outputs[1].rect, Rect{});
    EXPECT_FALSE(outputs[1].currentMode);
    // A reply that is an object and not an array gives no outputs and does not throw.
    EXPECT_TRUE(parseOutputs(nlohmann::json::parse(R"({"error": "x"})")).empty());
    EXPECT_NE(outputDisplayID("HEADLESS-1"), outputDisplayID("HEADLESS-2"));
    // Even an empty name must not map to the ID that stands for no display.
    EXPECT_NE(outputDisplayID(""), nullDisplayID);
}

TEST(SwayOutputsTest, ChangesBetweenTwoListsCarryTheirFlags) {
    // Each variant below copies this output and alters one aspect, so an expected flag can come
    // from that aspect alone.
    SwayOutput a{"A", "", "", "", true, {{0, 0}, {100, 100}}, 1, false, SwayMode{100, 100, 60000}, {}};
    SwayOutput moved = a;
    moved.rect.origin.x = 50;
    SwayOutput resized = a;
    // The size and the mode change together while the origin stays, so the case expects setMode
    // without moved.
    resized.rect.size = {200, 100};
    resized.currentMode = SwayMode{200, 100, 60000};
    SwayOutput renamed = a;
    renamed.serial = "42";
    SwayOutput off = a;
    off.active = false;
    const DisplayID id = outputDisplayID("A");
    struct Case {
        const char* what;
        std::vector<SwayOutput> before, after;
        std::uint32_t flags;  // 0: no call
    };
    // An inactive output counts as absent: going from off to on is an addition, from on to off a
    // removal, and an output that first appears disabled is no change.
    const Case cases[] = {
        {"unchanged", {a}, {a}, 0},
        {"new", {}, {a}, DisplayChange::added},
        {"enabled", {off}, {a}, DisplayChange::added},
        {"disabled", {a}, {off}, DisplayChange::removed},
        {"gone", {a}, {}, DisplayChange::removed},
        {"moved", {a}, {moved}, DisplayChange::moved},
        {"mode", {a}, {resized}, DisplayChange::setMode},
        {"identity", {a}, {renamed}, DisplayChange::identity},
        {"new and disabled", {}, {off}, 0},
    };
    for (const auto& c : cases) {
        const auto changes = outputChanges(c.before, c.after);
        if (c.flags == 0) {
            EXPECT_TRUE(changes.empty()) << c.what;
        } else {
            // Stops here when the ID is missing, because at() would throw. The comparison after it
            // is exact, so a surplus flag fails too.
            ASSERT_EQ(changes.count(id), 1u) << c.what;
            EXPECT_EQ(changes.at(id), c.flags) << c.what;
        }
    }
}

TEST(SwayOutputsTest, WindowsOfAnOutputAreItsWorkspacesLeavesTiledInSplitsAndFloating) {
    // Container 8 has children, so only its leaves 9 and 10 count, followed by the floating 11.
    // Workspace 3 has no children either, yet its id 6 must not pass for a window, and the
    // scratchpad's 90 belongs to neither headless output.
    const auto tree = nlohmann::json::parse(R"({"type": "root", "nodes": [
      {"type": "output", "name": "__i3", "nodes": [{"type": "workspace", "name": "__i3_scratch",
        "nodes": [], "floating_nodes": [{"type": "floating_con", "id": 90, "nodes": []}]}]},
      {"type": "output", "name": "HEADLESS-1", "nodes": [{"type": "workspace", "name": "1", "id": 4,
        "nodes": [{"type": "con", "id": 7, "nodes": []}]}]},
      {"type": "output", "name": "HEADLESS-2", "nodes": [
        {"type": "workspace", "name": "2", "id": 5, "nodes": [
          {"type": "con", "id": 8, "layout": "splitv", "nodes": [
            {"type": "con", "id": 9, "nodes": []}, {"type": "con", "id": 10, "nodes": []}]}],
         "floating_nodes": [{"type": "floating_con", "id": 11, "nodes": []}]},
        {"type": "workspace", "name": "3", "id": 6, "nodes": [], "floating_nodes": []}]}]})");
    EXPECT_EQ(windowsOnOutput(tree, "HEADLESS-2"), (std::vector<std::int64_t>{9, 10, 11}));
    EXPECT_EQ(windowsOnOutput(tree, "HEADLESS-1"), (std::vector<std::int64_t>{7}));
    EXPECT_TRUE(windowsOnOutput(tree, "HEADLESS-3").empty());
    EXPECT_TRUE(windowsOnOutput(nlohmann::json::array(), "HEADLESS-1").empty());
}

TEST(SwayOutputsTest, ModeCommandsAreWrittenTheSameInEveryLocale) {
    // Must stay alive while the commands are written: formatting that follows the locale would
    // give 59,94 and 1,5 here.
    DecimalCommaLocale comma;
    EXPECT_EQ(outputModeCommand("HEADLESS-2", 1920, 1080, 59.94, 1.5),
              "output HEADLESS-2 enable mode --custom 1920x1080@59.94Hz scale 1.5");
    // A refresh rate of 0 is written as 60 Hz, and a whole scale has no decimals.
    EXPECT_EQ(outputModeCommand("HEADLESS-2", 64, 64, 0, 2),
              "output HEADLESS-2 enable mode --custom 64x64@60Hz scale 2");
}

TEST(OutputRecordTest, KeepsEntriesAcrossInstancesAndReadsADamagedFileAsEmpty) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("orvane-record-" + std::to_string(::getpid()));
    // An earlier process with the same pid may have left a folder here, and its entries would
    // break the check for an empty record.
    std::filesystem::remove_all(folder);
    const OutputRecord record(folder.string(), "/run/user/1000/sway-ipc.1000.77.sock");
    EXPECT_TRUE(record.entries().empty());
    ASSERT_TRUE(record.update([](std::vector<OwnedOutput>& entries) {
        OwnedOutput entry;
        entry.name = "HEADLESS-3";
        entry.ownerPid = 12;
        entry.vendor = 0x4B52;
        // Above 2147483647, so a serial that went through a signed 32-bit number would not come
        // back equal. The display name has bytes outside ASCII for the same kind of check.
        entry.serial = 4000000000u;
        entry.displayName = "OrvaneExtender \xE2\x80\x93 iPad";
        entries.push_back(entry);
        return true;
    }));
    // A second instance with the same folder and socket path can know the entry only from the
    // file.
    const OutputRecord again(folder.string(), "/run/user/1000/sway-ipc.1000.77.sock");
    ASSERT_TRUE(again.find("HEADLESS-3"));
    EXPECT_EQ(again.find("HEADLESS-3")->serial, 4000000000u);
    EXPECT_EQ(again.find("HEADLESS-3")->displayName, "OrvaneExtender \xE2\x80\x93 iPad");
    EXPECT_TRUE(OutputRecord(folder.string(), "/other.sock").entries().empty())
        << "one record per compositor";

    // The closing brackets are cut off, so the whole text fails to parse. The temporary stream
    // closes at the end of the statement, which puts the text on disk before the record reads it.
    std::ofstream(record.path(), std::ios::trunc)
        << "{\"outputs\": [{\"name\": 3}, {\"name\": \"X\", \"vendor\": \"no\"}";
    EXPECT_TRUE(record.entries().empty());
    // Now the JSON is valid and the damage is judged entry by entry: a name that is not a string
    // drops its entry, while a vendor that is not a number only falls back to 0.
    std::ofstream(record.path(), std::ios::trunc)
        << R"({"outputs": [{"name": 3}, {"name": "X", "vendor": "no"}]})";
    ASSERT_EQ(record.entries().size(), 1u);
    EXPECT_EQ(record.entries()[0].vendor, 0u);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace orvane::test

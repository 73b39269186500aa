// The X11 backend's rules on plain values: no X server needed.
#include <gtest/gtest.h>

#include <numeric>

#include "OrvaneKit/Platform/Linux/X11/Edid.hpp"
#include "OrvaneKit/Platform/Linux/X11/ModeTiming.hpp"
#include "OrvaneKit/Platform/Linux/X11/OwnerTag.hpp"
#include "OrvaneKit/Platform/Linux/X11/RandrPlan.hpp"

using namespace orvane::x11;

namespace {

// Outputs 101.. on CRTCs 201.. (output i only on CRTC i, as with the dummy driver); modes 301 (2048 × 1536),
// 302 (1280 × 720) and 303 (our own 2732 × 2048).
RandrLayout dummyLayout(int outputs) {
    // Every output and CRTC starts dark, so each test lights what it needs through turnOn. Mode
    // 303 is known to the layout but listed by no output: a test that wants it on an output must
    // first push it into that output's modes.
    RandrLayout layout;
    layout.screenWidth = 2048;
    layout.screenHeight = 1536;
    layout.minWidth = layout.minHeight = 64;
    layout.maxWidth = layout.maxHeight = 8192;
    layout.modes = {{301, "2048x1536", 2048, 1536, 60},
                    {302, "1280x720", 1280, 720, 60},
                    {303, "orvane-1-1-2732x2048", 2732, 2048, 60}};
    for (int i = 0; i < outputs; ++i) {
        const XId output = 101 + i, crtc = 201 + i;
        layout.outputs.push_back(
            {output, "DUMMY" + std::to_string(i), Connection::disconnected, 0, {crtc}, {301, 302}, 1});
        layout.crtcs.push_back({crtc, 0, 0, 0, 1, {}});
    }
    return layout;
}

// Lights an output the way the tests need it: a CRTC set by planPlace, then a monitor reported as
// connected. ASSERT_EQ leaves only this helper, so after a failed plan the output stays
// disconnected and the calling test still goes on.
void turnOn(RandrLayout& layout, XId output, XId mode, int x, int y) {
    ASSERT_EQ(planPlace(layout, output, mode, x, y), 0);
    layout.output(output)->connection = Connection::connected;
}

// Mirroring is read from geometry: 101, 102 and 104 all cover 2048 × 1536 at the origin and form
// one set, while 103 stands alone to their right.
TEST(RandrLayoutTest, OutputsOnTheSameRegionMirrorTheLeader) {
    RandrLayout layout = dummyLayout(4);
    turnOn(layout, 101, 301, 0, 0);
    turnOn(layout, 102, 301, 0, 0);
    turnOn(layout, 103, 302, 2048, 0);
    turnOn(layout, 104, 301, 0, 0);

    // Without a primary output the lowest id leads; the primary one leads when it is in the set.
    EXPECT_EQ(layout.mirrorsDisplay(101), 0u);
    EXPECT_EQ(layout.mirrorsDisplay(102), 101u);
    EXPECT_EQ(layout.mirrorsDisplay(104), 101u);
    EXPECT_EQ(layout.mirrorsDisplay(103), 0u);
    EXPECT_FALSE(layout.isInMirrorSet(103));
    EXPECT_EQ(layout.mainDisplay(), 101u);
    EXPECT_EQ(layout.onlineDisplays(), (std::vector<XId>{101, 102, 103, 104}));
    // Online counts each lit output, active only the leader of each set, so 102 and 104 drop out
    // here.
    EXPECT_EQ(layout.activeDisplays(), (std::vector<XId>{101, 103}));

    // Changing the primary output alone, with no new plan, moves the lead from 101 to 104. Both
    // lists now start with the primary, then go on by ascending id.
    layout.primary = 104;
    EXPECT_EQ(layout.mirrorsDisplay(101), 104u);
    EXPECT_EQ(layout.mirrorsDisplay(104), 0u);
    EXPECT_TRUE(layout.isInMirrorSet(104));
    EXPECT_EQ(layout.onlineDisplays(), (std::vector<XId>{104, 101, 102, 103}));
    EXPECT_EQ(layout.activeDisplays(), (std::vector<XId>{104, 103}));
}

TEST(RandrLayoutTest, MirroringTakesTheRegionAndEndingItMovesRightWithTheOwnMode) {
    RandrLayout layout = dummyLayout(3);
    turnOn(layout, 101, 301, 0, 0);
    layout.primary = 101;
    // Needed before turnOn, because an output takes only modes it lists. Display 102 then spans
    // 2048 to 4780 (2048 + 2732), which is where 103 starts.
    layout.output(102)->modes.push_back(303);
    turnOn(layout, 102, 303, 2048, 0);
    turnOn(layout, 103, 302, 4780, 0);

    std::vector<std::pair<XId, XId>> added;
    ASSERT_EQ(planMirror(layout, 102, 101, added), 0);
    EXPECT_EQ(layout.outputBox(102), (Box{0, 0, 2048, 1536}));
    EXPECT_EQ(layout.mirrorsDisplay(102), 101u);
    EXPECT_TRUE(added.empty());  // the output listed 2048 × 1536 already

    // The display does not return to its old place at 2048. It goes to the right edge of the
    // desktop, 4780 + 1280 = 6060, and gets back its own 2732 × 2048 instead of the leader's size.
    ASSERT_EQ(planUnmirror(layout, 102), 0);
    EXPECT_EQ(layout.outputBox(102), (Box{6060, 0, 2732, 2048}));
    EXPECT_EQ(planUnmirror(layout, 101), 0);  // the leader mirrors nothing: it stays
    EXPECT_EQ(layout.outputBox(101), (Box{0, 0, 2048, 1536}));

    // A mode the output does not list is added to it.
    layout.output(103)->modes = {302};
    // Mirroring 101 needs its 2048 × 1536, which is mode 301. The plan reports the pair (output,
    // mode) in `added`, which was still empty until now.
    ASSERT_EQ(planMirror(layout, 103, 101, added), 0);
    EXPECT_EQ(added, (std::vector<std::pair<XId, XId>>{{103, 301}}));

    EXPECT_EQ(planMirror(layout, 999, 101, added), planUnknownDisplay);
    // Mode 303 exists in the layout, but 101 does not list it, and planMode refuses it where
    // planMirror would add a missing mode.
    EXPECT_EQ(planMode(layout, 101, 303), planUnknownMode);
}

TEST(RandrLayoutTest, ANewDisplayGoesBesideTheMainOneAndTheDesktopStaysAtTheOrigin) {
    using orvane::DisplayPlacement;
    const struct {
        DisplayPlacement placement;
        Box added;
        Box main;
    } cases[] = {
        {DisplayPlacement::right, {3328, 0, 1280, 720}, {1280, 0, 2048, 1536}},
        {DisplayPlacement::below, {1280, 1536, 1280, 720}, {1280, 0, 2048, 1536}},
        // Left of and above the whole desktop: the others move aside.
        {DisplayPlacement::left, {0, 0, 1280, 720}, {2560, 0, 2048, 1536}},
        {DisplayPlacement::above, {1280, 0, 1280, 720}, {1280, 720, 2048, 1536}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.placement));
        // The main display with a second one left of it.
        RandrLayout layout = dummyLayout(3);
        turnOn(layout, 101, 302, 0, 0);
        turnOn(layout, 102, 301, 1280, 0);
        layout.primary = 102;
        // Lit first at the right edge, x = 1280 + 2048 = 3328, whatever the case. planArrange then
        // moves it to the side asked for, measured from the primary display 102 and not from the
        // whole desktop's corner: below, it lands at x = 1280, y = 1536.
        ASSERT_EQ(planPlace(layout, 103, 302, layout.rightEdge(), 0), 0);
        planArrange(layout, {{103, 1, c.placement}});
        EXPECT_EQ(layout.outputBox(103), c.added);
        EXPECT_EQ(layout.outputBox(102), c.main);

        // When it goes, the desktop returns to the origin.
        planOff(layout, 103);
        // With no displays of our own left to place, the rest only shifts back. After the left
        // case 101 goes from x = 1280 to 0 and 102 from 2560 to 1280; after the above case both
        // move up by 720.
        planArrange(layout, {});
        EXPECT_EQ(layout.outputBox(101), (Box{0, 0, 1280, 720}));
        EXPECT_EQ(layout.outputBox(102), (Box{1280, 0, 2048, 1536}));
    }
}

TEST(RandrLayoutTest, WhenOneOfOursGoesTheNextClosesTheGapAndTheScreenShrinks) {
    using orvane::DisplayPlacement;
    RandrLayout before = dummyLayout(4);
    turnOn(before, 101, 301, 0, 0);
    before.primary = 101;
    turnOn(before, 102, 302, 2048, 0);
    turnOn(before, 103, 302, 3328, 0);
    turnOn(before, 104, 302, 3328, 0);  // another program's output mirrors the second of ours
    // Right edge of the last box, 3328 + 1280, so that the screen has something to shrink from.
    before.screenWidth = 4608;
    const std::vector<OwnPlacement> ours{{102, 1, DisplayPlacement::right},
                                         {103, 2, DisplayPlacement::right}};
    RandrLayout after = before;
    planArrange(after, ours);
    EXPECT_EQ(after.outputBox(103), (Box{3328, 0, 1280, 720}));  // already packed: nothing moves

    planOff(after, 102);
    // Only 103 is passed in, and it closes the gap of 1280 left by 102, going from 3328 to 2048.
    // Output 104 is not in the list, yet must follow, or the mirror set would break apart.
    planArrange(after, {ours[1]});
    EXPECT_EQ(after.outputBox(101), (Box{0, 0, 2048, 1536}));
    EXPECT_EQ(after.outputBox(103), (Box{2048, 0, 1280, 720}));
    EXPECT_EQ(after.outputBox(104), (Box{2048, 0, 1280, 720}));
    const auto steps = layoutSteps(before, after);
    ASSERT_TRUE(steps);
    // The new extent is 2048 + 1280 wide and as high as the tallest display, 1536.
    EXPECT_EQ(after.screenWidth, 3328);
    EXPECT_EQ(after.screenHeight, 1536);
}

TEST(RandrLayoutTest, StepsGrowTheScreenBeforeACrtcAndTurnCrtcsOffBeforeShrinking) {
    RandrLayout before = dummyLayout(2);
    turnOn(before, 101, 301, 0, 0);
    RandrLayout grown = before;
    grown.output(102)->modes.push_back(303);
    turnOn(grown, 102, 303, 2048, 0);

    // RandR refuses a CRTC that reaches outside the screen, so the screen must first grow to 2048
    // + 2732 = 4780 by the larger height, 2048.
    auto steps = layoutSteps(before, grown);
    ASSERT_TRUE(steps);
    ASSERT_EQ(steps->size(), 2u);
    EXPECT_EQ((*steps)[0].kind, LayoutStep::Kind::setScreenSize);
    EXPECT_EQ((*steps)[0].width, 4780);
    EXPECT_EQ((*steps)[0].height, 2048);
    EXPECT_EQ((*steps)[1].kind, LayoutStep::Kind::setCrtc);
    EXPECT_EQ((*steps)[1].crtc.id, 202u);

    RandrLayout shrunk = grown;
    planOff(shrunk, 102);
    // The reverse order holds here: the screen cannot shrink while a lit CRTC still reaches past
    // the new size.
    steps = layoutSteps(grown, shrunk);
    ASSERT_TRUE(steps);
    ASSERT_EQ(steps->size(), 2u);
    EXPECT_EQ((*steps)[0].kind, LayoutStep::Kind::disableCrtc);
    EXPECT_EQ((*steps)[0].crtc.id, 202u);
    EXPECT_EQ((*steps)[1].kind, LayoutStep::Kind::setScreenSize);
    EXPECT_EQ((*steps)[1].width, 2048);
    EXPECT_EQ((*steps)[1].height, 1536);

    RandrLayout same = before;
    // No difference gives an empty list of steps, which is distinct from no result at all, as for
    // the layout below.
    steps = layoutSteps(before, same);
    ASSERT_TRUE(steps);
    EXPECT_TRUE(steps->empty());

    RandrLayout tooWide = before;
    // The right edge would be 7000 + 2048 = 9048, beyond the maximum width of 8192.
    turnOn(tooWide, 102, 301, 7000, 0);
    EXPECT_FALSE(layoutSteps(before, tooWide));
}

TEST(RandrLayoutTest, VirtualDisplaysTakeOnlyFreeOutputsMadeForThem) {
    RandrLayout layout = dummyLayout(4);
    // Being primary is enough to rule out 101, although no CRTC drives it. In contrast, 106
    // qualifies without listing a single mode: disconnected, with a CRTC to use, is sufficient.
    layout.primary = 101;
    turnOn(layout, 102, 301, 0, 0);
    layout.outputs.push_back({105, "HDMI-1", Connection::connected, 0, {205}, {301}, 1});
    layout.outputs.push_back({106, "DP-2", Connection::disconnected, 0, {206}, {}, 0});
    layout.outputs.push_back({107, "DP-3", Connection::disconnected, 0, {}, {}, 0});
    layout.crtcs.push_back({205, 0, 0, 0, 1, {}});
    layout.crtcs.push_back({206, 0, 0, 0, 1, {}});

    // 101 is primary, 102 is on, 104 is claimed, HDMI-1 is a monitor switched off, DP-3 has no CRTC.
    EXPECT_EQ(layout.freeVirtualOutputs({104}), (std::vector<XId>{103, 106}));
}

TEST(EdidTest, IdentityRoundTripsThroughAValidBlock) {
    EdidContents contents;
    contents.identity = {0x4B52, 0x4F56, 0xDEADBEEF, "OrvaneExtender – iPad"};
    contents.widthMillimeters = 263;
    contents.heightMillimeters = 197;
    contents.preferred = reducedBlankingTiming(2732, 2048, 60);
    const EdidBlock edid = encodeEdid(contents);

    EXPECT_EQ(std::accumulate(edid.begin(), edid.end(), 0u) % 256, 0u);
    EXPECT_EQ(edid[8], 0x4B);  // manufacturer, big-endian
    EXPECT_EQ(edid[9], 0x52);
    EXPECT_EQ(edid[10], 0x56);  // product, little-endian
    EXPECT_EQ(edid[11], 0x4F);
    // Millimetres are rounded, not cut: 263 gives 26 and 197 gives 20.
    EXPECT_EQ(edid[21], 26);  // centimetres
    EXPECT_EQ(edid[22], 20);
    EXPECT_NE(edid[54] | edid[55], 0);  // a detailed timing comes first

    const auto decoded = decodeEdid(edid);
    ASSERT_TRUE(decoded);
    // An EDID name descriptor holds 13 characters, so the name ends after "OrvaneExtende"; the
    // dash and the rest are lost.
    EXPECT_EQ(*decoded, (EdidIdentity{0x4B52, 0x4F56, 0xDEADBEEF, "OrvaneExtende"}));

    contents.identity.name = "Short–name";
    contents.preferred = reducedBlankingTiming(4096, 2304, 60);  // 4096 does not fit a detailed timing
    const EdidBlock other = encodeEdid(contents);
    // Detailed timings store the width in 12 bits, at most 4095. Bytes 54 and 55 would hold the
    // pixel clock, and zero there marks a descriptor that is no timing.
    EXPECT_EQ(other[54] | other[55], 0);
    // The en dash takes three bytes in UTF-8 but comes back as one plain hyphen.
    EXPECT_EQ(decodeEdid(other)->name, "Short-name");
    EXPECT_EQ(std::accumulate(other.begin(), other.end(), 0u) % 256, 0u);

    // The serial number ends with byte 15, so 15 bytes cannot hold the whole identity.
    EXPECT_FALSE(decodeEdid(std::span(edid.data(), 15)));
    EdidBlock broken = edid;
    // This spoils the fixed header as well as the zero checksum.
    broken[0] = 1;
    EXPECT_FALSE(decodeEdid(broken));
}

TEST(ModeTimingTest, ReducedBlankingHitsTheRefreshRateExactly) {
    for (double hz : {60.0, 30.0, 120.0}) {
        const ModeTiming t = reducedBlankingTiming(2732, 2048, hz);
        EXPECT_EQ(t.hTotal, 2732u + 160);
        EXPECT_EQ(t.hSyncStart, 2732u + 48);
        EXPECT_GE(t.vTotal - t.height, 3u + 10 + 6);
        // At least 460 microseconds of vertical blanking.
        EXPECT_GE((t.vTotal - t.height) * t.hTotal / static_cast<double>(t.dotClock), 460e-6);
        // The tolerance is one millionth of the rate. At 60 Hz the clock is roughly 366 MHz, and
        // rounding it to steps of 0.25 MHz could already miss this.
        EXPECT_NEAR(t.refreshRate(), hz, 1e-6 * hz);
    }
    // The sync width depends on the aspect ratio: 16:9 gets 5 lines, whereas 2732 × 2048 is not
    // exactly 4:3 and gets the 10 counted above.
    EXPECT_EQ(
        reducedBlankingTiming(1920, 1080, 60).vSyncEnd - reducedBlankingTiming(1920, 1080, 60).vSyncStart,
        5u);
}

TEST(OwnerTagTest, ParsesWhatItWritesAndKnowsTheLivingFromTheDead) {
    const OwnerTag self = OwnerTag::current();
    const auto parsed = OwnerTag::parse(self.text());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->pid, self.pid);
    EXPECT_EQ(parsed->bootID, self.bootID);
    EXPECT_TRUE(parsed->alive());
    EXPECT_TRUE(parsed->isCurrentProcess());

    // The pid is that of this running process, so only the boot ID differs. It has to count, since
    // pids are used again after a restart.
    EXPECT_FALSE((OwnerTag{self.pid, "another-boot"}).alive());
    // Both fields must be present, filled and in the order pid, boot, with a pid that is a
    // positive number.
    for (const char* bad :
         {"", "pid=", "pid=12", "pid=x boot=y", "pid=-3 boot=y", "pid=12 boot=", "boot=1 pid=2"}) {
        EXPECT_FALSE(OwnerTag::parse(bad)) << bad;
    }
}

}  // namespace

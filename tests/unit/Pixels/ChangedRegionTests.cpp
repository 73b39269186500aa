// The changed part of a picture: clipped to it, out to whole 2x2 blocks, bounded in count without losing
// a changed pixel or letting two rectangles overlap, and the whole picture once it is mostly changed.
#include "OrvaneKit/Platform/Linux/Pixels/ChangedRegion.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace orvane::pixels {
namespace {

// Builds regions of changed pixels from rectangles and checks what they report back. Each region
// gets the size of its picture, in one test also a limit on the number of rectangles, and is then
// fed through add() or addWhole(). Small inputs are compared with exact rectangles. The random
// test keeps its own map of changed pixels and checks properties instead, because which rectangles
// get merged is not part of what it demands. The last test asks for the region in the coordinates
// of a picture that may have another size.
TEST(ChangedRegionTest, RectanglesAreClippedAndWidenedToWholeBlocks) {
    struct Case {
        const char* name;
        PixelRect added;
        std::vector<PixelRect> expected;
    };
    // A 101 x 61 picture: its last column and row are blocks of their own.
    const Case cases[] = {
        {"one odd pixel", {5, 7, 1, 1}, {{4, 6, 2, 2}}},
        {"even already", {10, 20, 4, 6}, {{10, 20, 4, 6}}},
        {"odd last column and row", {99, 59, 2, 2}, {{98, 58, 3, 3}}},
        {"past the edges", {-3, -5, 10, 8}, {{0, 0, 8, 4}}},
        {"past the far edges", {95, 55, 50, 50}, {{94, 54, 7, 7}}},
        {"outside", {200, 10, 5, 5}, {}},
        {"empty", {10, 10, 0, 5}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChangedRegion region(101, 61);
        // {5, 7, 1, 1} ends at 6 and 8; its start goes down to 4 and 6, its end is already even,
        // hence {4, 6, 2, 2}. {95, 55, 50, 50} is cut at 101 and 61 and starts at 94 and 54, hence
        // 7 x 7: the picture's edge may leave an odd size.
        region.add(c.added);
        EXPECT_EQ(region.rects(), c.expected);
    }
}

TEST(ChangedRegionTest, ContainedAndAdjoiningRectanglesMergeForFree) {
    ChangedRegion region(200, 200);
    region.add({10, 10, 40, 40});
    region.add({20, 20, 4, 4});  // inside the first
    EXPECT_EQ(region.rects(), (std::vector<PixelRect>{{10, 10, 40, 40}}));
    region.add({50, 10, 20, 40});  // beside it, as tall: one rectangle covers both exactly
    EXPECT_EQ(region.rects(), (std::vector<PixelRect>{{10, 10, 60, 40}}));
    region.add({100, 100, 10, 10});  // apart: kept apart
    EXPECT_EQ(region.rects().size(), 2u);
    region.add({0, 0, 200, 200});
    EXPECT_TRUE(region.whole());
}

TEST(ChangedRegionTest, ManyRectanglesStayApartWithinTheLimitAndCoverEveryChangedPixel) {
    // A fixed seed: the standard fixes the generator's output, so a failing round can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        const int width = 301, height = 211;
        ChangedRegion region(width, height, 8);
        std::vector<std::vector<bool>> changed(height, std::vector<bool>(width));
        // From 5 to 195 rectangles: the first round can stay under the limit of 8, the later ones
        // have to merge.
        const int count = 5 + round * 10;
        for (int i = 0; i < count; ++i) {
            // Starts at -5 and sizes from 0 to 11 give rectangles that stick out on each side as
            // well as empty ones. The casts come before the subtraction, which would wrap around
            // in unsigned arithmetic.
            const PixelRect rect{int(random() % width) - 5, int(random() % height) - 5, int(random() % 12),
                                 int(random() % 12)};
            region.add(rect);
            // Clipped here independently of the region; an empty rectangle marks nothing.
            for (int y = std::max(rect.y, 0); y < std::min(rect.bottom(), height); ++y) {
                for (int x = std::max(rect.x, 0); x < std::min(rect.right(), width); ++x) {
                    changed[y][x] = true;
                }
            }
        }
        ASSERT_LE(region.rects().size(), 8u);
        for (std::size_t i = 0; i < region.rects().size(); ++i) {
            for (std::size_t j = i + 1; j < region.rects().size(); ++j) {
                EXPECT_FALSE(region.rects()[i].intersects(region.rects()[j])) << i << " overlaps " << j;
            }
        }
        for (const PixelRect& rect : region.rects()) {
            EXPECT_TRUE((PixelRect{0, 0, width, height}.contains(rect)));
            EXPECT_EQ(rect.x % 2, 0);
            EXPECT_EQ(rect.y % 2, 0);
            // Width and height are odd, so an odd end is right only at the picture's own edge.
            EXPECT_TRUE(rect.right() % 2 == 0 || rect.right() == width);
            EXPECT_TRUE(rect.bottom() % 2 == 0 || rect.bottom() == height);
        }
        // Checked in one direction only: widening and merging may cover unchanged pixels, but a
        // changed one must never be missing.
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (changed[y][x]) {
                    ASSERT_TRUE(region.intersects({x, y, 1, 1})) << "lost " << x << ", " << y;
                }
            }
        }
    }
}

TEST(ChangedRegionTest, MostOfThePictureBecomesTheWholePicture) {
    ChangedRegion region(100, 100);
    region.add({0, 0, 100, 70});
    EXPECT_FALSE(region.whole());
    region.add({0, 80, 100, 20});  // 90 % of it, in two rectangles
    EXPECT_TRUE(region.whole());
    // Rows 70 to 79 were never added, yet a whole region counts all 10000 pixels, not the 9000
    // added.
    EXPECT_EQ(region.area(), 100 * 100);
}

TEST(ChangedRegionTest, InThePictureItIsScaledAndWidenedByTheFiltersReachOrWholeWhenUnknown) {
    const auto rect = [](double x, double y, double width, double height) {
        return Rect{{x, y}, {width, height}};
    };
    struct Case {
        const char* name;
        int width;
        int height;
        std::vector<PixelRect> added;
        bool whole;
        int pictureWidth;
        int pictureHeight;
        std::vector<Rect> expected;
    };
    const Case cases[] = {
        {"same size",
         200,
         100,
         {{40, 20, 20, 10}, {100, 60, 2, 2}},
         false,
         200,
         100,
         {rect(40, 20, 20, 10), rect(100, 60, 2, 2)}},
        {"halved", 200, 100, {{40, 20, 20, 10}}, false, 100, 50, {rect(18, 8, 14, 8)}},
        {"doubled", 100, 50, {{10, 10, 2, 2}}, false, 200, 100, {rect(18, 18, 8, 8)}},
        {"at the far edge, scaled", 200, 100, {{196, 96, 4, 4}}, false, 100, 50, {rect(96, 46, 4, 4)}},
        {"nothing known", 200, 100, {}, false, 100, 50, {rect(0, 0, 100, 50)}},
        {"whole", 200, 100, {}, true, 100, 50, {rect(0, 0, 100, 50)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChangedRegion region(c.width, c.height);
        for (const PixelRect& added : c.added) {
            region.add(added);
        }
        if (c.whole) {
            region.addWhole();
        }
        // For "halved", 40 to 60 becomes 20 to 30; one pixel more on each side and then out to
        // even numbers gives 18 to 32. Downwards 10 to 15 becomes 9 to 16, then 8 to 16. At the
        // same size nothing is widened. A region without rectangles answers the full picture: here
        // empty means unknown, not unchanged.
        EXPECT_EQ(region.inPicture(c.pictureWidth, c.pictureHeight), c.expected);
    }
}

}  // namespace
}  // namespace orvane::pixels

/*
 * Checks the positions that arrangeVirtualDisplays gives to a mix of our own displays and other
 * outputs around one main display. Two small builders make the outputs, and a single table holds
 * the arrangements with the expected origin of each output.
 */
#include <gtest/gtest.h>

#include <vector>

#include "OrvaneKit/Platform/VirtualDisplayLayout.hpp"

using namespace orvane;

namespace {

using P = DisplayPlacement;

ArrangedOutput other(double x, double y, double width, double height) {
    return {{{x, y}, {width, height}}, false, 0, P::right};
}

// Ours, made in `order`; where it lies now does not count.
ArrangedOutput ours(std::uint64_t order, P placement, double width, double height, double x = 7,
                    double y = 9) {
    // The default position 7, 9 appears in no expected result, so a layout that merely kept it
    // would fail.
    return {{{x, y}, {width, height}}, true, order, placement};
}

TEST(VirtualDisplayLayoutTest, PacksOursBesideTheMainDisplayInTheOrderMade) {
    const ArrangedOutput main = other(0, 0, 1920, 1080);
    const struct {
        const char* name;
        std::vector<ArrangedOutput> outputs;
        // An index into outputs. The expected points follow the order of outputs as well, not the
        // order of packing: in "two right" the display made second is listed first, and gets 1920
        // + 1024 = 2944.
        std::size_t main;
        // The arrangement is shifted so that it starts at zero. With displays 1024 and 800 wide on
        // the left, the main display lands at 1824. Other programs' outputs count as occupied
        // space: one at y 100 that is 1024 high pushes a display placed below to 1124.
        std::vector<Point> expected;
    } cases[] = {
        {"right of main", {main, ours(1, P::right, 1024, 768)}, 0, {{0, 0}, {1920, 0}}},
        {"two right, the first nearest",
         {main, ours(2, P::right, 1280, 720), ours(1, P::right, 1024, 768)},
         0,
         {{0, 0}, {2944, 0}, {1920, 0}}},
        {"the first went: the second closes the gap",
         {main, ours(2, P::right, 1280, 720, 2944, 0)},
         0,
         {{0, 0}, {1920, 0}}},
        {"below, level with the main display's left edge",
         {main, ours(1, P::below, 1024, 768)},
         0,
         {{0, 0}, {0, 1080}}},
        {"left: the main display moves by its width, no more",
         {main, ours(1, P::left, 1024, 768)},
         0,
         {{1024, 0}, {0, 0}}},
        {"two left, the first nearest",
         {main, ours(1, P::left, 1024, 768), ours(2, P::left, 800, 600)},
         0,
         {{1824, 0}, {800, 0}, {0, 0}}},
        {"above", {main, ours(1, P::above, 1024, 768)}, 0, {{0, 768}, {0, 0}}},
        {"left and right",
         {ours(1, P::left, 1280, 720), main, ours(2, P::right, 1024, 768)},
         1,
         {{0, 0}, {1280, 0}, {3200, 0}}},
        {"the left one went: the main display returns to the origin",
         {other(1024, 0, 1920, 1080), ours(2, P::right, 1280, 720, 2944, 0)},
         0,
         {{0, 0}, {1920, 0}}},
        {"another program's output keeps its place beside the main display",
         {main, other(1920, 100, 1280, 1024), ours(1, P::right, 1024, 768), ours(2, P::below, 800, 600)},
         0,
         {{0, 0}, {1920, 100}, {3200, 0}, {0, 1124}}},
        {"and moves with it when ours goes left",
         {main, other(1920, 100, 1280, 1024), ours(1, P::left, 1024, 768)},
         0,
         {{1024, 0}, {2944, 100}, {0, 0}}},
        {"a main display lower than the others: ours level with it",
         {other(0, 0, 1280, 1024), other(1280, 200, 1920, 1080), ours(1, P::right, 1024, 768)},
         1,
         {{0, 0}, {1280, 200}, {3200, 200}}},
        {"only ours: the first made stays, the others pack beside it",
         {ours(2, P::left, 800, 600), ours(1, P::right, 1024, 768, 500, 0)},
         1,
         {{0, 0}, {800, 0}}},
        {"nothing", {}, 0, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(arrangeVirtualDisplays(c.outputs, c.main), c.expected) << c.name;
    }
}

}  // namespace

// Finding what changed by comparing a picture with the last one, for captures whose source does not
// say.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "OrvaneKit/Platform/Linux/Pixels/PictureDifference.hpp"

namespace orvane::pixels {
namespace {

Rect rect(double x, double y, double w, double h) {
    return Rect{{x, y}, {w, h}};
}

std::unique_ptr<PixelBuffer> picture(int width, int height) {
    auto made = std::make_unique<PixelBuffer>(width, height);
    made->fill(90, 128, 128);
    return made;
}

TEST(PictureDifference, FindsTheTilesThatDifferFromTheLastPicture) {
    PictureDifference difference;
    auto owned = picture(100, 70);
    PixelBuffer& current = *owned;  // not a whole number of tiles either way
    EXPECT_EQ(difference.changed(current), (std::vector<Rect>{rect(0, 0, 100, 70)}));
    EXPECT_EQ(difference.changed(current), (std::vector<Rect>{rect(0, 0, 1, 1)}));  // nothing

    current.luma()[53 * current.lumaStride() + 37] = 200;  // one pixel: its tile
    EXPECT_EQ(difference.changed(current), (std::vector<Rect>{rect(32, 48, 16, 16)}));

    current.chroma()[30 * current.chromaStride() + 2 * 49 + 1] = 10;  // chroma only, in the last tiles
    EXPECT_EQ(difference.changed(current), (std::vector<Rect>{rect(96, 48, 4, 16)}));

    // Two tiles of one row become the run between them; the row of the bottom edge is shorter.
    current.luma()[2 * current.lumaStride() + 5] = 1;
    current.luma()[3 * current.lumaStride() + 70] = 1;
    current.luma()[69 * current.lumaStride() + 99] = 1;
    EXPECT_EQ(difference.changed(current), (std::vector<Rect>{rect(0, 0, 80, 16), rect(96, 64, 4, 6)}));

    // Back as it was two pictures ago: against the last one it changed.
    current.luma()[69 * current.lumaStride() + 99] = 90;
    EXPECT_EQ(difference.changed(current), (std::vector<Rect>{rect(96, 64, 4, 6)}));

    EXPECT_EQ(difference.changed(*picture(64, 64)), (std::vector<Rect>{rect(0, 0, 64, 64)}));  // a new size
}

TEST(PictureDifference, APictureWhoseChangeIsKnownKeepsTheComparisonRight) {
    PictureDifference difference;
    auto owned = picture(64, 32);
    PixelBuffer& current = *owned;
    difference.take(current, {rect(0, 0, 64, 32)});
    current.luma()[5 * current.lumaStride() + 20] = 7;
    difference.take(current, {rect(16.5, 0, 8, 8)});
    EXPECT_EQ(difference.changed(current), (std::vector<Rect>{rect(0, 0, 1, 1)}));
    current.luma()[5 * current.lumaStride() + 20] = 90;  // changed back, and said to have changed
    difference.take(current, {rect(20, 5, 1, 1)});
    EXPECT_EQ(difference.changed(current), (std::vector<Rect>{rect(0, 0, 1, 1)}));
}

}  // namespace
}  // namespace orvane::pixels

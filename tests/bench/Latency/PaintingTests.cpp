#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "FrontEnd/FrameLog/FrameCode.hpp"
#include "tests/bench/Latency/Painting.hpp"

namespace {

using namespace orvane;

// The painters' pictures in xRGB rows padded beyond the width, as wl_shm and XShm buffers can be.
struct Canvas {
    int width, height;
    std::ptrdiff_t stride;
    std::vector<std::uint8_t> pixels;

    Canvas(int w, int h, int padding)
        : width(w), height(h), stride(std::ptrdiff_t(w) * 4 + padding), pixels(std::size_t(stride) * h) {}

    void draw(std::uint32_t number, const latency::MovingNoise& noise) {
        latency::drawPicture(pixels.data(), stride, width, height, number, noise);
    }
    // The grey level of each pixel: the pictures are grey, so any channel is.
    std::vector<std::uint8_t> luma() const {
        std::vector<std::uint8_t> grey(std::size_t(width) * height);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                grey[std::size_t(y) * width + x] = pixels[std::size_t(y * stride + x * 4 + 1)];
            }
        }
        return grey;
    }
};

// The small content: after the first picture only the 160 x 96 area at the top-left changes, and the
// number reads there.
TEST(Painting, TheSmallContentChangesOnlyItsAreaAndShowsTheNumberThere) {
    const int width = 640;
    const int height = 360;
    const latency::MovingNoise noise(width);
    latency::PaintContent content;
    ASSERT_TRUE(latency::PaintContent::parse("small", content));
    Canvas canvas(width, height, 8);
    latency::drawContent(canvas.pixels.data(), canvas.stride, width, height, 1, noise, content);
    const auto first = canvas.luma();
    latency::drawContent(canvas.pixels.data(), canvas.stride, width, height, 2, noise, content);
    const auto second = canvas.luma();
    const auto area = content.changed(width, height, 2);
    EXPECT_EQ(area.width, 160);
    EXPECT_EQ(area.height, 96);
    int changedInside = 0;
    int changedOutside = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const bool changed = first[std::size_t(y) * width + x] != second[std::size_t(y) * width + x];
            (x < area.width && y < area.height ? changedInside : changedOutside) += changed;
        }
    }
    EXPECT_GT(changedInside, area.width * area.height / 2);
    EXPECT_EQ(changedOutside, 0);
    EXPECT_EQ(frontend::FrameCode::read(second.data(), width, area.width, area.height), 2u);
    EXPECT_FALSE(latency::PaintContent::parse("text", content));
}

TEST(Painting, EveryPictureShowsItsNumberAndChangesEveryRow) {
    struct Case {
        int width, height, padding;
        std::uint32_t number;
    };
    for (const Case& c : {Case{1920, 1080, 0, 1}, Case{1366, 768, 64, 4097}, Case{640, 360, 12, 600}}) {
        const latency::MovingNoise noise(c.width);
        Canvas before(c.width, c.height, c.padding);
        Canvas after(c.width, c.height, c.padding);
        before.draw(c.number, noise);
        after.draw(c.number + 1, noise);
        const auto luma = after.luma();
        EXPECT_EQ(frontend::FrameCode::read(luma.data(), c.width, c.width, c.height), c.number + 1)
            << c.width << "x" << c.height;
        // The whole area changes: below the code's blocks no row stays the same from one picture to
        // the next.
        int unchanged = 0;
        for (int y = c.height / 4 + 1; y < c.height; ++y) {
            unchanged +=
                std::memcmp(&before.pixels[std::size_t(y * before.stride)],
                            &after.pixels[std::size_t(y * after.stride)], std::size_t(c.width) * 4) == 0;
        }
        EXPECT_EQ(unchanged, 0) << c.width << "x" << c.height;
    }
}

}  // namespace

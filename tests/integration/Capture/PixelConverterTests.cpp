// The BGRX to NV12 conversion on its own, without a server: BT.709 video-range values, chroma from
// 2x2 averages, odd sizes, and scaling.
#include "OrvaneKit/Platform/Linux/Pixels/PixelConverter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "OrvaneKit/Platform/PixelBuffer.hpp"

namespace orvane::pixels {
namespace {

// Builds small BGRX images in memory, converts them into a PixelBuffer and compares single luma
// and chroma bytes with values worked out separately in floating point. The expected values come
// from bt709, so the converter is never checked against its own arithmetic. Two tests call
// bgrxToNv12 at the source size; the last goes through a PixelConverter, whose target size is that
// of the picture passed in.
struct Ycc {
    int y, cb, cr;
};

// The divisors are 2 * (1 - 0.0722) and 2 * (1 - 0.2126), which keep chroma within 112 of 128.
// Pure red gives ey = 54.2, so y = 63, cb = 102 and cr = 240.
Ycc bt709(double r, double g, double b) {
    const double ey = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    return {static_cast<int>(std::lround(16 + 219 * ey / 255)),
            static_cast<int>(std::lround(128 + 224 * (b - ey) / 1.8556 / 255)),
            static_cast<int>(std::lround(128 + 224 * (r - ey) / 1.5748 / 255))};
}

std::vector<std::uint8_t> solid(int width, int height, std::uint32_t rgb, int stride) {
    // Bytes beyond width * 4 in a row stay 0xee, so a converter that ignores the stride picks up
    // wrong colours.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * height, 0xee);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &pixels[static_cast<std::size_t>(y) * stride + 4 * x];
            p[0] = rgb & 0xff;
            p[1] = (rgb >> 8) & 0xff;
            p[2] = (rgb >> 16) & 0xff;
            p[3] = 0;
        }
    }
    return pixels;
}

TEST(PixelConverterTest, SolidColoursGetTheirBt709VideoRangeValues) {
    for (std::uint32_t rgb : {0x000000u, 0xffffffu, 0x808080u, 0xff0000u, 0x00ff00u, 0x0000ffu, 0x12c4e7u}) {
        SCOPED_TRACE(rgb);
        const int width = 6, height = 4, stride = width * 4 + 8;  // rows padded, as X images may be
        const auto pixels = solid(width, height, rgb, stride);
        PixelBuffer picture(width, height);
        bgrxToNv12(pixels.data(), stride, width, height, picture);
        const Ycc expected = bt709(rgb >> 16, (rgb >> 8) & 0xff, rgb & 0xff);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // One step of tolerance leaves room for rounding that differs from lround.
                EXPECT_NEAR(picture.luma()[y * picture.lumaStride() + x], expected.y, 1);
            }
        }
        for (int y = 0; y < picture.chromaHeight(); ++y) {
            for (int x = 0; x < picture.chromaWidth(); ++x) {
                // NV12 interleaves chroma, with Cb at the even byte and Cr after it, hence 2 * x.
                EXPECT_NEAR(picture.chroma()[y * picture.chromaStride() + 2 * x], expected.cb, 1);
                EXPECT_NEAR(picture.chroma()[y * picture.chromaStride() + 2 * x + 1], expected.cr, 1);
            }
        }
    }
}

TEST(PixelConverterTest, ChromaIsTheAverageOfEachBlockAndOddEdgesPairWithThemselves) {
    // 3x3: the top-left 2x2 block is half red, half blue; the last column and row are green.
    const int width = 3, height = 3, stride = width * 4;
    auto pixels = solid(width, height, 0x00ff00, stride);
    const auto set = [&](int x, int y, std::uint32_t rgb) {
        std::uint8_t* p = &pixels[static_cast<std::size_t>(y) * stride + 4 * x];
        p[0] = rgb & 0xff;
        p[1] = (rgb >> 8) & 0xff;
        p[2] = (rgb >> 16) & 0xff;
    };
    set(0, 0, 0xff0000);
    set(1, 0, 0xff0000);
    set(0, 1, 0x0000ff);
    set(1, 1, 0x0000ff);
    PixelBuffer picture(width, height);
    bgrxToNv12(pixels.data(), stride, width, height, picture);
    // Two red and two blue pixels average to 255 * 2 / 4 = 127.5 in each of those channels.
    const Ycc mixed = bt709(127.5, 0, 127.5);
    EXPECT_NEAR(picture.chroma()[0], mixed.cb, 1);
    EXPECT_NEAR(picture.chroma()[1], mixed.cr, 1);
    const Ycc green = bt709(0, 255, 0);
    // Byte 2 starts the second Cb/Cr pair, which has only source column 2 to draw on.
    EXPECT_NEAR(picture.chroma()[2], green.cb, 1);                       // last column
    EXPECT_NEAR(picture.chroma()[picture.chromaStride()], green.cb, 1);  // last row
    EXPECT_NEAR(picture.luma()[2 * picture.lumaStride() + 2], green.y, 1);
}

TEST(PixelConverterTest, ScalesToThePictureSize) {
    // Left half black, right half white, scaled from 64x32 to 16x8: the halves stay apart.
    const int width = 64, height = 32, stride = width * 4;
    auto pixels = solid(width, height, 0x000000, stride);
    // Half as wide but with the full stride, so row y starts at the same offset in both images.
    const auto white = solid(width / 2, height, 0xffffff, stride);
    for (int y = 0; y < height; ++y) {
        std::copy_n(&white[static_cast<std::size_t>(y) * stride], width / 2 * 4,
                    &pixels[static_cast<std::size_t>(y) * stride + width / 2 * 4]);
    }
    PixelBuffer picture(16, 8);
    PixelConverter converter;
    converter.convert(pixels.data(), stride, width, height, picture);
    for (int y = 0; y < 8; ++y) {
        // Each output column spans four source columns: 2 covers 8 to 11 and 13 covers 52 to 55,
        // both far from the edge at 32, so the values must be exact.
        EXPECT_EQ(picture.luma()[y * picture.lumaStride() + 2], 16);
        EXPECT_EQ(picture.luma()[y * picture.lumaStride() + 13], 235);
    }
}

}  // namespace
}  // namespace orvane::pixels

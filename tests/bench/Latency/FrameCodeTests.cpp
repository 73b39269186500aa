#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "FrontEnd/FrameLog/FrameCode.hpp"

namespace {

using namespace orvane::frontend;

// A luma picture as a decoder gives it: video-range blocks with compression-like noise over a noisy
// background, rows padded beyond the width.
std::vector<std::uint8_t> drawn(std::uint32_t number, int width, int height, int stride, int noise) {
    // Seeded with the number, so a case draws the same noise on every run.
    std::mt19937 random(number);
    std::uniform_int_distribution<int> jitter(-noise, noise);
    std::vector<std::uint8_t> luma(std::size_t(stride) * std::size_t(height));
    for (auto& value : luma) {
        value = static_cast<std::uint8_t>(std::clamp(120 + 2 * jitter(random), 0, 255));
    }
    for (int index = 0; index < FrameCode::cells; ++index) {
        const auto c = FrameCode::cell(index, width, height);
        const int level = FrameCode::isWhite(number, index) ? 235 : 16;
        for (int y = c.y; y < c.y + c.height; ++y) {
            for (int x = c.x; x < c.x + c.width; ++x) {
                luma[std::size_t(y) * std::size_t(stride) + std::size_t(x)] =
                    static_cast<std::uint8_t>(std::clamp(level + jitter(random), 0, 255));
            }
        }
    }
    return luma;
}

TEST(FrameCode, NumbersReadBackAtEverySize) {
    struct Case {
        std::uint32_t number;
        int width;
        int height;
    };
    for (const Case& c : {Case{0, 1280, 720}, Case{1, 1920, 1080}, Case{4097, 3840, 2160},
                          Case{FrameCode::largestNumber, 1366, 768}, Case{123456, 67, 33}}) {
        // Rounds up to a multiple of 64: 1366 becomes 1408 and 67 becomes 128, while 1280 stays,
        // so the reader has to step by stride and not by width.
        const int stride = (c.width + 63) / 64 * 64;
        const auto luma = drawn(c.number, c.width, c.height, stride, 40);
        EXPECT_EQ(FrameCode::read(luma.data(), stride, c.width, c.height), c.number)
            << c.number << " at " << c.width << "x" << c.height;
    }
}

// A screen grab of only the band that holds the blocks, as 32-bit BGRX pixels: read through the green
// bytes, four apart, it must give the number without touching a row below the band.
TEST(FrameCode, NumbersReadBackFromTheTopBandOfAScreenGrab) {
    struct Case {
        std::uint32_t number;
        int width;
        int height;
    };
    for (const Case& c : {Case{42, 1920, 1080}, Case{9999, 1366, 768}, Case{77, 67, 33}}) {
        const int band = (c.height + 3) / 4;
        const int stride = c.width * 4 + 32;
        std::vector<std::uint8_t> grab(std::size_t(stride) * std::size_t(band), 0x80);
        for (int index = 0; index < FrameCode::cells; ++index) {
            const auto cell = FrameCode::cell(index, c.width, c.height);
            // Not grey: colour conversion leaves some tint on the blocks.
            const std::uint32_t pixel = FrameCode::isWhite(c.number, index) ? 0xF0FAE6 : 0x0A0612;
            for (int y = cell.y; y < cell.y + cell.height; ++y) {
                for (int x = cell.x; x < cell.x + cell.width; ++x) {
                    std::memcpy(&grab[std::size_t(y) * std::size_t(stride) + std::size_t(x) * 4], &pixel, 4);
                }
            }
        }
        EXPECT_EQ(FrameCode::read(grab.data() + 1, stride, c.width, c.height, 4), c.number)
            << c.number << " at " << c.width << "x" << c.height;
    }
}

TEST(FrameCode, MisreadBlocksAndTinyPicturesGiveNoNumber) {
    const int width = 1280;
    const int height = 720;
    auto luma = drawn(777, width, height, width, 10);
    // One block turned over, as a picture torn between two paints would show.
    const auto c = FrameCode::cell(5, width, height);
    const std::uint8_t flipped = FrameCode::isWhite(777, 5) ? 16 : 235;
    for (int y = c.y; y < c.y + c.height; ++y) {
        std::fill_n(luma.begin() + std::ptrdiff_t(y) * width + c.x, c.width, flipped);
    }
    EXPECT_EQ(FrameCode::read(luma.data(), width, width, height), std::nullopt);
    EXPECT_EQ(FrameCode::read(luma.data(), width, 40, 20), std::nullopt);
    EXPECT_EQ(FrameCode::read(nullptr, width, width, height), std::nullopt);
}

}  // namespace

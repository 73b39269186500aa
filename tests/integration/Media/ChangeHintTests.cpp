// libx264 told what changed in each picture: every decoded picture is as close to its source as the
// same picture encoded without hints, and no macroblock keeps an earlier picture's content.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "OrvaneKit/Media/VideoEncoder.hpp"
#include "OrvaneKit/Platform/Linux/FFmpeg/FFmpegH264Decompressor.hpp"
#include "OrvaneKit/Platform/Linux/X264/X264H264Compressor.hpp"
#include "OrvaneKit/Platform/PixelBuffer.hpp"
#include "tests/integration/Media/MediaTestStream.hpp"

namespace orvane::test {
namespace {

constexpr int width = 320;
constexpr int height = 192;

// Screen-like content, hard to compress: grey blocks of 2 x 2 pixels from a seed, over the given rectangle.
void paintNoise(PixelBuffer& picture, int x0, int y0, int w, int h, std::uint32_t seed) {
    for (int y = std::max(y0, 0); y < std::min(y0 + h, height); ++y) {
        for (int x = std::max(x0, 0); x < std::min(x0 + w, width); ++x) {
            std::uint32_t value =
                seed * 0x9E3779B9u ^ std::uint32_t(x / 2) * 0x85EBCA6Bu ^ std::uint32_t(y / 2) * 0xC2B2AE35u;
            value = (value ^ (value >> 15)) * 0x2C1B3C6Du;
            value ^= value >> 13;
            picture.luma()[y * picture.lumaStride() + x] =
                static_cast<std::uint8_t>(32 + (value >> 24) % 192);
        }
    }
}

std::shared_ptr<PixelBuffer> copyOf(const PixelBuffer& source) {
    auto copy = std::make_shared<PixelBuffer>(source.width(), source.height());
    std::copy_n(source.luma(), std::size_t(source.lumaStride()) * source.height(), copy->luma());
    std::copy_n(source.chroma(), std::size_t(source.chromaStride()) * source.chromaHeight(), copy->chroma());
    return copy;
}

struct Step {
    std::shared_ptr<PixelBuffer> picture;
    std::vector<Rect> changed;  // empty: the whole picture
    bool forceKey = false;
    bool given = true;  // false: a picture the pipeline dropped; its change goes with the next one
};

Rect rect(double x, double y, double w, double h) {
    return Rect{{x, y}, {w, h}};
}

// Small changes (a few typed characters), a sprite moving over a still background, a full change,
// a key picture amid small changes, and a dropped picture whose change the next one carries.
std::vector<Step> scenario() {
    std::vector<Step> steps;
    auto current = std::make_shared<PixelBuffer>(width, height);
    std::fill_n(current->chroma(), std::size_t(current->chromaStride()) * current->chromaHeight(), 128);
    paintNoise(*current, 0, 0, width, height, 1);
    steps.push_back({copyOf(*current), {}});
    // Typing, for a second (long enough for x264 to start skipping what is constant): a changing
    // 20 x 14 cell, off the macroblock grid.
    for (int k = 0; k < 60; ++k) {
        const int x = 37 + 9 * (k % 20);
        const int y = 53 + 16 * (k / 20);
        paintNoise(*current, x, y, 20, 14, 100 + k);
        steps.push_back({copyOf(*current), {rect(x, y, 20, 14)}});
    }
    int spriteX = 10;
    int spriteY = 100;
    for (int k = 0; k < 10; ++k) {  // a 40 x 40 sprite moving over the background it uncovers
        const int nextX = spriteX + 13;
        const int nextY = spriteY + 5;
        paintNoise(*current, spriteX, spriteY, 40, 40, 1);  // the background comes back
        paintNoise(*current, nextX, nextY, 40, 40, 7);
        steps.push_back({copyOf(*current), {rect(spriteX, spriteY, 40, 40), rect(nextX, nextY, 40, 40)}});
        spriteX = nextX;
        spriteY = nextY;
    }
    paintNoise(*current, 0, 0, width, height, 2);  // everything changes
    steps.push_back({copyOf(*current), {rect(0, 0, width, height)}});
    for (int k = 0; k < 6; ++k) {
        paintNoise(*current, 200, 20 + 11 * k, 48, 9, 300 + k);
        // Fractional and overhanging rectangles, as a scaled capture gives them.
        steps.push_back(
            {copyOf(*current), {rect(199.5, 19.7 + 11 * k, 48.8, 9.6), rect(-20, -20, 5, 5)}, k == 3});
    }
    paintNoise(*current, 16, 16, 64, 32, 400);  // dropped
    steps.push_back({copyOf(*current), {rect(16, 16, 64, 32)}, false, false});
    paintNoise(*current, 250, 150, 30, 30, 401);
    steps.push_back({copyOf(*current), {rect(16, 16, 64, 32), rect(250, 150, 30, 30)}});
    for (int k = 0; k < 4; ++k) {  // still pictures after the change: nothing may stay behind
        steps.push_back({copyOf(*current), {rect(0, 0, 1, 1)}});
    }
    return steps;
}

// Encodes the steps given (with or without hints), decodes them with the project's decompressor and
// answers the decoded pictures, one per step given.
std::vector<std::shared_ptr<const PixelBuffer>> roundTrip(const std::vector<Step>& steps, bool hints,
                                                          const std::vector<bool>& truthful = {}) {
    X264H264Compressor::Tuning tuning;
    tuning.useChanges = hints;
    StreamSettings settings;
    settings.bitrateMbps = 2;
    auto made = VideoEncoder::create(
        width, height, settings,
        [tuning](const H264CompressorSettings& wanted) -> std::unique_ptr<H264Compressor> {
            return X264H264Compressor::create(wanted, tuning);
        });
    EXPECT_TRUE(made.ok());
    if (!made) {
        return {};
    }
    auto encoder = made.value();
    std::mutex mutex;
    std::vector<StreamConfig> configs;
    std::vector<VideoPacket> packets;
    encoder->onConfig = [&](const StreamConfig& config) {
        std::lock_guard lock(mutex);
        configs.push_back(config);
    };
    encoder->onPacket = [&](const VideoPacket& packet) {
        std::lock_guard lock(mutex);
        packets.push_back(packet);
    };
    int index = 0;
    for (const Step& step : steps) {
        if (!step.given) {
            continue;
        }
        if (step.forceKey) {
            encoder->forceKeyframe();
        }
        std::vector<Rect> changed = step.changed;
        if (!truthful.empty() && !truthful[std::size_t(index)]) {
            changed = {rect(0, 0, 16, 16)};  // a hint that leaves out most of what changed
        }
        encoder->encode(step.picture, patternPts(index++), changed);
    }
    encoder->invalidate();
    std::lock_guard lock(mutex);
    EXPECT_EQ(configs.size(), 1u);
    EXPECT_EQ(packets.size(), std::size_t(index));
    if (configs.empty()) {
        return {};
    }
    auto decompressor = FFmpegH264Decompressor::create(configs[0].sps, configs[0].pps);
    EXPECT_NE(decompressor, nullptr);
    std::vector<std::shared_ptr<const PixelBuffer>> decoded;
    for (const VideoPacket& packet : packets) {
        EXPECT_TRUE(decompressor
                        ->decode(packet.data,
                                 [&](std::shared_ptr<const PixelBuffer> picture) {
                                     decoded.push_back(copyOf(*picture));
                                 })
                        .ok());
    }
    return decoded;
}

// Sum of squared luma differences over one 16 x 16 macroblock.
double macroblockError(const PixelBuffer& a, const PixelBuffer& b, int column, int row) {
    double squares = 0;
    for (int y = row * 16; y < std::min(row * 16 + 16, height); ++y) {
        for (int x = column * 16; x < std::min(column * 16 + 16, width); ++x) {
            const double d = double(a.luma()[y * a.lumaStride() + x]) - b.luma()[y * b.lumaStride() + x];
            squares += d * d;
        }
    }
    return squares;
}

TEST(ChangeHintTest, HintedPicturesAreAsGoodAsWholeOnesAndNoMacroblockStaysBehind) {
    const std::vector<Step> steps = scenario();
    std::vector<std::shared_ptr<PixelBuffer>> sources;
    for (const Step& step : steps) {
        if (step.given) {
            sources.push_back(step.picture);
        }
    }
    const auto hinted = roundTrip(steps, true);
    const auto whole = roundTrip(steps, false);
    ASSERT_EQ(hinted.size(), sources.size());
    ASSERT_EQ(whole.size(), sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        SCOPED_TRACE("picture " + std::to_string(i));
        EXPECT_GE(lumaPSNR(*hinted[i], *sources[i]), lumaPSNR(*whole[i], *sources[i]) - 0.5);
        if (i == 0) {
            continue;
        }
        // Every macroblock whose source changed shows the new content, not the last one's.
        for (int row = 0; row < (height + 15) / 16; ++row) {
            for (int column = 0; column < (width + 15) / 16; ++column) {
                if (macroblockError(*sources[i], *sources[i - 1], column, row) < 16 * 16 * 100.0) {
                    continue;
                }
                EXPECT_LT(macroblockError(*hinted[i], *sources[i], column, row),
                          macroblockError(*hinted[i], *sources[i - 1], column, row))
                    << "macroblock " << column << "," << row;
            }
        }
    }
}

// The hints are used: told that only one macroblock changed when the whole picture did, the encoder
// leaves the rest as it was (which is why a pipeline must never leave out what changed). x264 skips a
// constant macroblock only once its reference is as good as the picture would be coded now, so the
// stream first settles on a second of small changes.
TEST(ChangeHintTest, MacroblocksOutsideTheHintAreTakenAsUnchanged) {
    auto current = std::make_shared<PixelBuffer>(width, height);
    std::fill_n(current->chroma(), std::size_t(current->chromaStride()) * current->chromaHeight(), 128);
    paintNoise(*current, 0, 0, width, height, 1);
    std::vector<Step> steps{{copyOf(*current), {}}};
    for (int k = 0; k < 60; ++k) {
        paintNoise(*current, 0, 0, 16, 16, 10 + k);
        steps.push_back({copyOf(*current), {rect(0, 0, 16, 16)}});
    }
    paintNoise(*current, 0, 0, width, height, 2);
    steps.push_back({copyOf(*current), {rect(0, 0, width, height)}});
    std::vector<bool> truthful(steps.size(), true);
    truthful.back() = false;
    const auto lied = roundTrip(steps, true, truthful);
    const auto told = roundTrip(steps, true);
    ASSERT_EQ(lied.size(), steps.size());
    ASSERT_EQ(told.size(), steps.size());
    const PixelBuffer& before = *steps[steps.size() - 2].picture;
    const PixelBuffer& after = *steps.back().picture;
    EXPECT_GT(lumaPSNR(*lied.back(), before), lumaPSNR(*lied.back(), after) + 10);
    EXPECT_GT(lumaPSNR(*told.back(), after), lumaPSNR(*told.back(), before) + 10);
}

TEST(ChangeHintTest, RectanglesBecomeTheMacroblocksTheyTouch) {
    const int columns = width / 16;
    struct Case {
        const char* name;
        std::vector<Rect> changed;
        std::vector<int> changedBlocks;  // raster indices; empty with `none` for an empty answer
        bool none = false;
    };
    const std::vector<Case> cases{
        {"nothing known", {}, {}, true},
        {"one pixel", {rect(17, 0, 1, 1)}, {1}},
        {"on the grid", {rect(16, 16, 16, 16)}, {columns + 1}},
        {"fractional edges reach the next block", {rect(15.5, 0, 1, 1)}, {0, 1}},
        {"no area", {rect(40, 40, 0, 10), rect(40, 40, 10, 0)}, {}},
        {"outside", {rect(-30, -30, 10, 10), rect(width + 5, 0, 10, 10)}, {}},
        {"overhanging the corner", {rect(width - 1, height - 1, 50, 50)}, {columns * (height / 16) - 1}},
        {"the whole picture", {rect(0, 0, width, height)}, {}, true},
        {"not a number", {rect(std::nan(""), 0, 4, 4)}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto flags = X264H264Compressor::constantMacroblocks(c.changed, width, height);
        if (c.none) {
            EXPECT_TRUE(flags.empty());
            continue;
        }
        ASSERT_EQ(flags.size(), std::size_t(columns * (height / 16)));
        std::vector<int> changed;
        for (std::size_t i = 0; i < flags.size(); ++i) {
            if (flags[i] == 0) {
                changed.push_back(int(i));
            }
        }
        EXPECT_EQ(changed, c.changedBlocks);
    }
}

}  // namespace
}  // namespace orvane::test

// The BGRX to NV12 conversion on its own, without a server: BT.709 video-range values, chroma from
// 2x2 averages, odd sizes, scaling, and converting only what changed (also split across threads) to
// exactly what converting the whole picture gives.
#include "OrvaneKit/Platform/Linux/Pixels/PixelConverter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "OrvaneKit/Platform/PixelBuffer.hpp"
#include "tests/support/PictureDifference.hpp"

namespace orvane::pixels {
namespace {

// Converts made-up BGRX pixels to NV12 and checks the luma and chroma planes. The first tests
// compare with colour values that bt709() works out in floating point, with solid() supplying the
// pixels. The later ones use NoisePicture and demand the same bytes from two ways of converting:
// fast and portable loop, changes only and whole picture, several threads and one. Those
// comparisons only show that the two ways agree; it is the colour tests that tie the results to
// BT.709.
struct Ycc {
    int y, cb, cr;
};

// Takes channels from 0 to 255, fractions included. Luma spans 16 to 235. The divisors are 2 * (1
// - 0.0722) and 2 * (1 - 0.2126), which bring the colour differences to at most one half either
// way: pure blue gives cb = 128 + 112 = 240.
Ycc bt709(double r, double g, double b) {
    const double ey = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    return {static_cast<int>(std::lround(16 + 219 * ey / 255)),
            static_cast<int>(std::lround(128 + 224 * (b - ey) / 1.8556 / 255)),
            static_cast<int>(std::lround(128 + 224 * (r - ey) / 1.5748 / 255))};
}

// The stride is in bytes and must be at least 4 * width. Bytes beyond the row's pixels keep 0xee,
// so a conversion that read the padding would get a colour that is not in the picture.
std::vector<std::uint8_t> solid(int width, int height, std::uint32_t rgb, int stride) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * height, 0xee);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &pixels[static_cast<std::size_t>(y) * stride + 4 * x];
            // Blue comes first in memory: 0x12c4e7 is stored as e7 c4 12 00.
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
                // One step of tolerance, since the expected value is rounded from doubles and the
                // conversion may round differently.
                EXPECT_NEAR(picture.luma()[y * picture.lumaStride() + x], expected.y, 1);
            }
        }
        for (int y = 0; y < picture.chromaHeight(); ++y) {
            for (int x = 0; x < picture.chromaWidth(); ++x) {
                // Cb and Cr alternate within one plane, so sample x starts at byte 2 * x.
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
    // Two red and two blue pixels: red and blue each average 2 * 255 / 4 = 127.5, and green is 0.
    const Ycc mixed = bt709(127.5, 0, 127.5);
    EXPECT_NEAR(picture.chroma()[0], mixed.cb, 1);
    EXPECT_NEAR(picture.chroma()[1], mixed.cr, 1);
    const Ycc green = bt709(0, 255, 0);
    // Byte 2 starts the second chroma sample, whose block has only column 2 inside the picture.
    // Pure green shows that neither the red and blue neighbours nor bytes past the row were mixed
    // in.
    EXPECT_NEAR(picture.chroma()[2], green.cb, 1);                       // last column
    EXPECT_NEAR(picture.chroma()[picture.chromaStride()], green.cb, 1);  // last row
    EXPECT_NEAR(picture.luma()[2 * picture.lumaStride() + 2], green.y, 1);
}

TEST(PixelConverterTest, ScalesToThePictureSize) {
    // Left half black, right half white, scaled from 64x32 to 16x8: the halves stay apart.
    const int width = 64, height = 32, stride = width * 4;
    auto pixels = solid(width, height, 0x000000, stride);
    // Half as wide but with the full stride, so that row y starts at the same offset in both
    // buffers.
    const auto white = solid(width / 2, height, 0xffffff, stride);
    for (int y = 0; y < height; ++y) {
        // Copies 128 bytes, 32 white pixels, to byte 128 of the row, where the right half begins.
        std::copy_n(&white[static_cast<std::size_t>(y) * stride], width / 2 * 4,
                    &pixels[static_cast<std::size_t>(y) * stride + width / 2 * 4]);
    }
    PixelBuffer picture(16, 8);
    PixelConverter converter;
    converter.convert(pixels.data(), stride, width, height, picture);
    for (int y = 0; y < 8; ++y) {
        // At 4 to 1, column 2 stands for source columns 8 to 11 and column 13 for 52 to 55. Both
        // are far from the border at 32, so a filter that blends there still has to leave exact
        // black and white here.
        EXPECT_EQ(picture.luma()[y * picture.lumaStride() + 2], 16);
        EXPECT_EQ(picture.luma()[y * picture.lumaStride() + 13], 235);
    }
}

// A BGRX picture of noise that changes rectangle by rectangle.
struct NoisePicture {
    NoisePicture(int width, int height) : width(width), height(height), stride(width * 4 + 12) {
        bytes.resize(static_cast<std::size_t>(stride) * height);
        // The seed already has its initial value here, because member initialisers run before the
        // constructor's body.
        repaint({0, 0, width, height});
    }
    // Clips to the picture, so callers may pass rectangles that stick out. The seed runs on from
    // call to call, so painting the same place again gives new noise.
    void repaint(const PixelRect& rect) {
        for (int y = std::max(rect.y, 0); y < std::min(rect.bottom(), height); ++y) {
            for (int x = std::max(rect.x, 0); x < std::min(rect.right(), width); ++x) {
                seed = seed * 1664525u + 1013904223u;  // cheap noise: the pictures are large
                // The low bits of such a generator repeat after very few steps; folding higher
                // bits into them keeps the blue byte noisy too.
                const std::uint32_t value = seed ^ (seed >> 13);
                std::memcpy(&bytes[static_cast<std::size_t>(y) * stride + 4 * x], &value, 4);
            }
        }
    }
    int width, height, stride;
    std::vector<std::uint8_t> bytes;
    // The same start for each picture: equal sizes and equal repaints give equal bytes in every
    // run.
    std::uint32_t seed = 11;
};

TEST(PixelConverterTest, TheFastestLoopGivesThePortableLoopsBytes) {
    // Every width up to two of the fast loop's steps and beyond, with its remainders; rows of noise
    // with the unused fourth byte set too.
    for (int width = 1; width <= 70; ++width) {
        // One row that has no partner, one full pair of rows, and two pairs with an odd row left
        // over.
        for (int height : {1, 2, 5}) {
            NoisePicture picture(width, height);
            PixelBuffer fastest(width, height);
            PixelBuffer portable(width, height);
            const PixelRect all{0, 0, width, height};
            bgrxToNv12(picture.bytes.data(), picture.stride, width, height, all, fastest);
            bgrxToNv12(picture.bytes.data(), picture.stride, width, height, all, portable,
                       ConversionLoop::portable);
            ASSERT_EQ(test::pictureDifference(fastest, portable), "") << width << "x" << height;
        }
    }
}

TEST(PixelConverterTest, ConvertingWhatChangedIntoPicturesTakingTurnsEqualsConvertingItWhole) {
    struct Case {
        const char* name;
        int width, height;
        int threads;
        std::vector<std::vector<PixelRect>> steps;  // the rectangles repainted before each conversion
    };
    std::vector<PixelRect> many;  // more than the region keeps apart, spread over the picture
    for (int i = 0; i < 40; ++i) {
        // Small rectangles of at most 5 x 3, all inside the 125 x 75 picture that uses them; i =
        // 39 gives {3, 57, 5, 1}.
        many.push_back({(i * 37) % 120, (i * 23) % 70, 1 + i % 5, 1 + i % 3});
    }
    const std::vector<Case> cases = {
        {"odd pixels and odd edges", 125, 75, 1, {{{3, 5, 1, 1}}, {{124, 74, 1, 1}}, {{0, 74, 125, 1}}, {}}},
        {"touching every border",
         125,
         75,
         1,
         {{{0, 0, 10, 3}}, {{120, 0, 5, 75}}, {{0, 70, 125, 5}}, {{0, 0, 1, 75}}, {{60, 30, 7, 9}}}},
        {"partly outside", 64, 48, 1, {{{-4, -4, 9, 9}}, {{60, 40, 20, 20}}, {{-10, 20, 100, 2}}}},
        {"many small rectangles", 125, 75, 1, {many, {}, many, {{50, 50, 3, 3}}}},
        {"nothing changed", 40, 30, 1, {{}, {}, {}, {}}},
        {"split across threads",
         3001,
         1999,
         4,
         {{{0, 0, 3001, 1999}},
          {{1, 1, 2900, 1900}},
          {{700, 3, 9, 1990}, {0, 900, 3001, 1099}},
          {{5, 5, 2, 2}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NoisePicture picture(c.width, c.height);
        // One converter for all steps of a case, since the pictures it fills depend on changes
        // from earlier calls.
        PixelConverter converter(c.threads);
        // Three pictures from a pool, each holding something stale when first handed over.
        std::vector<std::unique_ptr<PixelBuffer>> targets;
        for (int i = 0; i < 3; ++i) {
            targets.push_back(std::make_unique<PixelBuffer>(c.width, c.height));
            // Luma 0, 1 or 2 and chroma 99: contents that do not come from the noise, so blocks
            // left unconverted show up in the comparison.
            targets.back()->fill(static_cast<std::uint8_t>(i), 99, 99);
        }
        PixelBuffer reference(c.width, c.height);
        // One conversion more than there are steps: step 0 converts the first painting, and step n
        // applies steps[n - 1].
        for (std::size_t step = 0; step <= c.steps.size(); ++step) {
            ChangedRegion changed(c.width, c.height);
            if (step == 0) {
                changed.addWhole();
            } else {
                for (const PixelRect& rect : c.steps[step - 1]) {
                    picture.repaint(rect);
                    changed.add(rect);
                }
            }
            // The pictures take turns, so from step 3 on a target lacks more than the latest
            // change: at step 3 the first one still holds step 0 and needs the changes of steps 1,
            // 2 and 3. At steps 1 and 2 the target has never been converted into, and must come
            // out complete even if nothing changed.
            PixelBuffer& target = *targets[step % targets.size()];
            converter.convertChanges(picture.bytes.data(), picture.stride, c.width, c.height, changed,
                                     target);
            // Converted whole at each step, so the reference does not depend on any history.
            bgrxToNv12(picture.bytes.data(), picture.stride, c.width, c.height, reference);
            ASSERT_EQ(test::pictureDifference(target, reference), "") << "after step " << step;
        }
    }
}

TEST(PixelConverterTest, AWholePictureSplitAcrossThreadsEqualsOneConvertedAlone) {
    // One size with even sides and one with odd sides, whose last row and column have no partner.
    for (const auto& [width, height] : {std::pair{3840, 2160}, std::pair{2561, 1601}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        NoisePicture picture(width, height);
        PixelBuffer alone(width, height);
        PixelBuffer split(width, height);
        PixelConverter(1).convert(picture.bytes.data(), picture.stride, width, height, alone);
        PixelConverter converter(4);
        converter.convert(picture.bytes.data(), picture.stride, width, height, split);
        EXPECT_EQ(test::pictureDifference(split, alone), "");
        // New noise, as the second conversion could otherwise pass on what the first left in the
        // picture.
        picture.repaint({0, 0, width, height});
        converter.convert(picture.bytes.data(), picture.stride, width, height, split);  // threads reused
        PixelConverter(1).convert(picture.bytes.data(), picture.stride, width, height, alone);
        EXPECT_EQ(test::pictureDifference(split, alone), "");
    }
}

}  // namespace
}  // namespace orvane::pixels

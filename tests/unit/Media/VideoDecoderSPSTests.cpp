#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "OrvaneKit/Media/VideoDecoderSPS.hpp"
#include "tests/support/Hex.hpp"
#include "tests/support/SequenceParameterSets.hpp"

using namespace orvane;
using Bytes = std::vector<std::uint8_t>;

namespace {

using test::fromHex;

// Sequence sets of streams made by x264 through the ffmpeg tool, each covering other fields: cropping,
// interlacing (field pairs), 4:4:4 and 4:2:2 chroma with their own cropping units, monochrome.
TEST(SPSPictureSizeTest, ReadsTheCroppedSizeOfRealSequenceSets) {
    struct Case {
        const char* what;
        std::string hex;
        SPSPictureSize size;
    };
    // Coded sizes are whole macroblocks of 16, so 360 rows are coded as 23 macroblocks, or 368
    // rows, and cropping takes off the other 8.
    const std::vector<Case> cases = {
        {"High 4:2:0, cropped", "6764001eacb201405ff2e022000003000200000300781e2c5c90", {640, 360}},
        {"High, odd macroblock count", "67640020acd94056061e6f0110000003001000000303c0f1831960", {1366, 768}},
        {"High 4:4:4, interlaced", "67f40015919b282821f89c0440000003004000000f07c50a6580", {320, 240}},
        {"High, interlaced", "6764001eacd940b424d8088000000300800000190f8a14cb", {720, 576}},
        {"High 4:2:2", "677a000bbcd942c4ec0440000003004000000c83c50a6580", {176, 144}},
        {"High, monochrome", "6764000bf3650d3f898dc05b20000003002000000641e28532c0", {200, 100}},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(readSPSPictureSize(fromHex(each.hex)), each.size) << each.what;
    }
    EXPECT_EQ(readSPSPictureSize(test::sequenceParameterSet(8192, 4320)), (SPSPictureSize{8192, 4320}));
}

TEST(SPSPictureSizeTest, AnswersNoneForWhatIsNoUsableSequenceSet) {
    const Bytes real = fromHex("6764001eacb201405ff2e022000003000200000300781e2c5c90");
    Bytes picture = real;
    // The low five bits of the first byte are the unit type: 0x67 is 7, a sequence set, and 0x68
    // is 8, a picture set.
    picture[0] = 0x68;
    // Width 1 macroblock, cropped by 9 chroma columns on the right: nothing left.
    const Bytes overCropped{0x67, 0x42, 0xC0, 0x28, 0xDA, 0x7E, 0x2B, 0x40};
    // seq_parameter_set_id with 40 leading zeros: beyond 32 bits.
    const Bytes hugeField{0x67, 0x42, 0xC0, 0x28, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80};
    // The crop of 9 chroma columns is 18 pixels in 4:2:0, more than the 16 of one macroblock, so
    // an unchecked unsigned subtraction would wrap to a huge width.
    const std::vector<std::pair<const char*, Bytes>> cases = {
        {"empty", {}},
        {"another unit type", picture},
        {"cut short", Bytes(real.begin(), real.begin() + 6)},
        {"cropped to nothing", overCropped},
        {"a field beyond 32 bits", hugeField},
    };
    for (const auto& [what, unit] : cases) {
        EXPECT_EQ(readSPSPictureSize(unit), std::nullopt) << what;
    }
}

}  // namespace

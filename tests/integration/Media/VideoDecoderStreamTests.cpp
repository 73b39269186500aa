#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "OrvaneKit/Media/VideoDecoder.hpp"
#include "OrvaneKit/Media/VideoDecoderSPS.hpp"
#include "OrvaneKit/Platform/Linux/FFmpeg/FFmpegH264Decompressor.hpp"
#include "tests/integration/Media/MediaTestStream.hpp"
#include "tests/support/InMemoryVideoSurface.hpp"

using namespace orvane;
using namespace orvane::test;

namespace {

class VideoDecoderStreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        decoder->onDecoded = [this](std::uint64_t pts, Size size) {
            std::lock_guard lock(mutex);
            decoded.emplace_back(pts, size);
        };
    }

    // PSNR of the surface's picture against pattern picture `index`; 0 when nothing is shown.
    double shownQuality(int width, int height, int index) const {
        auto shown = surface->picture();
        if (!shown || shown->width() != width || shown->height() != height) {
            return 0;
        }
        return lumaPSNR(*shown, *patternPicture(width, height, index));
    }

    std::shared_ptr<InMemoryVideoSurface> surface = std::make_shared<InMemoryVideoSurface>();
    std::shared_ptr<VideoDecoder> decoder = VideoDecoder::create(surface, ffmpegH264DecompressorFactory());
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, Size>> decoded;
};

TEST_F(VideoDecoderStreamTest, DecodingOurOwnStreamReproducesThePatternPictureByPicture) {
    constexpr int count = 30;
    const EncodedStream stream = encodePattern(640, 360, count, StreamSettings{});
    ASSERT_EQ(stream.configs().size(), 1u);
    decoder->configure(stream.configs()[0]);
    EXPECT_EQ(decoder->contentSize(), (Size{640, 360}));
    const auto packets = stream.packets();
    ASSERT_EQ(packets.size(), static_cast<std::size_t>(count));
    for (int index = 0; index < count; ++index) {
        decoder->decode(packets[index]);
        // Shown at once: the picture of this packet, not an earlier one.
        EXPECT_GT(shownQuality(640, 360, index), 35.0) << "picture " << index;
        if (index > 0) {
            EXPECT_LT(shownQuality(640, 360, index - 1), 25.0) << "the pattern moves between pictures";
        }
    }
    EXPECT_EQ(decoder->decodedFrameCount(), count);
    ASSERT_EQ(decoded.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(decoded[7], std::make_pair(patternPts(7), Size{640, 360}));

    // The picture as a viewer would see it, written as a PNG that other tools read.
    TemporaryFolder folder;
    const std::string png = folder.file("shown.png");
    ASSERT_TRUE(surface->writePNG(png, 800, 600));
    const CommandResult probe =
        runCommand("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 " + png);
    EXPECT_EQ(probe.status, 0);
    EXPECT_EQ(probe.output, "png,800,600\n");
}

TEST_F(VideoDecoderStreamTest, PacketsBeforeAConfigOrAfterABadOneAreDroppedUntilAGoodConfig) {
    const EncodedStream stream = encodePattern(320, 180, 4, StreamSettings{});
    const auto packets = stream.packets();
    ASSERT_EQ(packets.size(), 4u);
    const StreamConfig good = stream.configs().at(0);

    decoder->decode(packets[0]);
    EXPECT_EQ(decoder->decodedFrameCount(), 0);

    std::vector<std::uint8_t> truncated(good.sps.begin(), good.sps.begin() + 4);
    std::vector<std::uint8_t> garbage{0x67, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const StreamConfig badConfigs[] = {
        {"h264", 320, 180, {}, good.pps},           // no sequence set
        {"h264", 320, 180, good.pps, good.sps},     // the two swapped
        {"h264", 320, 180, truncated, good.pps},    // cut short
        {"h264", 320, 180, garbage, good.pps},      // the right type, but no valid fields
        {"h264", 320, 180, good.sps, {0x68, 0x00}}  // a picture set of nothing valid
    };
    decoder->configure(good);
    for (const StreamConfig& bad : badConfigs) {
        decoder->configure(bad);
        decoder->decode(packets[0]);
        EXPECT_EQ(decoder->decodedFrameCount(), 0) << "a rejected config leaves no decompressor behind";
    }

    decoder->configure(good);
    decoder->decode(packets[1]);  // a difference before any key picture: nothing to show
    EXPECT_EQ(decoder->decodedFrameCount(), 0);
    for (int index = 0; index < 4; ++index) {
        decoder->decode(packets[index]);
    }
    EXPECT_EQ(decoder->decodedFrameCount(), 4);
    EXPECT_GT(shownQuality(320, 180, 3), 35.0);
}

TEST_F(VideoDecoderStreamTest, ANewConfigSwitchesToTheNewStream) {
    const EncodedStream first = encodePattern(640, 360, 3, StreamSettings{});
    const EncodedStream second = encodePattern(320, 180, 3, StreamSettings{});
    for (const EncodedStream* stream : {&first, &second}) {
        for (const StreamEvent& event : stream->events) {
            if (auto* config = std::get_if<StreamConfig>(&event)) {
                decoder->configure(*config);
            } else {
                decoder->decode(std::get<VideoPacket>(event));
            }
        }
    }
    EXPECT_EQ(decoder->decodedFrameCount(), 6);
    EXPECT_EQ(decoder->contentSize(), (Size{320, 180}));
    EXPECT_GT(shownQuality(320, 180, 2), 35.0);
}

// The encoder's own sequence sets (High profile, cropped to sizes that are no multiple of 16) read as
// the size they were made for, so the decoder's size check never refuses a well-behaved peer.
TEST_F(VideoDecoderStreamTest, OurEncodersSequenceSetsReadAsTheirPictureSize) {
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{1366, 768}, {322, 182}, {64, 64}}) {
        const EncodedStream stream = encodePattern(width, height, 1, StreamSettings{});
        ASSERT_EQ(stream.configs().size(), 1u);
        EXPECT_EQ(readSPSPictureSize(stream.configs()[0].sps), (SPSPictureSize{width, height}));
    }
}

// A peer that announces a small picture but sends the sequence set of a larger one, in its config or
// inside a packet, gets no picture decoded until it sends a config that is true to its size.
TEST_F(VideoDecoderStreamTest, ASequenceSetLargerThanTheConfigIsRefusedInTheConfigAndInBand) {
    const EncodedStream small = encodePattern(320, 180, 3, StreamSettings{});
    const EncodedStream large = encodePattern(640, 360, 1, StreamSettings{});
    StreamConfig lying = large.configs().at(0);
    lying.width = 320;
    lying.height = 180;
    decoder->configure(lying);
    for (const VideoPacket& packet : large.packets()) {
        decoder->decode(packet);
    }
    EXPECT_EQ(decoder->decodedFrameCount(), 0);

    decoder->configure(small.configs().at(0));
    decoder->decode(small.packets()[0]);
    EXPECT_EQ(decoder->decodedFrameCount(), 1);
    VideoPacket inBand = large.packets().at(0);
    std::vector<std::uint8_t> sets;
    for (const auto& unit : {large.configs()[0].sps, large.configs()[0].pps}) {
        const auto size = static_cast<std::uint32_t>(unit.size());
        sets.insert(sets.end(), {static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
                                 static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)});
        sets.insert(sets.end(), unit.begin(), unit.end());
    }
    inBand.data.insert(inBand.data.begin(), sets.begin(), sets.end());
    decoder->decode(inBand);
    decoder->decode(small.packets()[1]);
    decoder->decode(small.packets()[2]);
    EXPECT_EQ(decoder->decodedFrameCount(), 1);
    EXPECT_EQ(surface->picture()->width(), 320);
}

TEST_F(VideoDecoderStreamTest, DamagedPacketsShowNothingAndTheNextKeyPictureRecovers) {
    const EncodedStream stream = encodePattern(320, 180, 12, StreamSettings{}, {8});
    const auto packets = stream.packets();
    ASSERT_EQ(packets.size(), 12u);
    ASSERT_TRUE(packets[8].keyframe);
    decoder->configure(stream.configs().at(0));
    decoder->decode(packets[0]);

    VideoPacket cut = packets[1];
    cut.data.resize(cut.data.size() / 2);  // its length field now runs past the end
    VideoPacket noise = packets[2];
    for (std::size_t i = 4; i < noise.data.size(); ++i) {
        noise.data[i] = static_cast<std::uint8_t>(noise.data[i] * 31 + 7);
    }
    VideoPacket lengthOnly{3, false, {0, 0, 0, 9}};
    for (const VideoPacket& damaged : {cut, noise, lengthOnly}) {
        decoder->decode(damaged);
    }
    EXPECT_EQ(decoder->decodedFrameCount(), 1) << "a damaged picture is not shown, not even concealed";

    for (int index = 8; index < 12; ++index) {
        decoder->decode(packets[index]);
    }
    EXPECT_EQ(decoder->decodedFrameCount(), 5);
    EXPECT_GT(shownQuality(320, 180, 11), 35.0);
}

}  // namespace

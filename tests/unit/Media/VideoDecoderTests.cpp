/*
 * Follows packets through the video decoder to an in-memory surface, with fake decompressors in
 * place of real H.264 decoding. configure() gets a decompressor from the factory, decode() passes
 * a packet to it, and a picture that comes out is shown, counted and reported through onDecoded.
 * The order of calls matters: before the first usable config, after a refused one and after a
 * reset, packets are dropped until the next usable config. The brightness of the shown picture
 * tells which config and which packet made it. The last test checks the surface's own rendering.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "OrvaneKit/Media/VideoDecoder.hpp"
#include "OrvaneKit/Platform/PixelBuffer.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/InMemoryVideoSurface.hpp"
#include "tests/support/SequenceParameterSets.hpp"

using namespace orvane;
using orvane::test::InMemoryVideoSurface;
using orvane::test::sequenceParameterSet;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Decompressors that accept any parameter sets but a sequence set ending 0x00, and turn a packet
// into a picture whose luma is the packet's first byte plus the sequence set's last byte, so a test
// can tell which decompressor decoded what. A first byte of 0 yields no picture.
struct FakeDecompressors {
    std::vector<Bytes> madeFor;  // the sequence sets of every decompressor made

    H264DecompressorFactory factory() {
        // The factory keeps a pointer to this object, so the object has to outlive any decoder
        // that may still call the factory.
        return [this](std::span<const std::uint8_t> sps,
                      std::span<const std::uint8_t>) -> std::unique_ptr<H264Decompressor> {
            // Noted before the check below, so a refused sequence set is listed as well.
            madeFor.emplace_back(sps.begin(), sps.end());
            if (sps.empty() || sps.back() == 0x00) {
                return nullptr;
            }
            return std::make_unique<Fake>(sps.back());
        };
    }

    struct Fake final : H264Decompressor {
        explicit Fake(std::uint8_t tag) : tag(tag) {}
        Result<void, H264DecompressorError> decode(std::span<const std::uint8_t> unit,
                                                   const H264PictureHandler& picture) override {
            if (unit.empty() || unit[0] == 0) {
                return failure(H264DecompressorError::noPicture);
            }
            auto made = std::make_shared<PixelBuffer>(32, 16);
            // The size is 32 by 16 whatever the sequence set announces, which lets a test tell the
            // picture's size from the config's. With tag 1, a packet starting with 10 gives a luma
            // of 11.
            made->fill(static_cast<std::uint8_t>(unit[0] + tag), 128, 128);
            picture(made);
            return {};
        }
        std::uint8_t tag;
    };
};

// A config whose sequence set announces pictures of its own size, tagged for the fake decompressors.
StreamConfig config(std::uint8_t tag, std::int64_t width = 32, std::int64_t height = 16) {
    // The same width and height go into the config and the sequence set, so the config passes the
    // decoder's size check. A tag of 0 makes the factory refuse it.
    return StreamConfig{
        "h264", width, height,
        sequenceParameterSet(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {tag}),
        Bytes{0x68, 0xCE}};
}

class VideoDecoderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        decoder->onDecoded = [this](std::uint64_t pts, Size size) { decoded.emplace_back(pts, size); };
    }

    // No luma is negative, so -1 cannot be mistaken for a black picture.
    int shownLuma() const {
        auto picture = surface->picture();
        return picture ? picture->luma()[0] : -1;
    }

    FakeDecompressors decompressors;
    std::shared_ptr<InMemoryVideoSurface> surface = std::make_shared<InMemoryVideoSurface>();
    // Built from the two fields above, so it has to stay below them; it is also destroyed before
    // the decompressors its factory points to.
    std::shared_ptr<VideoDecoder> decoder = VideoDecoder::create(surface, decompressors.factory());
    std::vector<std::pair<std::uint64_t, Size>> decoded;
};

TEST_F(VideoDecoderTest, PacketsBeforeAnyConfigAreDropped) {
    decoder->decode(VideoPacket{1, true, Bytes{10}});
    EXPECT_EQ(decoder->decodedFrameCount(), 0);
    EXPECT_EQ(surface->shownCount(), 0u);
    EXPECT_TRUE(decoded.empty());
    EXPECT_EQ(decoder->contentSize(), (Size{0, 0}));
}

TEST_F(VideoDecoderTest, EachPictureIsShownCountedAndReportedWithThePacketsTime) {
    decoder->configure(config(1, 1920, 1080));
    // The content size comes from the config and is known before a packet arrives, while onDecoded
    // reports the 32 by 16 of the picture itself.
    EXPECT_EQ(decoder->contentSize(), (Size{1920, 1080}));
    decoder->decode(VideoPacket{7'000, true, Bytes{10}});
    decoder->decode(VideoPacket{8'000, false, Bytes{0}});  // no picture comes out of this one
    // The largest unsigned value does not fit a signed 64-bit integer; it must come out just as it
    // went in.
    constexpr std::uint64_t beyondSigned = std::numeric_limits<std::uint64_t>::max();
    decoder->decode(VideoPacket{beyondSigned, false, Bytes{20}});

    EXPECT_EQ(decoder->decodedFrameCount(), 2);
    EXPECT_EQ(surface->shownCount(), 2u);
    EXPECT_EQ(shownLuma(), 21);
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_EQ(decoded[0], std::make_pair(std::uint64_t{7'000}, Size{32, 16}));  // the picture's own size
    EXPECT_EQ(decoded[1].first, beyondSigned);
}

TEST_F(VideoDecoderTest, ABadConfigLeavesTheDecoderUnconfiguredUntilTheNextGoodOne) {
    decoder->configure(config(1, 640, 480));
    decoder->decode(VideoPacket{1, true, Bytes{10}});
    decoder->configure(config(0, 800, 600));           // the decompressor refuses its parameter sets
    decoder->decode(VideoPacket{2, true, Bytes{20}});  // dropped: the old decompressor went too
    EXPECT_EQ(decoder->decodedFrameCount(), 1);
    // A refused config changes neither the content size nor the shown picture; both stay as the
    // last good one left them.
    EXPECT_EQ(decoder->contentSize(), (Size{640, 480}));
    EXPECT_EQ(shownLuma(), 11) << "a configure leaves the shown picture alone";

    decoder->configure(config(5, 800, 600));
    decoder->decode(VideoPacket{3, true, Bytes{30}});
    EXPECT_EQ(decoder->decodedFrameCount(), 2);
    EXPECT_EQ(shownLuma(), 35) << "decoded with the new parameter sets";
    EXPECT_EQ(decoder->contentSize(), (Size{800, 600}));
    // The refused set counts too: the factory was asked once for each configure.
    EXPECT_EQ(decompressors.madeFor.size(), 3u);
}

TEST_F(VideoDecoderTest, AnyCodecTextIsTakenAsH264) {
    StreamConfig other = config(2);
    other.codec = "hevc";
    decoder->configure(other);
    decoder->decode(VideoPacket{1, true, Bytes{10}});
    // 10 from the packet plus the tag 2: the config was used in spite of its codec text.
    EXPECT_EQ(shownLuma(), 12);
}

TEST_F(VideoDecoderTest, ResetClearsTheSurfaceAndDropsLaterPacketsButKeepsCountAndSize) {
    decoder->configure(config(1, 1280, 720));
    decoder->decode(VideoPacket{1, true, Bytes{10}});
    decoder->reset();
    EXPECT_EQ(surface->picture(), nullptr);
    decoder->decode(VideoPacket{2, false, Bytes{10}});
    EXPECT_EQ(surface->picture(), nullptr);
    EXPECT_EQ(decoder->decodedFrameCount(), 1);
    EXPECT_EQ(decoder->contentSize(), (Size{1280, 720}));

    // A reset decoder can be used again after a new config, and its count goes on from 1 to 2
    // instead of starting over.
    decoder->configure(config(1));
    decoder->decode(VideoPacket{3, true, Bytes{10}});
    EXPECT_EQ(decoder->decodedFrameCount(), 2);
}

TEST_F(VideoDecoderTest, AFailedSurfaceIsFlushedBeforeTheNextPicture) {
    decoder->configure(config(1));
    decoder->decode(VideoPacket{1, true, Bytes{10}});
    surface->fail();
    // The decoder has to notice the failed status before it shows this picture. One flush brings
    // the surface back to rendering, and the picture, with luma 20 + 1, is not lost.
    decoder->decode(VideoPacket{2, false, Bytes{20}});
    EXPECT_EQ(surface->flushCount(), 1u);
    EXPECT_EQ(surface->status(), VideoSurfaceStatus::rendering);
    EXPECT_EQ(shownLuma(), 21);
    decoder->decode(VideoPacket{3, false, Bytes{30}});
    EXPECT_EQ(surface->flushCount(), 1u) << "a surface that renders is not flushed";
}

// A peer decides how large the decompressor's pictures are: the size its sequence set announces is
// held to the config's and to the largest side the decoder takes.
TEST_F(VideoDecoderTest, AConfigWhosePicturesAreLargerThanItsSizeOrTheLimitIsRefused) {
    struct Case {
        std::uint32_t spsWidth, spsHeight;
        std::int64_t width, height;
        bool usable;
    };
    // Smaller pictures than the config's are fine (16x8 in 32x16), but each side is checked by
    // itself: 48x16 is too wide for 32x16 and 32x18 is two rows too high. 8194 and 16384 fit their
    // config of 16384 but pass the limit of 8192 a side, and a config of 0x0 has room for no
    // picture.
    const std::vector<Case> cases = {
        {32, 16, 32, 16, true},          {1920, 1080, 1920, 1080, true},   {16, 8, 32, 16, true},
        {8192, 8192, 8192, 8192, true},  {48, 16, 32, 16, false},          {32, 18, 32, 16, false},
        {8194, 16, 16384, 16384, false}, {16, 16384, 16384, 16384, false}, {32, 16, 0, 0, false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(std::to_string(each.spsWidth) + "x" + std::to_string(each.spsHeight) + " in " +
                     std::to_string(each.width) + "x" + std::to_string(each.height));
        test::CapturedLog log;
        // Drops the decompressor of the case before, so a packet that decodes must have used this
        // case's config.
        decoder->reset();
        decoder->configure(StreamConfig{"h264", each.width, each.height,
                                        sequenceParameterSet(each.spsWidth, each.spsHeight, {1}),
                                        Bytes{0x68}});
        // The count survives a reset, so each case compares it with its own starting value.
        const auto before = decoder->decodedFrameCount();
        decoder->decode(VideoPacket{1, true, Bytes{10}});
        EXPECT_EQ(decoder->decodedFrameCount() - before, each.usable ? 1 : 0);
        EXPECT_EQ(log.matching("video config refused").size(), each.usable ? 0u : 1u);
    }
    test::CapturedLog log;
    decoder->configure(StreamConfig{"h264", 32, 16, Bytes{0x67, 0x42}, Bytes{0x68}});  // cut short
    decoder->decode(VideoPacket{2, true, Bytes{10}});
    EXPECT_EQ(log.matching("video config refused: unreadable sequence parameter set").size(), 1u);
}

TEST_F(VideoDecoderTest, AnInBandSequenceSetIsHeldToTheConfigsSize) {
    const auto packet = [](const Bytes& sps) {
        // Each unit follows its length in four bytes, highest first. Writing just the last of them
        // holds for sets below 256 bytes. As the packet starts with 0, the fake decompressor makes
        // no picture from it, so these packets add nothing to the decoded count.
        Bytes data{0, 0, 0, static_cast<std::uint8_t>(sps.size())};
        data.insert(data.end(), sps.begin(), sps.end());
        data.insert(data.end(), {0, 0, 0, 2, 0x65, 0x88});
        return VideoPacket{1, true, data};
    };
    decoder->configure(config(1, 64, 32));
    decoder->decode(packet(sequenceParameterSet(64, 32)));  // within the config: kept
    decoder->decode(VideoPacket{2, false, Bytes{10}});
    EXPECT_EQ(decoder->decodedFrameCount(), 1);

    test::CapturedLog log;
    // 48 rows exceed the config's 32. A set inside a packet is held to the same bound as one in a
    // config, since it too would change the size of the pictures.
    decoder->decode(packet(sequenceParameterSet(64, 48)));
    EXPECT_EQ(log.matching("video config refused: in-band pictures of 64x48 exceed 64x32").size(), 1u);
    decoder->decode(VideoPacket{3, false, Bytes{10}});
    EXPECT_EQ(decoder->decodedFrameCount(), 1) << "unconfigured until the next usable config";

    // The same 64x48 is accepted once the config itself announces it.
    decoder->configure(config(1, 64, 48));
    decoder->decode(VideoPacket{4, true, Bytes{10}});
    EXPECT_EQ(decoder->decodedFrameCount(), 2);
}

TEST(InMemoryVideoSurfaceTest, RendersThePictureAspectFitOnBlack) {
    InMemoryVideoSurface surface;
    auto picture = std::make_shared<PixelBuffer>(4, 2);
    // Luma 235 is the top of the video range and 128 is neutral chroma, so the conversion has to
    // stretch this to a full 255.
    picture->fill(235, 128, 128);  // video-range white
    surface.show(picture);
    // A 2:1 picture in a 4x4 view: rows 1 and 2 white, rows 0 and 3 black bars.
    const Bytes rgb = surface.renderRGB(4, 4);
    for (int row = 0; row < 4; ++row) {
        const int expected = row == 1 || row == 2 ? 255 : 0;
        for (int column = 0; column < 4; ++column) {
            // Three bytes to a pixel, and the first is compared: for row 1, column 2 that is (1 *
            // 4 + 2) * 3 = 18.
            EXPECT_EQ(rgb[(row * 4 + column) * 3], expected) << row << "," << column;
        }
    }
    const Bytes png = test::encodePNG(rgb, 4, 4);
    // These eight bytes are the signature that every PNG begins with.
    EXPECT_EQ(Bytes(png.begin(), png.begin() + 8), (Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));
    surface.flushAndRemoveImage();
    // With the image removed the view is black all over: 4 * 4 pixels of 3 bytes are 48 zeros.
    EXPECT_EQ(surface.renderRGB(4, 4), Bytes(48, 0));
}

}  // namespace

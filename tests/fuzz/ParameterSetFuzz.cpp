// The video decoder's check of sequence parameter sets, in a config and inside packets: any bytes are
// read without harm, a set that passes announces a size within the limits, and a decompressor is used
// only while every set it was given passed.
#include <memory>
#include <vector>

#include "OrvaneKit/Media/VideoDecoder.hpp"
#include "OrvaneKit/Media/VideoDecoderSPS.hpp"
#include "OrvaneKit/Platform/NALU.hpp"
#include "OrvaneKit/Platform/PixelBuffer.hpp"
#include "OrvaneKit/Runtime/KitLog.hpp"
#include "tests/fuzz/FuzzCheck.hpp"

using namespace orvane;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Makes a picture for every packet it is given, so the count of pictures shows what was let through.
struct CountingDecompressor final : H264Decompressor {
    Result<void, H264DecompressorError> decode(std::span<const std::uint8_t>,
                                               const H264PictureHandler& picture) override {
        picture(std::make_shared<PixelBuffer>(2, 2));
        return {};
    }
};

// Refusals are logged; thousands a second of them would only slow the run.
struct QuietSink final : LogSink {
    void write(LogLevel, std::string_view) override {}
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setLogSink(std::make_shared<QuietSink>());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput input(data, size);
    const std::int64_t width = std::int64_t{input.byte()} * 64;
    const std::int64_t height = std::int64_t{input.byte()} * 64;
    const auto unit = input.rest();

    if (const auto read = readSPSPictureSize(unit)) {
        ORVANE_FUZZ_CHECK(read->width >= 1 && read->height >= 1);
    }
    const StreamConfig config{"h264", width, height, Bytes(unit.begin(), unit.end()), Bytes{0x68}};
    const bool usable = !VideoDecoder::parameterSetProblem(config).has_value();
    if (usable) {
        const auto read = readSPSPictureSize(unit);
        ORVANE_FUZZ_CHECK(read && read->width <= std::min(width, VideoDecoder::maxPictureSide) &&
                          read->height <= std::min(height, VideoDecoder::maxPictureSide));
    }

    auto decoder =
        VideoDecoder::create(nullptr, [](std::span<const std::uint8_t>, std::span<const std::uint8_t>) {
            return std::make_unique<CountingDecompressor>();
        });
    decoder->configure(config);
    decoder->decode(VideoPacket{1, true, Bytes{0, 0, 0, 1, 0x65}});
    ORVANE_FUZZ_CHECK(decoder->decodedFrameCount() == (usable ? 1 : 0));

    // The same bytes inside a packet, as an in-band set behind its length, and as a whole packet.
    const StreamConfig fits{"h264", 8192, 8192, Bytes{0x67, 0x42, 0xC0, 0x28, 0xF4, 0x5C, 0x80}, Bytes{0x68}};
    decoder->configure(fits);
    Bytes inBand{static_cast<std::uint8_t>(unit.size() >> 24), static_cast<std::uint8_t>(unit.size() >> 16),
                 static_cast<std::uint8_t>(unit.size() >> 8), static_cast<std::uint8_t>(unit.size())};
    inBand.insert(inBand.end(), unit.begin(), unit.end());
    const auto before = decoder->decodedFrameCount();
    decoder->decode(VideoPacket{2, true, inBand});
    const auto inBandSize = readSPSPictureSize(unit);
    const bool inBandUsable = NALU::type(unit) != NALU::Type::sps ||
                              (inBandSize && inBandSize->width <= VideoDecoder::maxPictureSide &&
                               inBandSize->height <= VideoDecoder::maxPictureSide);
    ORVANE_FUZZ_CHECK(decoder->decodedFrameCount() == before + (inBandUsable ? 1 : 0));
    decoder->decode(VideoPacket{3, false, Bytes(unit.begin(), unit.end())});
    return 0;
}

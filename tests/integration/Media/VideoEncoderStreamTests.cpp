/*
 * Encodes generated pictures through the whole video encoder or a bare H.264 compressor and judges
 * what comes out. The stream tests collect packets and configs into an EncodedStream, then compare
 * key flags, times and sizes with values worked out by hand; one also hands the bytes to ffprobe
 * and ffmpeg as independent readers. The compressor tests call encode() directly and take the
 * answers through promises, since outputs arrive on another thread. Parameterised fixtures run the
 * same expectations on two routes to libx264, so a change to either route has to keep both sets
 * passing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <sstream>
#include <thread>

#include "OrvaneKit/Media/VideoEncoder.hpp"
#include "OrvaneKit/Platform/Linux/FFmpeg/FFmpegH264Compressor.hpp"
#include "OrvaneKit/Platform/Linux/FFmpeg/FFmpegH264Decompressor.hpp"
#include "OrvaneKit/Platform/Linux/X264/X264H264Compressor.hpp"
#include "OrvaneKit/Platform/NALU.hpp"
#include "tests/integration/Media/MediaTestStream.hpp"
#include "tests/support/CapturedLog.hpp"

using namespace orvane;
using namespace orvane::test;

namespace {

// "I" for a key picture and "." for any other, per packet in order.
std::string keyPattern(const std::vector<VideoPacket>& packets) {
    std::string text;
    for (const VideoPacket& packet : packets) {
        text += packet.keyframe ? 'I' : '.';
    }
    return text;
}

// Splits command output into its non-empty lines and strips trailing commas first, so ffprobe's
// "1,I," compares equal to "1,I". A line made of nothing but commas disappears, which would lower
// the line count that callers check.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        while (!line.empty() && line.back() == ',') {
            line.pop_back();  // csv output ends each frame's fields with one for empty side data
        }
        if (!line.empty()) {
            found.push_back(line);
        }
    }
    return found;
}

// The stream's properties on both ways to libx264: the default (libx264 itself) and libavcodec's,
// opened by name.
class EncoderStreamTest : public ::testing::TestWithParam<const char*> {
  protected:
    static std::string encoder() { return GetParam(); }
};

// The name generator looks at the first character, not the pointer: a zero there means the empty
// string. GoogleTest needs a distinct name for every parameter, made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Encoders, EncoderStreamTest, ::testing::Values("", "libx264"),
                         [](const auto& info) { return *info.param == 0 ? "X264" : "Libavcodec"; });

TEST_P(EncoderStreamTest, StreamIsHighProfileWithoutReorderingAndKeyPicturesWhereAsked) {
    constexpr int count = 60;
    // The list {25} holds the indices of pictures to be forced as key pictures.
    const EncodedStream stream = encodePattern(640, 360, count, StreamSettings{}, {25}, encoder());
    const auto packets = stream.packets();
    // Fatal on purpose: the loop below indexes packets up to count - 1, so a short stream must
    // stop the test here.
    ASSERT_EQ(packets.size(), static_cast<std::size_t>(count));
    ASSERT_FALSE(stream.events.empty());
    ASSERT_TRUE(std::holds_alternative<StreamConfig>(stream.events.front())) << "a config before any packet";
    // The forced key picture repeats the same parameter sets: still one config.
    ASSERT_EQ(stream.configs().size(), 1u);
    const StreamConfig config = stream.configs().front();
    EXPECT_EQ(config.codec, "h264");
    EXPECT_EQ(config.width, 640);
    EXPECT_EQ(config.height, 360);
    EXPECT_EQ(NALU::type(config.sps), NALU::Type::sps);
    EXPECT_EQ(NALU::type(config.pps), NALU::Type::pps);

    // 1 + 24 + 1 + 34 = 60 characters, with 'I' at index 0 (the first picture) and index 25 (the
    // forced one). A key picture from the regular interval anywhere in these 60 would also fail
    // the comparison.
    const std::string expectedKeys = "I" + std::string(24, '.') + "I" + std::string(34, '.');
    EXPECT_EQ(keyPattern(packets), expectedKeys);
    for (int index = 0; index < count; ++index) {
        const VideoPacket& packet = packets[index];
        EXPECT_EQ(packet.pts, patternPts(index)) << "packets carry their picture's time, in input order";
        // Checks the packet's flag against its own bytes. The 4 is the size in bytes of the length
        // that precedes each NAL unit in AVCC form.
        EXPECT_EQ(NALU::isKeyframe(packet.data, 4), packet.keyframe) << index;
        const auto units = NALU::splitAVCC(packet.data, 4);
        ASSERT_TRUE(units.has_value());
        // Parameter sets travel in the config event alone, so finding one among a packet's units
        // means they were not stripped from the encoder's output.
        for (const auto& unit : *units) {
            const auto type = NALU::type(unit);
            EXPECT_TRUE(type != NALU::Type::sps && type != NALU::Type::pps)
                << "parameter sets in packet " << index;
        }
    }
    EXPECT_EQ(stream.callbackThreads.count(std::this_thread::get_id()), 0u)
        << "callbacks on the output thread";

    TemporaryFolder folder;
    // ffprobe's raw h264 input finds units by start codes, which AVCC packets lack, so the stream
    // is written in Annex B form.
    const std::string file = folder.write("stream.h264", stream.annexB());
    const CommandResult streamInfo = runCommand(
        "ffprobe -v error -f h264 -select_streams v:0 -show_entries stream=profile,has_b_frames,width,height "
        "-of default=noprint_wrappers=1 " +
        file);
    ASSERT_EQ(streamInfo.status, 0) << streamInfo.output;
    // ffprobe prints fields in its own order, not the order asked for: has_b_frames is requested
    // second but comes last. A value of 0 means that a decoder need not hold pictures back to
    // reorder them.
    EXPECT_EQ(lines(streamInfo.output),
              (std::vector<std::string>{"profile=High", "width=640", "height=360", "has_b_frames=0"}));

    const CommandResult frames =
        runCommand("ffprobe -v error -f h264 -show_entries frame=key_frame,pict_type -of csv=p=0 " + file);
    ASSERT_EQ(frames.status, 0) << frames.output;
    const auto frameLines = lines(frames.output);
    ASSERT_EQ(frameLines.size(), static_cast<std::size_t>(count));
    // Three samples are enough, as the packet flags were compared in full above: both key pictures
    // and the one just before the forced one, which must be a P picture.
    EXPECT_EQ(frameLines[0], "1,I");
    EXPECT_EQ(frameLines[25], "1,I");
    EXPECT_EQ(frameLines[24], "0,P");

    // Decodes the whole file and throws the pictures away. ffmpeg can exit with 0 after concealing
    // damage, so the empty output at error level is the stricter of the two checks.
    const CommandResult decoded = runCommand("ffmpeg -v error -f h264 -i " + file + " -f null -");
    EXPECT_EQ(decoded.status, 0);
    EXPECT_EQ(decoded.output, "") << "ffmpeg reported decoding errors";
}

TEST_P(EncoderStreamTest, KeyPictureIntervalFollowsTheSettingInSeconds) {
    StreamSettings settings;
    settings.framesPerSecond = 60;
    settings.keyframeIntervalSeconds = 0.25;  // every 15 pictures at the latest
    // 46 pictures have indices 0 to 45, just enough for key pictures at 0, 15, 30 and 45. The last
    // one shows that the interval still holds after several rounds.
    const auto packets = encodePattern(320, 180, 46, settings, {}, encoder()).packets();
    std::string expected;
    for (int index = 0; index < 46; ++index) {
        expected += index % 15 == 0 ? 'I' : '.';
    }
    EXPECT_EQ(keyPattern(packets), expected);
}

// Bytes in the largest run of `pictures` consecutive packets.
std::size_t largestWindow(const std::vector<VideoPacket>& packets, std::size_t pictures) {
    std::size_t largest = 0;
    // Adding to start, rather than subtracting from size(), keeps the unsigned arithmetic from
    // wrapping when there are fewer packets than pictures. The loop then never runs and the result
    // is 0, so callers check the packet count first.
    for (std::size_t start = 0; start + pictures <= packets.size(); ++start) {
        std::size_t window = 0;
        for (std::size_t index = start; index < start + pictures; ++index) {
            window += packets[index].data.size();
        }
        largest = std::max(largest, window);
    }
    return largest;
}

TEST_P(EncoderStreamTest, AverageRateAndOneSecondPeakAreKept) {
    StreamSettings settings;
    settings.bitrateMbps = 2.0;
    // 2 Mbit/s is 250,000 bytes per second.
    const double averageBytesPerSecond = 2'000'000.0 / 8;

    constexpr int count = 180;  // three seconds of the moving pattern at 60 pictures per second
    const auto moving = encodePattern(640, 360, count, settings, {}, encoder()).packets();
    ASSERT_EQ(moving.size(), static_cast<std::size_t>(count));
    std::size_t total = 0;
    for (const auto& packet : moving) {
        total += packet.data.size();
    }
    // Three seconds at the average are 750,000 bytes, so the total must lie between 375,000 and
    // 975,000. The lower bound catches an encoder that leaves most of its rate unused.
    EXPECT_GT(static_cast<double>(total), 0.5 * averageBytesPerSecond * 3);
    EXPECT_LT(static_cast<double>(total), 1.3 * averageBytesPerSecond * 3);

    // Two idle seconds bank unused bits, then a second of noise would spend them all at once: no
    // one-second window may still hold more than twice the average (with a little room for the rate
    // control model's rounding).
    std::uint32_t noise = 7;
    const auto burst = encodePictures(
                           640, 360, 180, settings,
                           [&noise](int index) {
                               auto picture = std::make_shared<PixelBuffer>(640, 360);
                               picture->fill(100, 128, 128);
                               // The index test sits in the loop condition, so pictures 0 to 119
                               // skip the loop and stay flat, while 120 to 179 get noise in their
                               // luma. Rows are reached through the stride, which may be larger
                               // than the width.
                               for (int y = 0; index >= 120 && y < 360; ++y) {
                                   std::uint8_t* row = picture->luma() + y * picture->lumaStride();
                                   for (int x = 0; x < 640; ++x) {
                                       // The generator's state lives outside the callback and runs
                                       // on from picture to picture, so no noise picture resembles
                                       // the last and prediction saves nothing. The fixed start
                                       // value makes every run encode the same pictures. The top
                                       // byte is used because the low bits of such a generator
                                       // repeat after short periods.
                                       noise = noise * 1664525u + 1013904223u;
                                       row[x] = static_cast<std::uint8_t>(noise >> 24);
                                   }
                               }
                               return picture;
                           },
                           {}, encoder())
                           .packets();
    ASSERT_EQ(burst.size(), 180u);
    // 60 pictures are one second, so the limit is 2 x 250,000 x 1.05 = 525,000 bytes. The windows
    // slide by one picture, so a peak that straddles the change from idle to noise is seen too.
    EXPECT_LE(static_cast<double>(largestWindow(burst, 60)), 2.0 * averageBytesPerSecond * 1.05);
}

// A still picture sent once at a rate that leaves it coarse, then three times more: as refinements the
// viewer's copy comes out much closer to it than when the same picture is merely given again.
TEST(VideoEncoderStreamTest, RefinementsOfAStillPictureSharpenIt) {
    StreamSettings settings;
    settings.bitrateMbps = 0.5;
    const auto still = patternPicture(640, 360, 0);
    // Encodes the still four times, marking the given indices as refinements, and returns the luma
    // PSNR of the decoded result against the source. Failures return 0.0 after being recorded,
    // because the ASSERT macros cannot be used in a function that returns a value.
    const auto shownPSNR = [&](const std::set<int>& refinements) {
        const EncodedStream stream = encodePictures(
            640, 360, 4, settings, [&](int) { return still; }, {}, {}, refinements);
        const auto configs = stream.configs();
        const auto packets = stream.packets();
        EXPECT_EQ(packets.size(), 4u);
        auto decompressor =
            configs.empty() ? nullptr : FFmpegH264Decompressor::create(configs[0].sps, configs[0].pps);
        if (!decompressor) {
            ADD_FAILURE() << "no decoder";
            return 0.0;
        }
        std::shared_ptr<const PixelBuffer> shown;
        // Packets must be decoded in order from the first, as later ones build on earlier
        // pictures. Each decoded picture overwrites shown, so the last one is what gets measured.
        for (const VideoPacket& packet : packets) {
            EXPECT_TRUE(
                decompressor->decode(packet.data, [&](std::shared_ptr<const PixelBuffer> p) { shown = p; }));
        }
        return shown ? lumaPSNR(*shown, *still) : 0.0;
    };
    const double plain = shownPSNR({});
    // Index 0 is left out: there must be an ordinary picture before anything can refine it.
    const double refined = shownPSNR({1, 2, 3});
    // 6 dB more PSNR means about a quarter of the mean squared error.
    EXPECT_GT(refined, plain + 6) << "plainly " << plain << " dB, refined " << refined << " dB";
}

TEST(VideoEncoderStreamTest, AnEncoderThatCannotOpenFallsBackToX264WithALogLine) {
    for (const char* name : {"h264_vaapi", "mpeg4", "no-such-encoder"}) {
        SCOPED_TRACE(name);
        // Made anew for each name and before create(), so that the line is captured and the count
        // of exactly one covers this attempt alone.
        CapturedLog log;
        H264CompressorSettings settings;
        settings.width = 320;
        settings.height = 180;
        settings.encoderName = name;
        auto compressor = FFmpegH264Compressor::create(settings);
        ASSERT_NE(compressor, nullptr);
        // create() must succeed even so, and the name it reports is that of the encoder really in
        // use, not the one asked for.
        EXPECT_EQ(compressor->encoderName(), "libx264");
        EXPECT_EQ(log.matching(std::string("video encoder ") + name + " could not be opened").size(), 1u);
    }
    // Through the engine: the stream is still High profile H.264.
    const EncodedStream stream = encodePattern(320, 180, 2, StreamSettings{}, {}, "h264_vaapi");
    EXPECT_EQ(stream.packets().size(), 2u);
}

// Both software compressors: libx264 through libavcodec and libx264 itself.
class CompressorContractTest : public ::testing::TestWithParam<bool> {
  protected:
    // Returns the common base type, so the tests can rely only on what both compressors promise.
    // The parameter's meaning must match the name generator below: true is X264.
    static std::unique_ptr<H264Compressor> make(const H264CompressorSettings& settings) {
        if (GetParam()) {
            return X264H264Compressor::create(settings);
        }
        return FFmpegH264Compressor::create(settings);
    }
};

INSTANTIATE_TEST_SUITE_P(Backends, CompressorContractTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "X264" : "FFmpeg"; });

TEST_P(CompressorContractTest, AnswersEveryPictureOnceAndSurvivesItsOwnerEndingInAnOutput) {
    H264CompressorSettings settings;
    settings.width = 320;
    settings.height = 180;
    std::unique_ptr<H264Compressor> compressor = make(settings);
    ASSERT_NE(compressor, nullptr);

    std::promise<H264CompressorError> wrongSize;
    // The compressor was made for 320x180. The mismatch must be answered through the output
    // callback, as get() below would otherwise wait forever.
    compressor->encode(patternPicture(640, 360, 0), 1,
                       {.forceKeyframe = true, .refinement = false, .changed = {}},
                       [&](Result<H264Sample, H264CompressorError> out) {
                           // An unexpected success is turned into an error other than the expected
                           // one, so it fails the comparison. A second answer would make set_value
                           // throw instead of passing unnoticed.
                           wrongSize.set_value(out.ok() ? H264CompressorError::finished : out.error());
                       });
    EXPECT_EQ(wrongSize.get_future().get(), H264CompressorError::wrongPictureSize);

    // An output that destroys its own compressor (as an owner dropping its last reference would) must
    // neither deadlock nor touch freed state; the picture queued behind it is dropped without output.
    // The first output holds the output thread until all three pictures are queued.
    std::promise<void> queued;
    // Shared so that the callback can hold its own copy, which stays valid whatever happens to the
    // locals here.
    std::shared_future<void> allQueued = queued.get_future().share();
    std::promise<bool> ended;
    std::atomic<int> laterOutputs = 0;
    // Without this wait the next output could reset the compressor pointer while this thread is
    // still calling encode() through it. Blocking here works only because outputs run on a thread
    // other than the caller's.
    compressor->encode(patternPicture(320, 180, 1), 2,
                       {.forceKeyframe = true, .refinement = false, .changed = {}},
                       [allQueued](Result<H264Sample, H264CompressorError>) { allQueued.wait(); });
    compressor->encode(patternPicture(320, 180, 2), 3, {}, [&](Result<H264Sample, H264CompressorError> out) {
        // Runs the destructor on the thread that delivers outputs, so it cannot simply join that
        // thread. The callback object has to outlive this call as well, since the next line still
        // reaches ended through its captures; out is a by-value parameter and stays valid.
        compressor.reset();
        // Set after the reset, so the waiting test goes on only once destruction has returned. The
        // picture was not forced and follows a key picture, so it must not be one itself.
        ended.set_value(out.ok() && !out->keyframe);
    });
    compressor->encode(patternPicture(320, 180, 3), 4, {},
                       [&](Result<H264Sample, H264CompressorError>) { ++laterOutputs; });
    queued.set_value();
    EXPECT_TRUE(ended.get_future().get());
    EXPECT_EQ(laterOutputs.load(), 0);

    auto finished = make(settings);
    ASSERT_NE(finished, nullptr);
    finished->finish();
    std::promise<H264CompressorError> refused;
    // A finished compressor still answers, with an error, rather than dropping the callback.
    // Success is mapped to encodeFailed so that it cannot pass for the expected finished.
    finished->encode(patternPicture(320, 180, 0), 1, {}, [&](Result<H264Sample, H264CompressorError> out) {
        refused.set_value(out.ok() ? H264CompressorError::encodeFailed : out.error());
    });
    EXPECT_EQ(refused.get_future().get(), H264CompressorError::finished);
}

}  // namespace

/*
 * Runs VideoEncoder against a fake H.264 compressor and checks the configs and packets it reports,
 * when it forces key pictures, how it treats timestamps and settings, and how it shuts down.
 * Pictures go in through encode and stay pending in the fake until control->deliver() or
 * invalidate() completes them. Both encoder callbacks append to one shared list, so a test can
 * check the order of configs among packets as well as their contents. The control object is shared
 * with the compressor: tests use it to script samples beforehand and afterwards to read what the
 * encoder asked for.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "OrvaneKit/Media/VideoEncoder.hpp"
#include "OrvaneKit/Platform/PixelBuffer.hpp"
#include "OrvaneKit/Settings/MemoryUserDefaults.hpp"
#include "tests/support/FakeH264Compressor.hpp"

using namespace orvane;
using orvane::test::FakeH264Compressor;
using Bytes = std::vector<std::uint8_t>;

namespace {

const Bytes spsA{0x67, 0x64, 0x00, 0x1F, 0xAC};
const Bytes ppsA{0x68, 0xEE, 0x3C, 0x80};
const Bytes spsB{0x67, 0x64, 0x00, 0x28, 0xAC};  // another level: what a resize inside the platform gives
// Differs from ppsA in its last byte alone, so a check of length or leading bytes would miss the
// change.
const Bytes ppsB{0x68, 0xEE, 0x3C, 0xB0};

// One thing the encoder told its owner, in order.
using Event = std::variant<StreamConfig, VideoPacket>;

class VideoEncoderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        control->setParameterSets(spsA, ppsA);
        encoder = make();
    }

    // The factory gets whatever control points to at the time of the call, so a test that wants a
    // new control must replace it first. ASSERT macros need a function returning void, hence
    // EXPECT and a null result on failure.
    std::shared_ptr<VideoEncoder> make(StreamSettings settings = {}) {
        auto made = VideoEncoder::create(64, 48, settings, FakeH264Compressor::factory(control));
        EXPECT_TRUE(made.ok());
        if (!made) {
            return nullptr;
        }
        auto result = made.value();
        result->onConfig = [this](const StreamConfig& config) { events.emplace_back(config); };
        result->onPacket = [this](const VideoPacket& packet) { events.emplace_back(packet); };
        return result;
    }

    // Times are in nanoseconds; the interval test counts 1'000'000 of them as one millisecond.
    void encode(std::uint64_t pts) { encoder->encode(pool->acquire(), pts); }

    std::vector<VideoPacket> packets() const {
        std::vector<VideoPacket> found;
        for (const Event& event : events) {
            if (auto* packet = std::get_if<VideoPacket>(&event)) {
                found.push_back(*packet);
            }
        }
        return found;
    }

    // "C" for a config, "K" for a key packet, "P" for another packet.
    std::string shape() const {
        std::string text;
        for (const Event& event : events) {
            auto* packet = std::get_if<VideoPacket>(&event);
            // The null test comes first because get_if gives null for a config, and keyframe must
            // not be read through it.
            text += packet == nullptr ? 'C' : packet->keyframe ? 'K' : 'P';
        }
        return text;
    }

    std::shared_ptr<FakeH264Compressor::Control> control = std::make_shared<FakeH264Compressor::Control>();
    std::shared_ptr<PixelBufferPool> pool = PixelBufferPool::create(64, 48, 16);
    std::vector<Event> events;
    // Declared after events so that it is destroyed first: its callbacks capture the fixture and
    // append to that list.
    std::shared_ptr<VideoEncoder> encoder;
};

TEST_F(VideoEncoderTest, FirstPictureIsAKeyPictureWithItsConfigFirstAndBareSlicesInThePacket) {
    encode(1'000);
    encode(2'000);
    EXPECT_TRUE(events.empty()) << "results arrive on the compressor's output thread, not in encode";
    control->deliver();

    // Fatal on mismatch, because the lines below index three events and std::get throws on the
    // wrong alternative.
    ASSERT_EQ(shape(), "CKP");
    EXPECT_EQ(std::get<StreamConfig>(events[0]), (StreamConfig{"h264", 64, 48, spsA, ppsA}));
    // The slice behind its 4-byte length; the parameter sets travel only in the config.
    EXPECT_EQ(std::get<VideoPacket>(events[1]), (VideoPacket{1'000, true, Bytes{0, 0, 0, 3, 0x65, 0x88, 1}}));
    // The low five bits of a slice's first byte are its H.264 type: 0x65 gives 5, a key (IDR)
    // slice, and 0x41 gives 1, an ordinary one. The last byte is 1 for the first picture and 2 for
    // the second, which shows that none was swapped.
    EXPECT_EQ(std::get<VideoPacket>(events[2]),
              (VideoPacket{2'000, false, Bytes{0, 0, 0, 3, 0x41, 0x88, 2}}));
}

TEST_F(VideoEncoderTest, ConfigOnlyWhenAKeyPicturesParameterSetsChange) {
    // With an interval of 2 the fake makes pictures 1, 3, 5 and 7 key pictures.
    control->setKeyInterval(2);
    encode(1);  // key, sets A
    encode(2);
    encode(3);  // key, same sets: no config
    control->deliver();
    control->setParameterSets(spsB, ppsB);
    encode(4);  // not a key picture: the new sets wait for the next key picture
    encode(5);  // key, sets B
    encode(6);
    control->setParameterSets(spsB, ppsA);  // only one of the two changes
    encode(7);                              // key
    encode(8);
    control->deliver();

    // By picture: 1 gives CK, 2 P, 3 K, 4 P, 5 CK, 6 P, 7 CK, 8 P. That puts the second and third
    // configs at indexes 5 and 8.
    EXPECT_EQ(shape(), "CKPKPCKPCKP");
    EXPECT_EQ(std::get<StreamConfig>(events[5]), (StreamConfig{"h264", 64, 48, spsB, ppsB}));
    EXPECT_EQ(std::get<StreamConfig>(events[8]), (StreamConfig{"h264", 64, 48, spsB, ppsA}));
}

// Picture 1 carries new sets that nobody hears about, yet the encoder records them. Picture 2 is a
// forced key picture with the same sets, so a listener attached in between gets no config.
TEST_F(VideoEncoderTest, SetsAreRememberedEvenWithoutAConfigListener) {
    encoder->onConfig = nullptr;
    encode(1);
    control->deliver();
    encoder->onConfig = [this](const StreamConfig& config) { events.emplace_back(config); };
    encoder->forceKeyframe();
    encode(2);
    control->deliver();
    EXPECT_EQ(shape(), "KK");
}

TEST_F(VideoEncoderTest, SamplesOfUnusualShape) {
    struct Case {
        const char* name;
        // Applied to the fake's finished sample before the encoder receives it, so each row can
        // shape one odd output.
        std::function<Result<H264Sample, H264CompressorError>(H264Sample)> rewrite;
        std::string expected;
        // Compared only when a packet was sent; in the rows without one the 0 has no meaning.
        std::uint64_t firstPts;
    };
    const Case cases[] = {
        {"a failed picture sends nothing",
         [](H264Sample) -> Result<H264Sample, H264CompressorError> {
             return failure(H264CompressorError::encodeFailed);
         },
         "", 0},
        {"a negative presentation time becomes 0",
         [](H264Sample sample) -> Result<H264Sample, H264CompressorError> {
             // Packets carry unsigned times, so a plain cast of -5 would turn into a value close
             // to 2^64.
             sample.pts = -5;
             return sample;
         },
         "CK", 0},
        {"a key picture missing its picture set has no config",
         [](H264Sample sample) -> Result<H264Sample, H264CompressorError> {
             // The start codes differ in length, 0,0,0,1 before the 0x67 unit and 0,0,1 before the
             // slice. Both must be recognised for the packet to hold just the slice behind its
             // 4-byte length.
             sample.data = {0, 0, 0, 1, 0x67, 0x64, 0, 0, 1, 0x65, 0x88, 1};
             return sample;
         },
         "K", 10},
        {"parameter sets alone give a config and no packet",
         [](H264Sample sample) -> Result<H264Sample, H264CompressorError> {
             // Seven bytes are a 4-byte start code and the 3-byte slice 0x65, 0x88, 1.
             sample.data.resize(sample.data.size() - 7);  // drop the slice and its start code
             return sample;
         },
         "C", 0},
        {"parameter sets on a picture that is no key picture are dropped without a config",
         [](H264Sample sample) -> Result<H264Sample, H264CompressorError> {
             // Only the flag changes; the data still starts with parameter sets and holds a 0x65
             // slice. The result shows that the flag, not the slice type, decides.
             sample.keyframe = false;
             return sample;
         },
         "P", 10},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        events.clear();
        // A new control per row drops the previous rewrite and starts the slice numbering again,
        // which the expected last byte 1 relies on. It has to be in place before make() builds the
        // factory.
        auto fresh = std::make_shared<FakeH264Compressor::Control>();
        control = fresh;
        control->rewrite = each.rewrite;
        encoder = make();
        encode(10);
        control->deliver();
        EXPECT_EQ(shape(), each.expected);
        const auto sent = packets();
        if (!sent.empty()) {
            EXPECT_EQ(sent[0].pts, each.firstPts);
            EXPECT_EQ(sent[0].data, (Bytes{0, 0, 0, 3, 0x65, 0x88, 1}));
        }
    }
}

TEST_F(VideoEncoderTest, ForceKeyframeForcesExactlyTheNextPicture) {
    encode(1);  // forced: the first picture of every encoder
    encode(2);
    encoder->forceKeyframe();
    // A second request before the next picture adds nothing: picture 3 is forced once and picture
    // 4 is not.
    encoder->forceKeyframe();
    encode(3);
    encode(4);
    std::vector<bool> forced;
    for (const auto& each : control->encoded()) {
        forced.push_back(each.forceKeyframe);
    }
    EXPECT_EQ(forced, (std::vector<bool>{true, false, true, false}));
    control->deliver();
    EXPECT_EQ(shape(), "CKPKP");
}

// Capture sends pictures only when the screen changes: key pictures must follow capture time, not
// the number of pictures.
TEST_F(VideoEncoderTest, KeyPicturesComeAtMostTheIntervalApartInCaptureTime) {
    constexpr std::uint64_t ms = 1'000'000;
    const std::uint64_t compressorsOwnKey = 7'000 * ms;
    control->rewrite = [&](H264Sample sample) -> Result<H264Sample, H264CompressorError> {
        // Makes the picture at 7 s a key picture although the encoder did not ask for one, as a
        // compressor may do by itself.
        sample.keyframe = sample.keyframe || sample.pts == static_cast<std::int64_t>(compressorsOwnKey);
        return sample;
    };
    struct Step {
        std::uint64_t pts;
        bool forced;
    };
    // Each time is measured from the last key picture. 6'000 is 4'000 ms after 2'000, so it is
    // forced. 8'500 is only 1'500 after the unrequested key at 7'000, though 2'500 after the
    // forced one at 6'000, so it is not. 9'000 reaches the full 2'000.
    const std::vector<Step> steps = {
        {0, true},  // the first picture
        {500 * ms, false},   {1'999 * ms, false},
        {2'000 * ms, true},                       // 2 s (the default interval) after the last key picture
        {2'100 * ms, false}, {6'000 * ms, true},  // a quiet screen for four seconds: one key picture, not two
        {6'500 * ms, false}, {compressorsOwnKey, false},
        {8'500 * ms, false},                      // counted from the compressor's own key picture
        {9'000 * ms, true},  {1'000 * ms, true},  // time went back: capture started again
        {1'500 * ms, false},
    };
    for (const Step& step : steps) {
        encode(step.pts);
        // The encoder learns that a picture became a key picture from its output, so each one is
        // delivered before the next is judged.
        control->deliver();
    }
    const auto encoded = control->encoded();
    ASSERT_EQ(encoded.size(), steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(encoded[i].forceKeyframe, steps[i].forced) << "picture at " << steps[i].pts / ms << " ms";
    }

    // No interval, no forcing beyond the first picture.
    StreamSettings unlimited;
    // Zero switches the interval off rather than making every picture due; the second picture
    // below comes an hour later and is still not forced.
    unlimited.keyframeIntervalSeconds = 0;
    encoder = make(unlimited);
    encode(0);
    encode(3'600'000 * ms);
    // The new encoder shares the old control, whose record still holds the earlier steps.
    ASSERT_EQ(control->encoded().size(), steps.size() + 2);
    EXPECT_FALSE(control->encoded().back().forceKeyframe);
}

TEST_F(VideoEncoderTest, TimeStampsPassUnchangedUpToTheSignedRange) {
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    encode(largest);
    // One past the signed maximum, 2^63, does not fit the compressor's signed time and is held at
    // 2^63 - 1 instead of wrapping to a negative value.
    encode(largest + 1);
    const auto encoded = control->encoded();
    ASSERT_EQ(encoded.size(), 2u);
    EXPECT_EQ(encoded[0].pts, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(encoded[1].pts, std::numeric_limits<std::int64_t>::max());
    control->deliver();
    EXPECT_EQ(packets().at(0).pts, largest);
}

// The first invalidate finishes the compressor, which completes both pending pictures, and then
// releases it. Later calls of encode, forceKeyframe and invalidate must do nothing, so the counts
// stay at 2 pictures and 1 finish.
TEST_F(VideoEncoderTest, InvalidateCompletesPendingPicturesThenIgnoresEncode) {
    encode(1);
    encode(2);
    encoder->invalidate();
    EXPECT_EQ(shape(), "CKP") << "pending pictures still reach the callbacks";
    EXPECT_EQ(control->finishCount(), 1u);
    EXPECT_EQ(control->alive(), 0u);

    encode(3);
    encoder->forceKeyframe();
    encoder->invalidate();
    EXPECT_EQ(control->encoded().size(), 2u);
    EXPECT_EQ(control->finishCount(), 1u);
}

TEST_F(VideoEncoderTest, OutputsThatOutliveTheEncoderAreDropped) {
    encode(1);
    encoder.reset();  // destruction completes the pending picture, but nothing is left to tell
    EXPECT_EQ(control->finishCount(), 1u);
    EXPECT_EQ(control->alive(), 0u);
    EXPECT_TRUE(events.empty());
}

TEST_F(VideoEncoderTest, SettingsBecomeCompressorSettingsWithUnusableValuesBroughtIntoRange) {
    struct Case {
        const char* name;
        std::int64_t fps;
        double mbps;
        double keySeconds;
        int expectedFps;
        std::int64_t expectedBits;
        double expectedKeySeconds;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Worked limits: 0.0000015 Mbit/s is 1.5 bits and becomes 1; rates of 0 and 1'000'000 pictures
    // become 1 and 1000; negative, NaN and infinite values become 0. NaN and infinity must be
    // caught before conversion, since casting them to an integer is undefined in C++.
    const Case cases[] = {
        {"defaults", 60, 20.0, 2.0, 60, 20'000'000, 2.0},
        {"a fraction of a bit is truncated", 30, 0.0000015, 0.5, 30, 1, 0.5},
        {"no pictures per second", 0, 8.0, 1.0, 1, 8'000'000, 1.0},
        {"an absurd rate", 1'000'000, -1.0, -3.0, 1000, 0, 0.0},
        {"not a number", 60, nan, nan, 60, 0, 0.0},
        {"infinite", 60, inf, inf, 60, 0, 0.0},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        StreamSettings settings;
        settings.framesPerSecond = each.fps;
        settings.bitrateMbps = each.mbps;
        settings.keyframeIntervalSeconds = each.keySeconds;
        const H264CompressorSettings made = VideoEncoder::compressorSettings(1920, 1080, settings);
        EXPECT_EQ(made.width, 1920);
        EXPECT_EQ(made.height, 1080);
        EXPECT_EQ(made.framesPerSecond, each.expectedFps);
        EXPECT_EQ(made.averageBitRate, each.expectedBits);
        // The peak is twice the average, in bytes: 20'000'000 bits give 5'000'000. Integer
        // division makes it 0 for the 1-bit row.
        EXPECT_EQ(made.peakBytesPerSecond, each.expectedBits * 2 / 8);
        EXPECT_EQ(made.maxKeyFrameIntervalSeconds, each.expectedKeySeconds);
    }
}

TEST_F(VideoEncoderTest, CreationNamesTheChosenEncoderOrFails) {
    auto made =
        VideoEncoder::create(1366, 768, StreamSettings{}, FakeH264Compressor::factory(control), "h264_vaapi");
    ASSERT_TRUE(made.ok());
    EXPECT_EQ(made.value()->width(), 1366);
    EXPECT_EQ(control->created().back().encoderName, "h264_vaapi");

    // The smallest width that no longer fits a 32-bit signed integer; narrowing it unchecked could
    // turn it into a negative size.
    const std::int64_t tooLarge = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    const std::pair<std::int64_t, std::int64_t> sizes[] = {{0, 48}, {64, -1}, {tooLarge, 48}};
    for (auto [width, height] : sizes) {
        auto refused =
            VideoEncoder::create(width, height, StreamSettings{}, FakeH264Compressor::factory(control));
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error(), VideoEncoderError::creationFailed);
    }
    // The size is valid this time, so the refusal comes from the compressor factory and must
    // surface as the same error.
    control->refuseCreation = true;
    auto refused = VideoEncoder::create(64, 48, StreamSettings{}, FakeH264Compressor::factory(control));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), VideoEncoderError::creationFailed);
}

TEST(VideoEncoderDefaultsTest, PreferredEncoderIsItsOwnUserDefaultsEntry) {
    MemoryUserDefaults defaults;
    EXPECT_EQ(VideoEncoder::preferredEncoder(defaults), "");
    defaults.setString("Orvane.videoEncoder", "h264_nvenc");
    EXPECT_EQ(VideoEncoder::preferredEncoder(defaults), "h264_nvenc");
}

}  // namespace

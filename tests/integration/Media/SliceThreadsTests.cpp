/*
 * Checks how many slice threads are chosen and that encoder and decoder both keep to that number.
 * The rule itself is tested as a table through sliceThreadsFor, then through a real encoder whose
 * thread count must follow the cores the calling thread may use, with OneCore narrowing them. A
 * round trip then compares the slices in an encoded packet with the decoder's thread count and
 * each decoded picture with its source. The last test feeds hand-made units to the slice counter.
 */
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>

#include "OrvaneKit/Platform/Linux/FFmpeg/FFmpegH264Compressor.hpp"
#include "OrvaneKit/Platform/Linux/FFmpeg/FFmpegH264Decompressor.hpp"
#include "OrvaneKit/Platform/SliceThreads.hpp"
#include "tests/integration/Media/MediaTestStream.hpp"

namespace orvane {
namespace {

int encoderThreads(int width, int height, int framesPerSecond = 60) {
    H264CompressorSettings settings;
    settings.width = width;
    settings.height = height;
    settings.framesPerSecond = framesPerSecond;
    auto compressor = FFmpegH264Compressor::create(settings);
    // No expected count is -1, so an encoder that cannot be made fails the comparison instead of
    // crashing the test.
    return compressor ? compressor->threadCount() : -1;
}

int allowedCores() {
    cpu_set_t allowed;
    return sched_getaffinity(0, sizeof(allowed), &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
}

// Pins the calling thread to its first allowed core while it lives.
class OneCore {
  public:
    // The mask is saved before it is narrowed, so the destructor can put it back. If cores 2 and 5
    // are allowed, the loop stops at 2 and only that one is set.
    OneCore() {
        sched_getaffinity(0, sizeof(saved_), &saved_);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        sched_setaffinity(0, sizeof(one), &one);
    }
    // Restoring the mask keeps the pin from leaking into tests that run later on this thread.
    ~OneCore() { sched_setaffinity(0, sizeof(saved_), &saved_); }

  private:
    cpu_set_t saved_;
};

TEST(SliceThreads, FollowThePixelRateUpToEightAndNeverMoreThanTheCores) {
    struct Case {
        int width, height, fps, cores, threads;
    };
    // At 60 Hz the rows amount to one thread per 1440 x 720 = 1,036,800 pixels, rounded up: one
    // more line (1440 x 721) already takes two, and 2560 x 1440 is 3.6 shares, so four. Most rows
    // give 15 cores, so that the limit of eight shows rather than the core count. 65536 x 65536 is
    // 2^32 pixels, which would wrap to 0 in 32 bits and yield one thread instead of eight.
    const Case cases[] = {
        {0, 0, 60, 15, 1},
        {-5, 100, 60, 15, 1},
        {640, 360, 60, 15, 1},
        {1280, 720, 60, 15, 1},
        {1440, 720, 60, 15, 1},
        {1440, 721, 60, 15, 2},
        {1920, 1080, 60, 15, 2},
        {1920, 1081, 60, 15, 3},
        {2560, 1440, 60, 15, 4},
        {3840, 2160, 60, 15, 8},
        {7680, 4320, 60, 15, 8},
        {3840, 2160, 60, 2, 2},
        {3840, 2160, 60, 6, 6},
        {1920, 1080, 60, 1, 1},
        {3840, 2160, 60, 0, 1},
        {65536, 65536, 60, 15, 8},
        // The rate counts as the size does: 120 Hz needs twice the threads, 30 Hz half.
        {1920, 1080, 120, 15, 4},
        {1280, 720, 120, 15, 2},
        {1920, 1080, 30, 15, 1},
        {3840, 2160, 120, 15, 8},
        {1920, 1080, 120, 3, 3},
        {65536, 65536, 1000, 15, 8},
        // No rate given: 60 Hz.
        {1920, 1080, 0, 15, 2},
        {1920, 1080, -1, 15, 2},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(sliceThreadsFor(each.width, each.height, each.fps, each.cores), each.threads)
            << each.width << "x" << each.height << " at " << each.fps << " Hz on " << each.cores << " cores";
    }
}

TEST(SliceThreads, TheEncoderTakesTheCoresThisProcessMayUse) {
    // The expected value is the smaller of the table's answer and this machine's allowance, so the
    // test holds on small machines too.
    EXPECT_EQ(encoderThreads(3840, 2160), std::min(allowedCores(), 8));
    EXPECT_EQ(encoderThreads(1920, 1080, 120), std::min(allowedCores(), 4));
    // Pinned, as under taskset, the machine's core count no longer matters.
    OneCore pinned;
    EXPECT_EQ(encoderThreads(3840, 2160), 1);
}

// The decoder runs one thread per slice the sender makes, and slices decoded side by side still give
// each packet's own picture from its decode.
TEST(SliceThreads, TheDecoderMatchesTheStreamsSlicesAndShowsEachPictureAtOnce) {
    for (const auto& [width, height] : {std::pair{640, 360}, std::pair{3840, 2160}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        constexpr int count = 4;
        const test::EncodedStream stream = test::encodePattern(width, height, count, StreamSettings{});
        ASSERT_EQ(stream.configs().size(), 1u);
        const auto packets = stream.packets();
        ASSERT_EQ(packets.size(), std::size_t{count});
        const int slices = FFmpegH264Decompressor::sliceCount(packets[0].data);
        EXPECT_EQ(slices, sliceThreadsFor(width, height));

        auto decompressor = FFmpegH264Decompressor::create(stream.configs()[0].sps, stream.configs()[0].pps);
        ASSERT_NE(decompressor, nullptr);
        // Packets go in stream order, since later pictures are coded as differences from earlier
        // ones.
        for (int index = 0; index < count; ++index) {
            // Reset for each packet: if decode returns without having shown a picture, the quality
            // stays 0 and the check below fails.
            double quality = 0;
            EXPECT_TRUE(
                decompressor->decode(packets[index].data, [&](std::shared_ptr<const PixelBuffer> shown) {
                    quality = test::lumaPSNR(*shown, *test::patternPicture(width, height, index));
                }));
            EXPECT_GT(quality, 35.0) << "picture " << index;
            EXPECT_EQ(decompressor->threadCount(), slices);
        }
        // A count asked for is kept.
        auto asked = FFmpegH264Decompressor::create(stream.configs()[0].sps, stream.configs()[0].pps, 3);
        ASSERT_NE(asked, nullptr);
        // Three differs from the single slice of the 640 x 360 stream, so the count cannot have
        // come from the packet. The first packet is a key picture and decodes without any before
        // it.
        EXPECT_TRUE(asked->decode(packets[0].data, nullptr));
        EXPECT_EQ(asked->threadCount(), 3);
    }
}

TEST(SliceThreads, SlicesAreCountedInLengthPrefixedUnits) {
    struct Case {
        std::vector<std::uint8_t> accessUnit;
        int slices;
    };
    // Each unit is a 4-byte big-endian length, then a header byte whose low five bits are the
    // type: 0x65 gives 5 and 0x41 gives 1, both slices, while 0x09, 0x06, 0x67 and 0x68 give 9, 6,
    // 7 and 8 and do not count. In the fourth case the length says 9 with two bytes left, so its
    // 0x65 is not counted either.
    const Case cases[] = {
        {{0, 0, 0, 2, 0x65, 0x88, 0, 0, 0, 2, 0x65, 0x99}, 2},              // two IDR slices
        {{0, 0, 0, 1, 0x09, 0, 0, 0, 1, 0x06, 0, 0, 0, 2, 0x41, 0x9A}, 1},  // delimiter, SEI, one slice
        {{0, 0, 0, 1, 0x67, 0, 0, 0, 1, 0x68}, 0},                          // parameter sets only
        {{0, 0, 0, 9, 0x65, 0x88}, 0},                                      // a length past the end
        {{}, 0},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(FFmpegH264Decompressor::sliceCount(each.accessUnit), each.slices);
    }
}

}  // namespace
}  // namespace orvane

/*
 * Checks how many threads the H.264 compressor reports for three picture sizes, and that the cores
 * the calling thread may use cap that number. encoderThreads makes a compressor and reads its
 * count; OneCore narrows the thread's affinity, so the cap can be tested on a machine with many
 * cores.
 */
#include <gtest/gtest.h>
#include <sched.h>

#include "OrvaneKit/Platform/Linux/FFmpeg/FFmpegH264Compressor.hpp"

namespace orvane {
namespace {

int encoderThreads(int width, int height) {
    H264CompressorSettings settings;
    settings.width = width;
    settings.height = height;
    auto compressor = FFmpegH264Compressor::create(settings);
    // A failed creation gives -1, which matches none of the expected counts.
    return compressor ? compressor->threadCount() : -1;
}

// Pins the calling thread to its first allowed core while it lives.
class OneCore {
  public:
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
    // Restores the saved mask, so later tests see all their cores again.
    ~OneCore() { sched_setaffinity(0, sizeof(saved_), &saved_); }

  private:
    cpu_set_t saved_;
};

TEST(SliceThreads, OneBelowSevenTwentyTwoUpToTenEightyFourAboveAndNeverMoreThanTheCoresAllowed) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
    const int cores = CPU_COUNT(&allowed);
    EXPECT_EQ(encoderThreads(640, 360), 1);
    // The minimum keeps this true on a single-core machine, where one thread is expected.
    EXPECT_EQ(encoderThreads(1920, 1080), std::min(cores, 2));
    EXPECT_EQ(encoderThreads(3840, 2160), std::min(cores, 4));
    {
        // Pinned, as under taskset, the machine's core count no longer matters.
        OneCore pinned;
        EXPECT_EQ(encoderThreads(3840, 2160), 1);
    }
}

}  // namespace
}  // namespace orvane

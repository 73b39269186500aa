#include "OrvaneKit/Platform/Linux/FFmpeg/FFmpegThreads.hpp"

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <thread>

namespace orvane::ffmpeg {

namespace {

constexpr std::int64_t pixelsPerThread = std::int64_t(1920) * 1080 / 2;
constexpr int mostThreads = 8;

}  // namespace

int usableCores() {
    // The affinity mask and not the machine's core count: a process pinned to two cores that starts
    // four threads only makes them take turns.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        return std::max(CPU_COUNT(&set), 1);
    }
    return static_cast<int>(std::max(std::thread::hardware_concurrency(), 1u));
}

int sliceThreadsFor(int width, int height, int cores) {
    const std::int64_t pixels = std::int64_t(std::max(width, 0)) * std::max(height, 0);
    const auto wanted =
        std::clamp<std::int64_t>((pixels + pixelsPerThread - 1) / pixelsPerThread, 1, mostThreads);
    return static_cast<int>(std::min<std::int64_t>(wanted, std::max(cores, 1)));
}

int sliceThreadsFor(int width, int height) {
    return sliceThreadsFor(width, height, usableCores());
}

}  // namespace orvane::ffmpeg

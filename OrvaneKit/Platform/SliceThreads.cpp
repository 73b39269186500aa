/*
 * Divides the pixels a second by one thread's share, then bounds the result by the thread limit
 * and the cores.
 */
#include "OrvaneKit/Platform/SliceThreads.hpp"

#include <algorithm>
#include <cstdint>

#include "OrvaneKit/Platform/UsableCores.hpp"

namespace orvane {

namespace {

constexpr std::int64_t referenceRate = 60;
constexpr std::int64_t pixelsPerThread = std::int64_t(1920) * 1080 / 2 * referenceRate;  // a second's
constexpr int mostThreads = 8;

}  // namespace

int sliceThreadsFor(int width, int height, int framesPerSecond, int cores) {
    const std::int64_t rate = framesPerSecond > 0 ? framesPerSecond : referenceRate;
    // Widening the first factor makes the whole product 64-bit.
    const std::int64_t pixels = std::int64_t(std::max(width, 0)) * std::max(height, 0) * rate;
    // Rounds up: 2560 x 1440 at 60 Hz is 3.56 shares, so four. An empty picture gives 0, raised to
    // one.
    const auto wanted =
        std::clamp<std::int64_t>((pixels + pixelsPerThread - 1) / pixelsPerThread, 1, mostThreads);
    return static_cast<int>(std::min<std::int64_t>(wanted, std::max(cores, 1)));
}

int sliceThreadsFor(int width, int height, int framesPerSecond) {
    return sliceThreadsFor(width, height, framesPerSecond, usableCores());
}

}  // namespace orvane

#include "OrvaneKit/Platform/SliceThreads.hpp"

#include <algorithm>
#include <cstdint>

#include "OrvaneKit/Platform/UsableCores.hpp"

namespace orvane {

namespace {

constexpr std::int64_t pixelsPerThread = std::int64_t(1920) * 1080 / 2;
constexpr int mostThreads = 8;

}  // namespace

int sliceThreadsFor(int width, int height, int cores) {
    const std::int64_t pixels = std::int64_t(std::max(width, 0)) * std::max(height, 0);
    const auto wanted =
        std::clamp<std::int64_t>((pixels + pixelsPerThread - 1) / pixelsPerThread, 1, mostThreads);
    return static_cast<int>(std::min<std::int64_t>(wanted, std::max(cores, 1)));
}

int sliceThreadsFor(int width, int height) {
    return sliceThreadsFor(width, height, usableCores());
}

}  // namespace orvane

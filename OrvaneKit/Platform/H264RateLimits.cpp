#include "OrvaneKit/Platform/H264RateLimits.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

namespace orvane {

namespace {

std::int64_t clampedBits(double value, std::int64_t low, std::int64_t high) {
    if (!std::isfinite(value)) {
        return low;
    }
    return static_cast<std::int64_t>(std::clamp(value, static_cast<double>(low), static_cast<double>(high)));
}

}  // namespace

H264RateLimits H264RateLimits::of(const H264CompressorSettings& settings) {
    H264RateLimits limits;
    limits.framesPerSecond = std::clamp(settings.framesPerSecond, 1, 1000);
    // Key pictures at least every round(seconds x rate) pictures; no limit for 0 (or what is not a time).
    const double keyint = settings.maxKeyFrameIntervalSeconds * limits.framesPerSecond;
    limits.keyFrameInterval =
        std::isfinite(keyint) && keyint > 0
            ? static_cast<int>(std::clamp(std::round(keyint), 1.0, double{noKeyFrameLimit}))
            : noKeyFrameLimit;
    // A VBV decoder buffer of size S filled at rate R lets any one-second window hold up to S + R bits:
    // the buffer full at its start plus a second of filling. So the limit L is split between the two:
    // R = 3/4 L (a sustained peak of 1.5 x the average when L is twice it), S = 1/4 L (the largest
    // picture). R may not fall below the average.
    limits.averageBitRate = clampedBits(static_cast<double>(settings.averageBitRate), 10'000, INT_MAX / 2);
    const std::int64_t limit = clampedBits(static_cast<double>(settings.peakBytesPerSecond) * 8.0,
                                           limits.averageBitRate * 4 / 3 + 1, INT_MAX);
    limits.maxBitRate = limit * 3 / 4;
    limits.bufferSizeBits = limit / 4;
    return limits;
}

}  // namespace orvane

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
    // R = L/2 but not below the average, S = the rest (the largest picture: half a second of the
    // average when L is twice it). The large buffer is the quality benchmark's choice: a whole new
    // screenful of text at 4K, and the refinements after it, fit a picture each at a fine quantiser
    // (with R = 3/4 L and S = 1/4 L such a picture came out at 0.82 SSIM instead of 0.89-0.91).
    limits.averageBitRate = clampedBits(static_cast<double>(settings.averageBitRate), 10'000, INT_MAX / 2);
    const std::int64_t limit = clampedBits(static_cast<double>(settings.peakBytesPerSecond) * 8.0,
                                           limits.averageBitRate * 4 / 3 + 1, INT_MAX);
    limits.maxBitRate = std::max(limits.averageBitRate, limit / 2);
    limits.bufferSizeBits = limit - limits.maxBitRate;
    return limits;
}

}  // namespace orvane

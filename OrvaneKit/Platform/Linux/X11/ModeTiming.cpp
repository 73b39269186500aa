/*
 * Computes a reduced-blanking mode timing from size and refresh rate: fixed horizontal blanking,
 * and vertical blanking long enough to last at least 460 microseconds.
 */
#include "OrvaneKit/Platform/Linux/X11/ModeTiming.hpp"

#include <algorithm>
#include <cmath>

namespace orvane::x11 {

namespace {

// The vertical sync width that CVT gives each aspect ratio; other ratios take 10 lines.
std::uint32_t vSyncLines(std::uint64_t width, std::uint64_t height) {
    const struct {
        std::uint64_t w, h, lines;
    } ratios[] = {{4, 3, 4}, {16, 9, 5}, {16, 10, 6}, {5, 4, 7}, {15, 9, 7}};
    for (const auto& r : ratios) {
        // Cross-multiplied, so only exact ratios match: 1920x1080 takes 5 lines, but 1366x768 is
        // slightly off 16:9 and takes 10.
        if (width * r.h == height * r.w) {
            return static_cast<std::uint32_t>(r.lines);
        }
    }
    return 10;
}

}  // namespace

ModeTiming reducedBlankingTiming(std::uint32_t width, std::uint32_t height, double refreshRate) {
    constexpr double minVBlankMicros = 460;
    constexpr std::uint32_t hBlank = 160, hFrontPorch = 48, hSync = 32;
    constexpr std::uint32_t vFrontPorch = 3, minVBackPorch = 6;

    // The 1000 Hz cap keeps the frame period above the 460 microseconds subtracted below, so the
    // line period stays positive.
    const double hz =
        std::isfinite(refreshRate) && refreshRate > 0 ? std::clamp(refreshRate, 1.0, 1000.0) : 60.0;
    const std::uint32_t lines = std::max<std::uint32_t>(height, 1);
    const std::uint32_t vSync = vSyncLines(width, height);

    const double hPeriodMicros = (1'000'000.0 / hz - minVBlankMicros) / lines;
    // For 1920x1080 at 60 Hz a line takes about 15.006 microseconds; 460 / 15.006 is 30.65, giving
    // 31 lines and a vTotal of 1111.
    const auto vbiLines = static_cast<std::uint32_t>(std::floor(minVBlankMicros / hPeriodMicros)) + 1;
    const std::uint32_t vBlank = std::max(vbiLines, vFrontPorch + vSync + minVBackPorch);

    ModeTiming t;
    t.width = width;
    t.height = height;
    t.hSyncStart = width + hFrontPorch;
    t.hSyncEnd = t.hSyncStart + hSync;
    t.hTotal = width + hBlank;
    t.vSyncStart = height + vFrontPorch;
    t.vSyncEnd = t.vSyncStart + vSync;
    t.vTotal = height + vBlank;
    // Starting with hz keeps the product in double, beyond 32-bit overflow: 60 * 2080 * 1111 =
    // 138,652,800.
    t.dotClock = static_cast<std::uint64_t>(std::llround(hz * t.hTotal * t.vTotal));
    return t;
}

}  // namespace orvane::x11

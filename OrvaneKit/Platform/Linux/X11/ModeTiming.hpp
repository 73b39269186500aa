// Video timings for the modes the virtual displays run: CVT with reduced blanking, with the pixel clock
// chosen so that the refresh rate comes out exactly as asked.
#pragma once

#include <cstdint>

namespace orvane::x11 {

struct ModeTiming {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t dotClock = 0;  // Hz
    std::uint32_t hSyncStart = 0;
    std::uint32_t hSyncEnd = 0;
    std::uint32_t hTotal = 0;
    std::uint32_t vSyncStart = 0;
    std::uint32_t vSyncEnd = 0;
    std::uint32_t vTotal = 0;
    bool hSyncPositive = true;  // reduced blanking: +HSync -VSync
    bool vSyncPositive = false;

    double refreshRate() const {
        return hTotal && vTotal ? static_cast<double>(dotClock) / (static_cast<double>(hTotal) * vTotal) : 0;
    }
};

// Reduced-blanking timings of a width × height mode at the refresh rate (60 Hz when it is not above 0).
ModeTiming reducedBlankingTiming(std::uint32_t width, std::uint32_t height, double refreshRate);

}  // namespace orvane::x11

/*
 * Reads the system's clocks and converts between seconds as a double and the nanosecond durations
 * used by timers. The shared clock object forwards its monotonic reading to the free function, so
 * both report the same time.
 */
#include "OrvaneKit/Runtime/Clock.hpp"

#include <time.h>

#include <cmath>
#include <limits>

namespace orvane {

namespace {

class SystemClock final : public Clock {
  public:
    // The qualified name is needed: without it the call would find this method and recurse without
    // end.
    std::uint64_t monotonicNanos() const override { return orvane::monotonicNanos(); }
    WallTime wallNow() const override { return std::chrono::system_clock::now(); }
};

}  // namespace

const std::shared_ptr<Clock>& systemClock() {
    // Created on the first call, which the language makes thread-safe for a local static.
    static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

std::uint64_t monotonicNanos() {
    timespec now{};
    // The raw clock is not slewed by NTP and, like CLOCK_MONOTONIC, does not count suspended time.
    clock_gettime(CLOCK_MONOTONIC_RAW, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

Duration seconds(double value) {
    // Negated so that NaN, for which every ordered comparison is false, also ends up here.
    if (!(value > 0)) {
        return Duration::zero();
    }
    const double nanos = value * 1e9;
    constexpr auto maxNanos = std::numeric_limits<Duration::rep>::max();
    // The limit becomes 2^63 as a double, so the strict comparison keeps llround within range;
    // values from about 292 years up saturate.
    if (!(nanos < static_cast<double>(maxNanos))) {
        return Duration::max();
    }
    return Duration(static_cast<Duration::rep>(std::llround(nanos)));
}

double toSeconds(Duration duration) {
    return std::chrono::duration<double>(duration).count();
}

}  // namespace orvane

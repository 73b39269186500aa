// The kit's two readings of time, monotonic and wall, behind one interface that tests replace with
// a clock in virtual time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

namespace orvane {

using Duration = std::chrono::nanoseconds;
using WallTime = std::chrono::system_clock::time_point;

class Clock {
  public:
    virtual ~Clock() = default;
    // Nanoseconds of a clock that only moves forward and stands still while the machine sleeps.
    virtual std::uint64_t monotonicNanos() const = 0;
    // Calendar time, for what is stored or compared with stored times.
    virtual WallTime wallNow() const = 0;
};

// CLOCK_MONOTONIC_RAW and the system's calendar clock.
const std::shared_ptr<Clock>& systemClock();

// The system clock's monotonic reading: capture time stamps, packet times, ping payloads.
std::uint64_t monotonicNanos();

// A delay given in seconds as the settings hold it. Not-a-number and negative values mean no delay;
// values too large for the duration type saturate.
Duration seconds(double value);

// The delay in seconds, for logs and arithmetic on settings.
double toSeconds(Duration duration);

}  // namespace orvane

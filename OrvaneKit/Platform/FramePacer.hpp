// The rate rule of a capture stream: pictures at most `framesPerSecond` on average, yet one that comes
// a little early (a paint that jittered ahead of its slot) still goes, so that a source painting at
// exactly the rate loses none. A token bucket of `burst` pictures, refilled at the rate; over any span
// of T seconds at most rate x T + burst pictures pass.
#pragma once

#include <cstdint>

namespace orvane {

class FramePacer {
  public:
    // `interval` is 1 / framesPerSecond in nanoseconds (at least 1); `burst` at least 1. It starts
    // full: the slack it keeps at the rate is what lets an early picture through.
    explicit FramePacer(std::uint64_t interval, std::uint64_t burst = 2);

    // Whether a picture at `now` may go; when it may, it uses up one picture's credit.
    bool admit(std::uint64_t now);
    // The first moment at or after `now` at which a picture may go.
    std::uint64_t nextAllowed(std::uint64_t now) const;

  private:
    std::uint64_t creditAt(std::uint64_t now) const;

    std::uint64_t interval_;
    std::uint64_t capacity_;  // burst x interval
    std::uint64_t credit_;    // nanoseconds of credit at `updated_`
    std::uint64_t updated_ = 0;
    bool started_ = false;
};

}  // namespace orvane

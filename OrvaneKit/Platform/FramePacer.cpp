/*
 * Grants or refuses pictures purely from the times the caller passes in: credit grows with elapsed
 * nanoseconds up to a cap, and each admitted picture spends one interval.
 */
#include "OrvaneKit/Platform/FramePacer.hpp"

#include <algorithm>

namespace orvane {

FramePacer::FramePacer(std::uint64_t interval, std::uint64_t burst)
    : interval_(std::max<std::uint64_t>(interval, 1)),
      capacity_(interval_ * std::max<std::uint64_t>(burst, 1)),
      credit_(capacity_) {}

std::uint64_t FramePacer::creditAt(std::uint64_t now) const {
    if (!started_ || now <= updated_) {
        return credit_;
    }
    // The elapsed time is capped before it is added, so a long pause cannot overflow the sum.
    return std::min(capacity_, credit_ + std::min(now - updated_, capacity_));
}

bool FramePacer::admit(std::uint64_t now) {
    const std::uint64_t credit = creditAt(now);
    // A clock read that went backwards keeps the credit where it was instead of refilling it.
    updated_ = started_ ? std::max(updated_, now) : now;
    started_ = true;
    if (credit < interval_) {
        credit_ = credit;
        return false;
    }
    credit_ = credit - interval_;
    return true;
}

std::uint64_t FramePacer::nextAllowed(std::uint64_t now) const {
    const std::uint64_t credit = creditAt(now);
    if (credit >= interval_) {
        return now;
    }
    // With an interval of 10 and a credit of 4 at time 100, this answers 106.
    return std::max(now, updated_) + (interval_ - credit);
}

}  // namespace orvane

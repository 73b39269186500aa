/*
 * Decides from its arguments alone which viewers to dial and when to look again, keeping no state
 * between calls. The planning step filters the candidates, measures the time since each one's last
 * attempt, and either lists the viewer or folds its due time into the next check. Time arithmetic
 * goes through two helpers that guard against tick overflow. The decline test and the backoff are
 * separate steps that the planning step does not call; stretched delays reach it through its
 * per-viewer overrides.
 */
#include "OrvaneKit/Extend/ReconnectPlanner.hpp"

#include <cmath>
#include <limits>

namespace orvane {

namespace {

using Ticks = ReconnectPlanner::TimePoint::duration::rep;
using Period = ReconnectPlanner::TimePoint::duration::period;
constexpr double ticksPerSecond = static_cast<double>(Period::den) / static_cast<double>(Period::num);

// now - then in seconds. The tick difference is exact whenever it fits, so a viewer tried exactly its
// delay ago compares equal to that delay.
double secondsBetween(ReconnectPlanner::TimePoint then, ReconnectPlanner::TimePoint now) {
    // On overflow the subtraction is redone in doubles, which loses precision but keeps the sign
    // and rough size.
    Ticks difference;
    if (__builtin_sub_overflow(now.time_since_epoch().count(), then.time_since_epoch().count(),
                               &difference)) {
        return (static_cast<double>(now.time_since_epoch().count()) -
                static_cast<double>(then.time_since_epoch().count())) /
               ticksPerSecond;
    }
    return static_cast<double>(difference) / ticksPerSecond;
}

// time + seconds, saturating at the ends of the clock's range instead of overflowing.
ReconnectPlanner::TimePoint adding(ReconnectPlanner::TimePoint time, double seconds) {
    using TimePoint = ReconnectPlanner::TimePoint;
    // 2^63 as a double: the first value above the range of the ticks.
    constexpr double tickLimit = 9223372036854775808.0;
    const double ticks = seconds * ticksPerSecond;
    // Converting an out-of-range double to an integer is undefined, so both range checks come
    // before the cast. The negated test also sends NaN to the maximum.
    if (!(ticks < tickLimit)) {
        return TimePoint::max();
    }
    if (ticks <= -tickLimit) {
        return TimePoint::min();
    }
    Ticks sum;
    if (__builtin_add_overflow(time.time_since_epoch().count(), static_cast<Ticks>(ticks), &sum)) {
        // A sum can only overflow in the direction of the added amount, so its sign picks the end.
        return ticks > 0 ? TimePoint::max() : TimePoint::min();
    }
    return TimePoint(TimePoint::duration(sum));
}

}  // namespace

bool ReconnectPlanner::isScreenRecordingDecline(std::string_view reason) {
    return reason.find("SCStreamErrorDomain Code=-3801") != std::string_view::npos ||
           reason.find("The user declined TCCs") != std::string_view::npos;
}

// With a retry of 2 seconds and at most 5 doublings, 3 declines give 16 seconds and 7 declines
// give 64.
double ReconnectPlanner::backoff(double retry, std::int64_t declines, std::int64_t maxDoublings) {
    if (declines <= 0 || maxDoublings <= 0) {
        return retry;
    }
    return retry * std::pow(2.0, static_cast<double>(std::min(declines, maxDoublings)));
}

ReconnectPlanner::Plan ReconnectPlanner::plan(const std::set<std::string>& wanted,
                                              const std::set<std::string>& listed,
                                              const std::set<std::string>& busy,
                                              const std::map<std::string, TimePoint>& lastAttempt,
                                              TimePoint now, double retry,
                                              const std::map<std::string, double>& retryFor) {
    Plan result;
    // std::set iterates in ascending order, which makes the connect list deterministic.
    for (const auto& candidate : wanted) {
        // Viewers skipped here add nothing to the next check, so a change in the listed or busy
        // set needs a new call.
        if (!listed.contains(candidate) || busy.contains(candidate)) {
            continue;
        }
        const auto override = retryFor.find(candidate);
        const double delay = override != retryFor.end() ? override->second : retry;
        const auto attempt = lastAttempt.find(candidate);
        // An attempt at 100 s with a delay of 8 s is still waiting at 105 s, since 8 > 5, and is
        // due at 108 s; at exactly 108 s the test fails and the viewer connects.
        if (attempt != lastAttempt.end() && delay > secondsBetween(attempt->second, now)) {
            const TimePoint due = adding(attempt->second, delay);
            if (!result.nextCheck || due < *result.nextCheck) {
                result.nextCheck = due;
            }
            continue;
        }
        result.connect.push_back(candidate);
    }
    return result;
}

}  // namespace orvane

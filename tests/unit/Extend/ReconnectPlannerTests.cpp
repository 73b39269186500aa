/*
 * Checks the three static functions of ReconnectPlanner: which end reasons count as a refused
 * screen recording, how long to wait after repeated refusals, and which viewers to connect at a
 * given moment. The current time and the last attempts are arguments, so the tests read no clock
 * and never wait. A plan holds the viewers that are due now and the earliest moment at which a
 * held-back one becomes due, or nothing if none is held back.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "OrvaneKit/Extend/ReconnectPlanner.hpp"

using namespace orvane;
using namespace std::chrono_literals;
using TimePoint = ReconnectPlanner::TimePoint;

namespace {

// 10:00:00 on some day, with a fraction of a second so that exact boundaries are not round numbers.
const TimePoint ten = TimePoint(std::chrono::seconds(1'700'000'000)) + 123456789ns;

}  // namespace

TEST(ReconnectPlannerTest, RecognisesTheScreenRecordingRefusal) {
    // The first three rows show that the error domain with its code, or the sentence about
    // declining, is found anywhere in the reason, also behind a session's own prefix. Case
    // matters, and a code that lacks its last digit does not match.
    const std::pair<std::string_view, bool> cases[] = {
        {"start failed: Error Domain=SCStreamErrorDomain Code=-3801 \"denied\"", true},
        {"capture stopped: The user declined TCCs for application, window, display capture", true},
        {"SCStreamErrorDomain Code=-3801", true},
        {"SCStreamErrorDomain Code=-380", false},
        {"scstreamerrordomain code=-3801", false},
        {"link timeout", false},
        {"", false},
    };
    for (const auto& [reason, expected] : cases) {
        EXPECT_EQ(ReconnectPlanner::isScreenRecordingDecline(reason), expected) << reason;
    }
}

TEST(ReconnectPlannerTest, BackoffDoublesPerDeclineUpToTheCap) {
    // The delay is retry times two to the power of declines, with declines held between 0 and
    // maxDoublings: 3 * 2^2 = 12, and nine declines capped at five give 3 * 32 = 96. A negative
    // count or cap acts as 0. The last row must reach infinity without overflowing an integer on
    // the way.
    const struct {
        double retry;
        std::int64_t declines, maxDoublings;
        double expected;
    } cases[] = {
        {3, 0, 5, 3},
        {3, 2, 5, 12},
        {3, 9, 5, 96},
        {3, 9, 0, 3},
        {3, -4, 5, 3},
        {3, 4, -1, 3},
        {0.5, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(), INFINITY},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReconnectPlanner::backoff(c.retry, c.declines, c.maxDoublings), c.expected)
            << c.retry << " " << c.declines << " " << c.maxDoublings;
    }
}

TEST(ReconnectPlannerTest, ConnectsWantedListedIdleViewersInIdOrder) {
    // Only "a" is in both of the first two sets and absent from the third: "b" is busy and "c" is
    // missing from the second set.
    const auto plan = ReconnectPlanner::plan({"b", "a", "c"}, {"a", "b"}, {"b"}, {}, ten, 3, {});
    EXPECT_EQ(plan.connect, std::vector<std::string>{"a"});
    EXPECT_EQ(plan.nextCheck, std::nullopt);

    // "y" is missing from the first set. The order is by character code, so "A" comes before "a".
    const auto several =
        ReconnectPlanner::plan({"z", "b", "A", "a"}, {"a", "A", "b", "z", "y"}, {}, {}, ten, 3, {});
    EXPECT_EQ(several.connect, (std::vector<std::string>{"A", "a", "b", "z"}));

    const auto empty = ReconnectPlanner::plan({}, {}, {}, {}, ten, 3, {});
    EXPECT_EQ(empty, ReconnectPlanner::Plan{});
}

TEST(ReconnectPlannerTest, AViewerIsDueOnceItsDelayHasPassed) {
    // A viewer is due as soon as its last attempt plus its delay is not later than now. One
    // nanosecond short of 3 s leaves ten - 3s + 1ns + 3s = ten + 1ns as the next check.
    const struct {
        const char* name;
        TimePoint lastAttempt;
        std::map<std::string, double> retryFor;
        bool due;
        std::optional<TimePoint> nextCheck;
    } cases[] = {
        {"tried 2 s ago", ten - 2s, {}, false, ten + 1s},
        {"tried exactly 3 s ago", ten - 3s, {}, true, std::nullopt},
        {"tried a nanosecond short of 3 s ago", ten - 3s + 1ns, {}, false, ten + 1ns},
        {"tried 4 s ago", ten - 4s, {}, true, std::nullopt},
        {"its own delay of 12 s", ten - 4s, {{"a", 12}}, false, ten + 8s},
        {"another viewer's delay does not apply", ten - 4s, {{"b", 12}}, true, std::nullopt},
        {"attempt in the future: waits for it plus the delay", ten + 60s, {}, false, ten + 63s},
        {"a delay that is not a number never holds a viewer back",
         ten,
         {{"a", std::nan("")}},
         true,
         std::nullopt},
        {"an endless delay waits until the end of time", ten, {{"a", INFINITY}}, false, TimePoint::max()},
    };
    for (const auto& c : cases) {
        // "b" is in the first set only and can never be connected, so a size of 1 speaks for "a"
        // alone.
        const auto plan =
            ReconnectPlanner::plan({"a", "b"}, {"a"}, {}, {{"a", c.lastAttempt}}, ten, 3, c.retryFor);
        EXPECT_EQ(plan.connect.size() == 1, c.due) << c.name;
        EXPECT_EQ(plan.nextCheck, c.nextCheck) << c.name;
    }
}

TEST(ReconnectPlannerTest, NextCheckIsTheEarliestDueTimeWhateverTheOrder) {
    // "a" is due at 10:00:05 and "b" at 10:00:02; "c" is due now.
    const std::map<std::string, TimePoint> attempts = {{"a", ten + 2s}, {"b", ten - 1s}, {"c", ten - 3s}};
    const auto plan = ReconnectPlanner::plan({"a", "b", "c"}, {"a", "b", "c"}, {}, attempts, ten, 3, {});
    EXPECT_EQ(plan.connect, std::vector<std::string>{"c"});
    EXPECT_EQ(plan.nextCheck, ten + 2s);

    // With the earliest time now on the first viewer, a plan that merely kept the last time it saw
    // would fail.
    const std::map<std::string, TimePoint> swapped = {{"a", ten - 1s}, {"b", ten + 2s}};
    EXPECT_EQ(ReconnectPlanner::plan({"a", "b"}, {"a", "b"}, {}, swapped, ten, 3, {}).nextCheck, ten + 2s);
}

TEST(ReconnectPlannerTest, AttemptsAtTheEndsOfTheClockDoNotOverflow) {
    // Adding 3 s to the largest time point would wrap around to an early one and win as the next
    // check. "b" must win instead, with the smallest time plus 3 s.
    const std::map<std::string, TimePoint> attempts = {{"a", TimePoint::max()}, {"b", TimePoint::min()}};
    const auto plan = ReconnectPlanner::plan({"a", "b"}, {"a", "b"}, {}, attempts, TimePoint::min(), 3, {});
    EXPECT_TRUE(plan.connect.empty());
    EXPECT_EQ(plan.nextCheck, TimePoint::min() + 3s);

    // The distance between the two ends of the clock does not fit a duration, so subtracting the
    // attempt from now would overflow; the viewer must still be due.
    const auto late =
        ReconnectPlanner::plan({"a"}, {"a"}, {}, {{"a", TimePoint::min()}}, TimePoint::max(), 3, {});
    EXPECT_EQ(late.connect, std::vector<std::string>{"a"});
}

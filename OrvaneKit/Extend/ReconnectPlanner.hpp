// The display server's reconnect decisions, apart from its state and timers: which remembered viewers
// to connect now, when to look again, and how far to stretch the delay after Screen Recording declines.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class ReconnectPlanner {
  public:
    using TimePoint = std::chrono::system_clock::time_point;

    struct Plan {
        // The viewers to connect now, in ascending id order.
        std::vector<std::string> connect;
        // When the earliest viewer that is not yet due becomes due; none when every candidate is due.
        std::optional<TimePoint> nextCheck;

        friend bool operator==(const Plan&, const Plan&) = default;
    };

    ReconnectPlanner() = delete;

    // Whether a session's end reason is the capture framework's refusal for a declined Screen
    // Recording permission (case-sensitive substring tests).
    static bool isScreenRecordingDecline(std::string_view reason);

    // `retry` doubled once per decline, at most `maxDoublings` times.
    static double backoff(double retry, std::int64_t declines, std::int64_t maxDoublings);

    // The viewers that are wanted, listed and not busy, split into those due now (no attempt recorded,
    // or at least their delay in seconds since the last one) and the time the first of the others is
    // due. `retryFor` overrides `retry` per viewer. A last attempt in the future (the wall clock was set
    // back) keeps a viewer waiting until that attempt plus its delay.
    static Plan plan(const std::set<std::string>& wanted, const std::set<std::string>& listed,
                     const std::set<std::string>& busy, const std::map<std::string, TimePoint>& lastAttempt,
                     TimePoint now, double retry, const std::map<std::string, double>& retryFor);
};

}  // namespace orvane

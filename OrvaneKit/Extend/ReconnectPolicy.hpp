// When the extend role connects remembered viewers again by itself: the master switch, when each
// viewer was last tried, its Screen Recording declines in a row, and the one pending delayed check.
// Each reconcile step asks the ReconnectPlanner which viewers are due and connects them through its
// owner. Lives on the main queue; its delayed checks run there too.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "OrvaneKit/Extend/DiscoveredViewer.hpp"
#include "OrvaneKit/Extend/ReconnectPlanner.hpp"
#include "OrvaneKit/Extend/SessionState.hpp"
#include "OrvaneKit/Runtime/Clock.hpp"
#include "OrvaneKit/Runtime/Runtime.hpp"

namespace orvane {

class ReconnectPolicy : public std::enable_shared_from_this<ReconnectPolicy> {
  public:
    // The shortest delay between two automatic attempts to one viewer, in seconds.
    static constexpr double minimumRetrySeconds = 0.5;
    // Screen Recording declines double a viewer's retry delay at most this many times.
    static constexpr std::int64_t maxDeclineDoublings = 5;

    // What a reconcile step works on, gathered by the owner when the step runs.
    struct Situation {
        std::set<std::string> wanted;          // the remembered viewers
        std::vector<DiscoveredViewer> listed;  // the viewers listed now
        std::set<std::string> busy;            // the identities that have a session
        double retrySeconds = 0;               // the settings' retry delay
    };

    // The runtime gives the wall clock and the main queue, and outlives the policy.
    static std::shared_ptr<ReconnectPolicy> create(Runtime& runtime);
    ReconnectPolicy(const ReconnectPolicy&) = delete;
    ReconnectPolicy& operator=(const ReconnectPolicy&) = delete;

    // Asked at each step while switched on: none while reconnecting is not allowed (by the settings
    // or for want of the Screen Recording permission), and the step does nothing.
    std::function<std::optional<Situation>()> situation;
    // Starts a session to a due viewer.
    std::function<void(const DiscoveredViewer&)> connect;

    // The master switch; every assignment runs the reconcile step.
    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled);

    // Connects every due viewer that is wanted, listed and not busy, and schedules a check for the
    // first one that is due later unless one that is due no later is pending.
    void reconcile();

    // The user started a connection to the viewer: its declines are forgotten and its attempt is now.
    void userConnected(const std::string& viewerID);
    // A session of the viewer reported its state: streaming forgets the declines, an end for a
    // declined Screen Recording permission (`cause` says so, or the reason reads so) counts one.
    void sessionReported(const std::string& viewerID, const SessionState& state,
                         const std::optional<SessionEnd>& cause);

    // When a connection to each viewer was last started, by the user or automatically.
    const std::map<std::string, WallTime>& lastAttempt() const { return lastAttempt_; }
    // Sessions in a row per viewer that ended because Screen Recording was declined.
    const std::map<std::string, std::int64_t>& declines() const { return declines_; }
    // The due time of the one pending delayed reconcile step.
    const std::optional<WallTime>& reconcileScheduled() const { return reconcileScheduled_; }

    // When a reconcile step would next connect the viewer: now when it is due, else its last attempt
    // plus its delay (stretched by its declines). None when no step would: switched off, reconnecting
    // not allowed, or the viewer not wanted, not listed, or busy.
    std::optional<WallTime> nextAttempt(const std::string& viewerID) const;

  private:
    struct Private {};

  public:
    ReconnectPolicy(Private, Runtime& runtime);

  private:
    void scheduleReconcile(WallTime due, WallTime now);
    // The planner's answer for the situation, asked about the `wanted` viewers only.
    ReconnectPlanner::Plan plan(const Situation& current, const std::set<std::string>& wanted,
                                WallTime now) const;

    Runtime& runtime_;
    bool enabled_ = false;
    std::map<std::string, WallTime> lastAttempt_;
    std::map<std::string, std::int64_t> declines_;
    std::optional<WallTime> reconcileScheduled_;
};

}  // namespace orvane

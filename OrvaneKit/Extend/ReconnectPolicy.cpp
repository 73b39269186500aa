/*
 * Decides when to start sessions to remembered viewers again and keeps the timer for the next
 * look. User connects and session reports update the attempt times and decline counts; reconcile()
 * combines these with a fresh situation from the owner, lets the planner split the viewers,
 * connects those that are due and posts a delayed check for the rest. That check calls reconcile()
 * again. nextAttempt() puts the same question to the planner without changing anything.
 */
#include "OrvaneKit/Extend/ReconnectPolicy.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "OrvaneKit/Extend/ReconnectPlanner.hpp"
#include "OrvaneKit/Runtime/KitLog.hpp"

namespace orvane {

namespace {

// max(0, due - now) as a delay, without overflowing for due times far off.
Duration delayUntil(WallTime due, WallTime now) {
    if (due <= now) {
        return Duration::zero();
    }
    using Rep = WallTime::duration::rep;
    Rep difference;
    // Since due is later than now here, the difference can only overflow upwards, so the longest
    // delay stands in for it.
    if (__builtin_sub_overflow(due.time_since_epoch().count(), now.time_since_epoch().count(), &difference)) {
        return Duration::max();
    }
    const WallTime::duration span(difference);
    if (span > std::chrono::duration_cast<WallTime::duration>(Duration::max())) {
        return Duration::max();
    }
    return std::chrono::duration_cast<Duration>(span);
}

}  // namespace

std::shared_ptr<ReconnectPolicy> ReconnectPolicy::create(Runtime& runtime) {
    return std::make_shared<ReconnectPolicy>(Private{}, runtime);
}

ReconnectPolicy::ReconnectPolicy(Private, Runtime& runtime) : runtime_(runtime) {}

void ReconnectPolicy::setEnabled(bool enabled) {
    enabled_ = enabled;
    reconcile();
}

void ReconnectPolicy::userConnected(const std::string& viewerID) {
    declines_.erase(viewerID);
    lastAttempt_[viewerID] = runtime_.clock().wallNow();
}

void ReconnectPolicy::sessionReported(const std::string& viewerID, const SessionState& state,
                                      const std::optional<SessionEnd>& cause) {
    switch (state.kind) {
        case SessionState::Kind::streaming:
            declines_.erase(viewerID);
            return;
        case SessionState::Kind::ended:
            if ((cause && cause->notAllowed) || ReconnectPlanner::isScreenRecordingDecline(state.reason)) {
                // A viewer with no entry starts from zero, so its first decline gives 1. With a
                // retry of 0.5 s, three declines in a row stretch the delay to 4 s, and five or
                // more to 16 s.
                ++declines_[viewerID];
            }
            return;
        case SessionState::Kind::connecting:
        case SessionState::Kind::creatingDisplay:
            return;
    }
}

void ReconnectPolicy::reconcile() {
    if (!enabled_ || !situation) {
        return;
    }
    const auto current = situation();
    if (!current) {
        return;
    }
    const WallTime now = runtime_.clock().wallNow();
    const auto plan = this->plan(*current, current->wanted, now);
    for (const auto& id : plan.connect) {
        const auto& list = current->listed;
        const auto viewer = std::find_if(list.begin(), list.end(), [&](const auto& v) { return v.id == id; });
        if (viewer == list.end()) {
            continue;
        }
        kitLog(LogLevel::defaultLevel, "reconnecting to %s", viewer->name.c_str());
        // Set before connect() runs, so a session that fails at once leaves the viewer waiting its
        // delay instead of being dialled again by the next step.
        lastAttempt_[id] = now;
        if (connect) {
            connect(*viewer);
        }
    }
    // A pending check that is due no later covers this one, because it plans afresh when it fires;
    // only an earlier due time needs another post.
    if (plan.nextCheck && (!reconcileScheduled_ || *plan.nextCheck < *reconcileScheduled_)) {
        scheduleReconcile(*plan.nextCheck, now);
    }
}

ReconnectPlanner::Plan ReconnectPolicy::plan(const Situation& current, const std::set<std::string>& wanted,
                                             WallTime now) const {
    // std::max keeps the minimum for a retry that is not a number.
    const double retry = std::max(minimumRetrySeconds, current.retrySeconds);
    std::set<std::string> listed;
    for (const auto& viewer : current.listed) {
        listed.insert(viewer.id);
    }
    std::map<std::string, double> retryFor;
    for (const auto& [id, count] : declines_) {
        retryFor[id] = ReconnectPlanner::backoff(retry, count, maxDeclineDoublings);
    }
    return ReconnectPlanner::plan(wanted, listed, current.busy, lastAttempt_, now, retry, retryFor);
}

std::optional<WallTime> ReconnectPolicy::nextAttempt(const std::string& viewerID) const {
    if (!enabled_ || !situation) {
        return std::nullopt;
    }
    const auto current = situation();
    if (!current || !current->wanted.contains(viewerID)) {
        return std::nullopt;
    }
    const WallTime now = runtime_.clock().wallNow();
    // Asking about this viewer alone makes nextCheck its own due time; with the full wanted set it
    // could belong to another viewer that is due sooner.
    const auto planned = plan(*current, {viewerID}, now);
    if (!planned.connect.empty()) {
        return now;
    }
    return planned.nextCheck;
}

void ReconnectPolicy::scheduleReconcile(WallTime due, WallTime now) {
    reconcileScheduled_ = due;
    // The posted block must not keep the policy alive, however far off its due time is.
    std::weak_ptr<ReconnectPolicy> weak = weak_from_this();
    // Never cancelled: a block that fires after a later reconcile already ran simply runs another one.
    (void)runtime_.mainQueue()->postAfter(delayUntil(due, now), [weak] {
        if (auto self = weak.lock()) {
            self->reconcileScheduled_.reset();
            self->reconcile();
        }
    });
}

}  // namespace orvane

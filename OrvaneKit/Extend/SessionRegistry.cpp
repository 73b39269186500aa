/*
 * Creates sessions, lists them while they live and turns their change reports into failure records
 * and callbacks to the owner. Outgoing and inward sessions share start(), which fills in the
 * session's fields and hooks, lists it and starts it. The hooks post to the main queue, where
 * sessionChanged() bumps the revision, tells the owner, then updates the failures and, at the end,
 * removes the session. The session list is the shared state: lookups, stopping and capture holds
 * all work from it.
 */
#include "OrvaneKit/Extend/SessionRegistry.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

namespace orvane {

// The id given at creation wins over the device id in the hello, so a session started without an
// id has no identity until its hello arrives.
std::optional<std::string> viewerIdentity(const ViewerSession& session) {
    if (session.viewerID) {
        return session.viewerID;
    }
    if (auto hello = session.hello()) {
        return std::move(hello->deviceID);
    }
    return std::nullopt;
}

std::shared_ptr<SessionRegistry> SessionRegistry::create(Runtime& runtime, SessionPlatform platform) {
    return std::make_shared<SessionRegistry>(Private{}, runtime, std::move(platform));
}

SessionRegistry::SessionRegistry(Private, Runtime& runtime, SessionPlatform platform)
    : runtime_(runtime), platform_(std::move(platform)) {}

// Starting.

std::shared_ptr<ViewerSession> SessionRegistry::connect(const NetworkEndpoint& endpoint, Setup setup) {
    auto created = ViewerSession::create(runtime_, platform_, endpoint, setup.settings);
    return start(std::move(created), std::move(setup));
}

std::shared_ptr<ViewerSession> SessionRegistry::accept(std::shared_ptr<Connection> connection, Setup setup) {
    auto created = ViewerSession::createInward(runtime_, platform_, std::move(connection), setup.settings);
    return start(std::move(created), std::move(setup));
}

std::shared_ptr<ViewerSession> SessionRegistry::start(std::shared_ptr<ViewerSession> created, Setup setup) {
    const std::optional<std::string>& viewerID = setup.viewerID;
    created->viewerID = viewerID;
    created->keepsDisplayExtended = setup.keepsDisplayExtended;
    created->onInputPlanned = std::move(setup.onInputPlanned);
    if (setup.displayOptions) {
        created->displayOptions = *setup.displayOptions;
    }
    if (viewerID) {
        // Tested first so that observers hear nothing when there is no text to erase. The timed
        // record in `failures` stays through the new attempt until the session streams.
        if (lastFailure.get().contains(*viewerID)) {
            lastFailure.modify([&](auto& failures) { failures.erase(*viewerID); });
        }
    }

    std::weak_ptr<SessionRegistry> weakRegistry = weak_from_this();
    // Reached weakly: a change report waiting on the main queue holds its session, so a session that
    // held the main queue would keep both alive once their owners are gone.
    std::weak_ptr<MainQueue> weakMain = runtime_.mainQueue();
    created->onDisplayCreated = [weakRegistry, weakMain] {
        if (auto main = weakMain.lock()) {
            main->post([weakRegistry] {
                auto self = weakRegistry.lock();
                if (self && self->onDisplayCreated) {
                    self->onDisplayCreated();
                }
            });
        }
    };

    // The end of a session is handled once, however many change reports find it ended: two reports
    // posted close together both read the session's current state on the main queue.
    auto endHandled = std::make_shared<bool>(false);
    // Weak because the session owns this callback; a strong pointer inside it would be a cycle
    // that never frees.
    std::weak_ptr<ViewerSession> weakSession = created;
    created->onChange = [weakRegistry, weakSession, weakMain, viewerID, endHandled] {
        // The report holds the session it is about: a session replaced by new options is in no list
        // any more, and its end must still bump the revision and reconcile.
        auto changed = weakSession.lock();
        auto main = weakMain.lock();
        if (!changed || !main) {
            return;
        }
        main->post([weakRegistry, changed = std::move(changed), viewerID, endHandled] {
            if (auto self = weakRegistry.lock()) {
                self->sessionChanged(changed, viewerID, *endHandled);
            }
        });
    };

    // Listed before start(), with every hook already set, so that the list holds the session by
    // the time its first report is handled.
    sessions.modify([&](auto& list) { list.push_back(created); });
    created->start();
    return created;
}

// Change reports.

void SessionRegistry::sessionChanged(const std::shared_ptr<ViewerSession>& changed,
                                     const std::optional<std::string>& viewerID, bool& endHandled) {
    revision = revision.get() + 1;
    Report report;
    report.session = changed;
    report.endHandled = endHandled;
    // A repeated report after the end carries just the session and the flag. When two changes
    // posted close together both find the session ended, the first records and removes, and the
    // second only bumps the revision and reaches onReport.
    if (!endHandled) {
        report.identity = viewerID;
        if (!report.identity) {
            if (auto hello = changed->hello()) {
                report.identity = std::move(hello->deviceID);
            }
        }
        report.state = changed->state();
        if (report.state.kind == SessionState::Kind::ended) {
            // The report keeps the earlier false, so this first sight of the end still goes
            // through the steps below.
            endHandled = true;
            report.cause = changed->endCause();
        }
    }
    // The owner hears before the failure records and the list change, so an ended session can
    // still be listed during this call.
    if (onReport) {
        onReport(report);
    }
    if (report.endHandled) {
        return;
    }
    if (report.state.kind == SessionState::Kind::streaming && report.identity) {
        forgetFailure(*report.identity);
    }
    if (report.state.kind != SessionState::Kind::ended) {
        return;
    }
    // A stop the user asked for is not a failure.
    if (report.identity && (!report.cause || report.cause->cause != SessionEnd::Cause::disconnected)) {
        recordFailure(*report.identity, report.state.reason);
    }
    // Removed before onEnded, so that this session no longer adds its viewer to identities() when
    // the owner acts on the end.
    remove(changed);
    if (onEnded) {
        onEnded();
    }
}

// Failures.

void SessionRegistry::recordFailure(const std::string& viewerID, const std::string& reason) {
    lastFailure.modify([&](auto& all) { all[viewerID] = reason; });
    failures.modify([&](auto& all) { all[viewerID] = Failure{reason, runtime_.clock().wallNow()}; });
}

void SessionRegistry::forgetFailure(const std::string& viewerID) {
    if (failures.get().contains(viewerID)) {
        failures.modify([&](auto& all) { all.erase(viewerID); });
    }
}

// Finding and removing.

std::shared_ptr<ViewerSession> SessionRegistry::session(std::string_view viewerID) const {
    // A session without an identity never matches, since an empty optional differs from every id.
    for (const auto& candidate : sessions.get()) {
        if (viewerIdentity(*candidate) == viewerID) {
            return candidate;
        }
    }
    return nullptr;
}

std::set<std::string> SessionRegistry::identities() const {
    std::set<std::string> found;
    for (const auto& each : sessions.get()) {
        if (auto identity = viewerIdentity(*each)) {
            found.insert(std::move(*identity));
        }
    }
    return found;
}

void SessionRegistry::remove(const std::shared_ptr<ViewerSession>& gone) {
    const auto& list = sessions.get();
    // A session already taken off the list must not make observers hear of a change.
    if (std::find(list.begin(), list.end(), gone) == list.end()) {
        return;
    }
    sessions.modify([&](auto& current) { std::erase(current, gone); });
}

// Stopping and captures.

void SessionRegistry::stopAll() {
    // Each leaves the list through its own change report once it has ended.
    const auto snapshot = sessions.get();
    for (const auto& each : snapshot) {
        each->stop();
    }
}

void SessionRegistry::restartCaptures() {
    // A copy, so the loop stays valid if a restart changes the list.
    const auto snapshot = sessions.get();
    for (const auto& each : snapshot) {
        each->restartCapture();
    }
}

void SessionRegistry::holdingCaptures(CaptureHoldBody body, std::function<void()> completion) {
    // Released once: by the body's answer, or as "no restart" when the body lets go of its callback.
    class Release {
      public:
        Release(std::shared_ptr<MainQueue> main, std::vector<std::weak_ptr<ViewerSession>> held,
                std::function<void()> completion)
            : main_(std::move(main)), held_(std::move(held)), completion_(std::move(completion)) {}
        ~Release() { finish(false); }

        void finish(bool restart) {
            // The exchange lets just the first caller through, so the destructor does nothing
            // after an answer, and neither does a second answer.
            if (finished_.exchange(true)) {
                return;
            }
            main_->post([held = std::move(held_), completion = std::move(completion_), restart] {
                // Every hold is lifted before the first restart, and sessions that have gone in
                // the meantime are skipped.
                for (const auto& weak : held) {
                    if (auto each = weak.lock()) {
                        each->holdCaptureStops(false);
                    }
                }
                if (restart) {
                    for (const auto& weak : held) {
                        if (auto each = weak.lock()) {
                            each->restartCapture();
                        }
                    }
                }
                if (completion) {
                    completion();
                }
            });
        }

      private:
        std::shared_ptr<MainQueue> main_;
        std::vector<std::weak_ptr<ViewerSession>> held_;
        std::function<void()> completion_;
        std::atomic<bool> finished_{false};
    };

    std::vector<std::weak_ptr<ViewerSession>> held;
    // Sessions created after this loop are not held; the release lifts the hold on exactly the
    // ones gathered here.
    for (const auto& each : sessions.get()) {
        each->holdCaptureStops(true);
        held.push_back(each);
    }
    auto release = std::make_shared<Release>(runtime_.mainQueue(), std::move(held), std::move(completion));
    if (!body) {
        return;  // the release runs as "no restart"
    }
    // The callback shares ownership of the release, so dropping every copy of it unanswered runs
    // the destructor, which lifts the holds and still tells `completion`.
    body([release](bool restart) { release->finish(restart); });
}

}  // namespace orvane

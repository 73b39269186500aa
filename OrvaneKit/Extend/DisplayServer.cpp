#include "OrvaneKit/Extend/DisplayServer.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <utility>

#include "OrvaneKit/Extend/ReconnectPlanner.hpp"
#include "OrvaneKit/Protocol/OrvaneConstants.hpp"
#include "OrvaneKit/Runtime/KitLog.hpp"
#include "OrvaneKit/Settings/MemoryUserDefaults.hpp"

namespace orvane {

namespace {

std::shared_ptr<UserDefaults> orMemoryStore(std::shared_ptr<UserDefaults> defaults) {
    if (defaults) {
        return defaults;
    }
    return std::make_shared<MemoryUserDefaults>();
}

// max(0, due - now) as a delay, without overflowing for due times far off.
Duration delayUntil(WallTime due, WallTime now) {
    if (due <= now) {
        return Duration::zero();
    }
    using Rep = WallTime::duration::rep;
    Rep difference;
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

std::optional<std::string> viewerIdentity(const ViewerSession& session) {
    if (session.viewerID) {
        return session.viewerID;
    }
    if (auto hello = session.hello()) {
        return std::move(hello->deviceID);
    }
    return std::nullopt;
}

std::shared_ptr<DisplayServer> DisplayServer::create(Runtime& runtime, DisplayServerPlatform platform,
                                                     StreamSettings settings) {
    return std::shared_ptr<DisplayServer>(
        new DisplayServer(runtime, std::move(platform), std::move(settings)));
}

DisplayServer::DisplayServer(Runtime& runtime, DisplayServerPlatform platform, StreamSettings streamSettings)
    : settings(std::move(streamSettings)),
      runtime_(runtime),
      platform_{std::move(platform.sessions), std::move(platform.discovery),
                orMemoryStore(std::move(platform.defaults))} {
    const UserDefaults& defaults = *platform_.defaults;
    if (auto stored = defaults.stringArray(rememberedViewersKey)) {
        remembered = std::set<std::string>(stored->begin(), stored->end());
    }
    if (auto data = defaults.data(viewerDisplayOptionsKey)) {
        // A map with one entry that cannot be read is dropped whole.
        if (auto decoded = ViewerDisplayOptions::decodeMap(std::span<const std::uint8_t>(*data))) {
            displayOptions = std::move(*decoded);
        }
    }
}

DisplayServer::~DisplayServer() {
    if (browser_) {
        browser_->cancel();
    }
}

// Browsing.

void DisplayServer::startBrowsing() {
    if (browser_ || !platform_.discovery) {
        return;
    }
    std::weak_ptr<DisplayServer> weak = weak_from_this();
    std::shared_ptr<MainQueue> main = runtime_.mainQueue();
    browser_ = platform_.discovery->browse(std::string(OrvaneConstants::bonjourType), main,
                                           [weak, main](const std::vector<BrowseResult>& results) {
                                               if (weak.expired()) {
                                                   return;
                                               }
                                               auto found = DiscoveredViewer::fromBrowseResults(results);
                                               main->post([weak, found = std::move(found)]() mutable {
                                                   if (auto self = weak.lock()) {
                                                       self->browseResultsChanged(std::move(found));
                                                   }
                                               });
                                           });
}

void DisplayServer::stopBrowsing() {
    if (browser_) {
        browser_->cancel();
        browser_.reset();
    }
}

void DisplayServer::browseResultsChanged(std::vector<DiscoveredViewer> found) {
    browsed_ = std::move(found);
    publishViewers();
    reconcile();
}

void DisplayServer::publishViewers() {
    std::vector<DiscoveredViewer> all = browsed_;
    for (const auto& [sessionID, viewer] : inward_) {
        all.push_back(viewer);
    }
    viewers = std::move(all);
}

// Connecting and disconnecting.

bool DisplayServer::screenCaptureAllowed() const {
    const auto& services = platform_.sessions.displays.services;
    return services && services->screenCaptureAllowed();
}

void DisplayServer::connect(const DiscoveredViewer& viewer) {
    if (isInward(viewer.id)) {
        return;  // it connects to us
    }
    if (!screenCaptureAllowed()) {
        if (const auto& services = platform_.sessions.displays.services) {
            // The answer is not used: a grant only counts for the next connect.
            (void)services->requestScreenCaptureAccess();
        }
        lastFailure.modify(
            [&](auto& failures) { failures[viewer.id] = std::string(screenRecordingMessage); });
        kitLog(LogLevel::error, "connect refused: no Screen Recording permission");
        return;
    }
    remember(viewer.id, true);
    declines_.erase(viewer.id);
    lastAttempt_[viewer.id] = runtime_.clock().wallNow();
    (void)connect(NetworkEndpoint(viewer.endpoint), viewer.id);
}

void DisplayServer::disconnect(const DiscoveredViewer& viewer) {
    remember(viewer.id, false);
    if (auto existing = session(viewer)) {
        existing->stop();
    }
}

std::shared_ptr<ViewerSession> DisplayServer::connect(
    const NetworkEndpoint& endpoint, const std::optional<std::string>& viewerID,
    const std::optional<ViewerDisplayOptions>& displayOptions) {
    auto created = ViewerSession::create(runtime_, platform_.sessions, endpoint, settings);
    adopt(created, viewerID, displayOptions);
    return created;
}

std::shared_ptr<ViewerSession> DisplayServer::acceptInward(std::shared_ptr<Connection> connection,
                                                           const std::optional<std::string>& viewerID) {
    auto created = ViewerSession::createInward(runtime_, platform_.sessions, std::move(connection), settings);
    inwardSessions_.insert(created->id());
    adopt(created, viewerID);
    return created;
}

bool DisplayServer::isInward(std::string_view viewerID) const {
    return std::any_of(inward_.begin(), inward_.end(),
                       [&](const auto& entry) { return entry.second.id == viewerID; });
}

void DisplayServer::inwardChanged(const std::shared_ptr<ViewerSession>& changed) {
    const bool ended = changed->state().kind == SessionState::Kind::ended;
    auto hello = changed->hello();
    if (ended || !hello) {
        if (inward_.erase(changed->id()) > 0) {
            publishViewers();
        }
        if (ended) {
            inwardSessions_.erase(changed->id());
        }
        return;
    }
    DiscoveredViewer record;
    record.id = changed->viewerID.value_or(hello->deviceID);
    record.name = hello->name;
    record.model = hello->model;
    record.endpoint = ServiceEndpoint{hello->name, "browser", "", ""};
    record.pencil = hello->pencil;
    record.pixelWidth = hello->pixelWidth;
    record.pixelHeight = hello->pixelHeight;
    record.scale = hello->scale;
    inward_[changed->id()] = std::move(record);
    publishViewers();
}

void DisplayServer::adopt(const std::shared_ptr<ViewerSession>& created,
                          const std::optional<std::string>& viewerID,
                          const std::optional<ViewerDisplayOptions>& displayOptions) {
    created->viewerID = viewerID;
    created->keepsDisplayExtended = keepDisplaysExtended;
    created->onInputPlanned = onInputPlanned;
    if (displayOptions) {
        created->displayOptions = *displayOptions;
    } else if (viewerID) {
        created->displayOptions = options(*viewerID);
    }
    if (viewerID) {
        if (lastFailure.get().contains(*viewerID)) {
            lastFailure.modify([&](auto& failures) { failures.erase(*viewerID); });
        }
    }

    std::weak_ptr<DisplayServer> weakServer = weak_from_this();
    // Reached weakly: a change report waiting on the main queue holds its session, so a session that
    // held the main queue would keep both alive once their owners are gone.
    std::weak_ptr<MainQueue> weakMain = runtime_.mainQueue();
    created->onDisplayCreated = [weakServer, weakMain] {
        if (auto main = weakMain.lock()) {
            main->post([weakServer] {
                auto self = weakServer.lock();
                if (self && self->onVirtualDisplayCreated) {
                    self->onVirtualDisplayCreated();
                }
            });
        }
    };

    // The end of a session is handled once, however many change reports find it ended: two reports
    // posted close together both read the session's current state on the main queue.
    auto endHandled = std::make_shared<bool>(false);
    std::weak_ptr<ViewerSession> weakSession = created;
    created->onChange = [weakServer, weakSession, weakMain, viewerID, endHandled] {
        // The report holds the session it is about: a session replaced by new options is in no list
        // any more, and its end must still bump the revision and reconcile.
        auto changed = weakSession.lock();
        auto main = weakMain.lock();
        if (!changed || !main) {
            return;
        }
        main->post([weakServer, changed = std::move(changed), viewerID, endHandled] {
            if (auto self = weakServer.lock()) {
                self->sessionChanged(changed, viewerID, *endHandled);
            }
        });
    };

    sessions.modify([&](auto& list) { list.push_back(created); });
    created->start();
}

void DisplayServer::sessionChanged(const std::shared_ptr<ViewerSession>& changed,
                                   const std::optional<std::string>& viewerID, bool& endHandled) {
    revision = revision.get() + 1;
    if (inwardSessions_.contains(changed->id())) {
        inwardChanged(changed);
    }
    if (endHandled) {
        return;
    }
    std::optional<std::string> identity = viewerID;
    if (!identity) {
        if (auto hello = changed->hello()) {
            identity = std::move(hello->deviceID);
        }
    }
    const SessionState state = changed->state();
    switch (state.kind) {
        case SessionState::Kind::streaming:
            if (identity) {
                declines_.erase(*identity);
            }
            break;
        case SessionState::Kind::ended:
            endHandled = true;
            if (identity) {
                const auto cause = changed->endCause();
                if ((cause && cause->notAllowed) ||
                    ReconnectPlanner::isScreenRecordingDecline(state.reason)) {
                    ++declines_[*identity];
                }
                // A stop the user asked for is not a failure.
                if (!cause || cause->cause != SessionEnd::Cause::disconnected) {
                    lastFailure.modify([&](auto& failures) { failures[*identity] = state.reason; });
                }
            }
            removeSession(changed);
            reconcile();
            break;
        case SessionState::Kind::connecting:
        case SessionState::Kind::creatingDisplay:
            break;
    }
}

void DisplayServer::removeSession(const std::shared_ptr<ViewerSession>& gone) {
    const auto& list = sessions.get();
    if (std::find(list.begin(), list.end(), gone) == list.end()) {
        return;
    }
    sessions.modify([&](auto& current) { std::erase(current, gone); });
}

void DisplayServer::remember(const std::string& viewerID, bool flag) {
    remembered.modify([&](auto& ids) {
        if (flag) {
            ids.insert(viewerID);
        } else {
            ids.erase(viewerID);
        }
    });
    storeRemembered();
}

void DisplayServer::storeRemembered() {
    const auto& ids = remembered.get();
    platform_.defaults->setStringArray(rememberedViewersKey,
                                       std::vector<std::string>(ids.begin(), ids.end()));
}

std::shared_ptr<ViewerSession> DisplayServer::session(const DiscoveredViewer& viewer) const {
    return session(viewer.id);
}

std::shared_ptr<ViewerSession> DisplayServer::session(std::string_view viewerID) const {
    for (const auto& candidate : sessions.get()) {
        if (viewerIdentity(*candidate) == viewerID) {
            return candidate;
        }
    }
    return nullptr;
}

// Display options.

ViewerDisplayOptions DisplayServer::options(std::string_view viewerID) const {
    const auto& stored = displayOptions.get();
    if (auto found = stored.find(std::string(viewerID)); found != stored.end()) {
        return found->second;
    }
    return ViewerDisplayOptions{};
}

void DisplayServer::setOptions(const ViewerDisplayOptions& newOptions, const DiscoveredViewer& viewer) {
    if (newOptions == options(viewer.id)) {
        return;
    }
    displayOptions.modify([&](auto& stored) { stored[viewer.id] = newOptions; });
    // When the map cannot be written, the stored value stays as it was and the change lives on in memory.
    if (auto text = ViewerDisplayOptions::encodeMap(displayOptions.get())) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text->data());
        platform_.defaults->setData(viewerDisplayOptionsKey,
                                    std::span<const std::uint8_t>(bytes, text->size()));
    }
    if (auto running = session(viewer)) {
        removeSession(running);
        running->stop();
        (void)connect(NetworkEndpoint(viewer.endpoint), viewer.id);
    }
}

// Ending sessions.

void DisplayServer::endAllSessions() {
    // Each leaves the list through its own change report once it has ended.
    const auto snapshot = sessions.get();
    for (const auto& each : snapshot) {
        each->stop();
    }
}

void DisplayServer::disconnectAll() {
    remembered = std::set<std::string>{};
    platform_.defaults->setStringArray(rememberedViewersKey, {});
    endAllSessions();
}

void DisplayServer::restartCaptures() {
    const auto snapshot = sessions.get();
    for (const auto& each : snapshot) {
        each->restartCapture();
    }
}

void DisplayServer::keepingSessionsThroughAirPlayRestart(AirPlayRestartBody body,
                                                         std::function<void()> completion) {
    // Released once: by the body's answer, or as "no restart" when the body lets go of its callback.
    class Release {
      public:
        Release(std::shared_ptr<MainQueue> main, std::vector<std::weak_ptr<ViewerSession>> held,
                std::function<void()> completion)
            : main_(std::move(main)), held_(std::move(held)), completion_(std::move(completion)) {}
        ~Release() { finish(false); }

        void finish(bool restart) {
            if (finished_.exchange(true)) {
                return;
            }
            main_->post([held = std::move(held_), completion = std::move(completion_), restart] {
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
    for (const auto& each : sessions.get()) {
        each->holdCaptureStops(true);
        held.push_back(each);
    }
    auto release = std::make_shared<Release>(runtime_.mainQueue(), std::move(held), std::move(completion));
    if (!body) {
        return;  // the release runs as "no restart"
    }
    body([release](bool restart) { release->finish(restart); });
}

// Automatic reconnection.

void DisplayServer::setAutoReconnectEnabled(bool enabled) {
    autoReconnectEnabled_ = enabled;
    reconcile();
}

void DisplayServer::reconcile() {
    if (!autoReconnectEnabled_ || !settings.reconnectAutomatically || !screenCaptureAllowed()) {
        return;
    }
    std::set<std::string> busy;
    for (const auto& each : sessions.get()) {
        if (auto identity = viewerIdentity(*each)) {
            busy.insert(std::move(*identity));
        }
    }
    const WallTime now = runtime_.clock().wallNow();
    // std::max keeps the minimum for a retry that is not a number.
    const double retry = std::max(minimumRetrySeconds, settings.reconnectRetrySeconds);
    std::set<std::string> listed;
    for (const auto& viewer : viewers.get()) {
        listed.insert(viewer.id);
    }
    std::map<std::string, double> retryFor;
    for (const auto& [id, count] : declines_) {
        retryFor[id] = ReconnectPlanner::backoff(retry, count, maxDeclineDoublings);
    }

    const auto plan =
        ReconnectPlanner::plan(remembered.get(), listed, busy, lastAttempt_, now, retry, retryFor);
    for (const auto& id : plan.connect) {
        const auto& list = viewers.get();
        const auto viewer = std::find_if(list.begin(), list.end(), [&](const auto& v) { return v.id == id; });
        if (viewer == list.end()) {
            continue;
        }
        // Copied: connecting changes the observable lists, not `viewers`, but keep the record safe.
        const DiscoveredViewer target = *viewer;
        kitLog(LogLevel::defaultLevel, "reconnecting to %s", target.name.c_str());
        lastAttempt_[id] = now;
        (void)connect(NetworkEndpoint(target.endpoint), id);
    }
    if (plan.nextCheck && (!reconcileScheduled_ || *plan.nextCheck < *reconcileScheduled_)) {
        scheduleReconcile(*plan.nextCheck, now);
    }
}

void DisplayServer::scheduleReconcile(WallTime due, WallTime now) {
    reconcileScheduled_ = due;
    std::weak_ptr<DisplayServer> weak = weak_from_this();
    // Never cancelled: a block that fires after a later reconcile already ran simply runs another one.
    (void)runtime_.mainQueue()->postAfter(delayUntil(due, now), [weak] {
        if (auto self = weak.lock()) {
            self->reconcileScheduled_.reset();
            self->reconcile();
        }
    });
}

}  // namespace orvane

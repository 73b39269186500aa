/*
 * Ties together the viewer directory, the session registry and the reconnect policy, and keeps
 * what must outlast a run: the remembered viewers and their display options. wire() connects the
 * parts through callbacks, so that browse results and ended sessions make the policy reconcile,
 * and the policy in turn asks reconnectSituation() for the facts and calls back to connect. A
 * connect by the user is checked and remembered first; both routes then meet in the endpoint
 * overload of connect(), which gives the registry a Setup filled from the current settings. The
 * order of steps matters wherever a session is ended, because its end can set off a reconnection.
 */
#include "OrvaneKit/Extend/DisplayServer.hpp"

#include <algorithm>
#include <utility>

#include "OrvaneKit/Extend/NameOrder.hpp"
#include "OrvaneKit/Runtime/KitLog.hpp"
#include "OrvaneKit/Settings/MemoryUserDefaults.hpp"

namespace orvane {

namespace {

// Guarantees a store, so the rest of the class uses platform_.defaults without a null test.
std::shared_ptr<UserDefaults> orMemoryStore(std::shared_ptr<UserDefaults> defaults) {
    if (defaults) {
        return defaults;
    }
    return std::make_shared<MemoryUserDefaults>();
}

}  // namespace

std::shared_ptr<DisplayServer> DisplayServer::create(Runtime& runtime, DisplayServerPlatform platform,
                                                     StreamSettings settings) {
    // Wiring is a second step because weak_from_this() is still empty inside the constructor;
    // callbacks made there would find no server and do nothing.
    std::shared_ptr<DisplayServer> server(
        new DisplayServer(runtime, std::move(platform), std::move(settings)));
    server->wire();
    return server;
}

// The directory and the registry read `platform` before platform_ moves its contents away. Members
// are initialised in the order the class declares them, not in the order of this list, so
// platform_ has to stay declared after those two.
DisplayServer::DisplayServer(Runtime& runtime, DisplayServerPlatform platform, StreamSettings streamSettings)
    : directory_(ViewerDirectory::create(runtime.mainQueue(), platform.discovery)),
      registry_(SessionRegistry::create(runtime, platform.sessions)),
      reconnect_(ReconnectPolicy::create(runtime)),
      viewers(directory_->viewers),
      sessions(registry_->sessions),
      revision(registry_->revision),
      lastFailure(registry_->lastFailure),
      failures(registry_->failures),
      settings(std::move(streamSettings)),
      platform_{std::move(platform.sessions), std::move(platform.discovery),
                orMemoryStore(std::move(platform.defaults))} {
    const UserDefaults& defaults = *platform_.defaults;
    // With nothing stored the set simply stays empty.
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

DisplayServer::~DisplayServer() = default;

// The parts reach the server weakly: they live no longer than it does, and a job of theirs still
// waiting on the main queue when it goes does nothing.
void DisplayServer::wire() {
    std::weak_ptr<DisplayServer> weak = weak_from_this();
    // A new browse result can list a remembered viewer that was absent before, so the policy looks
    // again.
    directory_->onBrowsed = [weak] {
        if (auto self = weak.lock()) {
            self->reconnect_->reconcile();
        }
    };
    registry_->onReport = [weak](const SessionRegistry::Report& report) {
        if (auto self = weak.lock()) {
            self->sessionReported(report);
        }
    };
    registry_->onEnded = [weak] {
        if (auto self = weak.lock()) {
            self->reconnect_->reconcile();
        }
    };
    // The hook is looked up at the moment of the call, so it may be set after create() or left
    // empty.
    registry_->onDisplayCreated = [weak] {
        auto self = weak.lock();
        if (self && self->onVirtualDisplayCreated) {
            self->onVirtualDisplayCreated();
        }
    };
    // A server that is gone gives the same answer as one that may not reconnect: no situation.
    reconnect_->situation = [weak] {
        auto self = weak.lock();
        return self ? self->reconnectSituation() : std::nullopt;
    };
    // Goes to the endpoint overload, which neither tests the capture permission nor changes the
    // remembered set. The permission was tested in reconnectSituation(), and the viewers offered
    // there are remembered already.
    reconnect_->connect = [weak](const DiscoveredViewer& viewer) {
        if (auto self = weak.lock()) {
            (void)self->connect(NetworkEndpoint(viewer.endpoint), viewer.id);
        }
    };
}

// Browsing.

void DisplayServer::startBrowsing() {
    directory_->startBrowsing();
}

void DisplayServer::stopBrowsing() {
    directory_->stopBrowsing();
}

// Connecting and disconnecting.

bool DisplayServer::screenCaptureAllowed() const {
    // A platform without display services counts as not allowed.
    const auto& services = platform_.sessions.displays.services;
    return services && services->screenCaptureAllowed();
}

void DisplayServer::connect(const DiscoveredViewer& viewer) {
    // Comes before everything else, so such a viewer is neither remembered nor the cause of a
    // permission request.
    if (isInward(viewer.id)) {
        return;  // it connects to us
    }
    if (!screenCaptureAllowed()) {
        if (const auto& services = platform_.sessions.displays.services) {
            // The answer is not used: a grant only counts for the next connect.
            (void)services->requestScreenCaptureAccess();
        }
        registry_->recordFailure(viewer.id, std::string(screenRecordingMessage));
        kitLog(LogLevel::error, "connect refused: no Screen Recording permission");
        return;
    }
    // Reached only with the permission in place: a refused attempt leaves a failure on record but
    // does not add the viewer to those reconnected automatically.
    remember(viewer.id, true);
    reconnect_->userConnected(viewer.id);
    (void)connect(NetworkEndpoint(viewer.endpoint), viewer.id);
}

void DisplayServer::disconnect(const DiscoveredViewer& viewer) {
    forget(viewer.id);
}

void DisplayServer::forget(const std::string& viewerID) {
    // Forgetting comes before stopping. The end of the session makes the policy reconcile, and
    // with the id still in the set the viewer could be connected again at once.
    remember(viewerID, false);
    registry_->forgetFailure(viewerID);
    if (auto existing = session(viewerID)) {
        existing->stop();
    }
}

// With "a", "b" and "c" remembered, "a" listed and "c" unknown to the directory, the result is "b"
// alone, as the directory last saw it.
std::vector<DiscoveredViewer> DisplayServer::unlistedRemembered() const {
    const auto& listed = viewers.get();
    std::vector<DiscoveredViewer> unlisted;
    for (const auto& id : remembered.get()) {
        if (std::any_of(listed.begin(), listed.end(), [&](const auto& viewer) { return viewer.id == id; })) {
            continue;
        }
        if (auto seen = directory_->lastSeen(id)) {
            unlisted.push_back(std::move(*seen));
        }
    }
    // The ids come out of the set in ascending order and the sort is stable, so viewers with equal
    // names stay ordered by id.
    std::stable_sort(unlisted.begin(), unlisted.end(),
                     [](const auto& a, const auto& b) { return compareNames(a.name, b.name) < 0; });
    return unlisted;
}

SessionRegistry::Setup DisplayServer::setup(const std::optional<std::string>& viewerID,
                                            const std::optional<ViewerDisplayOptions>& displayOptions) const {
    SessionRegistry::Setup made;
    made.viewerID = viewerID;
    made.displayOptions = displayOptions;
    // Options given by the caller win, then those stored for the viewer or the defaults. Without
    // an id there is nothing to look up, and the field stays empty.
    if (!made.displayOptions && viewerID) {
        made.displayOptions = options(*viewerID);
    }
    made.keepsDisplayExtended = keepDisplaysExtended;
    made.settings = settings;
    made.onInputPlanned = onInputPlanned;
    return made;
}

std::shared_ptr<ViewerSession> DisplayServer::connect(
    const NetworkEndpoint& endpoint, const std::optional<std::string>& viewerID,
    const std::optional<ViewerDisplayOptions>& displayOptions) {
    return registry_->connect(endpoint, setup(viewerID, displayOptions));
}

std::shared_ptr<ViewerSession> DisplayServer::acceptInward(std::shared_ptr<Connection> connection,
                                                           const std::optional<std::string>& viewerID) {
    auto created = registry_->accept(std::move(connection), setup(viewerID, std::nullopt));
    // Its reports reach the directory through the main queue, after this.
    directory_->expectInward(created->id());
    return created;
}

bool DisplayServer::isInward(std::string_view viewerID) const {
    return directory_->isInward(viewerID);
}

void DisplayServer::sessionReported(const SessionRegistry::Report& report) {
    // The directory hears of every report. The policy hears only of those whose end has not been
    // handled yet and whose viewer is identified, since it keeps its account by identity.
    directory_->sessionChanged(*report.session);
    if (!report.endHandled && report.identity) {
        reconnect_->sessionReported(*report.identity, report.state, report.cause);
    }
}

void DisplayServer::remember(const std::string& viewerID, bool flag) {
    // The set in memory changes first, because storeRemembered() writes out the whole set as it
    // then stands.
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
    return registry_->session(viewerID);
}

// Display options.

ViewerDisplayOptions DisplayServer::options(std::string_view viewerID) const {
    const auto& stored = displayOptions.get();
    if (auto found = stored.find(std::string(viewerID)); found != stored.end()) {
        return found->second;
    }
    // The defaults are returned without being entered in the map, so asking about a viewer stores
    // nothing.
    return ViewerDisplayOptions{};
}

void DisplayServer::setOptions(const ViewerDisplayOptions& newOptions, const DiscoveredViewer& viewer) {
    // The comparison includes the defaults: choosing them for a viewer with no entry writes
    // nothing and leaves a running session alone.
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
    // New options take effect through a new session. The old one leaves the registry before it is
    // stopped, so the registry no longer holds it when the replacement is connected, and the map
    // above is already updated when setup() reads it.
    if (auto running = session(viewer)) {
        registry_->remove(running);
        running->stop();
        (void)connect(NetworkEndpoint(viewer.endpoint), viewer.id);
    }
}

// Ending sessions.

void DisplayServer::endAllSessions() {
    // The remembered set is left as it is, so these viewers remain candidates for automatic
    // reconnection.
    registry_->stopAll();
}

void DisplayServer::disconnectAll() {
    // Emptied in memory and in the store before any session stops, so the reconciling that follows
    // their ends finds nobody to bring back.
    remembered = std::set<std::string>{};
    platform_.defaults->setStringArray(rememberedViewersKey, {});
    endAllSessions();
}

void DisplayServer::restartCaptures() {
    registry_->restartCaptures();
}

void DisplayServer::keepingSessionsThroughAirPlayRestart(AirPlayRestartBody body,
                                                         std::function<void()> completion) {
    registry_->holdingCaptures(std::move(body), std::move(completion));
}

// Automatic reconnection.

void DisplayServer::setAutoReconnectEnabled(bool enabled) {
    // Independent of settings.reconnectAutomatically, which reconnectSituation() tests separately.
    reconnect_->setEnabled(enabled);
}

std::optional<ReconnectPolicy::Situation> DisplayServer::reconnectSituation() const {
    // Both conditions are read afresh on each call, so a permission or setting that changes counts
    // the next time the policy asks.
    if (!settings.reconnectAutomatically || !screenCaptureAllowed()) {
        return std::nullopt;
    }
    return ReconnectPolicy::Situation{remembered.get(), viewers.get(), registry_->identities(),
                                      settings.reconnectRetrySeconds};
}

}  // namespace orvane

// The extend role's owner of discovery and connections: browses for viewers, keeps one session per
// connection, remembers the viewers the user connected and their display options in the user
// defaults, and reconnects remembered viewers when they are listed again. One lives for the whole
// process; everything about it happens on the main queue. It is the face of three parts: the viewer
// directory (browsed and inward viewers), the session registry and the reconnect policy; it keeps the
// remembered viewers, the display options and the permission gate itself.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneKit/Displays/DisplayOptions.hpp"
#include "OrvaneKit/Extend/DiscoveredViewer.hpp"
#include "OrvaneKit/Extend/ReconnectPolicy.hpp"
#include "OrvaneKit/Extend/SessionRegistry.hpp"
#include "OrvaneKit/Extend/ViewerDirectory.hpp"
#include "OrvaneKit/Extend/ViewerSession.hpp"
#include "OrvaneKit/Platform/ServiceDiscovery.hpp"
#include "OrvaneKit/Platform/Transport.hpp"
#include "OrvaneKit/Runtime/Clock.hpp"
#include "OrvaneKit/Runtime/Observable.hpp"
#include "OrvaneKit/Runtime/Runtime.hpp"
#include "OrvaneKit/Settings/StreamSettings.hpp"
#include "OrvaneKit/Settings/UserDefaults.hpp"

namespace orvane {

// What the server works with besides the runtime.
struct DisplayServerPlatform {
    // What every session is built from. Its display services also answer the Screen Recording
    // questions; without them capture counts as not allowed.
    SessionPlatform sessions;
    // Browsing; without it startBrowsing() finds nothing.
    std::shared_ptr<ServiceDiscovery> discovery;
    // Where the remembered viewers and the display options live; an in-memory store when absent.
    std::shared_ptr<UserDefaults> defaults;
};

class DisplayServer : public std::enable_shared_from_this<DisplayServer> {
    // The three parts the server is the face of, made first: the observables below are theirs.
    std::shared_ptr<ViewerDirectory> directory_;
    std::shared_ptr<SessionRegistry> registry_;
    std::shared_ptr<ReconnectPolicy> reconnect_;

  public:
    // Shown as the viewer's last failure when this desktop does not let the screen be read.
    static constexpr std::string_view screenRecordingMessage =
        "Screen capture is not allowed for OrvaneExtender on this desktop. Allow it in the desktop's "
        "settings (on GNOME, answer its screen-sharing question), then quit and reopen the app.";
    static constexpr std::string_view rememberedViewersKey = "Orvane.rememberedViewers";
    static constexpr std::string_view viewerDisplayOptionsKey = "Orvane.viewerDisplayOptions";
    // The shortest delay between two automatic attempts to one viewer, in seconds.
    static constexpr double minimumRetrySeconds = ReconnectPolicy::minimumRetrySeconds;
    // Screen Recording declines double a viewer's retry delay at most this many times.
    static constexpr std::int64_t maxDeclineDoublings = ReconnectPolicy::maxDeclineDoublings;

    // Loads the remembered viewers and display options; does not browse. The runtime outlives the
    // server and its sessions.
    static std::shared_ptr<DisplayServer> create(Runtime& runtime, DisplayServerPlatform platform,
                                                 StreamSettings settings);
    ~DisplayServer();
    DisplayServer(const DisplayServer&) = delete;
    DisplayServer& operator=(const DisplayServer&) = delete;

    // Observable state, written by the server only (on the main queue); observers hear of each change
    // before and after it.
    //
    // The browser's latest result, sorted by name.
    Observable<std::vector<DiscoveredViewer>>& viewers;
    // Live sessions, in the order they were created.
    Observable<std::vector<std::shared_ptr<ViewerSession>>>& sessions;
    // Raised on every session change report: windows re-read session state when it moves.
    Observable<std::int64_t>& revision;
    // Per viewer id: the last end reason of a session other than "disconnected", or the permission text.
    Observable<std::map<std::string, std::string>>& lastFailure;
    // Per viewer id: its last failure with the time it happened, kept while it is tried again; only a
    // session that streams, or forgetting the viewer, clears it.
    Observable<std::map<std::string, SessionRegistry::Failure>>& failures;
    // The viewers the user connected and did not disconnect.
    Observable<std::set<std::string>> remembered;
    // The user's display choices per viewer id.
    Observable<std::map<std::string, ViewerDisplayOptions>> displayOptions;

    // Copied into each new session's keepsDisplayExtended.
    bool keepDisplaysExtended = false;
    // Told on the main queue each time a session has started streaming from its new virtual display.
    std::function<void()> onVirtualDisplayCreated;
    // Copied into each new session; a change applies to the next session only.
    StreamSettings settings;
    // Copied into each new session's onInputPlanned (told on that session's queue).
    std::function<void(const std::vector<PlannedEvent>&)> onInputPlanned;

    // The master switch of automatic reconnection; every assignment runs the reconcile step.
    bool autoReconnectEnabled() const { return reconnect_->enabled(); }
    void setAutoReconnectEnabled(bool enabled);

    // When a connection to each viewer was last started, by the user or automatically.
    const std::map<std::string, WallTime>& lastAttempt() const { return reconnect_->lastAttempt(); }
    // Sessions in a row per viewer that ended because Screen Recording was declined.
    const std::map<std::string, std::int64_t>& declines() const { return reconnect_->declines(); }
    // The due time of the one pending delayed reconcile step.
    const std::optional<WallTime>& reconcileScheduled() const { return reconnect_->reconcileScheduled(); }
    bool isBrowsing() const { return directory_->isBrowsing(); }

    void startBrowsing();
    // `viewers` keeps its last value.
    void stopBrowsing();

    // The user's connect: with Screen Recording allowed, remembers the viewer and starts a session;
    // without, asks for the permission and records the permission text as the viewer's last failure.
    void connect(const DiscoveredViewer& viewer);
    // The user's disconnect: forgets the viewer and stops its session.
    void disconnect(const DiscoveredViewer& viewer);
    // The same for a viewer by its id, listed or not: it is no longer remembered, its failure record
    // goes, and its session, if any, stops.
    void forget(const std::string& viewerID);

    // The remembered viewers that browsing listed since the start and does not list now, each as it was
    // last seen, sorted by name. They are not reconnected until they are listed again.
    std::vector<DiscoveredViewer> unlistedRemembered() const;
    // When automatic reconnection will next try the viewer; none when it will not (ReconnectPolicy).
    std::optional<WallTime> nextAttempt(const std::string& viewerID) const {
        return reconnect_->nextAttempt(viewerID);
    }
    // Creates, registers and starts a session; the viewer id, when given, names it for the server. The
    // session makes its picture as `displayOptions` say when given, else as the viewer's stored options.
    std::shared_ptr<ViewerSession> connect(const NetworkEndpoint& endpoint,
                                           const std::optional<std::string>& viewerID,
                                           const std::optional<ViewerDisplayOptions>& displayOptions = {});

    // A viewer that connected to us (a browser viewer), on its unstarted connection: its session is
    // started and listed in `viewers` once its hello has come, until it ends. Such a viewer is never
    // dialled or reconnected; disconnect() ends its session. The viewer id, when known, names it.
    std::shared_ptr<ViewerSession> acceptInward(std::shared_ptr<Connection> connection,
                                                const std::optional<std::string>& viewerID);
    // Whether the id is that of a viewer that connected to us and is listed now.
    bool isInward(std::string_view viewerID) const;

    // The first session whose viewer identity (its viewerID, else its hello's deviceID) is the id.
    std::shared_ptr<ViewerSession> session(const DiscoveredViewer& viewer) const;
    std::shared_ptr<ViewerSession> session(std::string_view viewerID) const;
    // The stored options, or the defaults.
    ViewerDisplayOptions options(std::string_view viewerID) const;
    // Stores the options and restarts the viewer's session with them; nothing when they are unchanged.
    void setOptions(const ViewerDisplayOptions& options, const DiscoveredViewer& viewer);

    // Stops every session; the remembered viewers stay.
    void endAllSessions();
    // Forgets every viewer and stops every session.
    void disconnectAll();
    void restartCaptures();

    // The capture hold of the registry around an AirPlay restart: capture stops of the current sessions
    // are held while `body` runs, then released on the main queue, the captures restarted if the body
    // asked, and `completion` told (SessionRegistry::holdingCaptures).
    using AirPlayRestartBody = SessionRegistry::CaptureHoldBody;
    void keepingSessionsThroughAirPlayRestart(AirPlayRestartBody body, std::function<void()> completion = {});

  private:
    DisplayServer(Runtime& runtime, DisplayServerPlatform platform, StreamSettings settings);
    void wire();

    // What a new session is given: the current settings and the viewer's options.
    SessionRegistry::Setup setup(const std::optional<std::string>& viewerID,
                                 const std::optional<ViewerDisplayOptions>& displayOptions) const;
    void sessionReported(const SessionRegistry::Report& report);
    std::optional<ReconnectPolicy::Situation> reconnectSituation() const;
    void remember(const std::string& viewerID, bool flag);
    void storeRemembered();
    bool screenCaptureAllowed() const;

    const DisplayServerPlatform platform_;
};

}  // namespace orvane

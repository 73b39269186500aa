// The live viewer sessions of the extend role: starts them with what their owner set up, finds them by
// viewer identity, keeps the revision that moves with every change report, records the last failure
// per viewer, stops them, and holds their captures while other display work runs. Lives on the main
// queue; sessions report on their own queues and the registry takes each report over to the main queue.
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
#include "OrvaneKit/Extend/ViewerSession.hpp"
#include "OrvaneKit/Platform/Transport.hpp"
#include "OrvaneKit/Runtime/Clock.hpp"
#include "OrvaneKit/Runtime/Observable.hpp"
#include "OrvaneKit/Runtime/Runtime.hpp"
#include "OrvaneKit/Settings/StreamSettings.hpp"

namespace orvane {

class SessionRegistry : public std::enable_shared_from_this<SessionRegistry> {
  public:
    // What a new session is given before it starts.
    struct Setup {
        // Names the session for its owner.
        std::optional<std::string> viewerID;
        // How it makes its picture; the session's defaults when none.
        std::optional<ViewerDisplayOptions> displayOptions;
        bool keepsDisplayExtended = false;
        StreamSettings settings;
        std::function<void(const std::vector<PlannedEvent>&)> onInputPlanned;
    };

    // One change report of a session, on the main queue, after the revision moved.
    struct Report {
        std::shared_ptr<ViewerSession> session;
        // Whether an earlier report already handled the session's end: this one tells nothing new, and
        // the fields below are not read.
        bool endHandled = false;
        // The viewer id the session was started with, else its hello's device id.
        std::optional<std::string> identity;
        SessionState state;
        // Why it ended, with `ended`.
        std::optional<SessionEnd> cause;
    };

    // The runtime outlives the registry and its sessions.
    static std::shared_ptr<SessionRegistry> create(Runtime& runtime, SessionPlatform platform);
    SessionRegistry(const SessionRegistry&) = delete;
    SessionRegistry& operator=(const SessionRegistry&) = delete;

    // Live sessions, in the order they were started.
    Observable<std::vector<std::shared_ptr<ViewerSession>>> sessions;
    // Raised on every session change report.
    Observable<std::int64_t> revision{0};
    // Per viewer id: the last end reason of a session other than "disconnected" (and whatever the owner
    // writes); a new session of the viewer clears it.
    Observable<std::map<std::string, std::string>> lastFailure;
    // A viewer's last failure and when it happened.
    struct Failure {
        std::string reason;
        WallTime at;
        friend bool operator==(const Failure&, const Failure&) = default;
    };
    // Per viewer id: its last failure, kept while the viewer is tried again (where `lastFailure` is
    // cleared by each new session), so that the reason stays readable. Written with `lastFailure`;
    // only a session of the viewer that streams, or forgetFailure(), clears it.
    Observable<std::map<std::string, Failure>> failures;

    // Records a failure of the viewer now, in `lastFailure` and `failures`.
    void recordFailure(const std::string& viewerID, const std::string& reason);
    // The viewer is forgotten: its failure record goes.
    void forgetFailure(const std::string& viewerID);

    // Told on the main queue of every change report.
    std::function<void(const Report&)> onReport;
    // Told on the main queue once an ended session has been handled and has left `sessions`.
    std::function<void()> onEnded;
    // Told on the main queue each time a session has started streaming from its new virtual display.
    std::function<void()> onDisplayCreated;

    // Creates a session for the endpoint, sets it up, lists it and starts it.
    std::shared_ptr<ViewerSession> connect(const NetworkEndpoint& endpoint, Setup setup);
    // The same for a session on a connection its viewer opened.
    std::shared_ptr<ViewerSession> accept(std::shared_ptr<Connection> connection, Setup setup);

    // The first session whose viewer identity (its viewerID, else its hello's deviceID) is the id.
    std::shared_ptr<ViewerSession> session(std::string_view viewerID) const;
    // The viewer identities of all sessions that have one.
    std::set<std::string> identities() const;
    // Takes the session out of the list without stopping it; its later reports still come.
    void remove(const std::shared_ptr<ViewerSession>& session);

    // Stops every session; each leaves the list through its own report of its end.
    void stopAll();
    void restartCaptures();

    // Holds capture stops of the current sessions while `body` runs; `body` is given a callback to
    // call, from any thread, once it is done, telling whether the captures are to be restarted. Then,
    // on the main queue, the holds are released, the captures restarted if asked, and `completion`
    // told. A body that drops the callback without calling it counts as "no restart". Sessions started
    // meanwhile are neither held nor restarted.
    using CaptureHoldBody = std::function<void(std::function<void(bool restartCaptures)> done)>;
    void holdingCaptures(CaptureHoldBody body, std::function<void()> completion = {});

  private:
    struct Private {};

  public:
    SessionRegistry(Private, Runtime& runtime, SessionPlatform platform);

  private:
    std::shared_ptr<ViewerSession> start(std::shared_ptr<ViewerSession> created, Setup setup);
    void sessionChanged(const std::shared_ptr<ViewerSession>& session,
                        const std::optional<std::string>& viewerID, bool& endHandled);

    Runtime& runtime_;
    const SessionPlatform platform_;
};

// A session's viewer identity: its viewerID when set, else the deviceID of its hello, else none.
std::optional<std::string> viewerIdentity(const ViewerSession& session);

}  // namespace orvane

// The extend side's link to one viewer: connects to the viewer's endpoint, waits for its hello, has
// its StreamPipeline built, keeps the link alive with pings and ends exactly once, for the first reason
// that comes up. A session is started once and never restarted; its owner drops it once it has seen
// `ended`.
//
// Its own state (link, hello, state, end) lives on the session queue ("orvane.session"); what readers
// on other threads see of it sits under one lock. The viewer's input goes through the session's input
// channel (SessionInput), which exists from the moment the pipeline knows its display until the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneKit/Displays/DisplayOptions.hpp"
#include "OrvaneKit/Extend/SessionInput.hpp"
#include "OrvaneKit/Extend/SessionState.hpp"
#include "OrvaneKit/Extend/StreamPipeline.hpp"
#include "OrvaneKit/Input/PlannedEvent.hpp"
#include "OrvaneKit/Link/FramedLink.hpp"
#include "OrvaneKit/Platform/Geometry.hpp"
#include "OrvaneKit/Platform/Transport.hpp"
#include "OrvaneKit/Protocol/Frame.hpp"
#include "OrvaneKit/Protocol/ViewerHello.hpp"
#include "OrvaneKit/Runtime/Queue.hpp"
#include "OrvaneKit/Runtime/Runtime.hpp"
#include "OrvaneKit/Settings/StreamSettings.hpp"

namespace orvane {

class DisplayCapture;
class VideoEncoder;
class VirtualDisplay;
struct InputEvent;

class ViewerSession : public std::enable_shared_from_this<ViewerSession> {
  public:
    // Each receive asks the connection for 1 to this many bytes.
    static constexpr std::size_t receiveChunkBytes = 65'536;
    // How long the closing bye may take to go out before the connection is cancelled regardless.
    static constexpr Duration byeDeadline = FramedLink::byeDeadline;

    // A session for the endpoint (a DNS-SD service found by browsing, or a host and port) with its own
    // copy of the settings. Makes the connection and the session queue ("orvane.session") but starts
    // nothing. The runtime outlives the session.
    static std::shared_ptr<ViewerSession> create(Runtime& runtime, SessionPlatform platform,
                                                 NetworkEndpoint endpoint, StreamSettings settings);
    // A session on a connection the viewer opened (a browser viewer), unstarted: it runs as one the
    // session dialled, from the viewer's hello on.
    static std::shared_ptr<ViewerSession> createInward(Runtime& runtime, SessionPlatform platform,
                                                       std::shared_ptr<Connection> connection,
                                                       StreamSettings settings);
    ~ViewerSession();
    ViewerSession(const ViewerSession&) = delete;
    ViewerSession& operator=(const ViewerSession&) = delete;

    // Set by the owner before start() and left alone afterwards.
    //
    // Told on the session queue after every state change and after every round-trip measurement.
    std::function<void()> onChange;
    // Told on the session queue the planned system events of every input event the viewer sends
    // once the input channel exists.
    std::function<void(const std::vector<PlannedEvent>&)> onInputPlanned;
    // Whether viewer input is posted as system events, or only planned and reported.
    bool postsInput = true;
    // Passed to the virtual display: keep it out of mirror sets.
    bool keepsDisplayExtended = false;
    // The viewer id the owner connected to; kept for the owner, not used by the session.
    std::optional<std::string> viewerID;
    // How the picture is produced: a new virtual display (extend) or an existing display (mirror).
    ViewerDisplayOptions displayOptions;
    // Told once, from the pipeline's worker, when streaming has started on the session's own virtual
    // display (extend mode only).
    std::function<void()> onDisplayCreated;

    // Starts the connection and the connect timer. Once.
    void start();
    // Ends the session with "disconnected"; returns at once, the end happens on the session queue.
    void stop();

    // Any thread.
    const std::string& id() const { return id_; }
    SessionState state() const;
    SessionStats stats() const;
    std::optional<ViewerHello> hello() const;
    // The session's virtual display while it exists (extend mode).
    std::shared_ptr<VirtualDisplay> display() const;
    // The reason once the state is `ended`, otherwise none.
    std::optional<std::string> endReason() const;
    // Why the session ended, once the state is `ended`; endReason() is its text.
    std::optional<SessionEnd> endCause() const;

    // While held, a capture that stops by itself leaves the session running without pictures (the
    // owner restarts it with restartCapture() once the display work around it is done).
    void holdCaptureStops(bool hold);
    // Restarts the capture for the same target in a job on the workers; nothing without a capture.
    // A restart that fails ends the session with "capture restart failed: " and the error.
    void restartCapture();

    const StreamSettings& settings() const { return settings_; }
    const NetworkEndpoint& endpoint() const { return endpoint_; }
    const std::shared_ptr<Queue>& queue() const { return queue_; }
    const std::shared_ptr<Connection>& connection() const { return link_->connection(); }
    // Counted (video) sends handed to the connection and not completed yet.
    std::int64_t pendingSends() const;
    // Set once the session has begun to end; `state` turns `ended` only when the tear-down is done.
    bool isFinished() const { return link_->isEnded(); }
    bool isCaptureHeld() const;
    // The pipeline's pieces while the session holds them.
    std::shared_ptr<DisplayCapture> capture() const;
    std::shared_ptr<VideoEncoder> encoder() const;
    // Whether the input channel exists (input is handled), from the pipeline's display to the end.
    bool hasInjector() const;
    // The current bounds of the streamed display (the zero rectangle before the pipeline sets them).
    Rect inputBounds() const;

  private:
    ViewerSession(Runtime& runtime, std::shared_ptr<Connection> connection, NetworkEndpoint endpoint,
                  StreamSettings settings, std::shared_ptr<EventPoster> eventPoster);
    static std::shared_ptr<ViewerSession> assemble(Runtime& runtime, SessionPlatform platform,
                                                   std::shared_ptr<Connection> connection,
                                                   NetworkEndpoint endpoint, StreamSettings settings);

    // On the session queue.
    void handle(const Frame& frame);
    void handleHello(const Frame& frame);
    void handleInput(const InputEvent& event);
    void end(SessionEnd cause);
    // `cause` goes with `ended`.
    void setState(SessionState state, std::optional<SessionEnd> cause = std::nullopt);

    // Any thread.
    void pipelineEvent(const StreamPipeline::Event& event);
    void openInput();
    std::shared_ptr<SessionInput> input() const;
    void postEnd(SessionEnd cause);
    void postState(SessionState state);

    const NetworkEndpoint endpoint_;
    const StreamSettings settings_;
    const std::string id_;
    const std::shared_ptr<Queue> queue_;
    const std::shared_ptr<FramedLink> link_;
    const std::shared_ptr<EventPoster> eventPoster_;
    std::shared_ptr<StreamPipeline> pipeline_;  // set at creation, then left alone

    // On the session queue.
    bool started_ = false;
    std::optional<SessionEnd> ending_;  // the first cause, from the end on

    // What readers on other threads see.
    mutable std::mutex lock_;
    SessionState state_;
    std::optional<ViewerHello> hello_;
    std::optional<SessionEnd> endCause_;  // set with `ended`
    std::shared_ptr<SessionInput> input_;
    bool inputClosed_ = false;  // from the end on, no channel is opened
    std::optional<double> rttMillis_;
};

}  // namespace orvane

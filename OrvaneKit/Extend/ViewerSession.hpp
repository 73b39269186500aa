// The extend side's link to one viewer: connects to the viewer's endpoint, waits for its hello, builds
// the streaming pipeline (virtual display or mirrored display, capture, encoder, input injector), keeps
// the link alive with pings and ends exactly once, for the first reason that comes up. A session is
// started once and never restarted; its owner drops it once it has seen `ended`.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneKit/Displays/DisplayOptions.hpp"
#include "OrvaneKit/Extend/SessionState.hpp"
#include "OrvaneKit/Input/InputPlanner.hpp"
#include "OrvaneKit/Input/PlannedEvent.hpp"
#include "OrvaneKit/Platform/CaptureSource.hpp"
#include "OrvaneKit/Platform/DisplayServices.hpp"
#include "OrvaneKit/Platform/EventPoster.hpp"
#include "OrvaneKit/Platform/Geometry.hpp"
#include "OrvaneKit/Platform/H264Compressor.hpp"
#include "OrvaneKit/Platform/Transport.hpp"
#include "OrvaneKit/Protocol/Frame.hpp"
#include "OrvaneKit/Protocol/FrameReader.hpp"
#include "OrvaneKit/Protocol/ViewerHello.hpp"
#include "OrvaneKit/Runtime/Queue.hpp"
#include "OrvaneKit/Runtime/Runtime.hpp"
#include "OrvaneKit/Settings/StreamSettings.hpp"

namespace orvane {

class DisplayCapture;
class ExtendedOnlyGuard;
class InputInjector;
class PixelBuffer;
class VideoEncoder;
class VirtualDisplay;
struct InputEvent;
struct StreamConfig;
struct VideoPacket;

// What a session has counted so far; every field starts at 0.
struct SessionStats {
    double rttMillis = 0;             // the last measured round trip
    std::int64_t framesCaptured = 0;  // pictures the capture delivered while the session ran
    std::int64_t framesSent = 0;      // video packets handed to the connection
    std::int64_t framesDropped = 0;   // pictures skipped because too many video sends were in flight
    std::int64_t bytesSent = 0;       // bytes of video frames handed on, frame headers included

    friend bool operator==(const SessionStats&, const SessionStats&) = default;
};

// The services a session's pipeline is built from. The application fills it from the backends it
// opened; tests give in-memory ones. Members a session does not get to use may be left empty: a session
// without a transport cannot connect, one without virtual displays cannot extend, and so on, and each
// ends with a "start failed: " reason when it needs what is missing.
struct SessionPlatform {
    std::shared_ptr<Transport> transport;
    DisplayPlatform displays;
    // Keeps the session's virtual display out of mirror sets when the session keeps it extended.
    std::shared_ptr<ExtendedOnlyGuard> guard;
    std::shared_ptr<CaptureSource> captureSource;
    H264CompressorFactory compressorFactory;
    // The library encoder to ask for (VideoEncoder::preferredEncoder); empty for the default.
    std::string encoderName;
    // Posts viewer input; without one, input is only planned and reported.
    std::shared_ptr<EventPoster> eventPoster;
};

class ViewerSession : public std::enable_shared_from_this<ViewerSession> {
  public:
    // Each receive asks the connection for 1 to this many bytes.
    static constexpr std::size_t receiveChunkBytes = 65'536;
    // How long the closing bye may take to go out before the connection is cancelled regardless.
    static constexpr Duration byeDeadline = std::chrono::seconds(1);

    // A session for the endpoint (a DNS-SD service found by browsing, or a host and port) with its own
    // copy of the settings. Makes the connection and the session queue ("orvane.session") but starts
    // nothing. The runtime outlives the session.
    static std::shared_ptr<ViewerSession> create(Runtime& runtime, SessionPlatform platform,
                                                 NetworkEndpoint endpoint, StreamSettings settings);
    ~ViewerSession();
    ViewerSession(const ViewerSession&) = delete;
    ViewerSession& operator=(const ViewerSession&) = delete;

    // Set by the owner before start() and left alone afterwards.
    //
    // Told on the session queue after every state change and after every round-trip measurement.
    std::function<void()> onChange;
    // Told on the session queue the planned system events of every input event the viewer sends
    // once the pipeline's injector exists.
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

    // While held, a capture that stops by itself leaves the session running without pictures (the
    // owner restarts it with restartCapture() once the display work around it is done).
    void holdCaptureStops(bool hold);
    // Restarts the capture for the same target in a job on the workers; nothing without a capture.
    // A restart that fails ends the session with "capture restart failed: " and the error.
    void restartCapture();

    const StreamSettings& settings() const { return settings_; }
    const NetworkEndpoint& endpoint() const { return endpoint_; }
    const std::shared_ptr<Queue>& queue() const { return queue_; }
    const std::shared_ptr<Connection>& connection() const { return connection_; }
    // Counted (video) sends handed to the connection and not completed yet.
    std::int64_t pendingSends() const;
    // Set once the session has begun to end; `state` turns `ended` only when the tear-down is done.
    bool isFinished() const { return finished_.load(); }
    bool isCaptureHeld() const;
    // The pipeline's pieces while the session holds them.
    std::shared_ptr<DisplayCapture> capture() const;
    std::shared_ptr<VideoEncoder> encoder() const;
    bool hasInjector() const;
    // The current bounds of the streamed display (the zero rectangle before the pipeline sets them).
    Rect inputBounds() const;

  private:
    struct Pipeline;

    ViewerSession(Runtime& runtime, SessionPlatform platform, NetworkEndpoint endpoint,
                  StreamSettings settings);

    // On the session queue.
    void connectionStateChanged(const ConnectionState& state);
    void receive();
    void received(std::optional<Connection::Bytes> content, bool isComplete,
                  std::optional<NetworkError> error);
    void handle(const Frame& frame);
    void handleHello(const Frame& frame);
    void handleInput(const InputEvent& event);
    void startTimer();
    void timerFired();
    void end(std::string reason);
    void setState(SessionState state);
    void postEnd(std::string reason);
    void postState(SessionState state);

    // Any thread.
    void sendRaw(std::vector<std::uint8_t> frame, bool counted);
    void sendConfig(const StreamConfig& config);
    void sendPacket(const VideoPacket& packet);
    void captured(const std::shared_ptr<PixelBuffer>& picture, std::uint64_t nanos);
    void captureStopped(const CaptureSourceError& error);

    // The pipeline, on the workers.
    static void beginStreaming(std::weak_ptr<ViewerSession> weak, ViewerHello hello);
    static void waitForMode(std::shared_ptr<Pipeline> pipeline);
    static void buildEncoderAndCapture(std::shared_ptr<Pipeline> pipeline);
    static void concludePipeline(std::shared_ptr<Pipeline> pipeline, std::optional<std::string> failure);
    void tearDown(std::shared_ptr<DisplayCapture> capture, std::shared_ptr<VideoEncoder> encoder);
    void tearDownPartDone();

    Runtime& runtime_;
    const SessionPlatform platform_;
    const NetworkEndpoint endpoint_;
    const StreamSettings settings_;
    const std::string id_;
    const std::shared_ptr<Queue> queue_;
    const std::shared_ptr<Connection> connection_;

    // Touched only on the session queue.
    FrameReader reader_;
    TimerHandle pingTimer_;
    std::uint64_t lastReceive_ = 0;
    bool started_ = false;
    InputPlanner planner_;

    std::atomic<bool> finished_{false};

    mutable std::mutex stateLock_;  // guards state_ and hello_
    SessionState state_;
    std::optional<ViewerHello> hello_;

    mutable std::mutex statsLock_;
    SessionStats stats_;

    mutable std::mutex pendingLock_;
    std::int64_t pending_ = 0;

    mutable std::mutex holdLock_;
    bool captureHold_ = false;

    // Guards the pipeline's pieces and the bookkeeping that lets the end wait for a pipeline still being
    // built: pieces made after the end are released by the pipeline itself, and `ended` is posted once
    // both the tear-down and that pipeline are through.
    mutable std::mutex piecesLock_;
    std::shared_ptr<VirtualDisplay> display_;
    std::shared_ptr<DisplayCapture> capture_;
    std::shared_ptr<VideoEncoder> encoder_;
    std::shared_ptr<InputInjector> injector_;
    std::function<Rect()> inputBounds_;
    bool pipelineRunning_ = false;
    int tearDownPartsLeft_ = 0;
    std::string endReason_;
};

}  // namespace orvane

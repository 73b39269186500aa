// What a viewer session streams with: the virtual display (extend) or the mirrored display, the
// capture and the encoder that turns pictures into frames on the session's link. Built once after the
// hello, torn down once when the session ends, and reporting back through onEvent. The viewer's input
// goes through the session's own channel (SessionInput), on the bounds this pipeline reports.
//
// Threads (`lock_` guards every member below it; nothing else is shared):
//   pipeline queue   build, mode wait, capture start result, tear-down: the only place pieces are made
//                    or released, so a tear-down always comes after the build step under way
//   capture queue    onFrame: counts, back-pressure, encode
//   pipeline queue   also the refinements: the last picture encoded again after a change (RefinementRule)
//   encoder output   onConfig, onPacket: sends on the link, counts
//   session queue    stop(), restartCapture(), holdCaptureStops(), the readers
//   any thread       inputBounds() (the session's input, on the session queue)
//   display services a reconfiguration callback that only marks the cached bounds stale (an atomic)
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneKit/Displays/DisplayOptions.hpp"
#include "OrvaneKit/Extend/SessionState.hpp"
#include "OrvaneKit/Link/FramedLink.hpp"
#include "OrvaneKit/Media/DisplayCapture.hpp"
#include "OrvaneKit/Media/RefinementRule.hpp"
#include "OrvaneKit/Platform/CaptureSource.hpp"
#include "OrvaneKit/Platform/DisplayServices.hpp"
#include "OrvaneKit/Platform/EventPoster.hpp"
#include "OrvaneKit/Platform/Geometry.hpp"
#include "OrvaneKit/Platform/H264Compressor.hpp"
#include "OrvaneKit/Platform/Transport.hpp"
#include "OrvaneKit/Protocol/ViewerHello.hpp"
#include "OrvaneKit/Runtime/Runtime.hpp"
#include "OrvaneKit/Settings/StreamSettings.hpp"

namespace orvane {

class ExtendedOnlyGuard;
class VideoEncoder;
class VirtualDisplay;

// What a session has counted so far; every count starts at 0.
struct SessionStats {
    std::optional<double> rttMillis;  // the last measured round trip; none until one is measured
    std::int64_t framesCaptured = 0;  // pictures the capture delivered while the session ran
    std::int64_t framesSent = 0;      // video packets handed to the connection
    std::int64_t framesDropped = 0;   // pictures skipped because too many video sends were in flight
    std::int64_t framesRefined = 0;   // the last picture handed to the encoder again after a change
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

class StreamPipeline final : public std::enable_shared_from_this<StreamPipeline> {
  public:
    struct Event {
        enum class Kind {
            // The streamed display is chosen and its encoder made: inputBounds() answers for it.
            targetReady,
            streaming,  // the capture runs; `extended` when it shows the pipeline's own virtual display
            failed,     // the pipeline cannot go on: `end` says why
            stopped,    // torn down: every piece is released
        };
        Kind kind;
        std::optional<SessionEnd> end;
        bool extended = false;
    };
    using EventHandler = std::function<void(const Event&)>;

    // Sends go out on `link`. The runtime outlives the pipeline; `onEvent` runs on any of its threads.
    static std::shared_ptr<StreamPipeline> create(Runtime& runtime, SessionPlatform platform,
                                                  StreamSettings settings, std::shared_ptr<FramedLink> link,
                                                  EventHandler onEvent);
    StreamPipeline(const StreamPipeline&) = delete;
    StreamPipeline& operator=(const StreamPipeline&) = delete;

    // Builds the display, encoder and capture for the viewer. Once.
    void build(ViewerHello hello, ViewerDisplayOptions options, bool keepsDisplayExtended);
    // Takes every piece away now and releases them; reports `stopped` when the last one is gone.
    // `keepAlive` (the owner, typically) is held until that report has been made, so an owner that
    // nobody else holds any more still hears it.
    void stop(std::shared_ptr<const void> keepAlive = nullptr);

    // The current bounds of the streamed display (the zero rectangle before the build sets them and
    // after the tear-down). Asks the display services only after a display change.
    Rect inputBounds() const;

    void holdCaptureStops(bool hold);
    bool isCaptureHeld() const;
    void restartCapture();

    SessionStats stats() const;
    std::int64_t pendingSends() const;
    std::shared_ptr<VirtualDisplay> display() const;
    std::shared_ptr<DisplayCapture> capture() const;
    std::shared_ptr<VideoEncoder> encoder() const;

  private:
    struct Private {};

  public:
    StreamPipeline(Private, Runtime& runtime, SessionPlatform platform, StreamSettings settings,
                   std::shared_ptr<FramedLink> link, EventHandler onEvent);

  private:
    struct Target {
        DisplayID displayID = nullDisplayID;
        std::int64_t width = 0;
        std::int64_t height = 0;
    };

    // On the pipeline queue.
    void begin(const ViewerHello& hello, const ViewerDisplayOptions& options, bool keepsDisplayExtended);
    void waitForMode(std::uint64_t deadline, Duration poll);
    void watchBounds(DisplayID display);
    void makeEncoderAndCapture(Target target);
    void started(std::optional<CaptureFailure> failed);
    void tearDown(std::shared_ptr<DisplayCapture> capture, std::shared_ptr<VideoEncoder> encoder,
                  std::shared_ptr<const void> keepAlive);
    void fail(SessionEnd::Cause cause, std::string detail, bool notAllowed = false);
    bool isStopping() const;

    // Any thread.
    void captured(const CapturedPicture& captured);
    void scheduleRefinement();              // with `lock_` held
    void refine(std::uint64_t generation);  // on the pipeline queue
    void captureStopped(const CaptureSourceError& error);
    void report(const Event& event) const;

    Runtime& runtime_;
    const SessionPlatform platform_;
    const StreamSettings settings_;
    const std::shared_ptr<FramedLink> link_;
    const EventHandler onEvent_;
    const std::shared_ptr<Queue> queue_;
    const RefinementRule refinement_;

    // On the pipeline queue: a display whose mode is still awaited belongs to the wait, and a
    // tear-down that came meanwhile waits for it.
    std::shared_ptr<VirtualDisplay> awaited_;
    bool tearDownWaits_ = false;
    std::shared_ptr<const void> tearDownKeepAlive_;

    // Held while a picture is handed to the encoder, so that a refinement of an earlier picture never
    // reaches it after a later picture.
    std::mutex encodeOrder_;
    mutable std::mutex lock_;
    bool stopping_ = false;
    bool captureHold_ = false;
    std::int64_t pending_ = 0;  // video sends not completed yet
    // What changed in the pictures dropped since the last one encoded (the whole picture when
    // droppedWhole_): the next one encoded carries it.
    std::vector<Rect> droppedChanges_;
    bool droppedWhole_ = false;
    SessionStats stats_;
    std::shared_ptr<VirtualDisplay> display_;
    std::shared_ptr<DisplayCapture> capture_;
    std::shared_ptr<VideoEncoder> encoder_;
    // The last captured picture, while refinements of it are still to come, and when it came (its
    // capture time, and the runtime clock's reading then).
    struct Refinements {
        std::shared_ptr<const PixelBuffer> picture;
        bool encoded = false;  // the picture itself was encoded (not dropped for back-pressure)
        std::uint64_t capturePts = 0;
        std::uint64_t capturedAt = 0;
        int done = 0;
        std::uint64_t generation = 0;  // one more with every captured picture
        TimerHandle timer;
    };
    Refinements refinements_;
    // The streamed display's bounds as last read, read again only after a display change.
    DisplayID boundsDisplay_ = nullDisplayID;
    std::uint64_t boundsWatch_ = 0;  // the reconfiguration callback's token, 0 for none
    mutable Rect bounds_;
    const std::shared_ptr<std::atomic<bool>> boundsStale_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace orvane

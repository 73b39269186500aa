// Captures one display for a viewer session: waits for the display to become capturable, runs a
// stream of pictures at the viewer's pixel size and hands every picture, by reference, to `onFrame`
// with what changed in it and its capture time. A capture serves one session, which starts it once, may
// restart it and stops it when the session ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "OrvaneKit/Platform/CaptureSource.hpp"
#include "OrvaneKit/Runtime/Result.hpp"
#include "OrvaneKit/Runtime/Runtime.hpp"
#include "OrvaneKit/Settings/StreamSettings.hpp"

namespace orvane {

class PixelBuffer;

// The capture's own errors; their codes are their positions.
enum class CaptureError {
    displayNotFound = 0,   // the display did not become capturable before the time limit
    permissionDenied = 1,  // for a refused capture permission; the capture itself never raises it
};

// What start and restart fail with: the capture's own error, or the platform's, unchanged (a
// platform's refusal among them, as CaptureSourceError::Code::notAllowed with its own text).
using CaptureFailure = std::variant<CaptureError, CaptureSourceError>;

std::string describe(CaptureError error);
std::string describe(const CaptureFailure& failure);
// Whether the failure is a refusal to let the screen be read.
bool isNotAllowed(const CaptureFailure& failure);

class DisplayCapture final : public CaptureStreamDelegate,
                             public std::enable_shared_from_this<DisplayCapture> {
  public:
    using FrameHandler = std::function<void(const CapturedPicture& captured)>;
    using StopHandler = std::function<void(const CaptureSourceError& error)>;

    // What to capture and how, kept so that a restart builds the same stream again.
    struct Target {
        CaptureDisplay display;
        int pixelWidth = 0;
        int pixelHeight = 0;
        StreamSettings settings;
    };

    // Makes the capture queue ("orvane.capture") from the runtime; start, restart and stop run their
    // waiting on the runtime's workers and read its clock. The runtime outlives the capture.
    static std::shared_ptr<DisplayCapture> create(Runtime& runtime, std::shared_ptr<CaptureSource> source);
    ~DisplayCapture() override;

    // Set both before start. onFrame runs on the capture queue, one picture at a time, as the stream
    // captured it; onStop on the platform's thread when the running stream ends by itself, with the
    // stream's cause (nothing is retried here).
    FrameHandler onFrame;
    StopHandler onStop;

    // Polls the source's displays every displayReadyPollSeconds (at least a millisecond) until the
    // display appears, for at most displayReadyTimeoutSeconds, then starts a stream of
    // pixelWidth x pixelHeight NV12 pictures at most framesPerSecond (1 to 1000) with at most
    // captureQueueDepth (at least 1) in flight. At least one query is made; a display found by the
    // last query is still used. Completes on a worker once pictures can flow, or with
    // CaptureError::displayNotFound, the platform's error, or `cancelled` when stop() came first.
    // Called once per capture.
    void start(std::uint32_t displayID, int pixelWidth, int pixelHeight, const StreamSettings& settings,
               Completion<void, CaptureFailure> done);
    // Stops the running stream and starts a new one for the kept target; succeeds at once without a
    // target (before start, after stop). When the new stream cannot start, the target stays and no
    // stream runs.
    void restart(Completion<void, CaptureFailure> done);
    // Forgets the target, calls off a start that is still waiting for its display, and stops the
    // stream; `done` (optional) runs once it has stopped. Never fails.
    void stop(std::function<void()> done = {});

    // Pictures handed on since creation (also while onFrame is unset); never reset.
    std::uint64_t frameCount() const { return frameCount_.load(); }
    std::optional<Target> target() const;
    bool isStreaming() const;
    const std::shared_ptr<Queue>& queue() const { return queue_; }

  private:
    struct Search;

    DisplayCapture(Runtime& runtime, std::shared_ptr<CaptureSource> source);

    static void searchStep(std::weak_ptr<DisplayCapture> weak, std::shared_ptr<Search> search);
    Result<void, CaptureFailure> beginStream();
    void endStream();

    void captureStreamDidCapture(const CapturedPicture& captured) override;
    void captureStreamDidStop(const CaptureStream* stream, const CaptureSourceError& error) override;

    Runtime& runtime_;
    std::shared_ptr<CaptureSource> source_;
    std::shared_ptr<Queue> queue_;
    std::atomic<std::uint64_t> frameCount_{0};

    mutable std::mutex mutex_;  // guards everything below; never held across a call into the source
    std::optional<Target> target_;
    std::shared_ptr<CaptureStream> stream_;
    // A stream between its start call and becoming current, and its stop report if one came early.
    const CaptureStream* starting_ = nullptr;
    std::optional<CaptureSourceError> startingStopped_;
    std::uint64_t stopGeneration_ = 0;  // bumped by stop(), which calls off a waiting start
};

}  // namespace orvane

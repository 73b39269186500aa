#include "OrvaneKit/Platform/Linux/Mutter/MutterCaptureSource.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "OrvaneKit/Platform/FramePacer.hpp"
#include "OrvaneKit/Platform/Linux/Mutter/MutterVirtualDisplayBackend.hpp"
#include "OrvaneKit/Platform/Linux/Pixels/PixelConverter.hpp"
#include "OrvaneKit/Platform/PixelBuffer.hpp"
#include "OrvaneKit/Runtime/Clock.hpp"
#include "OrvaneKit/Runtime/KitLog.hpp"

namespace orvane::mutter {

namespace {

class MutterCaptureStream final : public CaptureStream {
  public:
    MutterCaptureStream(std::weak_ptr<VirtualMonitor> monitor, CaptureStreamConfiguration configuration,
                        std::weak_ptr<CaptureStreamDelegate> delegate, std::shared_ptr<Queue> sampleQueue)
        : monitor_(std::move(monitor)),
          configuration_(configuration),
          delegate_(std::move(delegate)),
          sampleQueue_(std::move(sampleQueue)) {}

    ~MutterCaptureStream() override { stop(); }

    Result<void, CaptureSourceError> start() override {
        if (started_.exchange(true)) {
            return failure(
                CaptureSourceError{CaptureSourceError::Code::startFailed, "a stream starts only once"});
        }
        auto monitor = monitor_.lock();
        if (!monitor || !monitor->pipeWire()) {
            return failure(
                CaptureSourceError{CaptureSourceError::Code::displayGone, "the virtual monitor is gone"});
        }
        pool_ = PixelBufferPool::create(
            configuration_.width, configuration_.height,
            static_cast<std::size_t>(std::max<std::int64_t>(configuration_.queueDepth, 1)));
        kitLog(LogLevel::info,
               "capture of monitor %s (display %u) through its PipeWire stream into %dx%d pictures",
               monitor->connector().c_str(), monitor->displayID(), configuration_.width,
               configuration_.height);
        monitor->pipeWire()->setSink([this](const std::uint8_t* bgrx, int stride, int width, int height) {
            deliver(bgrx, stride, width, height);
        });
        return {};
    }

    void stop() override {
        if (auto monitor = monitor_.lock(); monitor && monitor->pipeWire() && started_) {
            monitor->pipeWire()->setSink(nullptr);
        }
    }

  private:
    void deliver(const std::uint8_t* bgrx, int stride, int width, int height) {
        const std::uint64_t now = monotonicNanos();
        if (pacer_.nextAllowed(now) > now) {
            return;
        }
        auto picture = pool_->acquire();
        if (!picture) {
            return;
        }
        converter_.convert(bgrx, stride, width, height, *picture);
        pacer_.admit(now);
        sampleQueue_->post([delegate = delegate_, picture = std::move(picture)]() mutable {
            if (auto receiver = delegate.lock()) {
                receiver->captureStreamDidOutput(
                    {CaptureOutputType::screen, true, CaptureFrameStatus::complete, std::move(picture)});
            }
        });
    }

    std::weak_ptr<VirtualMonitor> monitor_;
    CaptureStreamConfiguration configuration_;
    std::weak_ptr<CaptureStreamDelegate> delegate_;
    std::shared_ptr<Queue> sampleQueue_;
    std::shared_ptr<PixelBufferPool> pool_;
    pixels::PixelConverter converter_;
    FramePacer pacer_{
        static_cast<std::uint64_t>(std::max<std::int64_t>(configuration_.minimumFrameInterval.count(), 0))};
    std::atomic<bool> started_{false};
};

}  // namespace

Result<std::vector<CaptureDisplay>, CaptureSourceError> MutterCaptureSource::displays() {
    const MonitorState state = session_->state();
    std::vector<CaptureDisplay> displays;
    for (const auto& monitor : session_->virtualMonitors()) {
        if (const Monitor* shown = state.find(monitor->displayID()); shown && shown->placed) {
            displays.push_back({monitor->displayID(), shown->bounds});
        }
    }
    return displays;
}

Result<std::shared_ptr<CaptureStream>, CaptureSourceError> MutterCaptureSource::makeStream(
    const CaptureDisplay& display, const CaptureStreamConfiguration& configuration,
    std::weak_ptr<CaptureStreamDelegate> delegate, std::shared_ptr<Queue> sampleQueue) {
    if (configuration.width < 2 || configuration.height < 2 || configuration.pixelFormat != pixelFormat420v) {
        return failure(CaptureSourceError{CaptureSourceError::Code::unsupportedConfiguration,
                                          "pictures must be NV12 of at least 2x2"});
    }
    auto monitor = session_->virtualMonitor(display.displayID);
    if (!monitor) {
        return failure(CaptureSourceError{
            CaptureSourceError::Code::unsupportedConfiguration,
            "display " + std::to_string(display.displayID) + " is no virtual monitor of ours"});
    }
    return std::shared_ptr<CaptureStream>(std::make_shared<MutterCaptureStream>(
        monitor, configuration, std::move(delegate), std::move(sampleQueue)));
}

}  // namespace orvane::mutter

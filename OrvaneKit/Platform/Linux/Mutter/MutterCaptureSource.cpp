#include "OrvaneKit/Platform/Linux/Mutter/MutterCaptureSource.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "OrvaneKit/Platform/Linux/Mutter/MutterVirtualDisplayBackend.hpp"
#include "OrvaneKit/Platform/Linux/PipeWire/PictureFeed.hpp"
#include "OrvaneKit/Runtime/KitLog.hpp"

namespace orvane::mutter {

namespace {

class MutterCaptureStream final : public CaptureStream {
  public:
    MutterCaptureStream(std::weak_ptr<VirtualMonitor> monitor, CaptureStreamConfiguration configuration,
                        std::weak_ptr<CaptureStreamDelegate> delegate, std::shared_ptr<Queue> sampleQueue)
        : monitor_(std::move(monitor)),
          configuration_(configuration),
          feed_(configuration, std::move(delegate), std::move(sampleQueue)) {}
    // A stream of one of Mutter's own monitors, recorded when it starts.
    MutterCaptureStream(std::shared_ptr<MutterSession> session, Monitor recorded,
                        CaptureStreamConfiguration configuration,
                        std::weak_ptr<CaptureStreamDelegate> delegate, std::shared_ptr<Queue> sampleQueue)
        : MutterCaptureStream({}, configuration, std::move(delegate), std::move(sampleQueue)) {
        session_ = std::move(session);
        recorded_ = std::move(recorded);
    }

    ~MutterCaptureStream() override { stop(); }

    Result<void, CaptureSourceError> start() override {
        if (started_.exchange(true)) {
            return failure(
                CaptureSourceError{CaptureSourceError::Code::startFailed, "a stream starts only once"});
        }
        if (session_) {
            const MonitorMode* mode = recorded_.currentMode();
            std::string why;
            bool refused = false;
            recording_ = VirtualMonitor::create(session_, {}, why, &refused);
            if (!mode || !recording_ ||
                !recording_->recordMonitor(recorded_.connector, mode->width, mode->height, mode->refreshRate,
                                           why, &refused)) {
                // A bus that answers AccessDenied keeps this process from the screen.
                return failure(CaptureSourceError{
                    refused ? CaptureSourceError::Code::notAllowed : CaptureSourceError::Code::startFailed,
                    "cannot record monitor " + recorded_.connector + ": " + why});
            }
            monitor_ = recording_;
        }
        auto monitor = monitor_.lock();
        if (!monitor || !monitor->pipeWire()) {
            return failure(
                CaptureSourceError{CaptureSourceError::Code::displayGone, "the virtual monitor is gone"});
        }
        kitLog(LogLevel::info,
               "capture of monitor %s (display %u) through its PipeWire stream into %dx%d pictures",
               monitor->connector().c_str(), monitor->displayID(), configuration_.width,
               configuration_.height);
        feed_.attach(*monitor->pipeWire());
        monitor->setEndHandler([this](const CaptureSourceError& error) { feed_.reportStop(this, error); });
        return {};
    }

    void stop() override {
        if (auto monitor = monitor_.lock(); monitor && monitor->pipeWire() && started_) {
            monitor->setEndHandler(nullptr);
            feed_.detach(*monitor->pipeWire());
        }
    }

  private:
    std::weak_ptr<VirtualMonitor> monitor_;
    std::shared_ptr<MutterSession> session_;  // with recorded_: Mutter's monitor to record
    Monitor recorded_;
    std::shared_ptr<VirtualMonitor> recording_;
    CaptureStreamConfiguration configuration_;
    pipewire::PictureFeed feed_;
    std::atomic<bool> started_{false};
};

}  // namespace

Result<std::vector<CaptureDisplay>, CaptureSourceError> MutterCaptureSource::displays() {
    const MonitorState state = session_->state();
    std::vector<CaptureDisplay> displays;
    for (const auto& monitor : state.monitors) {
        if (monitor.placed) {
            displays.push_back({monitorDisplayID(monitor.connector), monitor.bounds});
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
    if (auto monitor = session_->virtualMonitor(display.displayID)) {
        return std::shared_ptr<CaptureStream>(std::make_shared<MutterCaptureStream>(
            monitor, configuration, std::move(delegate), std::move(sampleQueue)));
    }
    const MonitorState state = session_->lastState();
    const Monitor* recorded = state.find(display.displayID);
    if (!recorded || !recorded->placed) {
        return failure(CaptureSourceError{CaptureSourceError::Code::displayGone,
                                          "display " + std::to_string(display.displayID) + " is not shown"});
    }
    return std::shared_ptr<CaptureStream>(std::make_shared<MutterCaptureStream>(
        session_, *recorded, configuration, std::move(delegate), std::move(sampleQueue)));
}

}  // namespace orvane::mutter

/*
 * Turns the pictures of a Mutter monitor into paced NV12 pictures for a delegate. makeStream()
 * picks the kind of stream: one over a virtual monitor the session already holds, or one that
 * opens a recording of its own in start(). Either way start() makes the pool and hangs deliver()
 * on the monitor's PipeWire stream as its sink. deliver() collects changes, drops pictures that
 * come too soon or find no free buffer, converts the rest and posts them to the sample queue,
 * where the delegate is called. stop() takes the handlers off again.
 */
#include "OrvaneKit/Platform/Linux/Mutter/MutterCaptureSource.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "OrvaneKit/Platform/FramePacer.hpp"
#include "OrvaneKit/Platform/Linux/Mutter/MutterVirtualDisplayBackend.hpp"
#include "OrvaneKit/Platform/Linux/Pixels/PictureDifference.hpp"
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
        // The flag stays set when the start fails below, so a new attempt needs a new stream.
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
            // recording_ holds the monitor for as long as the stream lives. monitor_ is weak for
            // both kinds of stream, so the code from here on need not tell them apart.
            monitor_ = recording_;
        }
        auto monitor = monitor_.lock();
        if (!monitor || !monitor->pipeWire()) {
            return failure(
                CaptureSourceError{CaptureSourceError::Code::displayGone, "the virtual monitor is gone"});
        }
        // A queue depth of 0 or less still gives one buffer, without which deliver() could hand
        // nothing on.
        pool_ = PixelBufferPool::create(
            configuration_.width, configuration_.height,
            static_cast<std::size_t>(std::max<std::int64_t>(configuration_.queueDepth, 1)));
        kitLog(LogLevel::info,
               "capture of monitor %s (display %u) through its PipeWire stream into %dx%d pictures",
               monitor->connector().c_str(), monitor->displayID(), configuration_.width,
               configuration_.height);
        monitor->pipeWire()->setSink(
            [this](const std::uint8_t* bgrx, int stride, int width, int height,
                   const pixels::ChangedRegion& changed) { deliver(bgrx, stride, width, height, changed); });
        monitor->setEndHandler([this](const CaptureSourceError& error) {
            sampleQueue_->post([delegate = delegate_, stream = this, error] {
                if (auto receiver = delegate.lock()) {
                    receiver->captureStreamDidStop(stream, error);
                }
            });
        });
        return {};
    }

    void stop() override {
        // started_ keeps a stream that never started from clearing the handlers of another stream
        // on the same virtual monitor.
        if (auto monitor = monitor_.lock(); monitor && monitor->pipeWire() && started_) {
            monitor->setEndHandler(nullptr);
            monitor->pipeWire()->setSink(nullptr);
        }
    }

  private:
    // On the PipeWire thread.
    void deliver(const std::uint8_t* bgrx, int stride, int width, int height,
                 const pixels::ChangedRegion& changed) {
        // A picture left out leaves its change to the next one handed on.
        if (pending_.width() != width || pending_.height() != height) {
            // A region is bound to one picture size. On a new size the old region means nothing,
            // so everything counts as changed.
            pending_ = pixels::ChangedRegion(width, height);
            pending_.addWhole();
        }
        pending_.add(changed);
        const std::uint64_t now = monotonicNanos();
        // Too early for the minimum frame interval: the picture is dropped, but its change is
        // already in pending_.
        if (pacer_.nextAllowed(now) > now) {
            return;
        }
        // Without a free buffer the picture is dropped before admit(), so it does not use up a
        // turn of the pacer and the next picture need not wait for another interval.
        auto picture = pool_->acquire();
        if (!picture) {
            return;
        }
        converter_.convert(bgrx, stride, width, height, *picture);
        pacer_.admit(now);
        // Mutter 43 attaches no damage to its buffers: what changed is then found by comparison with
        // the last picture handed on, so that the encoder can pass over the rest.
        std::vector<Rect> changedInPicture;
        if (pending_.whole()) {
            changedInPicture = difference_.changed(*picture);
        } else {
            changedInPicture = pending_.inPicture(configuration_.width, configuration_.height);
            // Keeps difference_ in step with what is handed on even when the damage is known;
            // otherwise a later comparison would be made against an older picture.
            difference_.take(*picture, changedInPicture);
        }
        CapturedPicture captured{std::move(picture), std::move(changedInPicture), now};
        pending_.clear();
        // The weak delegate is locked on the queue, when the picture's turn comes; if the delegate
        // is gone by then, the picture is just released.
        sampleQueue_->post([delegate = delegate_, captured = std::move(captured)] {
            if (auto receiver = delegate.lock()) {
                receiver->captureStreamDidCapture(captured);
            }
        });
    }

    std::weak_ptr<VirtualMonitor> monitor_;
    std::shared_ptr<MutterSession> session_;  // with recorded_: Mutter's monitor to record
    Monitor recorded_;
    std::shared_ptr<VirtualMonitor> recording_;
    CaptureStreamConfiguration configuration_;
    std::weak_ptr<CaptureStreamDelegate> delegate_;
    std::shared_ptr<Queue> sampleQueue_;
    std::shared_ptr<PixelBufferPool> pool_;
    pixels::PixelConverter converter_;
    pixels::ChangedRegion pending_;  // changed since the last picture handed on
    pixels::PictureDifference difference_;
    // Built from configuration_, so it has to stay declared after it: members are initialised in
    // order of declaration. A negative interval counts as 0.
    FramePacer pacer_{
        static_cast<std::uint64_t>(std::max<std::int64_t>(configuration_.minimumFrameInterval.count(), 0))};
    std::atomic<bool> started_{false};
};

}  // namespace

Result<std::vector<CaptureDisplay>, CaptureSourceError> MutterCaptureSource::displays() {
    // Asks Mutter anew. If that fails, state() gives the last state known, so this method reports
    // no error of its own.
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
    // Virtual monitors are looked up first: they already have a stream to take pictures from, and
    // going on to the code below would open a second one.
    if (auto monitor = session_->virtualMonitor(display.displayID)) {
        return std::shared_ptr<CaptureStream>(std::make_shared<MutterCaptureStream>(
            monitor, configuration, std::move(delegate), std::move(sampleQueue)));
    }
    // The state last read is enough here and saves a bus call. The monitor found is copied into
    // the stream, since this state ends with the method.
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

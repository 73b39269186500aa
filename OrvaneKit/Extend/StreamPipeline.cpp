#include "OrvaneKit/Extend/StreamPipeline.hpp"

#include <algorithm>
#include <utility>

#include "OrvaneKit/Displays/VirtualDisplay.hpp"
#include "OrvaneKit/Media/DisplayCapture.hpp"
#include "OrvaneKit/Media/VideoEncoder.hpp"
#include "OrvaneKit/Protocol/FrameHeader.hpp"
#include "OrvaneKit/Protocol/StreamConfig.hpp"
#include "OrvaneKit/Protocol/VideoPacket.hpp"
#include "OrvaneKit/Runtime/KitLog.hpp"

namespace orvane {

namespace {

// "OrvaneExtender – " (an en dash between two spaces) and the viewer's name.
constexpr const char* displayNamePrefix = "OrvaneExtender \xE2\x80\x93 ";

// Rectangles of dropped pictures kept for the next one encoded; beyond, it is told the whole picture.
constexpr std::size_t maxDroppedChanges = 64;

// Stops a capture and releases it once it has stopped (it holds itself only weakly meanwhile).
void stopCapture(std::shared_ptr<DisplayCapture> capture, std::function<void()> then) {
    // The raw pointer is taken first because the lambda's capture moves the shared pointer away.
    // The callback then owns the capture, so it lives at least until it has reported that it
    // stopped.
    auto* stopping = capture.get();
    stopping->stop([capture = std::move(capture), then = std::move(then)] { then(); });
}

}  // namespace

std::shared_ptr<StreamPipeline> StreamPipeline::create(Runtime& runtime, SessionPlatform platform,
                                                       StreamSettings settings,
                                                       std::shared_ptr<FramedLink> link,
                                                       EventHandler onEvent) {
    // make_shared needs a public constructor; the private tag type keeps other code from calling
    // it. Shared ownership is required, since the methods rely on weak_from_this() and
    // shared_from_this().
    return std::make_shared<StreamPipeline>(Private{}, runtime, std::move(platform), std::move(settings),
                                            std::move(link), std::move(onEvent));
}

StreamPipeline::StreamPipeline(Private, Runtime& runtime, SessionPlatform platform, StreamSettings settings,
                               std::shared_ptr<FramedLink> link, EventHandler onEvent)
    : runtime_(runtime),
      platform_(std::move(platform)),
      settings_(std::move(settings)),
      link_(std::move(link)),
      onEvent_(std::move(onEvent)),
      queue_(runtime.makeSerialQueue("orvane.pipeline")) {}

void StreamPipeline::report(const Event& event) const {
    if (onEvent_) {
        onEvent_(event);
    }
}

void StreamPipeline::fail(SessionEnd::Cause cause, std::string detail, bool notAllowed) {
    report({Event::Kind::failed, SessionEnd{cause, std::move(detail), notAllowed}, false});
}

bool StreamPipeline::isStopping() const {
    std::lock_guard lock(lock_);
    return stopping_;
}

// MARK: building, on the pipeline queue

void StreamPipeline::build(ViewerHello hello, ViewerDisplayOptions options, bool keepsDisplayExtended) {
    // The queued step holds the pipeline weakly, so a build that has not begun does not keep an
    // abandoned pipeline alive. The hello and options are stored in the step because it runs after
    // the caller has returned.
    queue_->post([weak = weak_from_this(), hello = std::move(hello), options, keepsDisplayExtended] {
        if (auto self = weak.lock()) {
            self->begin(hello, options, keepsDisplayExtended);
        }
    });
}

void StreamPipeline::begin(const ViewerHello& hello, const ViewerDisplayOptions& options,
                           bool keepsDisplayExtended) {
    if (isStopping()) {
        return;
    }
    if (options.mode == DisplayMode::extend) {
        std::int64_t pointWidth = hello.pointWidth();
        std::int64_t pointHeight = hello.pointHeight();
        bool hiDPI = hello.scale >= 2;
        if (auto chosen = DisplayResolution::resolve(options.divisor, hello.pixelWidth, hello.pixelHeight,
                                                     hello.scale)) {
            pointWidth = chosen->pointWidth;
            pointHeight = chosen->pointHeight;
            hiDPI = chosen->hiDPI;
        }
        if (!platform_.displays.services || !platform_.displays.virtualDisplays) {
            fail(SessionEnd::Cause::startFailed, std::string(describe(VirtualDisplayError::creationFailed)));
            return;
        }
        auto created = VirtualDisplay::create(
            runtime_, platform_.displays, platform_.guard, displayNamePrefix + hello.name, pointWidth,
            pointHeight, hiDPI, static_cast<double>(settings_.framesPerSecond),
            VirtualDisplay::serial(hello.deviceID), keepsDisplayExtended,
            options.placement.value_or(DisplayPlacement::right), hello.scale);
        if (!created) {
            fail(SessionEnd::Cause::startFailed, std::string(describe(created.error())));
            return;
        }
        const std::uint64_t deadline =
            runtime_.clock().monotonicNanos() +
            static_cast<std::uint64_t>(seconds(settings_.displayReadyTimeoutSeconds).count());
        // Polling without a pause would spin the queue until the deadline.
        const Duration poll =
            std::max<Duration>(seconds(settings_.displayReadyPollSeconds), std::chrono::milliseconds(1));
        awaited_ = std::move(created).value();
        waitForMode(deadline, poll);
        return;
    }

    const auto& services = platform_.displays.services;
    if (!services) {
        fail(SessionEnd::Cause::startFailed, "no display services");
        return;
    }
    Target target;
    const DisplaySnapshot displays = services->snapshot();
    target.displayID = MirrorSources::resolve(displays, options.mirrorSource);
    if (options.mirrorSource && MirrorSources::find(displays, *options.mirrorSource) == nullDisplayID) {
        kitLog(LogLevel::info, "the display to mirror is not connected; mirroring the main display %u",
               target.displayID);
    }
    std::int64_t sourceWidth = hello.pixelWidth;
    std::int64_t sourceHeight = hello.pixelHeight;
    if (auto mode = displays.currentMode(target.displayID)) {
        sourceWidth = mode->pixelWidth;
        sourceHeight = mode->pixelHeight;
    }
    std::tie(target.width, target.height) =
        DisplayResolution::mirrorPixelSize(sourceWidth, sourceHeight, hello.pixelWidth, hello.pixelHeight);
    watchBounds(target.displayID);
    makeEncoderAndCapture(target);
}

void StreamPipeline::waitForMode(std::uint64_t deadline, Duration poll) {
    if (isStopping()) {
        // The display must go before tearDown() is called, because tearDown() returns early while
        // awaited_ is set. The capture and encoder arguments are empty since neither is made until
        // the wait is over. If tearDownWaits_ is still false, the tear-down queued by stop() has
        // yet to run and will find nothing to wait for.
        awaited_.reset();
        if (tearDownWaits_) {
            tearDown({}, {}, std::exchange(tearDownKeepAlive_, nullptr));
        }
        return;
    }
    // The mode is tried before the clock is read, so it gets at least one attempt even with a
    // timeout of zero. While it fails and time remains, the step queues itself again instead of
    // blocking, which lets a tear-down run between polls.
    if (!awaited_->selectRequestedMode() && runtime_.clock().monotonicNanos() < deadline) {
        queue_->postAfter(poll, [weak = weak_from_this(), deadline, poll] {
            if (auto self = weak.lock()) {
                self->waitForMode(deadline, poll);
            }
        });
        return;
    }
    // The move empties awaited_, so a tear-down queued from now on no longer waits.
    std::shared_ptr<VirtualDisplay> display = std::move(awaited_);
    // A display whose mode never became current is still used, with the mode it runs.
    const Size pixels = display->pixelSize();
    const Target target{display->displayID, static_cast<std::int64_t>(pixels.width),
                        static_cast<std::int64_t>(pixels.height)};
    {
        // Stored without checking stopping_: if stop() came since the check above, its tear-down
        // is queued behind this step and takes display_ from here.
        std::lock_guard lock(lock_);
        display_ = std::move(display);
    }
    watchBounds(target.displayID);
    makeEncoderAndCapture(target);
}

void StreamPipeline::watchBounds(DisplayID display) {
    const auto& services = platform_.displays.services;
    // Every change may move the display (another one added at its left, a new mode): the bounds are
    // read again at the next input event after one, and not at any other.
    const std::uint64_t token = services->addReconfigurationCallback(
        [stale = boundsStale_](DisplayID, std::uint32_t) { stale->store(true); });
    {
        // Registration happens outside lock_, so stop() may have run in between and found no token
        // to remove. Checking stopping_ and storing the token under one lock leaves exactly one
        // side to unregister: stop() when the token was stored, the call at the end of this method
        // otherwise.
        std::lock_guard lock(lock_);
        if (!stopping_) {
            boundsDisplay_ = display;
            boundsWatch_ = token;
            // Forces the first inputBounds() call to read from the services, as bounds_ holds
            // nothing for this display yet.
            boundsStale_->store(true);
            return;
        }
    }
    services->removeReconfigurationCallback(token);
}

void StreamPipeline::makeEncoderAndCapture(Target target) {
    // Without a factory nothing can compress: the same refusal as a factory that makes nothing.
    auto made = platform_.compressorFactory
                    ? VideoEncoder::create(target.width, target.height, settings_,
                                           platform_.compressorFactory, platform_.encoderName)
                    : Result<std::shared_ptr<VideoEncoder>, VideoEncoderError>(
                          failure(VideoEncoderError::creationFailed));
    if (!made) {
        fail(SessionEnd::Cause::startFailed, std::string(describe(made.error())));
        return;
    }
    std::weak_ptr<StreamPipeline> weak = weak_from_this();
    auto encoder = std::move(made).value();
    encoder->onConfig = [weak](const StreamConfig& config) {
        auto self = weak.lock();
        auto payload = config.encoded();
        if (self && payload && !self->isStopping()) {
            self->link_->send(MessageType::config, *payload);
        }
    };
    encoder->onPacket = [weak](const VideoPacket& packet) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        const auto payload = packet.encoded();
        {
            std::lock_guard lock(self->lock_);
            // After the end the link carries nothing but the bye.
            if (self->stopping_) {
                return;
            }
            ++self->pending_;
            self->stats_.framesSent += 1;
            self->stats_.bytesSent += FrameHeader::frameByteCount(payload.size());
        }
        self->link_->send(MessageType::video, payload, [weak](std::optional<NetworkError>) {
            if (auto self = weak.lock()) {
                std::lock_guard lock(self->lock_);
                --self->pending_;
            }
        });
    };

    std::shared_ptr<DisplayCapture> capture;
    if (platform_.captureSource) {
        capture = DisplayCapture::create(runtime_, platform_.captureSource);
        capture->onFrame = [weak](const CapturedPicture& captured) {
            if (auto self = weak.lock()) {
                self->captured(captured);
            }
        };
        capture->onStop = [weak](const CaptureSourceError& error) {
            if (auto self = weak.lock()) {
                self->captureStopped(error);
            }
        };
    }
    {
        std::lock_guard lock(lock_);
        if (stopping_) {
            // The pieces were taken before these were made: nothing has used them, they go here,
            // before the tear-down queued behind this step reports.
            encoder->invalidate();
            return;
        }
        encoder_ = encoder;
        capture_ = capture;
    }
    report({Event::Kind::targetReady, std::nullopt, false});
    if (!capture) {
        fail(SessionEnd::Cause::startFailed, "no screen capture");
        return;
    }
    capture->start(static_cast<std::uint32_t>(target.displayID), static_cast<int>(target.width),
                   static_cast<int>(target.height), settings_, [weak](Result<void, CaptureFailure> result) {
                       std::optional<CaptureFailure> failed;
                       if (!result) {
                           failed = result.error();
                       }
                       auto self = weak.lock();
                       if (!self) {
                           return;
                       }
                       self->queue_->post([weak, failed = std::move(failed)] {
                           if (auto self = weak.lock()) {
                               self->started(failed);
                           }
                       });
                   });
}

void StreamPipeline::started(std::optional<CaptureFailure> failed) {
    bool extended = false;
    {
        std::lock_guard lock(lock_);
        if (stopping_) {
            return;
        }
        extended = display_ != nullptr;
    }
    if (failed) {
        fail(SessionEnd::Cause::startFailed, describe(*failed), isNotAllowed(*failed));
        return;
    }
    report({Event::Kind::streaming, std::nullopt, extended});
}

// MARK: tear-down

void StreamPipeline::stop(std::shared_ptr<const void> keepAlive) {
    std::shared_ptr<DisplayCapture> capture;
    std::shared_ptr<VideoEncoder> encoder;
    std::uint64_t boundsWatch = 0;
    {
        std::lock_guard lock(lock_);
        if (stopping_) {
            return;
        }
        stopping_ = true;
        refinements_.timer.cancel();
        refinements_.picture.reset();
        capture = std::exchange(capture_, nullptr);
        encoder = std::exchange(encoder_, nullptr);
        boundsDisplay_ = nullDisplayID;
        boundsWatch = std::exchange(boundsWatch_, 0);
    }
    if (boundsWatch != 0) {
        platform_.displays.services->removeReconfigurationCallback(boundsWatch);
    }
    // Held strongly: a pipeline released meanwhile still lets its pieces go on its queue.
    queue_->post([self = shared_from_this(), capture = std::move(capture), encoder = std::move(encoder),
                  keepAlive = std::move(keepAlive)]() mutable {
        self->tearDown(std::move(capture), std::move(encoder), std::move(keepAlive));
    });
}

void StreamPipeline::tearDown(std::shared_ptr<DisplayCapture> capture, std::shared_ptr<VideoEncoder> encoder,
                              std::shared_ptr<const void> keepAlive) {
    if (awaited_) {
        // The display belongs to the mode wait, which releases it at its next poll and then finishes
        // this tear-down.
        tearDownWaits_ = true;
        // A session passed as keepAlive owns this pipeline, so storing it makes a cycle that keeps
        // both alive until the next poll. waitForMode() breaks the cycle by emptying the member as
        // it resumes the tear-down.
        tearDownKeepAlive_ = std::move(keepAlive);
        return;
    }
    tearDownWaits_ = false;
    // keepAlive is captured only for its lifetime: the owner exists until this closure is
    // destroyed, which is after the stopped report. The encoder is invalidated only once the
    // capture has stopped and can deliver no more pictures.
    auto rest = [self = shared_from_this(), encoder = std::move(encoder), keepAlive = std::move(keepAlive)] {
        if (encoder) {
            encoder->invalidate();
        }
        std::shared_ptr<VirtualDisplay> display;
        {
            std::lock_guard lock(self->lock_);
            // Taken under lock_ but released outside it, so the removal does not run with the lock
            // held. A caller that still holds a pointer from display() delays the removal until it
            // lets go.
            display = std::exchange(self->display_, nullptr);
        }
        display.reset();  // removes the display from the system
        self->report({Event::Kind::stopped, std::nullopt, false});
    };
    if (capture) {
        stopCapture(std::move(capture), std::move(rest));
    } else {
        // Without a capture, for example after a failed build, there is no stop to wait for and
        // the rest runs at once on this queue.
        rest();
    }
}

// MARK: pictures and bounds

void StreamPipeline::captured(const CapturedPicture& captured) {
    std::lock_guard order(encodeOrder_);
    std::shared_ptr<VideoEncoder> encoder;
    std::vector<Rect> changed;  // empty: the whole picture
    {
        std::lock_guard lock(lock_);
        if (stopping_) {
            return;
        }
        stats_.framesCaptured += 1;
        const bool whole = captured.changed.empty() || droppedWhole_;
        if (pending_ > settings_.maxPendingFrames) {
            stats_.framesDropped += 1;
            // The next picture encoded is told what changed in this one too. Many drops in a row make
            // it the whole picture rather than a long list.
            droppedWhole_ = whole || droppedChanges_.size() + captured.changed.size() > maxDroppedChanges;
            droppedChanges_.insert(droppedChanges_.end(), captured.changed.begin(), captured.changed.end());
            if (droppedWhole_) {
                droppedChanges_.clear();
            }
        } else {
            encoder = encoder_;
            changed = std::exchange(droppedChanges_, {});
            droppedWhole_ = false;
            if (whole) {
                changed.clear();
            } else {
                changed.insert(changed.end(), captured.changed.begin(), captured.changed.end());
            }
        }
        // The refinements of the picture before are called off; this one's follow it, also when it
        // was dropped: then the first of them sends it.
        Refinements& next = refinements_;
        next.timer.cancel();
        next.generation += 1;
        next.picture = refinement_.pictures > 0 ? captured.picture : nullptr;
        next.encoded = encoder != nullptr;
        next.capturePts = captured.captureNanos;
        next.capturedAt = runtime_.clock().monotonicNanos();
        next.done = 0;
        if (next.picture) {
            scheduleRefinement();
        }
    }
    if (encoder) {
        encoder->encode(captured.picture, captured.captureNanos, std::move(changed));
    }
}

void StreamPipeline::scheduleRefinement() {
    refinements_.timer = queue_->postAfter(refinement_.interval,
                                           [weak = weak_from_this(), generation = refinements_.generation] {
                                               if (auto self = weak.lock()) {
                                                   self->refine(generation);
                                               }
                                           });
}

void StreamPipeline::refine(std::uint64_t generation) {
    std::lock_guard order(encodeOrder_);
    std::shared_ptr<VideoEncoder> encoder;
    std::shared_ptr<const PixelBuffer> picture;
    std::uint64_t pts = 0;
    bool again = false;
    {
        std::lock_guard lock(lock_);
        Refinements& current = refinements_;
        if (stopping_ || current.generation != generation || !current.picture) {
            return;  // a later picture came, or the session ends
        }
        current.done += 1;
        // Never urgent: skipped while sends wait or a picture is still inside the encoder (so the
        // encoder never holds more pictures than the capture's pool has).
        if (pending_ <= settings_.maxPendingFrames && encoder_ && encoder_->picturesInFlight() == 0) {
            encoder = encoder_;
            picture = current.picture;
            again = std::exchange(current.encoded, true);
            if (!again) {
                // A dropped picture sent whole: what the drops changed is in it.
                droppedChanges_.clear();
                droppedWhole_ = false;
            }
            stats_.framesRefined += 1;
            // In capture time: the stream's clock need not be the runtime's.
            pts = current.capturePts + (runtime_.clock().monotonicNanos() - current.capturedAt);
        }
        if (current.done < refinement_.pictures) {
            scheduleRefinement();
        } else {
            current.picture.reset();  // back to the capture's pool
        }
    }
    if (encoder) {
        encoder->encode(std::move(picture), pts, {}, again);
    }
}

void StreamPipeline::captureStopped(const CaptureSourceError& error) {
    if (isCaptureHeld()) {
        kitLog(LogLevel::defaultLevel, "capture stopped during AirPlay restart; restarting it afterward");
        return;
    }
    fail(SessionEnd::Cause::captureStopped, error.message, isNotAllowed(error));
}

void StreamPipeline::holdCaptureStops(bool hold) {
    std::lock_guard lock(lock_);
    captureHold_ = hold;
}

bool StreamPipeline::isCaptureHeld() const {
    std::lock_guard lock(lock_);
    return captureHold_;
}

void StreamPipeline::restartCapture() {
    auto held = capture();
    if (!held) {
        return;
    }
    held->restart([weak = weak_from_this()](Result<void, CaptureFailure> result) {
        if (result) {
            return;
        }
        if (auto self = weak.lock()) {
            self->fail(SessionEnd::Cause::captureRestartFailed, describe(result.error()),
                       isNotAllowed(result.error()));
        }
    });
}

Rect StreamPipeline::inputBounds() const {
    DisplayID display = nullDisplayID;
    {
        std::lock_guard lock(lock_);
        display = boundsDisplay_;
        // Cleared before the read: a change that comes during it makes the next call read again.
        if (display == nullDisplayID) {
            return Rect{};
        }
        if (!boundsStale_->exchange(false)) {
            return bounds_;
        }
    }
    const Rect read = platform_.displays.services->snapshot().bounds(display);
    std::lock_guard lock(lock_);
    bounds_ = read;
    return read;
}

SessionStats StreamPipeline::stats() const {
    // rttMillis stays 0 in this copy; ViewerSession fills it in from its own measurement.
    std::lock_guard lock(lock_);
    return stats_;
}

std::int64_t StreamPipeline::pendingSends() const {
    std::lock_guard lock(lock_);
    return pending_;
}

std::shared_ptr<VirtualDisplay> StreamPipeline::display() const {
    std::lock_guard lock(lock_);
    return display_;
}

std::shared_ptr<DisplayCapture> StreamPipeline::capture() const {
    std::lock_guard lock(lock_);
    return capture_;
}

std::shared_ptr<VideoEncoder> StreamPipeline::encoder() const {
    std::lock_guard lock(lock_);
    return encoder_;
}

}  // namespace orvane

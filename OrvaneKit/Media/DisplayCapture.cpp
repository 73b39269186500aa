/*
 * Waits on the runtime's workers until the source lists the wanted display, then runs a stream for
 * it and passes its pictures, and its end, to the owner's handlers. A start puts its request into
 * a shared Search that searchStep carries from poll to poll. The display it finds becomes part of
 * target_, from which beginStream builds the stream, then and again at a restart. Target, streams
 * and stop generation are shared between threads under mutex_; the handlers are read without it,
 * so they must not be changed while a stream runs.
 */
#include "OrvaneKit/Media/DisplayCapture.hpp"

#include <algorithm>
#include <limits>

#include "OrvaneKit/Platform/PixelBuffer.hpp"

namespace orvane {

namespace {

constexpr std::int64_t lowestFramesPerSecond = 1;
constexpr std::int64_t highestFramesPerSecond = 1000;
constexpr Duration shortestPoll = std::chrono::milliseconds(1);

// A negative delay counts as zero. The room left is compared before adding, so the sum cannot
// wrap: with 5 left below the maximum, a delay of 10 gives the maximum. A wrapped deadline would
// lie in the past and end the wait after one query.
std::uint64_t addSaturating(std::uint64_t base, Duration delay) {
    const auto extra = static_cast<std::uint64_t>(std::max(delay, Duration::zero()).count());
    return extra > std::numeric_limits<std::uint64_t>::max() - base
               ? std::numeric_limits<std::uint64_t>::max()
               : base + extra;
}

CaptureSourceError cancelledError() {
    return {CaptureSourceError::Code::cancelled, "the capture was stopped before its display appeared"};
}

// The stream settings as the platform takes them. Nonsense values from a stored record are brought
// into range here so that no setting can stop a session from streaming.
CaptureStreamConfiguration configurationFor(const DisplayCapture::Target& target) {
    CaptureStreamConfiguration configuration;
    configuration.width = target.pixelWidth;
    configuration.height = target.pixelHeight;
    // The lower bound also keeps the division below from dividing by zero. 60 gives 16,666,666 ns
    // between pictures; 5000 is held at 1000 and gives 1,000,000 ns.
    const auto fps =
        std::clamp(target.settings.framesPerSecond, lowestFramesPerSecond, highestFramesPerSecond);
    configuration.minimumFrameInterval = std::chrono::nanoseconds(1'000'000'000 / fps);
    configuration.pixelFormat = pixelFormat420v;
    configuration.queueDepth = std::max<std::int64_t>(target.settings.captureQueueDepth, 1);
    configuration.showsCursor = true;
    return configuration;
}

}  // namespace

std::string describe(CaptureError error) {
    switch (error) {
        case CaptureError::displayNotFound:
            return "the display did not appear among the capturable displays in time";
        case CaptureError::permissionDenied:
            return "screen capture is not permitted";
    }
    return "unknown capture error";
}

std::string describe(const CaptureFailure& failure) {
    if (const auto* own = std::get_if<CaptureError>(&failure)) {
        return describe(*own);
    }
    return std::get<CaptureSourceError>(failure).message;
}

// A refusal can arrive in either alternative of the variant, so both are tested.
bool isNotAllowed(const CaptureFailure& failure) {
    if (const auto* own = std::get_if<CaptureError>(&failure)) {
        return *own == CaptureError::permissionDenied;
    }
    return std::get<CaptureSourceError>(failure).code == CaptureSourceError::Code::notAllowed;
}

// One start's wait for its display.
struct DisplayCapture::Search {
    std::uint32_t displayID;
    int pixelWidth;
    int pixelHeight;
    StreamSettings settings;
    // In nanoseconds of the monotonic clock.
    std::uint64_t deadline;
    Duration poll;
    // The value of stopGeneration_ when start was called; a different value later means stop()
    // came in between.
    std::uint64_t generation;
    Completion<void, CaptureFailure> done;
};

// Shared ownership is required: the posted jobs and the stream reach the capture through
// weak_from_this(), which is empty for an object no shared_ptr owns.
std::shared_ptr<DisplayCapture> DisplayCapture::create(Runtime& runtime,
                                                       std::shared_ptr<CaptureSource> source) {
    return std::shared_ptr<DisplayCapture>(new DisplayCapture(runtime, std::move(source)));
}

DisplayCapture::DisplayCapture(Runtime& runtime, std::shared_ptr<CaptureSource> source)
    : runtime_(runtime), source_(std::move(source)), queue_(runtime.makeSerialQueue("orvane.capture")) {}

DisplayCapture::~DisplayCapture() = default;  // dropping the stream stops it

void DisplayCapture::start(std::uint32_t displayID, int pixelWidth, int pixelHeight,
                           const StreamSettings& settings, Completion<void, CaptureFailure> done) {
    auto search = std::make_shared<Search>();
    search->displayID = displayID;
    search->pixelWidth = pixelWidth;
    search->pixelHeight = pixelHeight;
    search->settings = settings;
    // The monotonic clock, not the calendar: setting the date during the wait neither ends it early
    // nor stretches it.
    search->deadline =
        addSaturating(runtime_.clock().monotonicNanos(), seconds(settings.displayReadyTimeoutSeconds));
    // The lower bound keeps a zero or negative setting from making the polls follow each other
    // without a pause.
    search->poll = std::max(seconds(settings.displayReadyPollSeconds), shortestPoll);
    search->done = std::move(done);
    {
        std::lock_guard lock(mutex_);
        // Read on the caller's thread and not in the first step, so that a stop() made right after
        // start is noticed even if no worker has run yet.
        search->generation = stopGeneration_;
    }
    runtime_.workers()->post([weak = weak_from_this(), search] { searchStep(weak, search); });
}

// One round of the wait: it either completes the search or schedules the next round, so `done`
// runs once. The capture is held only weakly between rounds, and a wait does not keep it alive.
void DisplayCapture::searchStep(std::weak_ptr<DisplayCapture> weak, std::shared_ptr<Search> search) {
    auto self = weak.lock();
    if (!self) {
        search->done(failure(CaptureFailure(cancelledError())));
        return;
    }
    {
        std::lock_guard lock(self->mutex_);
        if (self->stopGeneration_ != search->generation) {
            search->done(failure(CaptureFailure(cancelledError())));
            return;
        }
    }
    // A failed query ends the wait with the platform's error; only a list without the display is
    // asked for again.
    auto listed = self->source_->displays();
    if (!listed) {
        search->done(failure(CaptureFailure(listed.error())));
        return;
    }
    const auto& displays = listed.value();
    const auto found = std::find_if(displays.begin(), displays.end(), [&](const CaptureDisplay& display) {
        return display.displayID == search->displayID;
    });
    if (found != displays.end()) {
        {
            std::lock_guard lock(self->mutex_);
            // Checked again because stop() may have come during the query. Check and store share
            // one lock: a stop() that comes later still finds the target, since its job clears it
            // after raising the generation.
            if (self->stopGeneration_ != search->generation) {
                search->done(failure(CaptureFailure(cancelledError())));
                return;
            }
            self->target_ = Target{*found, search->pixelWidth, search->pixelHeight, search->settings};
        }
        search->done(self->beginStream());
        return;
    }
    // Compared only after a query. With a timeout of 1 s and a poll of 250 ms, the rounds fall at
    // about 0, 250, 500, 750 and 1000 ms, and the last one gives up.
    if (self->runtime_.clock().monotonicNanos() >= search->deadline) {
        search->done(failure(CaptureFailure(CaptureError::displayNotFound)));
        return;
    }
    self->runtime_.workers()->postAfter(search->poll, [weak, search] { searchStep(weak, search); });
}

Result<void, CaptureFailure> DisplayCapture::beginStream() {
    std::optional<Target> target;
    {
        std::lock_guard lock(mutex_);
        target = target_;
    }
    // A stop may have cleared the target since the caller saw it; then there is nothing to start,
    // which counts as success.
    if (!target) {
        return {};
    }
    auto made = source_->makeStream(target->display, configurationFor(*target), weak_from_this(), queue_);
    if (!made) {
        return failure(CaptureFailure(made.error()));
    }
    std::shared_ptr<CaptureStream> stream = std::move(made).value();
    {
        std::lock_guard lock(mutex_);
        // Noted before start(), because the stream may report its end while that call runs.
        // stream_ does not point to it yet, so the report would otherwise be dropped as stale.
        starting_ = stream.get();
        startingStopped_.reset();
    }
    auto started = stream->start();
    std::optional<CaptureSourceError> stoppedEarly;
    {
        std::lock_guard lock(mutex_);
        starting_ = nullptr;
        // After a failed start an early stop report is not passed on: the returned error is the
        // only notice the owner gets.
        if (started) {
            stream_ = stream;
            stoppedEarly = std::exchange(startingStopped_, std::nullopt);
        }
    }
    if (!started) {
        return failure(CaptureFailure(started.error()));
    }
    // A stream that ended by itself while it was starting is reported now that it is the current one.
    if (stoppedEarly) {
        // Called without the lock, which captureStreamDidStop takes itself. The result is still
        // success, and onStop can run before the completion of start or restart.
        captureStreamDidStop(stream.get(), *stoppedEarly);
    }
    return {};
}

// The stream is taken out under the lock but stopped outside it, so a report it makes while
// stopping can take the lock and is ignored, as stream_ is already empty.
void DisplayCapture::endStream() {
    std::shared_ptr<CaptureStream> stream;
    {
        std::lock_guard lock(mutex_);
        stream = std::move(stream_);
        stream_.reset();
    }
    if (stream) {
        stream->stop();
    }
}

void DisplayCapture::restart(Completion<void, CaptureFailure> done) {
    runtime_.workers()->post([weak = weak_from_this(), done = std::move(done)] {
        auto self = weak.lock();
        if (!self) {
            done({});
            return;
        }
        bool hasTarget;
        {
            std::lock_guard lock(self->mutex_);
            hasTarget = self->target_.has_value();
        }
        if (!hasTarget) {
            done({});
            return;
        }
        // The old stream is stopped before the new one is asked for, so this job does not run two
        // at once.
        self->endStream();
        done(self->beginStream());
    });
}

void DisplayCapture::stop(std::function<void()> done) {
    {
        std::lock_guard lock(mutex_);
        // Raised at once on the caller's thread, so a waiting search sees it at its next check,
        // without depending on when the job below runs.
        ++stopGeneration_;
    }
    runtime_.workers()->post([weak = weak_from_this(), done = std::move(done)] {
        if (auto self = weak.lock()) {
            {
                std::lock_guard lock(self->mutex_);
                // Cleared before the stream ends, so that a restart job running from here on finds
                // no target to start again.
                self->target_.reset();
            }
            self->endStream();
        }
        if (done) {
            done();
        }
    });
}

std::optional<DisplayCapture::Target> DisplayCapture::target() const {
    std::lock_guard lock(mutex_);
    return target_;
}

bool DisplayCapture::isStreaming() const {
    std::lock_guard lock(mutex_);
    return stream_ != nullptr;
}

void DisplayCapture::captureStreamDidCapture(const CapturedPicture& captured) {
    // Streams deliver only pictures that changed: while the screen does not, none flow.
    if (!captured.picture) {
        return;
    }
    // Atomic, so frameCount() can be read from other threads without the mutex.
    frameCount_.fetch_add(1);
    if (onFrame) {
        onFrame(captured);
    }
}

void DisplayCapture::captureStreamDidStop(const CaptureStream* stream, const CaptureSourceError& error) {
    {
        std::lock_guard lock(mutex_);
        // The null test keeps a null stream from matching starting_ while nothing is starting. The
        // pointer is only compared, not followed.
        if (stream != nullptr && stream == starting_) {
            startingStopped_ = error;
            return;
        }
        // A report from a stream that a restart or stop already replaced is stale.
        if (!stream_ || stream_.get() != stream) {
            return;
        }
    }
    // Called after the lock is released, so the handler may call methods that take it, such as
    // target() or stop().
    if (onStop) {
        onStop(error);
    }
}

}  // namespace orvane

/*
 * Builds fake capture streams for tests and lets the test drive both the source and each stream by
 * hand. Failures armed on the source are either returned by its own calls or moved into the next
 * stream it builds, which acts on them in start(). Pictures travel from a stream's pool through
 * its sample queue to the delegate, while a stop by itself reaches the delegate directly. Source
 * and streams each guard their changing state with their own mutex.
 */
#include "tests/support/FakeCaptureSource.hpp"

#include <algorithm>

#include "OrvaneKit/Runtime/Clock.hpp"

namespace orvane::test {

// The pool holds at least one picture: a queueDepth of 0 or -2 gives 1, while 3 stays 3.
FakeCaptureStream::FakeCaptureStream(CaptureDisplay display, CaptureStreamConfiguration configuration,
                                     std::weak_ptr<CaptureStreamDelegate> delegate,
                                     std::shared_ptr<Queue> sampleQueue,
                                     std::optional<CaptureSourceError> startError,
                                     std::optional<CaptureSourceError> stopWhileStarting)
    : display_(display),
      configuration_(configuration),
      delegate_(std::move(delegate)),
      sampleQueue_(std::move(sampleQueue)),
      startError_(std::move(startError)),
      stopWhileStarting_(std::move(stopWhileStarting)),
      pool_(PixelBufferPool::create(
          configuration.width, configuration.height,
          static_cast<std::size_t>(std::max<std::int64_t>(configuration.queueDepth, 1)))) {}

Result<void, CaptureSourceError> FakeCaptureStream::start() {
    {
        std::lock_guard lock(mutex_);
        // Counted before the error check, so a refused start still shows in startCount(). The
        // error stays with the stream, and starting it again fails the same way.
        ++starts_;
        if (startError_) {
            return failure(*startError_);
        }
        running_ = true;
    }
    // Runs after the lock is released, because stopByItself() takes the same non-recursive mutex
    // and the delegate may call back into the stream. start() still returns success, although
    // isRunning() is already false.
    if (stopWhileStarting_) {
        stopByItself(*stopWhileStarting_);
    }
    return {};
}

void FakeCaptureStream::stop() {
    std::lock_guard lock(mutex_);
    ++stops_;
    running_ = false;
}

bool FakeCaptureStream::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

int FakeCaptureStream::startCount() const {
    std::lock_guard lock(mutex_);
    return starts_;
}

int FakeCaptureStream::stopCount() const {
    std::lock_guard lock(mutex_);
    return stops_;
}

void FakeCaptureStream::deliver(CapturedPicture captured) {
    // The job holds the delegate weakly and looks it up only when it runs, so a picture queued for
    // a delegate that has since gone is dropped. Whether the stream is running is not checked, so
    // a test can also deliver before start() or after stop().
    sampleQueue_->post([delegate = delegate_, captured = std::move(captured)] {
        if (auto receiver = delegate.lock()) {
            receiver->captureStreamDidCapture(captured);
        }
    });
}

bool FakeCaptureStream::deliverPicture(std::uint8_t luma, std::vector<Rect> changed) {
    auto picture = pool_->acquire();
    if (!picture) {
        return false;
    }
    // Chroma 128 is neutral, which leaves a plain grey set by luma alone.
    picture->fill(luma, 128, 128);
    if (changed.empty()) {
        // Needs the picture's size, so it must come before the picture is moved into the delivery.
        changed.push_back(Rect{{0, 0}, {double(picture->width()), double(picture->height())}});
    }
    deliver({std::move(picture), std::move(changed), monotonicNanos()});
    return true;
}

void FakeCaptureStream::stopByItself(const CaptureSourceError& error) {
    {
        std::lock_guard lock(mutex_);
        // Leaves stops_ alone, so stopCount() counts only calls to stop().
        running_ = false;
    }
    if (auto receiver = delegate_.lock()) {
        receiver->captureStreamDidStop(this, error);
    }
}

Result<std::vector<CaptureDisplay>, CaptureSourceError> FakeCaptureSource::displays() {
    std::lock_guard lock(mutex_);
    // Failed queries count too.
    ++queries_;
    if (queryError_) {
        return failure(*queryError_);
    }
    return displays_;
}

Result<std::shared_ptr<CaptureStream>, CaptureSourceError> FakeCaptureSource::makeStream(
    const CaptureDisplay& display, const CaptureStreamConfiguration& configuration,
    std::weak_ptr<CaptureStreamDelegate> delegate, std::shared_ptr<Queue> sampleQueue) {
    std::lock_guard lock(mutex_);
    // Checked before the stream errors are taken: when building fails, an armed start failure or
    // early stop stays armed for the next stream that does get built.
    if (makeError_) {
        return failure(*std::exchange(makeError_, std::nullopt));
    }
    auto stream = std::make_shared<FakeCaptureStream>(
        display, configuration, std::move(delegate), std::move(sampleQueue),
        std::exchange(startError_, std::nullopt), std::exchange(stopWhileStarting_, std::nullopt));
    // The source shares ownership, so a test can still inspect a stream after the code under test
    // has let go of it.
    streams_.push_back(stream);
    return std::shared_ptr<CaptureStream>(stream);
}

void FakeCaptureSource::setDisplays(std::vector<CaptureDisplay> displays) {
    std::lock_guard lock(mutex_);
    displays_ = std::move(displays);
}

void FakeCaptureSource::failQueries(std::optional<CaptureSourceError> error) {
    std::lock_guard lock(mutex_);
    queryError_ = std::move(error);
}

void FakeCaptureSource::failNextMakeStream(CaptureSourceError error) {
    std::lock_guard lock(mutex_);
    makeError_ = std::move(error);
}

void FakeCaptureSource::failNextStart(CaptureSourceError error) {
    // One slot, not a queue: arming twice before a stream is built keeps only the later error.
    std::lock_guard lock(mutex_);
    startError_ = std::move(error);
}

void FakeCaptureSource::stopNextWhileStarting(CaptureSourceError error) {
    std::lock_guard lock(mutex_);
    stopWhileStarting_ = std::move(error);
}

int FakeCaptureSource::queryCount() const {
    std::lock_guard lock(mutex_);
    return queries_;
}

std::vector<std::shared_ptr<FakeCaptureStream>> FakeCaptureSource::streams() const {
    std::lock_guard lock(mutex_);
    return streams_;
}

std::shared_ptr<FakeCaptureStream> FakeCaptureSource::lastStream() const {
    std::lock_guard lock(mutex_);
    return streams_.empty() ? nullptr : streams_.back();
}

}  // namespace orvane::test

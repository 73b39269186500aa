/*
 * Carries pictures from a PipeWire stream to a capture delegate. attach() makes deliver() the
 * stream's sink; deliver() gathers the changes, lets the pacer and the buffer pool decide whether
 * a picture goes on, converts it and posts it to the sample queue. The sink holds a bare `this`,
 * so detach() must come before the feed is destroyed.
 */
#include "OrvaneKit/Platform/Linux/PipeWire/PictureFeed.hpp"

#include <algorithm>

#include "OrvaneKit/Platform/Linux/PipeWire/PipeWireStream.hpp"
#include "OrvaneKit/Runtime/Clock.hpp"

namespace orvane::pipewire {

// Both limits are raised to a valid minimum before the cast to unsigned, where -1 would become a
// huge number.
PictureFeed::PictureFeed(const CaptureStreamConfiguration& configuration,
                         std::weak_ptr<CaptureStreamDelegate> delegate, std::shared_ptr<Queue> sampleQueue)
    : configuration_(configuration),
      delegate_(std::move(delegate)),
      sampleQueue_(std::move(sampleQueue)),
      pool_(PixelBufferPool::create(
          configuration.width, configuration.height,
          static_cast<std::size_t>(std::max<std::int64_t>(configuration.queueDepth, 1)))),
      pacer_(
          static_cast<std::uint64_t>(std::max<std::int64_t>(configuration.minimumFrameInterval.count(), 0))) {
}

void PictureFeed::attach(PipeWireStream& stream) {
    stream.setSink(
        [this](const std::uint8_t* bgrx, int stride, int width, int height,
               const pixels::ChangedRegion& changed) { deliver(bgrx, stride, width, height, changed); });
}

void PictureFeed::detach(PipeWireStream& stream) {
    stream.setSink(nullptr);
}

void PictureFeed::reportStop(const CaptureStream* stream, const CaptureSourceError& error) const {
    sampleQueue_->post([delegate = delegate_, stream, error] {
        if (auto receiver = delegate.lock()) {
            receiver->captureStreamDidStop(stream, error);
        }
    });
}

void PictureFeed::deliver(const std::uint8_t* bgrx, int stride, int width, int height,
                          const pixels::ChangedRegion& changed) {
    // A picture left out leaves its change to the next one handed on.
    if (pending_.width() != width || pending_.height() != height) {
        // Rectangles gathered at another size mean nothing at this one, so the first picture and
        // the first after a resize count as changed throughout.
        pending_ = pixels::ChangedRegion(width, height);
        pending_.addWhole();
    }
    pending_.add(changed);
    const std::uint64_t now = monotonicNanos();
    if (pacer_.nextAllowed(now) > now) {
        return;
    }
    auto picture = pool_->acquire();
    if (!picture) {
        return;
    }
    converter_.convert(bgrx, stride, width, height, *picture);
    // Admitted only once a buffer was found, so a picture dropped for want of one does not use up
    // its turn in the frame rate.
    pacer_.admit(now);
    std::vector<Rect> changedInPicture;
    if (pending_.whole()) {
        changedInPicture = difference_.changed(*picture);
    } else {
        changedInPicture = pending_.inPicture(configuration_.width, configuration_.height);
        // The comparison is told of this picture too, so that a later one without damage is
        // compared with the last one handed on.
        difference_.take(*picture, changedInPicture);
    }
    CapturedPicture captured{std::move(picture), std::move(changedInPicture), now};
    pending_.clear();
    sampleQueue_->post([delegate = delegate_, captured = std::move(captured)] {
        if (auto receiver = delegate.lock()) {
            receiver->captureStreamDidCapture(captured);
        }
    });
}

}  // namespace orvane::pipewire

#include "OrvaneKit/Media/VideoDecoder.hpp"

#include <utility>

#include "OrvaneKit/Platform/PixelBuffer.hpp"

namespace orvane {

std::shared_ptr<VideoDecoder> VideoDecoder::create(std::shared_ptr<VideoSurface> displayLayer,
                                                   H264DecompressorFactory factory) {
    return std::shared_ptr<VideoDecoder>(new VideoDecoder(std::move(displayLayer), std::move(factory)));
}

VideoDecoder::VideoDecoder(std::shared_ptr<VideoSurface> displayLayer, H264DecompressorFactory factory)
    : displayLayer_(std::move(displayLayer)), factory_(std::move(factory)) {}

void VideoDecoder::configure(const StreamConfig& config) {
    std::shared_ptr<H264Decompressor> previous;
    std::lock_guard lock(lock_);
    previous = std::move(session_);  // a decode still running keeps its own reference
    std::unique_ptr<H264Decompressor> made = factory_ ? factory_(config.sps, config.pps) : nullptr;
    if (!made) {
        return;
    }
    session_ = std::move(made);
    contentSize_ = Size{static_cast<double>(config.width), static_cast<double>(config.height)};
}

void VideoDecoder::decode(const VideoPacket& packet) {
    std::shared_ptr<H264Decompressor> session;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(lock_);
        session = session_;
        generation = generation_;
    }
    if (!session) {
        return;
    }
    // Every packet is offered, key picture or not: what cannot be decoded simply gives no picture.
    // The time stamp is only reported, so any value of it is taken.
    (void)session->decode(packet.data,
                          [this, &packet, generation](std::shared_ptr<const PixelBuffer> picture) {
                              present(std::move(picture), packet.pts, generation);
                          });
}

void VideoDecoder::present(std::shared_ptr<const PixelBuffer> picture, std::uint64_t pts,
                           std::uint64_t generation) {
    const Size size{static_cast<double>(picture->width()), static_cast<double>(picture->height())};
    {
        std::lock_guard presenting(presentLock_);
        {
            std::lock_guard lock(lock_);
            if (generation != generation_) {
                return;
            }
        }
        if (displayLayer_) {
            if (displayLayer_->status() == VideoSurfaceStatus::failed) {
                displayLayer_->flush();  // how a surface recovers from an error
            }
            displayLayer_->show(std::move(picture));
        }
        std::lock_guard lock(lock_);
        ++decodedFrameCount_;
    }
    if (onDecoded) {
        onDecoded(pts, size);
    }
}

void VideoDecoder::reset() {
    std::shared_ptr<H264Decompressor> discarded;
    std::lock_guard presenting(presentLock_);
    {
        std::lock_guard lock(lock_);
        discarded = std::move(session_);
        ++generation_;
    }
    if (displayLayer_) {
        displayLayer_->flushAndRemoveImage();
    }
}

std::int64_t VideoDecoder::decodedFrameCount() const {
    std::lock_guard lock(lock_);
    return decodedFrameCount_;
}

Size VideoDecoder::contentSize() const {
    std::lock_guard lock(lock_);
    return contentSize_;
}

}  // namespace orvane

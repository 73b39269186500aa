#include "OrvaneKit/Media/VideoDecoder.hpp"

#include <cinttypes>
#include <string>
#include <utility>

#include "OrvaneKit/Media/VideoDecoderSPS.hpp"
#include "OrvaneKit/Platform/NALU.hpp"
#include "OrvaneKit/Platform/PixelBuffer.hpp"
#include "OrvaneKit/Runtime/KitLog.hpp"

namespace orvane {

namespace {

// What makes the sequence set unusable for pictures of at most `limit`; none when it is fine.
std::optional<std::string> spsProblem(std::span<const std::uint8_t> sps, Size limit) {
    const std::optional<SPSPictureSize> size = readSPSPictureSize(sps);
    if (!size) {
        return "unreadable sequence parameter set";
    }
    const auto side = [](double configured) {
        return std::min<double>(configured, static_cast<double>(VideoDecoder::maxPictureSide));
    };
    if (static_cast<double>(size->width) > side(limit.width) ||
        static_cast<double>(size->height) > side(limit.height)) {
        return "pictures of " + std::to_string(size->width) + "x" + std::to_string(size->height) +
               " exceed " + std::to_string(static_cast<std::int64_t>(side(limit.width))) + "x" +
               std::to_string(static_cast<std::int64_t>(side(limit.height)));
    }
    return std::nullopt;
}

// The first problem of a sequence set carried in the packet's own NAL units, up to the first that does
// not split (not a stream the decompressor can read either).
std::optional<std::string> inBandProblem(std::span<const std::uint8_t> data, Size limit) {
    std::size_t at = 0;
    while (const auto unit = NALU::nextAVCCUnit(data, at, NALU::streamLengthSize)) {
        if (NALU::type(*unit) == NALU::Type::sps) {
            if (auto problem = spsProblem(*unit, limit)) {
                return problem;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> VideoDecoder::parameterSetProblem(const StreamConfig& config) {
    return spsProblem(config.sps,
                      Size{static_cast<double>(config.width), static_cast<double>(config.height)});
}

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
    if (auto problem = parameterSetProblem(config)) {
        kitLog(LogLevel::error, "video config refused: %s", problem->c_str());
        return;
    }
    std::unique_ptr<H264Decompressor> made = factory_ ? factory_(config.sps, config.pps) : nullptr;
    if (!made) {
        return;
    }
    session_ = std::move(made);
    contentSize_ = Size{static_cast<double>(config.width), static_cast<double>(config.height)};
    configuredSize_ = contentSize_;
}

void VideoDecoder::decode(const VideoPacket& packet) {
    std::shared_ptr<H264Decompressor> session;
    std::uint64_t generation = 0;
    Size limit;
    {
        std::lock_guard lock(lock_);
        session = session_;
        generation = generation_;
        limit = configuredSize_;
    }
    if (!session) {
        return;
    }
    // A sequence set inside the stream replaces the config's for the pictures after it, so it gets the
    // same check; failing it is a config the decoder cannot use.
    if (auto problem = inBandProblem(packet.data, limit)) {
        {
            std::lock_guard lock(lock_);
            if (session_ == session) {
                session_.reset();
            }
        }
        kitLog(LogLevel::error, "video config refused: in-band %s", problem->c_str());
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

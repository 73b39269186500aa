#include "OrvaneKit/Media/VideoEncoder.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "OrvaneKit/Platform/NALU.hpp"

namespace orvane {

std::string_view describe(VideoEncoderError error) {
    switch (error) {
        case VideoEncoderError::creationFailed:
            return "creationFailed";
    }
    return "creationFailed";
}

std::string VideoEncoder::preferredEncoder(const UserDefaults& defaults) {
    return defaults.string(encoderDefaultsKey).value_or(std::string());
}

H264CompressorSettings VideoEncoder::compressorSettings(int width, int height,
                                                        const StreamSettings& settings) {
    H264CompressorSettings wanted;
    wanted.width = width;
    wanted.height = height;
    // Clamped while still 64 bits wide, so the narrowing cast cannot change the value.
    wanted.framesPerSecond = static_cast<int>(std::clamp<std::int64_t>(settings.framesPerSecond, 1, 1000));
    // Bits per second, truncated; what cannot be a rate becomes 0 and the compressor's floor applies.
    const double bits = settings.bitrateMbps * 1'000'000.0;
    // Limiting comes before the cast because converting a double that does not fit an integer is
    // undefined. A setting of 8 gives 8,000,000 bits per second on average and a peak of 2,000,000
    // bytes per second.
    const double limited = std::isfinite(bits) ? std::clamp(bits, 0.0, 1e15) : 0.0;
    wanted.averageBitRate = static_cast<std::int64_t>(limited);
    wanted.peakBytesPerSecond = wanted.averageBitRate * 2 / 8;
    const double interval = settings.keyframeIntervalSeconds;
    wanted.maxKeyFrameIntervalSeconds = std::isfinite(interval) && interval > 0 ? interval : 0.0;
    return wanted;
}

Result<std::shared_ptr<VideoEncoder>, VideoEncoderError> VideoEncoder::create(
    std::int64_t width, std::int64_t height, const StreamSettings& settings,
    const H264CompressorFactory& factory, std::string encoderName) {
    constexpr std::int64_t largest = std::numeric_limits<std::int32_t>::max();
    // Sizes are checked as 64-bit values, before the casts to int below could cut them down to
    // something plausible.
    if (width < 1 || height < 1 || width > largest || height > largest || !factory) {
        return failure(VideoEncoderError::creationFailed);
    }
    H264CompressorSettings wanted =
        compressorSettings(static_cast<int>(width), static_cast<int>(height), settings);
    wanted.encoderName = std::move(encoderName);
    std::unique_ptr<H264Compressor> session = factory(wanted);
    if (!session) {
        return failure(VideoEncoderError::creationFailed);
    }
    // Whole nanoseconds, below the signed 64-bit range (a century is no limit in practice either).
    const double intervalNanos = std::min(wanted.maxKeyFrameIntervalSeconds * 1e9, 3.15e18);
    // The constructor is private, which rules out make_shared. Shared ownership is required, since
    // encode relies on weak_from_this.
    return std::shared_ptr<VideoEncoder>(new VideoEncoder(static_cast<int>(width), static_cast<int>(height),
                                                          static_cast<std::int64_t>(intervalNanos),
                                                          std::move(session)));
}

VideoEncoder::VideoEncoder(int width, int height, std::int64_t keyIntervalNanos,
                           std::unique_ptr<H264Compressor> session)
    : session_(std::move(session)), width_(width), height_(height), keyIntervalNanos_(keyIntervalNanos) {}

VideoEncoder::~VideoEncoder() {
    // The last shared reference is gone by now, so samples completed by this call find an expired
    // weak pointer and are dropped.
    invalidate();
}

void VideoEncoder::encode(std::shared_ptr<const PixelBuffer> picture, std::uint64_t pts,
                          std::vector<Rect> changed, bool refinement) {
    std::lock_guard lock(lock_);
    if (!session_) {
        return;
    }
    const auto time = static_cast<std::int64_t>(
        std::min<std::uint64_t>(pts, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
    // Capture delivers pictures only when the screen changes, so the compressor's count of pictures
    // says nothing about time: the interval is kept here, in capture time. A time that went back
    // (capture restarted) starts a new interval too.
    const bool due = keyIntervalNanos_ > 0 && lastKeyPts_ &&
                     (time < *lastKeyPts_ || time - *lastKeyPts_ >= keyIntervalNanos_);
    const bool key = std::exchange(forceKey_, false) || due;
    if (key) {
        lastKeyPts_ = time;
    }
    ++inFlight_;
    session_->encode(std::move(picture), time, H264PictureOptions{key, refinement, std::move(changed)},
                     [weak = weak_from_this()](Result<H264Sample, H264CompressorError> output) {
                         auto self = weak.lock();
                         if (!self) {
                             return;  // the encoder is gone
                         }
                         --self->inFlight_;
                         if (!output) {
                             return;  // this picture failed: nothing to send
                         }
                         self->handle(std::move(output).value());
                     });
}

void VideoEncoder::forceKeyframe() {
    std::lock_guard lock(lock_);
    forceKey_ = true;
}

void VideoEncoder::invalidate() {
    std::unique_ptr<H264Compressor> session;
    {
        std::lock_guard lock(lock_);
        // Taken out under the lock but finished outside it: finish may wait for samples whose
        // handling needs this lock. A second call finds no session and does nothing.
        session = std::move(session_);
    }
    if (session) {
        session->finish();
    }
}

void VideoEncoder::handle(H264Sample sample) {
    if (sample.keyframe) {
        std::lock_guard lock(lock_);  // one of the compressor's own choosing starts the interval again
        lastKeyPts_ = std::max(lastKeyPts_.value_or(sample.pts), sample.pts);
    }
    const std::vector<NALU::Bytes> units = NALU::splitAnnexB(sample.data);
    const NALU::Bytes* sps = nullptr;
    const NALU::Bytes* pps = nullptr;
    NALU::Bytes data;
    for (const NALU::Bytes& unit : units) {
        const std::uint8_t type = NALU::type(unit).value_or(0);
        if (type == NALU::Type::sps || type == NALU::Type::pps) {
            const NALU::Bytes*& slot = type == NALU::Type::sps ? sps : pps;
            slot = slot ? slot : &unit;  // the first of each kind counts
            continue;                    // parameter sets travel in the config only
        }
        NALU::appendAVCC(data, unit, NALU::streamLengthSize);
    }
    if (sample.keyframe && sps && pps && (*sps != lastSPS_ || *pps != lastPPS_)) {
        lastSPS_ = *sps;
        lastPPS_ = *pps;
        if (onConfig) {
            onConfig(StreamConfig{"h264", width_, height_, lastSPS_, lastPPS_});
        }
    }
    if (data.empty()) {
        return;  // nothing but parameter sets (or nothing at all): no packet
    }
    if (onPacket) {
        onPacket(VideoPacket{static_cast<std::uint64_t>(std::max<std::int64_t>(sample.pts, 0)),
                             sample.keyframe, std::move(data)});
    }
}

}  // namespace orvane

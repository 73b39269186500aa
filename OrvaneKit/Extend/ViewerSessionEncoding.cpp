/*
 * Builds a video encoder with its outputs attached and forwards pictures and shutdown to it,
 * passing errors out as plain integers so that callers need not see the encoder's error type.
 */
#include "OrvaneKit/Extend/ViewerSessionEncoding.hpp"

#include "OrvaneKit/Media/VideoEncoder.hpp"

namespace orvane::sessionEncoding {

Result<std::shared_ptr<VideoEncoder>, int> make(std::int64_t width, std::int64_t height,
                                                const StreamSettings& settings,
                                                const H264CompressorFactory& factory,
                                                const std::string& encoderName, Outputs outputs) {
    // An empty factory is reported as a creation failure before any encoder is made.
    if (!factory) {
        return failure(static_cast<int>(VirtualDisplayError::creationFailed));
    }
    auto made = VideoEncoder::create(width, height, settings, factory, encoderName);
    if (!made) {
        return failure(static_cast<int>(made.error()));
    }
    auto encoder = std::move(made).value();
    // Both callbacks are in place before the caller gets the encoder and can hand it a picture.
    encoder->onConfig = std::move(outputs.onConfig);
    encoder->onPacket = std::move(outputs.onPacket);
    return encoder;
}

void encode(VideoEncoder& encoder, std::shared_ptr<const PixelBuffer> picture, std::uint64_t pts) {
    encoder.encode(std::move(picture), pts);
}

void finish(VideoEncoder& encoder) {
    encoder.invalidate();
}

}  // namespace orvane::sessionEncoding

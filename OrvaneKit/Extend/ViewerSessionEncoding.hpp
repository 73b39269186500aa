// The session's use of the video encoder, kept in a unit of its own: the encoder's header and the
// virtual display's header both declare the display error type, so no single unit can include both.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "OrvaneKit/Platform/H264Compressor.hpp"
#include "OrvaneKit/Runtime/Result.hpp"
#include "OrvaneKit/Settings/StreamSettings.hpp"

namespace orvane {

class PixelBuffer;
class VideoEncoder;
struct StreamConfig;
struct VideoPacket;

namespace sessionEncoding {

struct Outputs {
    std::function<void(const StreamConfig&)> onConfig;
    std::function<void(const VideoPacket&)> onPacket;
};

// An encoder for width x height pictures with both outputs wired. On failure, the position of the
// VirtualDisplayError case it raised (both headers declare the same cases in the same order).
Result<std::shared_ptr<VideoEncoder>, int> make(std::int64_t width, std::int64_t height,
                                                const StreamSettings& settings,
                                                const H264CompressorFactory& factory,
                                                const std::string& encoderName, Outputs outputs);
void encode(VideoEncoder& encoder, std::shared_ptr<const PixelBuffer> picture, std::uint64_t pts);
// Completes the pictures in flight and discards the compressor.
void finish(VideoEncoder& encoder);

}  // namespace sessionEncoding
}  // namespace orvane

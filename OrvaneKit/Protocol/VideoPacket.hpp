// One encoded picture: the binary payload of a `video` frame. Layout: pts (8 bytes big-endian), a
// keyframe byte (bit 0), then the picture's NAL units each behind a 4-byte big-endian size.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "OrvaneKit/Protocol/FrameError.hpp"
#include "OrvaneKit/Runtime/Result.hpp"

namespace orvane {

struct VideoPacket {
    std::uint64_t pts = 0;  // nanoseconds of the sender's monotonic clock when the picture was captured
    bool keyframe = false;
    std::vector<std::uint8_t> data;

    std::vector<std::uint8_t> encoded() const;
    // Fails with malformed for fewer than 10 bytes: a packet always carries at least one data byte.
    static Result<VideoPacket, FrameError> decode(std::span<const std::uint8_t> payload);

    friend bool operator==(const VideoPacket&, const VideoPacket&) = default;
};

}  // namespace orvane

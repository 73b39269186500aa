/*
 * Puts the length and type byte in front of a payload, in the layout the frame reader cuts apart.
 */
#include "OrvaneKit/Protocol/FrameCodec.hpp"

#include <cassert>
#include <limits>

#include "OrvaneKit/Protocol/BigEndian.hpp"
#include "OrvaneKit/Protocol/ByteCopy.hpp"

namespace orvane::FrameCodec {

std::vector<std::uint8_t> encode(MessageType type, std::span<const std::uint8_t> payload) {
    // Leaves room for the type byte: at 2^32 - 1 the length would wrap to 0.
    assert(payload.size() < std::numeric_limits<std::uint32_t>::max());
    std::uint8_t header[5];
    bigEndian::write32(header, static_cast<std::uint32_t>(payload.size() + 1));
    header[4] = rawValue(type);
    return concatenated(header, payload);
}

std::vector<std::uint8_t> encode(const Frame& frame) {
    return encode(frame.type, frame.payload);
}

}  // namespace orvane::FrameCodec

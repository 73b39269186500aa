/*
 * Builds a frame's bytes from a header made on the stack and the payload.
 */
#include "OrvaneKit/Protocol/FrameCodec.hpp"

#include <cassert>
#include <limits>

#include "OrvaneKit/Protocol/ByteCopy.hpp"
#include "OrvaneKit/Protocol/FrameHeader.hpp"

namespace orvane::FrameCodec {

std::vector<std::uint8_t> encode(MessageType type, std::span<const std::uint8_t> payload) {
    // A payload of 2^32 - 1 bytes would wrap the length field, payload plus one, to 0.
    assert(payload.size() < std::numeric_limits<std::uint32_t>::max());
    std::uint8_t header[FrameHeader::size];
    FrameHeader::write(header, type, payload.size());
    return concatenated(header, payload);
}

std::vector<std::uint8_t> encode(const Frame& frame) {
    return encode(frame.type, frame.payload);
}

}  // namespace orvane::FrameCodec

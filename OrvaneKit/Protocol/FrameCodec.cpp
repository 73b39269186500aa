#include "OrvaneKit/Protocol/FrameCodec.hpp"

#include <cassert>
#include <limits>

#include "OrvaneKit/Protocol/BigEndian.hpp"

namespace orvane::FrameCodec {

std::vector<std::uint8_t> encode(MessageType type, std::span<const std::uint8_t> payload) {
    assert(payload.size() < std::numeric_limits<std::uint32_t>::max());
    std::vector<std::uint8_t> bytes;
    bytes.reserve(payload.size() + 5);
    bigEndian::append32(bytes, static_cast<std::uint32_t>(payload.size() + 1));
    bytes.push_back(rawValue(type));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

std::vector<std::uint8_t> encode(const Frame& frame) {
    return encode(frame.type, frame.payload);
}

}  // namespace orvane::FrameCodec

// Turns a message into the bytes of one frame: a 4-byte big-endian length (1 + payload size), the type
// byte, then the payload.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "OrvaneKit/Protocol/Frame.hpp"

namespace orvane::FrameCodec {

// One allocation of FrameHeader::frameByteCount(payload size) bytes. The payload must be shorter
// than 2^32 - 1 bytes; the receiver's reader, not the encoder, enforces its frame limit.
std::vector<std::uint8_t> encode(MessageType type, std::span<const std::uint8_t> payload);
std::vector<std::uint8_t> encode(const Frame& frame);

}  // namespace orvane::FrameCodec

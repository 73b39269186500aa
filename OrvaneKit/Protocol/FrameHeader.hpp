// The five bytes before every payload: a 4-byte big-endian length (the type byte and the payload),
// then the type byte. Everything that writes, reads or counts frame bytes goes through these.
#pragma once

#include <cstddef>
#include <cstdint>

#include "OrvaneKit/Protocol/BigEndian.hpp"
#include "OrvaneKit/Protocol/MessageType.hpp"

namespace orvane::FrameHeader {

inline constexpr std::size_t lengthFieldSize = 4;
// The length field and the type byte; the payload starts here.
inline constexpr std::size_t size = lengthFieldSize + 1;

// Bytes on the wire of a frame with `payloadSize` bytes of payload.
constexpr std::int64_t frameByteCount(std::size_t payloadSize) {
    return static_cast<std::int64_t>(payloadSize + size);
}

// Bytes on the wire of the frame whose length field reads `length`.
constexpr std::int64_t frameByteCountOfLength(std::uint32_t length) {
    return std::int64_t{length} + static_cast<std::int64_t>(lengthFieldSize);
}

// Writes the header of a frame of `type` with `payloadSize` bytes of payload (below 2^32 - 1) to the
// `size` bytes at `out`.
inline void write(std::uint8_t* out, MessageType type, std::size_t payloadSize) {
    bigEndian::write32(out, static_cast<std::uint32_t>(payloadSize + 1));
    out[lengthFieldSize] = rawValue(type);
}

// The length field at `header` (at least lengthFieldSize bytes).
inline std::uint32_t readLength(const std::uint8_t* header) {
    return bigEndian::read32(header);
}

// The type byte of the frame at `header` (at least `size` bytes), not yet checked.
inline std::uint8_t readType(const std::uint8_t* header) {
    return header[lengthFieldSize];
}

}  // namespace orvane::FrameHeader

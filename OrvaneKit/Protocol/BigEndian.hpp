// Big-endian reading and writing of the fixed-width integers that the wire payloads carry.
#pragma once

#include <cstdint>

namespace orvane::bigEndian {

// Needs four readable bytes. Each is widened before its shift, since a plain byte would be
// promoted to signed int; 00 00 01 02 reads as 258.
inline std::uint32_t read32(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

inline std::uint64_t read64(const std::uint8_t* bytes) {
    // The high half must be 64 bits wide before it moves up by 32.
    return (std::uint64_t{read32(bytes)} << 32) | read32(bytes + 4);
}

inline void write32(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value >> 24);
    // The narrowing casts keep only the low eight bits.
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
}

inline void write64(std::uint8_t* out, std::uint64_t value) {
    write32(out, static_cast<std::uint32_t>(value >> 32));
    write32(out + 4, static_cast<std::uint32_t>(value));
}

}  // namespace orvane::bigEndian

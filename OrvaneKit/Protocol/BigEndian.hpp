// Big-endian reading and writing of the fixed-width integers that the wire payloads carry.
#pragma once

#include <cstdint>
#include <vector>

namespace orvane::bigEndian {

inline std::uint32_t read32(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

inline std::uint64_t read64(const std::uint8_t* bytes) {
    return (std::uint64_t{read32(bytes)} << 32) | read32(bytes + 4);
}

inline void append32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    const std::uint8_t bytes[] = {static_cast<std::uint8_t>(value >> 24),
                                  static_cast<std::uint8_t>(value >> 16),
                                  static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    out.insert(out.end(), bytes, bytes + 4);
}

inline void append64(std::vector<std::uint8_t>& out, std::uint64_t value) {
    append32(out, static_cast<std::uint32_t>(value >> 32));
    append32(out, static_cast<std::uint32_t>(value));
}

}  // namespace orvane::bigEndian

// Byte-string helpers for the protocol tests.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace orvane::test {

inline std::vector<std::uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

// Steps by 7 modulo 256, so neighbouring bytes differ and shifted or lost data shows up: filled(3,
// 250) gives 250, 1, 8.
inline std::vector<std::uint8_t> filled(std::size_t count, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    }
    return bytes;
}

}  // namespace orvane::test

// Turning received bytes into text and text into bytes to send, for reasons and names on the wire.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvane {

// The bytes as UTF-8, each ill-formed sequence (its longest valid prefix, or one byte) replaced by
// U+FFFD.
std::string repairedUtf8(std::span<const std::uint8_t> bytes);

// The bytes of a text, without a copy.
inline std::span<const std::uint8_t> textBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace orvane

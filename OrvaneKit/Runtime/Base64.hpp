// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks), with a strict decoder.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

std::string base64Encode(std::span<const std::uint8_t> bytes);

// None unless the text is canonical standard Base64: length a multiple of 4, only the standard
// alphabet, padding only at the end, and zero bits in the unused part of the last symbol.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace orvane

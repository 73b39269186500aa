// The 8-byte payload of `ping` and `pong`: one unsigned 64-bit clock reading, big-endian. A receiver
// echoes a ping's payload unchanged, so only the pinging side decodes it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvane::ClockPayload {

std::vector<std::uint8_t> encode(std::uint64_t value);
// None for fewer than 8 bytes; bytes beyond the eighth are ignored.
std::optional<std::uint64_t> decode(std::span<const std::uint8_t> payload);

}  // namespace orvane::ClockPayload

// The protocol constants both ends share.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvane::OrvaneConstants {

// Service type the monitor side advertises and the extend side browses for, in the local domain.
inline constexpr std::string_view bonjourType = "_orvane._tcp";
// What a hello carries in `protocolVersion`; neither side compares it with the peer's.
inline constexpr std::int64_t protocolVersion = 1;
// Largest accepted length field of every frame reader in the program (64 MiB).
inline constexpr std::int64_t maxFrameBytes = 67'108'864;

}  // namespace orvane::OrvaneConstants

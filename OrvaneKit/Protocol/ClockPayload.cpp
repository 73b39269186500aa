/*
 * Converts a clock reading to and from eight big-endian bytes; decode checks the size first
 * because read64 reads eight bytes without a check.
 */
#include "OrvaneKit/Protocol/ClockPayload.hpp"

#include "OrvaneKit/Protocol/BigEndian.hpp"

namespace orvane::ClockPayload {

std::vector<std::uint8_t> encode(std::uint64_t value) {
    std::vector<std::uint8_t> bytes(8);
    bigEndian::write64(bytes.data(), value);
    return bytes;
}

std::optional<std::uint64_t> decode(std::span<const std::uint8_t> payload) {
    if (payload.size() < 8) {
        return std::nullopt;
    }
    return bigEndian::read64(payload.data());
}

}  // namespace orvane::ClockPayload

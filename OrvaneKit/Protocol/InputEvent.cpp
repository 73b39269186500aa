/*
 * Converts input events to and from a kind byte followed by seven big-endian floats. Encoding,
 * decoding and comparison all walk the same field list, so they cannot disagree about which fields
 * count or their order.
 */
#include "OrvaneKit/Protocol/InputEvent.hpp"

#include <array>
#include <bit>

#include "OrvaneKit/Protocol/BigEndian.hpp"

namespace orvane {

namespace {

// The float fields in wire order.
std::array<float InputEvent::*, 7> floatFields() {
    // The order fixes the wire offsets: x at 1, y at 5, up to dy at 25. Another field also needs
    // the array size and encodedSize raised, as 1 + 7 * 4 = 29.
    return {&InputEvent::x,     &InputEvent::y,  &InputEvent::pressure, &InputEvent::tiltX,
            &InputEvent::tiltY, &InputEvent::dx, &InputEvent::dy};
}

}  // namespace

std::optional<InputKind> inputKindFromRaw(std::uint8_t raw) {
    // Relies on the kinds being numbered without gaps.
    if (raw < rawValue(InputKind::pointerMove) || raw > rawValue(InputKind::stylusLeave)) {
        return std::nullopt;
    }
    return static_cast<InputKind>(raw);
}

std::vector<std::uint8_t> InputEvent::encoded() const {
    std::vector<std::uint8_t> bytes(encodedSize);
    bytes[0] = rawValue(kind);
    std::uint8_t* cursor = bytes.data() + 1;
    for (const auto field : floatFields()) {
        bigEndian::write32(cursor, std::bit_cast<std::uint32_t>(this->*field));
        cursor += 4;
    }
    return bytes;
}

Result<InputEvent, FrameError> InputEvent::decode(std::span<const std::uint8_t> payload) {
    // Must precede the reads below, which do not check bounds.
    if (payload.size() < encodedSize) {
        return failure(FrameError::malformed());
    }
    const auto kind = inputKindFromRaw(payload[0]);
    if (!kind) {
        return failure(FrameError::malformed());
    }
    InputEvent event;
    event.kind = *kind;
    const std::uint8_t* cursor = payload.data() + 1;
    for (const auto field : floatFields()) {
        event.*field = std::bit_cast<float>(bigEndian::read32(cursor));
        cursor += 4;
    }
    return event;
}

bool operator==(const InputEvent& a, const InputEvent& b) {
    if (a.kind != b.kind) {
        return false;
    }
    for (const auto field : floatFields()) {
        // Comparing bits makes 0.0 and -0.0 differ, while identical NaNs match.
        if (std::bit_cast<std::uint32_t>(a.*field) != std::bit_cast<std::uint32_t>(b.*field)) {
            return false;
        }
    }
    return true;
}

}  // namespace orvane

// One pointer, scroll or stylus event from a viewer: the 29-byte payload of an `input` frame.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "OrvaneKit/Protocol/FrameError.hpp"
#include "OrvaneKit/Runtime/Result.hpp"

namespace orvane {

enum class InputKind : std::uint8_t {
    pointerMove = 1,
    pointerDown = 2,
    pointerDrag = 3,
    pointerUp = 4,
    scroll = 5,
    stylusHover = 6,
    stylusDown = 7,
    stylusMove = 8,
    stylusUp = 9,
    stylusLeave = 10,
};

// The kind of a raw byte; none for 0 and 11-255.
std::optional<InputKind> inputKindFromRaw(std::uint8_t raw);

constexpr std::uint8_t rawValue(InputKind kind) {
    return static_cast<std::uint8_t>(kind);
}

struct InputEvent {
    static constexpr std::size_t encodedSize = 29;

    InputKind kind = InputKind::pointerMove;
    float x = 0;
    float y = 0;
    float pressure = 0;
    float tiltX = 0;
    float tiltY = 0;
    float dx = 0;
    float dy = 0;

    std::vector<std::uint8_t> encoded() const;
    // Fails with malformed for fewer than 29 bytes or a kind byte outside 1-10; extra bytes are ignored.
    static Result<InputEvent, FrameError> decode(std::span<const std::uint8_t> payload);

    // Field by field; floats compare by bit pattern, so an event equals itself even when it carries NaN.
    friend bool operator==(const InputEvent& a, const InputEvent& b);
};

}  // namespace orvane

// The 128-byte EDID base block that a display reports: what the virtual displays write on their output and
// what the display services read back (manufacturer, product, serial, name).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "OrvaneKit/Platform/Linux/X11/ModeTiming.hpp"

namespace orvane::x11 {

struct EdidIdentity {
    std::uint16_t vendor = 0;  // the manufacturer ID as its 16-bit big-endian value
    std::uint16_t product = 0;
    std::uint32_t serial = 0;
    std::string name;  // the monitor name descriptor, at most 13 characters

    friend bool operator==(const EdidIdentity&, const EdidIdentity&) = default;
};

struct EdidContents {
    EdidIdentity identity;
    std::uint16_t widthMillimeters = 0;
    std::uint16_t heightMillimeters = 0;
    // The preferred timing; left out (a dummy descriptor) when it does not fit the descriptor's fields.
    std::optional<ModeTiming> preferred;
};

using EdidBlock = std::array<std::uint8_t, 128>;

// A valid EDID 1.4 base block. The name is reduced to printable ASCII and cut to 13 characters.
EdidBlock encodeEdid(const EdidContents& contents);

// The identity of an EDID; none when the data is shorter than the identity fields or lacks the header.
// The checksum is not required: real displays get it wrong.
std::optional<EdidIdentity> decodeEdid(std::span<const std::uint8_t> data);

}  // namespace orvane::x11

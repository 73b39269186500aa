#include "OrvaneKit/Protocol/Utf8Text.hpp"

namespace orvane {

namespace {

// The length of the well-formed UTF-8 sequence at the start of `bytes`, or of its longest prefix that
// could begin one (at least 1) with `valid` false.
std::size_t sequenceLength(std::span<const std::uint8_t> bytes, bool& valid) {
    const std::uint8_t lead = bytes[0];
    valid = false;
    if (lead < 0x80) {
        valid = true;
        return 1;
    }
    std::size_t length = 0;
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;   // no overlong forms
        high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    } else {
        return 1;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= bytes.size()) {
            return i;
        }
        const std::uint8_t byte = bytes[i];
        const bool inRange = i == 1 ? (byte >= low && byte <= high) : (byte >= 0x80 && byte <= 0xBF);
        if (!inRange) {
            return i;
        }
    }
    valid = true;
    return length;
}

}  // namespace

std::string repairedUtf8(std::span<const std::uint8_t> bytes) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        bool valid = false;
        const std::size_t length = sequenceLength(bytes, valid);
        if (valid) {
            text.append(reinterpret_cast<const char*>(bytes.data()), length);
        } else {
            text += replacement;
        }
        bytes = bytes.subspan(length);
    }
    return text;
}

}  // namespace orvane

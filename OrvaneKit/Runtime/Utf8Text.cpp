#include "OrvaneKit/Runtime/Utf8Text.hpp"

#include <array>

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

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The escape that stands for a control character, or nothing for any other code point.
std::string_view escapeOf(std::uint32_t codePoint, std::array<char, 8>& storage) {
    static constexpr char hex[] = "0123456789abcdef";
    switch (codePoint) {
        case '\n':
            return "\\n";
        case '\r':
            return "\\r";
        case '\t':
            return "\\t";
        default:
            break;
    }
    if (codePoint < 0x20 || codePoint == 0x7F) {
        storage = {'\\', 'x', hex[codePoint >> 4], hex[codePoint & 0xF]};
        return {storage.data(), 4};
    }
    if (codePoint >= 0x80 && codePoint <= 0x9F) {
        storage = {'\\', 'u', '0', '0', hex[codePoint >> 4], hex[codePoint & 0xF]};
        return {storage.data(), 6};
    }
    return {};
}

}  // namespace

std::string shownText(std::string_view text, std::size_t maxBytes) {
    static constexpr std::string_view ellipsis = "\xE2\x80\xA6";
    const std::size_t roomBeforeCut = maxBytes > ellipsis.size() ? maxBytes - ellipsis.size() : 0;
    std::string shown;
    std::size_t cut = 0;  // the longest prefix that leaves room for the ellipsis
    auto bytes = textBytes(text);
    while (!bytes.empty()) {
        bool valid = false;
        const std::size_t length = sequenceLength(bytes, valid);
        std::string_view piece = replacement;
        std::array<char, 8> storage{};
        if (valid) {
            piece = {reinterpret_cast<const char*>(bytes.data()), length};
            // Only the one-byte controls and the two-byte C1 range (C2 80 to C2 9F) are escaped.
            const std::uint32_t codePoint =
                length == 1 ? bytes[0] : (length == 2 && bytes[0] == 0xC2 ? bytes[1] : 0xFFFF);
            if (auto escape = escapeOf(codePoint, storage); !escape.empty()) {
                piece = escape;
            }
        }
        if (shown.size() + piece.size() > maxBytes) {
            shown.resize(cut);
            shown += ellipsis;
            return shown;
        }
        shown += piece;
        if (shown.size() <= roomBeforeCut) {
            cut = shown.size();
        }
        bytes = bytes.subspan(length);
    }
    return shown;
}

std::string repairedUtf8(std::span<const std::uint8_t> bytes) {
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

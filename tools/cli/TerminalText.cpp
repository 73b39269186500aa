#include "tools/cli/TerminalText.hpp"

#include <cstdint>

#include "OrvaneKit/Protocol/Utf8Text.hpp"

namespace orvane::cli {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

// The length of the character that `lead` starts, in well-formed UTF-8.
std::size_t characterLength(std::uint8_t lead) {
    return lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
}

}  // namespace

std::string terminalText(std::string_view text, std::size_t maxBytes) {
    // Every byte shows as one byte or more, so what lies beyond the cap plus one character is never
    // shown; from here on every character is whole and well formed.
    const std::string repaired = repairedUtf8(textBytes(text.substr(0, maxBytes + 4)));
    std::string shown;
    for (std::size_t at = 0; at < repaired.size();) {
        const auto lead = static_cast<std::uint8_t>(repaired[at]);
        const std::size_t length = characterLength(lead);
        std::string piece;
        if (lead == '\\') {
            piece = "\\\\";
        } else if (lead < 0x20 || lead == 0x7f) {
            piece = {'\\', 'x', hexDigits[lead >> 4], hexDigits[lead & 0xf]};
        } else if (lead == 0xc2 && static_cast<std::uint8_t>(repaired[at + 1]) < 0xa0) {
            // U+0080 to U+009F: C1 controls, which some terminals obey like ESC sequences.
            const auto low = static_cast<std::uint8_t>(repaired[at + 1]);
            piece = {'\\', 'u', '0', '0', hexDigits[low >> 4], hexDigits[low & 0xf]};
        } else {
            piece = repaired.substr(at, length);
        }
        if (shown.size() + piece.size() > maxBytes) {
            return shown + "…";
        }
        shown += piece;
        at += length;
    }
    return shown;
}

}  // namespace orvane::cli

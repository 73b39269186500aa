// UTF-8 text from elsewhere (names and reasons a peer sends, other programs' output) made valid and safe
// to show, and text as bytes to send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvane {

// The bytes as UTF-8, each ill-formed sequence (its longest valid prefix, or one byte) replaced by
// U+FFFD.
std::string repairedUtf8(std::span<const std::uint8_t> bytes);

// The most bytes of peer-given text that is shown to a person, "…" included.
inline constexpr std::size_t shownTextMaxBytes = 1024;

// Peer-given UTF-8 text made safe to show on a console or in a label: control characters (C0, DEL
// and C1) written out as escapes ("\n", "\t", "\r", "\x1b", "\u009b"), so that none reaches a
// terminal raw and a NUL does not cut the text short; cut at a character or escape boundary so that,
// with the "…" that marks the cut, it takes at most `maxBytes` bytes (at least the "…"). Only the
// part that is shown is looked at. Ill-formed input is repaired first, as repairedUtf8 does.
std::string shownText(std::string_view text, std::size_t maxBytes = shownTextMaxBytes);

// The bytes of a text, without a copy.
inline std::span<const std::uint8_t> textBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace orvane

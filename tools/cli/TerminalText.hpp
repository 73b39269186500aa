// Text that came from a peer, made fit to print as part of one console line: control characters
// (C0, DEL, C1) are written as escapes, so colour and window-title sequences never reach the terminal
// raw and nothing after a NUL is lost, and the whole is capped so that one message cannot flood it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvane::cli {

// The most bytes of a peer's text that are shown; a longer one is cut there and ends in "…".
inline constexpr std::size_t shownTextBytes = 1024;

// `text` with "\x1b" for ESC (and likewise every C0 control and DEL), "\u009b" for a C1 control and
// "\\" for a backslash, ill-formed UTF-8 replaced by U+FFFD; cut at a whole character or escape to
// at most `maxBytes` bytes, followed by "…" when something was left out.
std::string terminalText(std::string_view text, std::size_t maxBytes = shownTextBytes);

}  // namespace orvane::cli

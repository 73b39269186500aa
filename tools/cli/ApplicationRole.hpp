// Whether the desktop application runs in the extend role in this user session: two extenders would
// fight over the same viewers. Asked through the application's single-instance socket, which answers
// a "role" line with "extend" or "monitor".
#pragma once

#include <optional>
#include <string>

namespace orvane::cli {

// $XDG_RUNTIME_DIR/orvane-extender.socket, else /tmp/orvane-extender-<uid>.socket: where the
// application listens.
std::string applicationSocketPath();

// The running application's role ("extend" or "monitor"), or none when no copy answers within a second.
// Another command-line extender that holds the socket is not the application: none.
std::optional<std::string> runningApplicationRole(const std::string& socketPath = applicationSocketPath());

}  // namespace orvane::cli

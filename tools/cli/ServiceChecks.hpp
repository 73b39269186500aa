// Whether the services a command needs are there, asked once before it starts, so that it can say
// clearly what is missing instead of waiting for it.
#pragma once

#include <optional>
#include <string>

namespace orvane::cli {

// Why the X display ($DISPLAY) cannot be opened; none when it can.
std::optional<std::string> xDisplayProblem();
// Why avahi-daemon cannot be reached on the system bus; none when it can.
std::optional<std::string> avahiProblem();

}  // namespace orvane::cli

// Whether the services a command needs are there, asked once before it starts, so that it can say
// clearly what is missing instead of waiting for it.
#pragma once

#include <optional>
#include <string>

#include "OrvaneKit/Platform/Linux/Desktop/DesktopBackends.hpp"

namespace orvane::cli {

// Why the X display ($DISPLAY) cannot be opened; none when it can.
std::optional<std::string> xDisplayProblem();
// Why a command that streams cannot go on with the desktop's backends it opened: none opened, and the
// X display, which only the X11 backends (tried last) need, cannot be opened. None when it can go on.
std::optional<std::string> desktopProblem(const DesktopBackends& desktop);
// Why avahi-daemon cannot be reached on the system bus; none when it can.
std::optional<std::string> avahiProblem();

}  // namespace orvane::cli

// Opens the X11 display platform: the display services and the virtual displays over one shared
// connection. The desktop's backends (Platform/Linux/Desktop) open it where no Wayland backend serves.
#pragma once

#include <optional>
#include <string>

#include "OrvaneKit/Platform/DisplayServices.hpp"

namespace orvane::x11 {

// None when the display cannot be opened or lacks RandR; `whyNot` says why. An empty name means
// $DISPLAY.
std::optional<DisplayPlatform> openDisplayPlatform(const std::string& displayName, std::string& whyNot);

}  // namespace orvane::x11

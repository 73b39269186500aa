// The desktop's one global scale on X11, as toolkits read it: the Xft.dpi resource of the screen's
// RESOURCE_MANAGER property (what `xrdb` sets), 96 dpi being scale 1. Read fresh from the server on
// every call, so a scale changed while the program runs is seen.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane::xclient {

// The Xft.dpi value in a resource database text ("Xft.dpi:\t192\n..."); none when absent or not a number.
std::optional<double> xftDpiIn(std::string_view resources);

// The Xft.dpi value the server holds now for the default screen.
std::optional<double> xftDpi(Display* display);

// The whole number of pixels per point at that dpi: dpi / 96 rounded, at least 1; 1 without a dpi.
std::uint32_t wholeScaleForDpi(std::optional<double> dpi);

}  // namespace orvane::xclient

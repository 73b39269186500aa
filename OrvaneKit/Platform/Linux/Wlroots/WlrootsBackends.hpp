// Everything the extend role needs from a wlroots compositor, opened together: sway's display
// services and virtual displays, wlr-screencopy capture and wlr-virtual-pointer input.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "OrvaneKit/Platform/CaptureSource.hpp"
#include "OrvaneKit/Platform/DisplayServices.hpp"
#include "OrvaneKit/Platform/EventPoster.hpp"

namespace orvane::wlroots {

struct WlrootsBackends {
    DisplayPlatform displays;
    std::shared_ptr<CaptureSource> captureSource;
    std::shared_ptr<EventPoster> eventPoster;
};

struct WlrootsOptions {
    std::string swaySocket;     // empty: $SWAYSOCK
    std::string waylandSocket;  // empty: $WAYLAND_DISPLAY
    std::string recordFolder;   // empty: OutputRecord::defaultFolder()
    std::string uinputPath = "/dev/uinput";
};

// None, with the reason, when this is no sway session or the compositor lacks wlr-screencopy with
// damage.
std::optional<WlrootsBackends> openWlrootsBackends(const WlrootsOptions& options, std::string& whyNot);

}  // namespace orvane::wlroots

// Everything the extend role needs from GNOME's compositor, opened together over the session bus:
// Mutter's display configuration, virtual monitors from screen-cast streams captured over PipeWire, and
// input through remote-desktop sessions.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "OrvaneKit/Platform/CaptureSource.hpp"
#include "OrvaneKit/Platform/DisplayServices.hpp"
#include "OrvaneKit/Platform/EventPoster.hpp"

namespace orvane::mutter {

struct MutterBackends {
    DisplayPlatform displays;
    std::shared_ptr<CaptureSource> captureSource;
    std::shared_ptr<EventPoster> eventPoster;
};

struct MutterOptions {
    std::string busAddress;  // empty: $DBUS_SESSION_BUS_ADDRESS
    std::string uinputPath = "/dev/uinput";
};

// None, with the reason, when Mutter does not answer on the session bus.
std::optional<MutterBackends> openMutterBackends(const MutterOptions& options, std::string& whyNot);

}  // namespace orvane::mutter

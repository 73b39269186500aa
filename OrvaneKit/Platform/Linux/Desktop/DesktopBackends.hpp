// Opens the backends of the desktop this process runs in, chosen at run time and said in the log:
// wlroots (sway IPC, wlr-screencopy, wlr-virtual-pointer) in a sway session, Mutter (its D-Bus
// interfaces and PipeWire) in a GNOME one, else X11 (RandR, XShm, XTest) for X sessions and headless X.
#pragma once

#include <memory>
#include <string>

#include "OrvaneKit/Platform/CaptureSource.hpp"
#include "OrvaneKit/Platform/DisplayServices.hpp"
#include "OrvaneKit/Platform/EventPoster.hpp"

namespace orvane {

struct DesktopBackends {
    std::string name;  // "wlroots", "mutter", "x11"; empty when none opened
    DisplayPlatform displays;
    std::shared_ptr<CaptureSource> captureSource;
    std::shared_ptr<EventPoster> eventPoster;
};

// `preferred` ("wlroots", "mutter" or "x11") forces one; empty picks by the session.
DesktopBackends openDesktopBackends(const std::string& preferred = {});

}  // namespace orvane

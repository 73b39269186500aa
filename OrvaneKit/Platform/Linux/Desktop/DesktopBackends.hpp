// Opens the backends of the desktop this process runs in, chosen at run time and said in the log:
// wlroots (sway IPC, wlr-screencopy, wlr-virtual-pointer) in a sway session, Mutter (its D-Bus
// interfaces and PipeWire) in a GNOME one, KWin (its Wayland protocols and PipeWire) in a KDE Plasma
// one, else X11 (RandR, XShm, XTest) for X sessions and headless X;
// and the System (name, model, main screen, keeping the display awake) beside them.
#pragma once

#include <memory>
#include <string>

#include "OrvaneKit/Platform/CaptureSource.hpp"
#include "OrvaneKit/Platform/DisplayServices.hpp"
#include "OrvaneKit/Platform/EventPoster.hpp"
#include "OrvaneKit/Platform/System.hpp"

namespace orvane {

struct DesktopBackends {
    std::string name;  // "wlroots", "mutter", "kwin", "x11"; empty when none opened
    // Why these were chosen, as the log says it ("wlroots, because WAYLAND_DISPLAY=... is a sway
    // session (...)"), or why none opened.
    std::string reason;
    DisplayPlatform displays;
    std::shared_ptr<CaptureSource> captureSource;
    std::shared_ptr<EventPoster> eventPoster;
    std::shared_ptr<System> system;  // null only in a build without a System backend
};

// What a caller needs of the desktop.
enum class DesktopParts {
    all,         // displays, capture and input for streaming sessions, and the System
    systemOnly,  // the System alone (a monitor streams nothing out): no display, no input device opened
};

// `preferred` ("wlroots", "mutter", "kwin" or "x11") forces one; empty picks by the session.
DesktopBackends openDesktopBackends(const std::string& preferred = {},
                                    DesktopParts parts = DesktopParts::all);

}  // namespace orvane

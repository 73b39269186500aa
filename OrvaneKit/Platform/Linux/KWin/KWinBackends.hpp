// Everything the extend role needs from KDE Plasma's compositor, opened together over Wayland: KWin's
// display services, virtual outputs from screen casts captured over PipeWire, and input. The display
// services and the input poster come from KWinParts; the screen casts are this folder's.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "OrvaneKit/Platform/CaptureSource.hpp"
#include "OrvaneKit/Platform/DisplayServices.hpp"
#include "OrvaneKit/Platform/EventPoster.hpp"

namespace orvane::kwin {

class KWinScreencastSession;

struct KWinBackends {
    DisplayPlatform displays;
    std::shared_ptr<CaptureSource> captureSource;
    std::shared_ptr<EventPoster> eventPoster;  // null when KWin grants no input
    // How the compositor was known as KWin, for the log: "it offers KWin's Wayland globals
    // (org_kde_plasma_shell)", "XDG_CURRENT_DESKTOP=KDE" or "KDE_FULL_SESSION=true".
    std::string recognisedBy;
};

// The display services and the input poster of KWin's backends. The display services number the
// outputs by wlroots::outputDisplayID() of their names, give our virtual outputs (the session's record)
// the identity on record, and name each output by its Wayland output name in
// DisplayDescription::connector, by which the capture casts KWin's own outputs.
struct KWinParts {
    // None, with the reason, when KWin's outputs cannot be read.
    std::function<std::shared_ptr<DisplayServices>(std::shared_ptr<KWinScreencastSession>,
                                                   std::string& whyNot)>
        displayServices;
    // None when KWin grants no input to this program; `uinputPath` is the pen device's.
    std::function<std::shared_ptr<EventPoster>(std::shared_ptr<KWinScreencastSession>,
                                               const std::string& uinputPath)>
        eventPoster;
};

// The parts this build has (KWinParts.cpp); a part it lacks is empty.
KWinParts defaultKWinParts();

struct KWinOptions {
    std::string waylandSocket;  // empty: $WAYLAND_DISPLAY
    std::string recordFolder;   // empty: OutputRecord::defaultFolder()
    std::string uinputPath = "/dev/uinput";
    KWinParts parts;  // empty ones: defaultKWinParts()'
};

// None, with the reason, when the compositor is no KWin (none of its globals, and neither
// XDG_CURRENT_DESKTOP=KDE nor KDE_FULL_SESSION says so), when KWin grants this program no screen casts,
// or when there are no display services. The log says which of KWin's restricted interfaces it granted,
// and their versions.
std::optional<KWinBackends> openKWinBackends(const KWinOptions& options, std::string& whyNot);

}  // namespace orvane::kwin

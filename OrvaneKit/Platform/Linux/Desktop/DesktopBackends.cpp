/*
 * Tries the desktop backends in a fixed order, wlroots, Mutter, KWin and then X11, and hands back
 * the first that opens. Each refusal is added to one text that travels down the attempts, so the
 * reason for a later choice quotes why the earlier ones were passed over. An attempt left out of
 * the build adds a fixed sentence in its place. The System is opened before the attempts and does
 * not depend on how they end.
 */
#include "OrvaneKit/Platform/Linux/Desktop/DesktopBackends.hpp"

#include <cstdlib>
#include <optional>
#include <utility>

#include "OrvaneKit/Runtime/KitLog.hpp"

#if ORVANE_HAVE_WLROOTS
#include "OrvaneKit/Platform/Linux/Wlroots/WlrootsBackends.hpp"
#endif
#if ORVANE_HAVE_MUTTER
#include "OrvaneKit/Platform/Linux/Mutter/MutterBackends.hpp"
#endif
#if ORVANE_HAVE_KWIN
#include "OrvaneKit/Platform/Linux/KWin/KWinBackends.hpp"
#endif
#if ORVANE_HAVE_X11CAPTURE
#include "OrvaneKit/Platform/Linux/X11Capture/X11CaptureSource.hpp"
#endif
#if ORVANE_HAVE_XTEST
#include "OrvaneKit/Platform/Linux/XTest/XTestEventPoster.hpp"
#endif
#if ORVANE_HAVE_X11
#include "OrvaneKit/Platform/Linux/X11/X11Backend.hpp"
#endif
#if ORVANE_HAVE_SYSTEM
#include "OrvaneKit/Platform/Linux/System/LinuxSystem.hpp"
#endif

namespace orvane {

namespace {

// An unset variable and one set to nothing both come out empty, so WAYLAND_DISPLAY="" counts as no
// Wayland session.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::shared_ptr<System> openSystem() {
#if ORVANE_HAVE_SYSTEM
    return std::make_shared<LinuxSystem>();
#else
    return nullptr;
#endif
}

// The X11 display platform, said in the log as the X11 backend always has.
std::optional<DisplayPlatform> openX11Displays(std::string& whyNot) {
#if ORVANE_HAVE_X11
    if (auto platform = x11::openDisplayPlatform("", whyNot)) {
        kitLog(LogLevel::info, "display backend: x11 (%s), virtual displays %s",
               platform->services->backendName().c_str(),
               platform->virtualDisplays ? "available" : "not available");
        return platform;
    }
    kitLog(LogLevel::info, "display backend x11 passed over: %s", whyNot.c_str());
#else
    whyNot = "this build has no X11 backend";
#endif
    // Reached both when X11 refused to open and when it is not built in; whyNot then holds the
    // text that the caller adds to its reason.
    kitLog(LogLevel::error, "no display backend available named x11");
    return std::nullopt;
}

// Takes the backends opened together by a Wayland backend.
template <typename Opened>
void take(DesktopBackends& backends, std::string name, std::string reason, Opened& opened) {
    // Logged before the move below empties the string. The caller built the reason from
    // opened.displays before this body runs, so moving the displays out here does not disturb it.
    kitLog(LogLevel::info, "desktop backends: %s", reason.c_str());
    backends.name = std::move(name);
    backends.reason = std::move(reason);
    backends.displays = std::move(opened.displays);
    backends.captureSource = std::move(opened.captureSource);
    backends.eventPoster = std::move(opened.eventPoster);
}

}  // namespace

DesktopBackends openDesktopBackends(const std::string& preferred, DesktopParts parts) {
    DesktopBackends backends;
    // Opened first so that every return below carries it, the failures included.
    backends.system = openSystem();
    if (parts == DesktopParts::systemOnly) {
        return backends;
    }
    const std::string wayland = environment("WAYLAND_DISPLAY");
    std::string why;
    if (preferred.empty() || preferred == "wlroots") {
#if ORVANE_HAVE_WLROOTS
        // Only the automatic choice takes a missing WAYLAND_DISPLAY as a refusal; a forced
        // "wlroots" goes on to try the backend and reports that backend's own reason.
        if (wayland.empty() && preferred.empty()) {
            why = "no Wayland session (WAYLAND_DISPLAY is unset)";
        } else if (auto opened = wlroots::openWlrootsBackends({}, why)) {
            take(backends, "wlroots",
                 "wlroots, because WAYLAND_DISPLAY=" + wayland + " is a sway session (" +
                     opened->displays.services->backendName() + ")",
                 *opened);
            return backends;
        }
#else
        why = "this build has no wlroots backend";
#endif
    }
    if (preferred.empty() || preferred == "mutter") {
        std::string whyNotMutter;
#if ORVANE_HAVE_MUTTER
        if (wayland.empty() && preferred.empty()) {
            whyNotMutter = "no Wayland session";
        } else if (auto opened = mutter::openMutterBackends({}, whyNotMutter)) {
            take(backends, "mutter",
                 "GNOME Mutter, because WAYLAND_DISPLAY=" + wayland + " is no sway session (" + why +
                     ") and Mutter answers on the session bus (" + opened->displays.services->backendName() +
                     ")",
                 *opened);
            return backends;
        }
#else
        whyNotMutter = "this build has no Mutter backend";
#endif
        // The separator is put in only after an earlier refusal: the automatic choice can give "no
        // Wayland session (WAYLAND_DISPLAY is unset); Mutter: no Wayland session", a forced
        // "mutter" starts straight with "Mutter: ".
        why += why.empty() ? "" : "; ";
        why += "Mutter: " + whyNotMutter;
    }
    if (preferred.empty() || preferred == "kwin") {
        std::string whyNotKWin;
#if ORVANE_HAVE_KWIN
        if (wayland.empty() && preferred.empty()) {
            whyNotKWin = "no Wayland session";
        } else if (auto opened = kwin::openKWinBackends({}, whyNotKWin)) {
            take(backends, "kwin",
                 "KDE Plasma KWin, because WAYLAND_DISPLAY=" + wayland + " is no sway or GNOME session (" +
                     why + ") and " + opened->recognisedBy + " (" + opened->displays.services->backendName() +
                     ")",
                 *opened);
            return backends;
        }
#else
        whyNotKWin = "this build has no KWin backend";
#endif
        why += why.empty() ? "" : "; ";
        why += "KWin: " + whyNotKWin;
    }
    // Getting here means that no Wayland backend opened. The error is only logged: the automatic
    // choice still goes on to X11 below.
    if (!wayland.empty() && (preferred.empty() || preferred != "x11")) {
        // Another Wayland desktop: X11 through Xwayland sees only X clients' windows.
        kitLog(LogLevel::error, "desktop: WAYLAND_DISPLAY=%s is set but no Wayland backend can serve it: %s",
               wayland.c_str(), why.c_str());
    }
    backends.reason = why;
    // A forced Wayland backend does not fall back to X11: the caller gets an empty name, the
    // reason and the System. A name that matches none of the four passes this test and ends up at
    // X11.
    if (preferred == "wlroots" || preferred == "mutter" || preferred == "kwin") {
        return backends;
    }
    std::string whyNotX11;
    auto displays = openX11Displays(whyNotX11);
    if (!displays) {
        backends.reason += (why.empty() ? "X11: " : "; X11: ") + whyNotX11;
        return backends;
    }
    // From here X11 counts as chosen, even if the build lacks capture or input; those pointers
    // then stay null, so callers have to check them apart from the name.
    backends.displays = std::move(*displays);
    backends.name = "x11";
    backends.reason =
        "X11 on DISPLAY=" + environment("DISPLAY") + " (Wayland backends passed over: " + why + ")";
    kitLog(LogLevel::info, "desktop backends: %s", backends.reason.c_str());
#if ORVANE_HAVE_X11CAPTURE
    backends.captureSource = x11capture::makeX11CaptureSource();
#endif
#if ORVANE_HAVE_XTEST
    backends.eventPoster = xtest::XTestEventPoster::create();
#endif
    return backends;
}

}  // namespace orvane

/*
 * Tries the desktop backends in the order wlroots, Mutter, X11 and returns the first that opens.
 * With no preference, an unset WAYLAND_DISPLAY skips both Wayland attempts; a forced name is tried
 * regardless. The reasons for passing a backend over gather in one text, which the later log lines
 * print. The result's `name` stays empty unless a backend opened.
 */
#include "OrvaneKit/Platform/Linux/Desktop/DesktopBackends.hpp"

#include <cstdlib>

#include "OrvaneKit/Runtime/KitLog.hpp"

#if ORVANE_HAVE_WLROOTS
#include "OrvaneKit/Platform/Linux/Wlroots/WlrootsBackends.hpp"
#endif
#if ORVANE_HAVE_MUTTER
#include "OrvaneKit/Platform/Linux/Mutter/MutterBackends.hpp"
#endif
#if ORVANE_HAVE_X11CAPTURE
#include "OrvaneKit/Platform/Linux/X11Capture/X11CaptureSource.hpp"
#endif
#if ORVANE_HAVE_XTEST
#include "OrvaneKit/Platform/Linux/XTest/XTestEventPoster.hpp"
#endif

namespace orvane {

namespace {

std::string environment(const char* name) {
    // getenv() answers null for an unset variable, and a std::string must not be built from null.
    // Unset and set-but-empty therefore look the same to the code below.
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

// A preferred name that is none of the three known ones matches neither Wayland block and ends up
// at X11.
DesktopBackends openDesktopBackends(const std::string& preferred) {
    DesktopBackends backends;
    const std::string wayland = environment("WAYLAND_DISPLAY");
    std::string why;
    if (preferred.empty() || preferred == "wlroots") {
#if ORVANE_HAVE_WLROOTS
        if (wayland.empty() && preferred.empty()) {
            why = "no Wayland session (WAYLAND_DISPLAY is unset)";
        } else if (auto opened = wlroots::openWlrootsBackends({}, why)) {
            // Logged before the moves below, because the text reads opened->displays.
            kitLog(LogLevel::info,
                   "desktop backends: wlroots, because WAYLAND_DISPLAY=%s is a sway session (%s)",
                   wayland.c_str(), opened->displays.services->backendName().c_str());
            backends.name = "wlroots";
            backends.displays = std::move(opened->displays);
            backends.captureSource = std::move(opened->captureSource);
            backends.eventPoster = std::move(opened->eventPoster);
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
            kitLog(LogLevel::info,
                   "desktop backends: GNOME Mutter, because WAYLAND_DISPLAY=%s is no sway session (%s) and "
                   "Mutter answers on the session bus (%s)",
                   wayland.c_str(), why.c_str(), opened->displays.services->backendName().c_str());
            backends.name = "mutter";
            backends.displays = std::move(opened->displays);
            backends.captureSource = std::move(opened->captureSource);
            backends.eventPoster = std::move(opened->eventPoster);
            return backends;
        }
#else
        whyNotMutter = "this build has no Mutter backend";
#endif
        // The separator is added only after an earlier reason: with "mutter" forced, the wlroots
        // block was skipped and the text starts at "Mutter: ".
        why += why.empty() ? "" : "; ";
        why += "Mutter: " + whyNotMutter;
    }
    if (!wayland.empty() && (preferred.empty() || preferred != "x11")) {
        // Another Wayland desktop (KDE): X11 through Xwayland sees only X clients' windows.
        kitLog(LogLevel::error, "desktop: WAYLAND_DISPLAY=%s is set but no Wayland backend can serve it: %s",
               wayland.c_str(), why.c_str());
    }
    // A forced Wayland backend that failed does not fall back to X11; the caller gets the empty
    // result.
    if (preferred == "wlroots" || preferred == "mutter") {
        return backends;
    }
    backends.displays = makeDisplayPlatform("x11");
    if (!backends.displays.services) {
        return backends;
    }
    backends.name = "x11";
    kitLog(LogLevel::info, "desktop backends: X11 on DISPLAY=%s (Wayland backends passed over: %s)",
           environment("DISPLAY").c_str(), why.c_str());
#if ORVANE_HAVE_X11CAPTURE
    // Stays null in a build without this backend, although `name` already says "x11"; the same
    // holds for the event poster.
    backends.captureSource = x11capture::makeX11CaptureSource();
#endif
#if ORVANE_HAVE_XTEST
    backends.eventPoster = xtest::XTestEventPoster::create();
#endif
    return backends;
}

}  // namespace orvane

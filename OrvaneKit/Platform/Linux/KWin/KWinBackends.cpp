/*
 * Decides whether the compositor at the socket is a KWin that can carry the kit's backends, then
 * builds them. A probe connection answers both questions, who the compositor is and what it grants
 * this program, and is closed before the lasting parts are made. Those parts share one
 * KWinScreencastSession, which is how the capture source finds the casts of the virtual displays.
 * A failure on the way returns nullopt with the reason in whyNot, while missing input merely
 * leaves the event poster null.
 */
#include "OrvaneKit/Platform/Linux/KWin/KWinBackends.hpp"

#include <cstdlib>
#include <string_view>

#include "OrvaneKit/Platform/Linux/KWin/KWinCaptureSource.hpp"
#include "OrvaneKit/Platform/Linux/KWin/KWinVirtualDisplayBackend.hpp"
#include "OrvaneKit/Platform/Linux/Wlroots/WaylandClient.hpp"
#include "OrvaneKit/Runtime/KitLog.hpp"

namespace orvane::kwin {

namespace {

// Globals only KWin offers.
constexpr const char* kwinGlobals[] = {"org_kde_plasma_shell", "kde_output_device_v2",
                                       "org_kde_kwin_dpms_manager"};
// Those a program may need its .desktop file to list (5.27 gives the two output ones to every client).
constexpr const char* restrictedGlobals[] = {"zkde_screencast_unstable_v1", "org_kde_kwin_fake_input",
                                             "kde_output_management_v2", "kde_output_device_v2"};

}  // namespace

std::optional<KWinBackends> openKWinBackends(const KWinOptions& options, std::string& whyNot) {
    auto client = wlroots::WaylandClient::connect(options.waylandSocket, whyNot);
    if (!client) {
        return std::nullopt;
    }
    std::string recognisedBy;
    // The first global found, in array order, is the one named. The environment variables below
    // count only while recognisedBy is still empty, so an offered global outranks them.
    for (const char* global : kwinGlobals) {
        if (recognisedBy.empty() && client->offers(global)) {
            recognisedBy = std::string("it offers KWin's Wayland globals (") + global + ")";
        }
    }
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    const char* full = std::getenv("KDE_FULL_SESSION");
    if (recognisedBy.empty() && desktop && std::string_view(desktop) == "KDE") {
        recognisedBy = "XDG_CURRENT_DESKTOP=KDE";
    }
    if (recognisedBy.empty() && full && std::string_view(full) == "true") {
        recognisedBy = "KDE_FULL_SESSION=true";
    }
    if (recognisedBy.empty()) {
        whyNot =
            "the compositor offers none of KWin's globals (org_kde_plasma_shell, kde_output_device_v2) "
            "and XDG_CURRENT_DESKTOP is not KDE";
        return std::nullopt;
    }
    std::string granted, refused;
    for (const char* global : restrictedGlobals) {
        std::string& list = client->offers(global) ? granted : refused;
        // Granted names carry their version and refused ones stand alone: with the first global at
        // version 3, granted begins "zkde_screencast_unstable_v1 3", and a second name follows
        // after a comma.
        list += (list.empty() ? "" : ", ") + std::string(global);
        if (client->offers(global)) {
            list += " " + std::to_string(client->version(global));
        }
    }
    kitLog(LogLevel::info, "kwin: granted %s; not granted %s", granted.empty() ? "none" : granted.c_str(),
           refused.empty() ? "none" : refused.c_str());
    // A global that is not offered has to read as a version below 2 to be caught here; offers()
    // then tells a KWin with too old a protocol from one that withholds it.
    if (client->version("zkde_screencast_unstable_v1") < 2) {
        whyNot =
            client->offers("zkde_screencast_unstable_v1")
                ? "KWin's zkde_screencast_unstable_v1 has no virtual outputs (version 2)"
                : "KWin grants zkde_screencast_unstable_v1 only to programs whose .desktop file lists it in "
                  "X-KDE-Wayland-Interfaces";
        return std::nullopt;
    }
    client.reset();

    // The references below bind to the caller's functions or to those in builtIn without copying,
    // so builtIn must stay a named local for as long as they are used.
    const KWinParts builtIn = defaultKWinParts();
    const auto& servicesPart =
        options.parts.displayServices ? options.parts.displayServices : builtIn.displayServices;
    const auto& posterPart = options.parts.eventPoster ? options.parts.eventPoster : builtIn.eventPoster;
    if (!servicesPart) {
        whyNot = "this build has no KWin display services";
        return std::nullopt;
    }
    auto session = std::make_shared<KWinScreencastSession>(options.waylandSocket, options.recordFolder);
    auto services = servicesPart(session, whyNot);
    if (!services) {
        return std::nullopt;
    }
    KWinBackends backends;
    backends.recognisedBy = std::move(recognisedBy);
    backends.displays.services = services;
    backends.displays.virtualDisplays = std::make_shared<KWinVirtualDisplayBackend>(session);
    // The move empties the local services, so the copy into backends.displays has to come before
    // it; afterwards both hold the same object.
    backends.captureSource = std::make_shared<KWinCaptureSource>(session, std::move(services));
    if (posterPart) {
        backends.eventPoster = posterPart(session, options.uinputPath);
    }
    return backends;
}

}  // namespace orvane::kwin

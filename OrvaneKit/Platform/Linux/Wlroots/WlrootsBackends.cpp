/*
 * Opens the sway session, then capture, and builds the rest only when both work, so a failure
 * returns with its reason before the input device is touched. All the backends share the one
 * session.
 */
#include "OrvaneKit/Platform/Linux/Wlroots/WlrootsBackends.hpp"

#include "OrvaneKit/Platform/Linux/Wlroots/ScreencopyCaptureSource.hpp"
#include "OrvaneKit/Platform/Linux/Wlroots/SwayVirtualDisplayBackend.hpp"
#include "OrvaneKit/Platform/Linux/Wlroots/VirtualPointerPoster.hpp"

namespace orvane::wlroots {

std::optional<WlrootsBackends> openWlrootsBackends(const WlrootsOptions& options, std::string& whyNot) {
    auto session = SwaySession::open(options.swaySocket, options.recordFolder, whyNot);
    if (!session) {
        return std::nullopt;
    }
    auto capture = std::make_shared<ScreencopyCaptureSource>(session, options.waylandSocket);
    if (!capture->available(whyNot)) {
        return std::nullopt;
    }
    WlrootsBackends backends;
    backends.displays.services = std::make_shared<SwayDisplayServices>(session);
    backends.displays.virtualDisplays = std::make_shared<SwayVirtualDisplayBackend>(session);
    backends.captureSource = std::move(capture);
    // Not checked: without a virtual pointer the poster is still returned, and its isTrusted()
    // then depends on the pen.
    backends.eventPoster = VirtualPointerPoster::create(session, options.waylandSocket, options.uinputPath);
    return backends;
}

}  // namespace orvane::wlroots

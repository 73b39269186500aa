/*
 * Opens one MutterSession and builds the display services, virtual displays, capture source and
 * input poster on it, so that all four share that session. The session comes first: if it cannot
 * be opened, nothing else is created and whyNot holds the reason.
 */
#include "OrvaneKit/Platform/Linux/Mutter/MutterBackends.hpp"

#include "OrvaneKit/Platform/Linux/Mutter/MutterCaptureSource.hpp"
#include "OrvaneKit/Platform/Linux/Mutter/MutterVirtualDisplayBackend.hpp"
#include "OrvaneKit/Platform/Linux/Mutter/RemoteDesktopPoster.hpp"

namespace orvane::mutter {

std::optional<MutterBackends> openMutterBackends(const MutterOptions& options, std::string& whyNot) {
    auto session = MutterSession::open(options.busAddress, whyNot);
    if (!session) {
        return std::nullopt;
    }
    MutterBackends backends;
    backends.displays.services = std::make_shared<MutterDisplayServices>(session);
    backends.displays.virtualDisplays = std::make_shared<MutterVirtualDisplayBackend>(session);
    backends.captureSource = std::make_shared<MutterCaptureSource>(session);
    backends.eventPoster = RemoteDesktopPoster::create(session, options.uinputPath);
    return backends;
}

}  // namespace orvane::mutter

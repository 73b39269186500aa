/*
 * Opens the services first, because the virtual display backend works over their connection, and
 * runs removeLeftovers before handing both out, so that callers get the platform after that
 * cleanup.
 */
#include "OrvaneKit/Platform/Linux/X11/X11Backend.hpp"

#include "OrvaneKit/Platform/Linux/X11/X11DisplayServices.hpp"
#include "OrvaneKit/Platform/Linux/X11/X11VirtualDisplayBackend.hpp"

namespace orvane::x11 {

std::optional<DisplayPlatform> openDisplayPlatform(const std::string& displayName, std::string& whyNot) {
    auto services = X11DisplayServices::open(displayName, whyNot);
    if (!services) {
        return std::nullopt;
    }
    auto virtualDisplays = std::make_shared<X11VirtualDisplayBackend>(services->connection());
    virtualDisplays->removeLeftovers();
    return DisplayPlatform{std::move(services), std::move(virtualDisplays)};
}

}  // namespace orvane::x11

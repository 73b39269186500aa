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

namespace {

const bool registered = [] {
    registerDisplayBackend({"x11", 100, [](std::string& whyNot) { return openDisplayPlatform("", whyNot); }});
    return true;
}();

}  // namespace

}  // namespace orvane::x11

// The linker keeps this file, and with it the registration above, because the library's users are
// linked with --undefined of this symbol (see CMakeLists.txt).
extern "C" {
extern const int orvaneX11DisplayBackendAnchor;
const int orvaneX11DisplayBackendAnchor = orvane::x11::registered ? 1 : 0;
}

/*
 * Gets the desktop's scale in steps: xftDpi() fetches the resource text from the root window,
 * xftDpiIn() finds the number in it, and wholeScaleForDpi() turns that into a whole factor. A
 * missing value travels through as an empty optional and ends as scale 1.
 */
#include "OrvaneKit/Platform/Linux/XClient/DesktopScale.hpp"

#include <X11/Xatom.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "OrvaneKit/Platform/Linux/XClient/XResources.hpp"

namespace orvane::xclient {

std::optional<double> xftDpiIn(std::string_view resources) {
    constexpr std::string_view key = "Xft.dpi:";
    while (!resources.empty()) {
        const auto end = resources.find('\n');
        const std::string_view line = resources.substr(0, end);
        resources = end == std::string_view::npos ? std::string_view() : resources.substr(end + 1);
        if (line.substr(0, key.size()) != key) {
            // The key must start the line. The first line with a valid number wins; one with a bad
            // value is passed over.
            continue;
        }
        const std::string_view raw = line.substr(key.size());
        const auto first = raw.find_first_not_of(" \t");
        if (first == std::string_view::npos) {
            continue;
        }
        const std::string_view value = raw.substr(first, raw.find_last_not_of(" \t\r") + 1 - first);
        double dpi = 0;
        const auto [stop, error] = std::from_chars(value.data(), value.data() + value.size(), dpi);
        // The whole value must be a number: "192" is taken, "96dpi" is not.
        if (error == std::errc() && stop == value.data() + value.size()) {
            return dpi;
        }
    }
    return std::nullopt;
}

std::optional<double> xftDpi(Display* display) {
    // XResourceManagerString() keeps what the server had when the connection opened: ask again.
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so up to 262,144 bytes are read. A missing property still
    // gives Success, with type None, and is caught below.
    if (XGetWindowProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, 0, 1 << 16, False,
                           XA_STRING, &type, &format, &count, &after, &data) != Success) {
        return std::nullopt;
    }
    const XPtr<unsigned char> owned(data);
    if (!data || type != XA_STRING || format != 8) {
        return std::nullopt;
    }
    return xftDpiIn(std::string_view(reinterpret_cast<const char*>(data), count));
}

std::uint32_t wholeScaleForDpi(std::optional<double> dpi) {
    if (!dpi || !std::isfinite(*dpi) || *dpi <= 0) {
        return 1;
    }
    // 144 dpi is 1.5 and rounds to 2, 120 is 1.25 and gives 1; the result stays within 1 to 8.
    return static_cast<std::uint32_t>(std::max(1.0, std::min(8.0, std::round(*dpi / 96))));
}

}  // namespace orvane::xclient

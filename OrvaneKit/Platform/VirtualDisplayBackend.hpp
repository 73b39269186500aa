// Displays that exist only in software: the platform creates one from a descriptor, runs it with the
// settings applied to it, and removes it when its handle goes away. VirtualDisplay (Displays/) builds on
// this; the X11 backend drives a free RandR output, tests use the in-memory configuration.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneKit/Platform/DisplayServices.hpp"
#include "OrvaneKit/Runtime/Queue.hpp"

namespace orvane {

struct VirtualDisplayDescriptor {
    std::string name;
    std::uint32_t vendorID = 0;
    std::uint32_t productID = 0;
    std::uint32_t serialNum = 0;
    // The largest mode the display will run, in pixels.
    std::uint32_t maxPixelsWide = 0;
    std::uint32_t maxPixelsHigh = 0;
    Size sizeInMillimeters;
    // Where the platform's calls for this display run, and what it calls when it ends the display itself.
    std::shared_ptr<Queue> queue;
    std::function<void()> terminationHandler;
};

// Where a new virtual display goes beside the main display.
enum class DisplayPlacement { left, right, above, below };

// One mode of the settings, in points.
struct VirtualDisplayModeRequest {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double refreshRate = 60;
};

struct VirtualDisplaySettings {
    bool hiDPI = false;
    // Pixels per point: the backend's hiDPIScale() for a HiDPI display, else 1.
    std::uint32_t scale = 1;
    std::vector<VirtualDisplayModeRequest> modes;
    // Used when the display first comes up; a display that runs already keeps its place.
    DisplayPlacement placement = DisplayPlacement::right;
};

// A live virtual display; dropping the handle removes the display from the system.
class VirtualDisplayHandle {
  public:
    virtual ~VirtualDisplayHandle() = default;
    virtual DisplayID displayID() const = 0;
    // Runs the display with these settings (the first mode becomes current); false when refused, and the
    // display then runs what it ran before, or nothing.
    virtual bool applySettings(const VirtualDisplaySettings& settings) = 0;
};

class VirtualDisplayBackend {
  public:
    virtual ~VirtualDisplayBackend() = default;
    // A new display with the descriptor's identity, not yet running a mode; nullptr when the system
    // cannot create one (no free output, for example).
    virtual std::unique_ptr<VirtualDisplayHandle> createDisplay(
        const VirtualDisplayDescriptor& descriptor) = 0;
    // Pixels per point of a display asked for as HiDPI. A platform that scales each display on its own
    // runs it at 2; one that draws every display at the desktop's single scale (X11) answers that scale,
    // so that text on the display is as large as on the others.
    virtual std::uint32_t hiDPIScale() const { return 2; }
    // Pixels per point of a viewer's display of `points` on a desktop that gives each output a scale of
    // its own: the viewer's own scale, rounded to one the desktop runs for a display of that size, so that
    // the default resolution has exactly the viewer's pixels. None on a desktop with one scale for every
    // display: there a display follows `hiDPI` and hiDPIScale().
    virtual std::optional<std::uint32_t> viewerDisplayScale(double /*viewerScale*/, Size /*points*/) const {
        return std::nullopt;
    }
};

// A viewer's scale as a whole output scale: rounded to the nearest, at least 1 (also for one that is not a
// number) and at most 16. Whole scales keep pixels = points × scale exact.
inline std::uint32_t wholeOutputScale(double viewerScale) {
    if (!(viewerScale >= 1)) {
        return 1;
    }
    return static_cast<std::uint32_t>(std::lround(std::min(viewerScale, 16.0)));
}

}  // namespace orvane

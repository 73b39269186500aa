// Displays that exist only in software: the platform creates one from a descriptor, runs it with the
// settings applied to it, and removes it when its handle goes away. VirtualDisplay (Displays/) builds on
// this; the X11 backend drives a free RandR output, tests use the in-memory configuration.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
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
    // A scale above 1.
    bool hiDPI = false;
    // Pixels per point: the backend's hiDPIScale() for a display asked for as HiDPI, else 1.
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
    // Pixels per point of a display of `points` asked for as HiDPI by a viewer whose own pixels per point
    // are `viewerScale`. A platform that scales each display on its own runs it at 2, or takes the
    // viewer's scale as far as the desktop allows, so that the viewer gets exactly its own pixels; one
    // that draws every display at the desktop's single scale (X11) answers that scale, so that text on
    // the display is as large as on the others.
    virtual std::uint32_t hiDPIScale(double /*viewerScale*/, Size /*points*/) const { return 2; }
};

}  // namespace orvane

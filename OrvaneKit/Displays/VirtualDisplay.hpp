// A display that exists only in software, sized for one viewer, and the numbers by which the program
// recognises its own virtual displays. The display lives as long as the object: dropping the last
// reference removes it from the system (and from the extended-only guard when it was registered there).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneKit/Platform/DisplayServices.hpp"
#include "OrvaneKit/Platform/Geometry.hpp"
#include "OrvaneKit/Platform/VirtualDisplayBackend.hpp"
#include "OrvaneKit/Runtime/Result.hpp"
#include "OrvaneKit/Runtime/Runtime.hpp"

namespace orvane {

class ExtendedOnlyGuard;

enum class VirtualDisplayError {
    creationFailed,    // the system refused to create the display
    settingsRejected,  // the system refused the display's mode and density
    notReady,          // declared; no operation raises it
};

// The text form in end reasons: the case name ("creationFailed", "settingsRejected", "notReady").
std::string_view describe(VirtualDisplayError error);

class VirtualDisplay {
  public:
    // Vendor and product numbers of every virtual display this program creates.
    static constexpr std::uint32_t vendorID = 0x4B52;
    static constexpr std::uint32_t productID = 0x4F56;

    // The serial number of a viewer's virtual display: djb2 over the id's UTF-8 bytes in wrapping
    // 64-bit arithmetic, low 32 bits. The same id gives the same number on every run and machine.
    static std::uint32_t serial(std::string_view viewerID);

    // Creates the display: `pointWidth` × `pointHeight` points, at the platform's hiDPIScale() pixels per
    // point when `hiDPI` (2, the viewer's own `viewerScale` where each display has a scale of its own, or
    // the desktop's scale where the platform has only one), with one mode at `refreshRate`, reporting
    // vendorID, productID and `serial`. With `keepExtended` it is added to `guard` (which must then be
    // given). Sizes that are negative or whose pixel counts do not fit 32 bits are refused with
    // creationFailed. The display comes up at `placement` beside the main display.
    static Result<std::shared_ptr<VirtualDisplay>, VirtualDisplayError> create(
        Runtime& runtime, const DisplayPlatform& platform, std::shared_ptr<ExtendedOnlyGuard> guard,
        std::string name, std::int64_t pointWidth, std::int64_t pointHeight, bool hiDPI, double refreshRate,
        std::uint32_t serial, bool keepExtended, DisplayPlacement placement = DisplayPlacement::right,
        double viewerScale = 2);

    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    const DisplayID displayID;
    const Size pointSize;
    // More than one pixel per point.
    const bool hiDPI;
    // 1, or the platform's hiDPIScale() when asked for as HiDPI.
    const std::int64_t pixelsPerPoint;
    const bool keepsExtended;
    // Where the platform's calls for this display run ("orvane.virtualdisplay").
    const std::shared_ptr<Queue> queue;

    // Makes the system run the requested mode; true when that mode is (now) current. Every failure
    // answers false.
    bool selectRequestedMode() const;
    // The current mode's pixel size, else the point size times the density.
    Size pixelSize() const;
    // The display's rectangle in the global space in which input is posted.
    Rect bounds() const;
    bool isActive() const;

  private:
    VirtualDisplay(DisplayID displayID, Size pointSize, std::int64_t pixelsPerPoint, bool keepsExtended,
                   std::shared_ptr<Queue> queue, std::shared_ptr<DisplayServices> services,
                   std::shared_ptr<ExtendedOnlyGuard> guard, std::unique_ptr<VirtualDisplayHandle> display);

    std::shared_ptr<DisplayServices> services_;
    std::shared_ptr<ExtendedOnlyGuard> guard_;
    std::unique_ptr<VirtualDisplayHandle> display_;
};

}  // namespace orvane

/*
 * Creates a software display for a viewer and answers questions about it while it exists. create()
 * settles the pixel density first, checks the sizes against it, then has the platform build the
 * display and apply its single mode, and only a display that got through all of this is wrapped in
 * an object and handed to the guard. The later queries keep no state: each takes a fresh snapshot
 * from the display services and looks the display up by its id. Destruction runs the other way
 * round, leaving the guard before the platform handle is released.
 */
#include "OrvaneKit/Displays/VirtualDisplay.hpp"

#include <algorithm>
#include <limits>

#include "OrvaneKit/Displays/DisplayOptions.hpp"
#include "OrvaneKit/Displays/ExtendedOnlyGuard.hpp"

namespace orvane {

std::string_view describe(VirtualDisplayError error) {
    switch (error) {
        case VirtualDisplayError::creationFailed:
            return "creationFailed";
        case VirtualDisplayError::settingsRejected:
            return "settingsRejected";
        case VirtualDisplayError::notReady:
            return "notReady";
    }
    // Reached only by a value that is none of the enumerators. The switch has no default, so a
    // compiler can warn when a new enumerator is not handled.
    return "creationFailed";
}

std::uint32_t VirtualDisplay::serial(std::string_view viewerID) {
    // For "a" this gives 5381 * 33 + 97 = 177670. The cast to unsigned char in the loop matters
    // for bytes above 127: where char is signed they would be added as negative numbers and the
    // result would differ between platforms.
    std::uint64_t hash = 5381;
    for (const char byte : viewerID) {
        hash = hash * 33 + static_cast<unsigned char>(byte);
    }
    return static_cast<std::uint32_t>(hash);
}

Result<std::shared_ptr<VirtualDisplay>, VirtualDisplayError> VirtualDisplay::create(
    Runtime& runtime, const DisplayPlatform& platform, std::shared_ptr<ExtendedOnlyGuard> guard,
    std::string name, std::int64_t pointWidth, std::int64_t pointHeight, bool hiDPI, double refreshRate,
    std::uint32_t serialNumber, bool keepExtended, DisplayPlacement placement,
    std::optional<double> viewerScale) {
    // The density never falls below 1, whatever the platform answers, so the divisions by it below
    // are valid.
    std::int64_t factor = hiDPI && platform.virtualDisplays
                              ? std::max<std::int64_t>(platform.virtualDisplays->hiDPIScale(), 1)
                              : 1;
    if (const auto own =
            viewerScale && platform.virtualDisplays
                ? platform.virtualDisplays->viewerDisplayScale(
                      *viewerScale, Size{static_cast<double>(pointWidth), static_cast<double>(pointHeight)})
                : std::nullopt) {
        // A scale worked out for this viewer replaces the one chosen above, and hiDPI is then set
        // from the outcome, not from the caller's wish. The density steps down until the pixel
        // size fits: 3 is tried, then 2, and 1 is taken without a test.
        factor = std::max<std::int64_t>(*own, 1);
        while (factor > 1 && !DisplayResolution::fits(static_cast<double>(pointWidth * factor),
                                                      static_cast<double>(pointHeight * factor))) {
            --factor;
        }
        hiDPI = factor > 1;
    }
    // The limit is divided by the density instead of multiplying the size, so the comparison
    // itself cannot overflow. At density 2 the widest accepted display has 2147483647 points,
    // which is 4294967294 pixels, and the casts to 32 bits further down lose nothing.
    constexpr std::int64_t most = std::numeric_limits<std::uint32_t>::max();
    // A faulty viewer's sizes must not reach the platform: refuse what does not fit.
    if (!platform.services || !platform.virtualDisplays || pointWidth < 0 || pointHeight < 0 ||
        pointWidth > most / factor || pointHeight > most / factor) {
        return failure(VirtualDisplayError::creationFailed);
    }
    auto queue = runtime.makeSerialQueue("orvane.virtualdisplay");

    VirtualDisplayDescriptor descriptor;
    descriptor.name = std::move(name);
    descriptor.vendorID = vendorID;
    descriptor.productID = productID;
    descriptor.serialNum = serialNumber;
    // 1366 × 1024 points at density 2 become 2732 × 2048 pixels, and the size below comes to about
    // 262.9 × 197.0 mm.
    descriptor.maxPixelsWide = static_cast<std::uint32_t>(pointWidth * factor);
    descriptor.maxPixelsHigh = static_cast<std::uint32_t>(pointHeight * factor);
    // 264 pixels per inch in both directions.
    descriptor.sizeInMillimeters = {descriptor.maxPixelsWide / 264.0 * 25.4,
                                    descriptor.maxPixelsHigh / 264.0 * 25.4};
    descriptor.queue = queue;
    descriptor.terminationHandler = [] {};

    auto display = platform.virtualDisplays->createDisplay(descriptor);
    if (!display) {
        return failure(VirtualDisplayError::creationFailed);
    }
    VirtualDisplaySettings settings;
    settings.hiDPI = hiDPI;
    settings.scale = static_cast<std::uint32_t>(factor);
    settings.placement = placement;
    settings.modes = {
        {static_cast<std::uint32_t>(pointWidth), static_cast<std::uint32_t>(pointHeight), refreshRate}};
    if (!display->applySettings(settings)) {
        return failure(VirtualDisplayError::settingsRejected);  // dropping the handle removes the display
    }
    // True only when there is a guard, which is why the destructor can use guard_ without testing
    // it.
    const bool guarded = keepExtended && guard != nullptr;
    const DisplayID id = display->displayID();
    std::shared_ptr<VirtualDisplay> created(new VirtualDisplay(
        id, {static_cast<double>(pointWidth), static_cast<double>(pointHeight)}, hiDPI, factor, guarded,
        std::move(queue), platform.services, guarded ? std::move(guard) : nullptr, std::move(display)));
    // The local guard pointer has been moved from by now, so the call goes through the new
    // object's own.
    if (guarded) {
        created->guard_->add(id);
    }
    return created;
}

VirtualDisplay::VirtualDisplay(DisplayID id, Size size, bool dense, std::int64_t scale, bool keeps,
                               std::shared_ptr<Queue> callbackQueue,
                               std::shared_ptr<DisplayServices> services,
                               std::shared_ptr<ExtendedOnlyGuard> guard,
                               std::unique_ptr<VirtualDisplayHandle> display)
    : displayID(id),
      pointSize(size),
      hiDPI(dense),
      pixelsPerPoint(scale),
      keepsExtended(keeps),
      queue(std::move(callbackQueue)),
      services_(std::move(services)),
      guard_(std::move(guard)),
      display_(std::move(display)) {}

VirtualDisplay::~VirtualDisplay() {
    // The guard lets go first, so a check that runs after the display is gone no longer counts it
    // as guarded.
    if (keepsExtended) {
        guard_->remove(displayID);  // the guard's callback stays registered
    }
    display_.reset();  // removes the display from the system
}

bool VirtualDisplay::selectRequestedMode() const {
    const auto width = static_cast<std::int64_t>(pointSize.width);
    const auto height = static_cast<std::int64_t>(pointSize.height);
    const std::int64_t pixelWidth = width * pixelsPerPoint;
    // The pixel width tells apart modes of equal point size: for 1366 × 1024 at density 2, a mode
    // 1366 pixels wide is passed over and one of 2732 matches. The refresh rate is not compared.
    const auto matches = [&](const DisplayModeInfo& mode) {
        return mode.width == width && mode.height == height && mode.pixelWidth == pixelWidth;
    };
    const DisplaySnapshot displays = services_->snapshot();
    // When the mode already runs, no configuration is opened at all.
    if (const auto current = displays.currentMode(displayID); current && matches(*current)) {
        return true;
    }
    const auto modes = displays.allModes(displayID);
    const auto found = std::find_if(modes.begin(), modes.end(), matches);
    if (found == modes.end()) {
        return false;
    }
    auto configuration = services_->beginConfiguration();
    if (!configuration) {
        return false;
    }
    (void)configuration->configureMode(displayID, *found);
    return configuration->complete(ConfigureOption::forSession).ok();
}

Size VirtualDisplay::pixelSize() const {
    if (const auto current = services_->snapshot().currentMode(displayID)) {
        return {static_cast<double>(current->pixelWidth), static_cast<double>(current->pixelHeight)};
    }
    const auto factor = static_cast<double>(pixelsPerPoint);
    return {pointSize.width * factor, pointSize.height * factor};
}

Rect VirtualDisplay::bounds() const {
    return services_->snapshot().bounds(displayID);
}

bool VirtualDisplay::isActive() const {
    const auto active = services_->snapshot().activeDisplays();
    return std::find(active.begin(), active.end(), displayID) != active.end();
}

}  // namespace orvane

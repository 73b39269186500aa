// The platform's display configuration services: which displays exist, what they are, where they lie,
// their modes, mirroring and mode changes in transactions, reconfiguration callbacks and the screen-capture
// permission. The engine sees displays only through this interface (X11 RandR on Linux, an in-memory
// configuration in tests).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneKit/Platform/Geometry.hpp"

namespace orvane {

class VirtualDisplayBackend;

// A display number of the system; 0 stands for no display.
using DisplayID = std::uint32_t;
inline constexpr DisplayID nullDisplayID = 0;

// One mode of a display. Sizes in points are the pixel sizes divided by the display's scale (2 for a
// HiDPI virtual display, else 1). `modeID` names the mode for a configuration of the same display.
struct DisplayModeInfo {
    std::uint64_t modeID = 0;
    std::int64_t width = 0;  // points
    std::int64_t height = 0;
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    double refreshRate = 0;  // hertz, 0 when unknown

    friend bool operator==(const DisplayModeInfo&, const DisplayModeInfo&) = default;
};

// Bits of the change flags a reconfiguration callback receives.
namespace DisplayChange {
inline constexpr std::uint32_t beginConfiguration = 1u << 0;  // announces a change that is coming
inline constexpr std::uint32_t moved = 1u << 1;
inline constexpr std::uint32_t setMain = 1u << 2;
inline constexpr std::uint32_t setMode = 1u << 3;
inline constexpr std::uint32_t added = 1u << 4;
inline constexpr std::uint32_t removed = 1u << 5;
inline constexpr std::uint32_t mirror = 1u << 6;
inline constexpr std::uint32_t unMirror = 1u << 7;
inline constexpr std::uint32_t identity = 1u << 8;  // vendor, model, serial or name changed
}  // namespace DisplayChange

// How long a completed configuration lasts. X11 keeps every configuration until the server ends, so
// there both mean "for this session".
enum class ConfigureOption : std::uint32_t {
    forAppOnly = 0,
    forSession = 1,
    permanently = 2,
};

// One display configuration transaction: the changes are collected and applied together by complete().
// Dropping it without completing changes nothing.
class DisplayConfiguration {
  public:
    virtual ~DisplayConfiguration() = default;
    // Makes `display` show what `mirrorOf` shows; nullDisplayID ends its mirroring, and the display then
    // takes its own preferred mode at the right of the desktop. Answers 0, or an error code when the
    // request can be refused at once (an unknown display).
    virtual std::int32_t configureMirror(DisplayID display, DisplayID mirrorOf) = 0;
    // Makes `display` run the mode (one of its allModes(), matched by modeID).
    virtual std::int32_t configureMode(DisplayID display, const DisplayModeInfo& mode) = 0;
    // Applies all changes at once; 0 for success, else an error code, and the configuration stays as it
    // was. A configuration completes once; later calls answer an error.
    virtual std::int32_t complete(ConfigureOption option) = 0;
};

// Error codes of configurations besides the platform's own (X11 answers the X error code it met).
namespace DisplayConfigurationError {
inline constexpr std::int32_t failure = 1000;
inline constexpr std::int32_t illegalArgument = 1001;
inline constexpr std::int32_t alreadyCompleted = 1002;
}  // namespace DisplayConfigurationError

// Called for each changed display with the change flags. Calls with DisplayChange::beginConfiguration
// announce a change; the others follow it. Runs on a platform thread (or the thread that completed a
// configuration): callers only schedule work from it. A burst of changes to one display may arrive as one
// call; different displays always get calls of their own.
using ReconfigurationCallback = std::function<void(DisplayID display, std::uint32_t flags)>;

class DisplayServices {
  public:
    virtual ~DisplayServices() = default;

    // A short name of the backend for logs ("X11 RandR on :0", "in-memory").
    virtual std::string backendName() const = 0;

    // The displays being shown, those that mirror another included; the main display first.
    virtual std::vector<DisplayID> onlineDisplays() const = 0;
    // The displays one can draw on: the online ones that mirror no other display; the main display first.
    virtual std::vector<DisplayID> activeDisplays() const = 0;
    // The display with the desktop's primary place (X11: the primary output, else the first active one);
    // nullDisplayID without displays.
    virtual DisplayID mainDisplay() const = 0;

    // Identity: what the display reports (its EDID on X11), 0 when it reports nothing.
    virtual std::uint32_t vendorNumber(DisplayID display) const = 0;
    virtual std::uint32_t modelNumber(DisplayID display) const = 0;
    virtual std::uint32_t serialNumber(DisplayID display) const = 0;
    // A name to show the user; empty for an unknown display.
    virtual std::string displayName(DisplayID display) const = 0;

    virtual bool isBuiltin(DisplayID display) const = 0;
    // True when the display mirrors another or another mirrors it.
    virtual bool isInMirrorSet(DisplayID display) const = 0;
    // The display that this one mirrors, or nullDisplayID.
    virtual DisplayID mirrorsDisplay(DisplayID display) const = 0;

    // The display's rectangle in the global space in which input is posted; the zero rectangle for a
    // display that is not online.
    virtual Rect bounds(DisplayID display) const = 0;
    // The current mode; none when the display runs none.
    virtual std::optional<DisplayModeInfo> currentMode(DisplayID display) const = 0;
    // Every mode the display offers, duplicates of other scales included; empty for an unknown display.
    virtual std::vector<DisplayModeInfo> allModes(DisplayID display) const = 0;

    // A new transaction, or nullptr when none can be begun now.
    virtual std::unique_ptr<DisplayConfiguration> beginConfiguration() = 0;

    // Registers a callback for display reconfigurations; answers a token for removing it.
    virtual std::uint64_t addReconfigurationCallback(ReconfigurationCallback callback) = 0;
    // Once this returns, the callback is not called again (unless it is the caller itself, running).
    virtual void removeReconfigurationCallback(std::uint64_t token) = 0;

    // Whether the screen's contents may be read (X11: the server lets this client read the root window).
    virtual bool screenCaptureAllowed() const = 0;
    // Asks for the permission where the platform has a prompt; answers whether it is granted now.
    virtual bool requestScreenCaptureAccess() = 0;
};

// The display services and the virtual displays of one backend, which share its connection.
struct DisplayPlatform {
    std::shared_ptr<DisplayServices> services;
    std::shared_ptr<VirtualDisplayBackend> virtualDisplays;  // may be null: no virtual displays here
};

}  // namespace orvane

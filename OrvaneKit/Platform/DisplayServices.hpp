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
    forSession = 1,
    permanently = 2,
};

// What a step of a configuration answers. `number` is the code the logs print: 0 for success, 1000 for a
// refusal or failure, 1001 for an unknown display (or a mode it does not offer), 1002 for a second
// completion, else the platform's own code (X11: the X error code it met, or its planning code).
struct ConfigurationResult {
    enum class Code { success, unknownDisplay, failed, alreadyCompleted, platformError };

    Code code = Code::success;
    std::int32_t number = 0;

    static ConfigurationResult success() { return {}; }
    static ConfigurationResult unknownDisplay() { return {Code::unknownDisplay, 1001}; }
    static ConfigurationResult failed() { return {Code::failed, 1000}; }
    static ConfigurationResult alreadyCompleted() { return {Code::alreadyCompleted, 1002}; }
    // The platform's own code; 0 is a success.
    static ConfigurationResult platformError(std::int32_t number) {
        return number == 0 ? success() : ConfigurationResult{Code::platformError, number};
    }

    bool ok() const { return code == Code::success; }
    explicit operator bool() const { return ok(); }
    friend bool operator==(const ConfigurationResult&, const ConfigurationResult&) = default;
};

// One display configuration transaction: the changes are collected and applied together by complete().
// Dropping it without completing changes nothing.
class DisplayConfiguration {
  public:
    virtual ~DisplayConfiguration() = default;
    // Makes `display` show what `mirrorOf` shows; nullDisplayID ends its mirroring, and the display then
    // takes its own preferred mode at the right of the desktop. Answers success, or why the request is
    // refused at once (an unknown display).
    virtual ConfigurationResult configureMirror(DisplayID display, DisplayID mirrorOf) = 0;
    // Makes `display` run the mode (one of its allModes(), matched by modeID).
    virtual ConfigurationResult configureMode(DisplayID display, const DisplayModeInfo& mode) = 0;
    // Applies all changes at once; on failure the configuration stays as it was. A configuration
    // completes once; later calls answer alreadyCompleted.
    ConfigurationResult complete(ConfigureOption option) {
        if (completed_) {
            return ConfigurationResult::alreadyCompleted();
        }
        completed_ = true;
        return apply(option);
    }

  protected:
    // The backend's completion, called at most once.
    virtual ConfigurationResult apply(ConfigureOption option) = 0;

  private:
    bool completed_ = false;
};

// One display as a snapshot saw it. A display that is known but not online (an output that is off, a
// virtual display not yet configured, a free output of ours on sway) has the zero rectangle and mirrors
// nothing.
struct DisplayDescription {
    DisplayID id = nullDisplayID;
    // Identity: what the display reports (its EDID on X11), 0 when it reports nothing.
    std::uint32_t vendor = 0;
    std::uint32_t model = 0;
    std::uint32_t serial = 0;
    std::string name;  // to show the user
    // The platform's name of the display's connection (the RandR output, the compositor's output or
    // connector name): unique among the displays and stable while the display stays plugged in the same
    // place. Empty when the platform names none.
    std::string connector;
    bool builtin = false;
    bool online = false;
    // Its rectangle in the global space in which input is posted.
    Rect bounds;
    std::optional<DisplayModeInfo> currentMode;
    // Every mode the display offers, duplicates of other scales included.
    std::vector<DisplayModeInfo> modes;
    // The display that this one mirrors, or nullDisplayID.
    DisplayID mirrors = nullDisplayID;

    friend bool operator==(const DisplayDescription&, const DisplayDescription&) = default;
};

// The displays, their mirror sets and the main display as the platform showed them at one moment. The
// questions are lookups on this value: an unknown display answers 0, empty or false.
struct DisplaySnapshot {
    // The online displays first, in their order (the main display first), then those known but offline.
    std::vector<DisplayDescription> displays;
    // The display with the desktop's primary place (X11: the primary output, else the first active one);
    // nullDisplayID without displays.
    DisplayID main = nullDisplayID;

    const DisplayDescription* find(DisplayID display) const;

    // The displays being shown, those that mirror another included; the main display first.
    std::vector<DisplayID> onlineDisplays() const;
    // The displays one can draw on: the online ones that mirror no other display; the main display first.
    std::vector<DisplayID> activeDisplays() const;
    DisplayID mainDisplay() const { return main; }
    // Each set of displays showing the same picture: the display the others mirror first, then those.
    std::vector<std::vector<DisplayID>> mirrorSets() const;

    std::uint32_t vendorNumber(DisplayID display) const;
    std::uint32_t modelNumber(DisplayID display) const;
    std::uint32_t serialNumber(DisplayID display) const;
    // Empty for an unknown display.
    std::string displayName(DisplayID display) const;
    // Empty for an unknown display.
    std::string connectorName(DisplayID display) const;
    bool isBuiltin(DisplayID display) const;
    // True when the display mirrors another or another mirrors it.
    bool isInMirrorSet(DisplayID display) const;
    DisplayID mirrorsDisplay(DisplayID display) const;
    // The zero rectangle for a display that is not online.
    Rect bounds(DisplayID display) const;
    // None when the display runs none.
    std::optional<DisplayModeInfo> currentMode(DisplayID display) const;
    // Empty for an unknown display.
    std::vector<DisplayModeInfo> allModes(DisplayID display) const;

    friend bool operator==(const DisplaySnapshot&, const DisplaySnapshot&) = default;
};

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

    // The displays as they are now, read at once (an empty snapshot when the platform cannot be read).
    virtual DisplaySnapshot snapshot() const = 0;

    // A new transaction, or nullptr when none can be begun now.
    virtual std::unique_ptr<DisplayConfiguration> beginConfiguration() = 0;

    // Registers a callback for display reconfigurations; answers a token for removing it.
    virtual std::uint64_t addReconfigurationCallback(ReconfigurationCallback callback) = 0;
    // Once this returns, the callback is not called again (unless it is the caller itself, running).
    virtual void removeReconfigurationCallback(std::uint64_t token) = 0;

    // Whether the screen's contents may be read (X11: the server lets this client read the root window).
    virtual bool screenCaptureAllowed() const = 0;
    // Asks for the permission where the platform has a prompt; answers whether it is granted now. Without
    // a prompt the answer is what the platform allows now.
    virtual bool requestScreenCaptureAccess() { return screenCaptureAllowed(); }
};

// The display services and the virtual displays of one backend, which share its connection.
struct DisplayPlatform {
    std::shared_ptr<DisplayServices> services;
    std::shared_ptr<VirtualDisplayBackend> virtualDisplays;  // may be null: no virtual displays here
};

}  // namespace orvane

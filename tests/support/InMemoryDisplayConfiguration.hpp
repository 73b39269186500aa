// A display configuration held in memory: displays with vendor, model, serial and modes, mirror sets,
// configuration transactions, reconfiguration callbacks, AirPlay displays, virtual displays and the
// screen-capture permission, with switches that make each platform call fail. It implements both
// DisplayServices and VirtualDisplayBackend; callbacks run at once on the thread that made the change,
// first with the begin flag, then with the change.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneKit/Platform/DisplayServices.hpp"
#include "OrvaneKit/Platform/VirtualDisplayBackend.hpp"

namespace orvane::test {

inline constexpr std::uint32_t airPlayVendor = 0x6161706C;  // "aapl"
inline constexpr std::uint32_t airPlayModel = 0x61697270;   // "airp"

struct InMemoryDisplay {
    std::uint32_t vendor = 0;
    std::uint32_t model = 0;
    std::uint32_t serial = 0;
    std::string name;
    // The name of its connection; "OUT-" and its id when not given.
    std::string connector;
    bool builtin = false;
    // Mode ids of 0 are given fresh ones. Sizes are in points and pixels as the display reports them.
    std::vector<DisplayModeInfo> modes;
    // The index in `modes` of the current mode; none for a display that reports no mode.
    std::optional<std::size_t> currentMode = 0;
    // Where it lies; at the right of the desktop when not given.
    std::optional<Point> origin;
};

// What virtual displays made from now on do.
struct InMemoryVirtualBehaviour {
    bool creationFails = false;
    bool settingsRejected = false;
    // When false, the requested mode is only listed, and the display reports `startMode` (or no mode
    // when there is none) until a configuration selects the requested one.
    bool requestedModeStartsCurrent = true;
    std::optional<DisplayModeInfo> startMode;
    // Listed before the requested modes.
    std::vector<DisplayModeInfo> extraModes;
    // Pixels per point of a HiDPI display.
    std::uint32_t hiDPIScale = 2;
    // A desktop with a scale per output: a viewer's display takes the viewer's scale, made whole.
    bool scalesEachDisplay = false;
};

// One operation of a completed configuration.
struct InMemoryConfigurationStep {
    enum class Kind { mirror, mode };
    Kind kind = Kind::mirror;
    DisplayID display = nullDisplayID;
    DisplayID mirrorOf = nullDisplayID;  // mirror
    std::uint64_t modeID = 0;            // mode

    friend bool operator==(const InMemoryConfigurationStep&, const InMemoryConfigurationStep&) = default;
};

struct InMemoryCompletedConfiguration {
    std::vector<InMemoryConfigurationStep> steps;
    ConfigureOption option = ConfigureOption::forSession;
    ConfigurationResult result;
};

class InMemoryDisplayConfiguration final : public DisplayServices,
                                           public VirtualDisplayBackend,
                                           public std::enable_shared_from_this<InMemoryDisplayConfiguration> {
  public:
    static std::shared_ptr<InMemoryDisplayConfiguration> make();

    // A 1920 × 1080 display with the given identity (modes: 1920 × 1080 current, 1280 × 720).
    static InMemoryDisplay plainDisplay(std::uint32_t vendor, std::uint32_t model, std::uint32_t serial,
                                        std::string name = "Display");

    // The system's own changes; each calls back as the platform would.
    DisplayID addDisplay(InMemoryDisplay display);
    DisplayID addAirPlayDisplay(std::string name, std::uint32_t serial = 1);
    void removeDisplay(DisplayID display);
    void setMirror(DisplayID display, DisplayID mirrorOf);
    void setMain(DisplayID display);

    // Failure switches and the permission.
    void setBeginFails(bool fails);
    void setCompleteError(std::optional<ConfigurationResult> error);  // none: completions are applied
    void setScreenCaptureAllowed(bool allowed);
    // Whether a request grants the permission (it stays granted).
    void setRequestGrants(bool grants);
    int screenCaptureRequests() const;
    void setVirtualBehaviour(InMemoryVirtualBehaviour behaviour);

    // What happened.
    std::vector<InMemoryCompletedConfiguration> completedConfigurations() const;
    std::size_t begunConfigurations() const;
    std::optional<VirtualDisplayDescriptor> lastDescriptor() const;
    std::optional<VirtualDisplaySettings> lastSettings() const;
    std::size_t callbackCount() const;  // registered callbacks

    // DisplayServices
    std::string backendName() const override { return "in-memory"; }
    DisplaySnapshot snapshot() const override;
    std::unique_ptr<DisplayConfiguration> beginConfiguration() override;
    std::uint64_t addReconfigurationCallback(ReconfigurationCallback callback) override;
    void removeReconfigurationCallback(std::uint64_t token) override;
    bool screenCaptureAllowed() const override;
    bool requestScreenCaptureAccess() override;

    // VirtualDisplayBackend
    std::unique_ptr<VirtualDisplayHandle> createDisplay(const VirtualDisplayDescriptor& descriptor) override;
    std::uint32_t hiDPIScale() const override;
    std::optional<std::uint32_t> viewerDisplayScale(double viewerScale, Size points) const override;

  private:
    class Configuration;
    class VirtualHandle;
    struct Entry {
        InMemoryDisplay info;
        Point origin;
        DisplayID mirrorOf = nullDisplayID;
        bool online = true;
    };
    using Changes = std::vector<std::pair<DisplayID, std::uint32_t>>;

    InMemoryDisplayConfiguration() = default;

    // Under mutex_.
    const Entry* find(DisplayID display) const;
    Entry* find(DisplayID display);
    bool isOnlineLocked(DisplayID display) const;
    DisplayID mainLocked() const;
    std::vector<DisplayID> onlineLocked() const;
    double rightEdgeLocked(DisplayID leavingOut) const;
    void assignModeIDs(InMemoryDisplay& display);
    ConfigurationResult applyLocked(const std::vector<InMemoryConfigurationStep>& steps, Changes& changes);

    // Without the lock: begin calls for the displays, then the change calls.
    void announce(const Changes& changes);

    mutable std::mutex mutex_;
    std::map<DisplayID, Entry> displays_;
    std::vector<DisplayID> order_;
    DisplayID nextID_ = 1;
    std::uint64_t nextModeID_ = 1;
    DisplayID main_ = nullDisplayID;
    bool beginFails_ = false;
    std::optional<ConfigurationResult> completeError_;
    bool captureAllowed_ = true;
    bool requestGrants_ = false;
    int captureRequests_ = 0;
    InMemoryVirtualBehaviour virtual_;
    std::vector<InMemoryCompletedConfiguration> completed_;
    std::size_t begun_ = 0;
    std::optional<VirtualDisplayDescriptor> lastDescriptor_;
    std::optional<VirtualDisplaySettings> lastSettings_;
    std::map<std::uint64_t, std::shared_ptr<ReconfigurationCallback>> callbacks_;
    std::uint64_t nextToken_ = 1;
};

}  // namespace orvane::test

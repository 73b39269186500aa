// The extend role's AirPlay engine: lists the AirPlay receivers on the network, tracks the AirPlay
// displays the system has connected, applies each display's stored extend or mirror choice, starts and
// stops mirroring through the Screen Mirroring menu with one retry, and restores the modes of this
// computer's displays that AirPlay mirroring changed. One lives for the whole process; everything about
// it happens on the main queue.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneKit/AirPlay/AirPlayDisplay.hpp"
#include "OrvaneKit/AirPlay/AirPlayReceiver.hpp"
#include "OrvaneKit/AirPlay/ScreenMirroringMenu.hpp"
#include "OrvaneKit/Displays/DisplayOptions.hpp"
#include "OrvaneKit/Platform/AccessibilityTree.hpp"
#include "OrvaneKit/Platform/DisplayServices.hpp"
#include "OrvaneKit/Platform/LineSource.hpp"
#include "OrvaneKit/Platform/System.hpp"
#include "OrvaneKit/Runtime/Observable.hpp"
#include "OrvaneKit/Runtime/Runtime.hpp"
#include "OrvaneKit/Settings/StreamSettings.hpp"
#include "OrvaneKit/Settings/UserDefaults.hpp"

namespace orvane {

class DNSSDBrowser;
class ExtendedOnlyGuard;

// What the manager works with besides the runtime. Every member may be absent.
struct AirPlayPlatform {
    // The display configuration; without it no AirPlay display is ever seen.
    std::shared_ptr<DisplayServices> displays;
    // Told which AirPlay displays may mirror.
    std::shared_ptr<ExtendedOnlyGuard> guard;
    // Where the per-display options live; an in-memory store when absent.
    std::shared_ptr<UserDefaults> defaults;
    // The DNS-SD tool's lines; without it no receiver is found.
    std::shared_ptr<LineSource> lines;
    // The desktop's accessibility tree that the Screen Mirroring menu is driven through; without it the
    // menu is missing.
    std::shared_ptr<AccessibilityTree> accessibility;
    // Whether this process may drive other applications' menus; trusted when absent.
    std::function<bool()> accessibilityTrusted;
    // This computer's name, whose own receiver is not offered.
    std::shared_ptr<System> system;
    // Replaces the menu automation over `accessibility` (tests). Runs on a worker thread.
    std::function<ScreenMirroringMenu::Result(const std::string& name, bool stop, double poll,
                                              double timeout)>
        toggleMenu;
};

class AirPlayManager : public std::enable_shared_from_this<AirPlayManager> {
  public:
    static constexpr std::string_view displayOptionsKey = "Orvane.airPlayDisplayOptions";
    static constexpr std::string_view serviceType = "_airplay._tcp";
    static constexpr std::string_view accessibilityMessage =
        "Allow pointer input for OrvaneExtender (Permissions below), then try again.";
    // Shown on the receivers' controls where the system offers no Screen Mirroring menu.
    static constexpr std::string_view unavailableMessage =
        "AirPlay mirroring is not available on this system";
    // The shortest poll interval of a press and of the menu automation, in seconds.
    static constexpr double minimumPollSeconds = 0.05;

    // The user-visible text for a failed press; none for `pressed`.
    static std::optional<std::string> message(ScreenMirroringMenu::Result result, std::string_view name);

    // Loads the stored options; starts nothing. The runtime outlives the manager.
    static std::shared_ptr<AirPlayManager> create(Runtime& runtime, AirPlayPlatform platform,
                                                  StreamSettings settings);
    ~AirPlayManager();
    AirPlayManager(const AirPlayManager&) = delete;
    AirPlayManager& operator=(const AirPlayManager&) = delete;

    // Observable state, written by the manager only (on the main queue).
    //
    // Receivers that can be offered, sorted by name.
    Observable<std::vector<AirPlayReceiver>> receivers;
    // Connected AirPlay displays, in online order.
    Observable<std::vector<AirPlayDisplay>> displays;
    // Receivers whose start or stop is running.
    Observable<std::set<std::string>> busy;
    // The last failure per receiver name.
    Observable<std::map<std::string, std::string>> lastError;
    // The stored options per display (receiver) name.
    Observable<std::map<std::string, ViewerDisplayOptions>> displayOptions;

    // The timing values; a change applies to the next press (and the browser's to the next start()).
    StreamSettings settings;

    // Whether the system offers a Screen Mirroring menu to drive. Where it does not, the window shows the
    // receivers with their controls disabled and `unavailableMessage`.
    bool mirroringAvailable() const;

    // Starts the receiver browser, follows display changes, refreshes. Nothing when started already.
    void start();
    // Ends the browser; `receivers` and `displays` keep their values and displays are still followed.
    void stop();
    bool isStarted() const;
    // Re-reads the AirPlay displays, applies stored options to new ones, restores saved modes.
    void refresh();

    // Starts AirPlay to the receiver, or stops it when its display is connected. Ignored while busy.
    void toggle(const AirPlayReceiver& receiver);

    // The stored options, or those the live arrangement implies.
    ViewerDisplayOptions options(std::string_view name) const;
    // Stores the options and applies them to the connected display of that name.
    void setOptions(const ViewerDisplayOptions& options, std::string_view name);
    std::optional<AirPlayDisplay> display(std::string_view name) const;

    // Stops and restarts mirroring to every connected receiver so that viewer displays come first;
    // `done` is told on the main queue whether anything was restarted.
    void restartConnected(std::function<void(bool restarted)> done);
    // restartConnected() as the body the display server's keepingSessionsThroughAirPlayRestart() takes;
    // it holds the manager weakly (a manager that is gone restarts nothing).
    std::function<void(std::function<void(bool)>)> restartBody();

    // Bookkeeping, for tests and diagnostics.
    const std::map<DisplayID, std::string>& lastName() const { return lastName_; }
    const std::map<DisplayID, DisplayModeInfo>& savedModes() const { return savedModes_; }
    const std::set<DisplayID>& mirroredSinceSaved() const { return mirroredSinceSaved_; }
    const std::set<DisplayID>& known() const { return known_; }
    bool isRegistered() const { return registered_; }

  private:
    AirPlayManager(Runtime& runtime, AirPlayPlatform platform, StreamSettings settings);

    void apply(const ViewerDisplayOptions& options, const AirPlayDisplay& display);
    void rememberModes();
    void restoreModes();
    void press(const std::string& name, bool stop, std::function<void(bool)> done);
    std::optional<AirPlayDisplay> liveDisplay(std::string_view name) const;
    std::vector<AirPlayDisplay> connectedNow() const;
    void setExempt(const std::set<DisplayID>& exempt);
    bool trusted() const;
    double pollSeconds() const;

    struct Press;
    void runMenu(const std::shared_ptr<Press>& press);
    void pollOutcome(const std::shared_ptr<Press>& press);
    void finish(const std::shared_ptr<Press>& press, ScreenMirroringMenu::Result result);
    void restartNext(std::shared_ptr<std::vector<std::string>> targets, std::function<void(bool)> done);

    Runtime& runtime_;
    AirPlayPlatform platform_;
    std::shared_ptr<DNSSDBrowser> browser_;
    std::map<DisplayID, std::string> lastName_;
    std::map<DisplayID, DisplayModeInfo> savedModes_;
    std::set<DisplayID> mirroredSinceSaved_;
    std::set<DisplayID> known_;
    bool registered_ = false;
    std::uint64_t callbackToken_ = 0;
};

}  // namespace orvane

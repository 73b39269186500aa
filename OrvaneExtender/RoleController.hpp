// The one owner of the application's engines: it keeps the chosen role (extend or monitor) in the
// user defaults and starts and stops the display server, the AirPlay manager and the monitor's viewer
// model when the role changes. Every window observes it; everything here runs on the main queue.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "OrvaneKit/AirPlay/AirPlayManager.hpp"
#include "OrvaneKit/Extend/DisplayServer.hpp"
#include "OrvaneKit/Monitor/ViewerModel.hpp"
#include "OrvaneKit/Runtime/Observable.hpp"
#include "OrvaneKit/Runtime/Queue.hpp"
#include "OrvaneKit/Settings/UserDefaults.hpp"

namespace orvane::app {

enum class AppRole { monitor, extend };

// The order in which the role picker offers the roles.
inline constexpr std::array<AppRole, 2> allAppRoles{AppRole::monitor, AppRole::extend};

// "monitor" or "extend".
std::string_view rawValue(AppRole role);
// None for any other text, letter case included.
std::optional<AppRole> appRoleFromRaw(std::string_view raw);
// "Monitor" or "Extend".
std::string_view title(AppRole role);

class RoleController final : public std::enable_shared_from_this<RoleController> {
  public:
    static constexpr std::string_view roleKey = "Orvane.role";

    // Builds the monitor role's model (its server not started) from the stored stream settings.
    using MonitorFactory = std::function<std::shared_ptr<ViewerModel>(const StreamSettings&)>;

    // Why the extend role may not run now (another extender runs in this session); none when it may.
    using ExtendCheck = std::function<std::optional<std::string>()>;

    // Reads the stored role once (without writing it) and applies it. The AirPlay manager is made by
    // the caller from the stored settings and not started yet. A stored extend role that `extendCheck`
    // refuses starts in the monitor role, without storing that.
    static std::shared_ptr<RoleController> create(std::shared_ptr<DisplayServer> server,
                                                  std::shared_ptr<AirPlayManager> airPlay,
                                                  std::shared_ptr<UserDefaults> defaults,
                                                  std::shared_ptr<MainQueue> mainQueue,
                                                  MonitorFactory makeMonitor, ExtendCheck extendCheck = {});
    RoleController(const RoleController&) = delete;
    RoleController& operator=(const RoleController&) = delete;

    const std::shared_ptr<DisplayServer>& server() const { return server_; }
    const std::shared_ptr<AirPlayManager>& airPlay() const { return airPlay_; }

    AppRole role() const { return role_.get(); }
    // Stores the role under roleKey and applies it, also when it is the current one. The extend role
    // while the extend check refuses it changes nothing but `refusal`.
    void setRole(AppRole role);
    Subscription observeRole(ChangeNotifier::Observer observer) { return role_.observe(std::move(observer)); }

    // The monitor role's model; present only while that role needs it. Written by the controller.
    Observable<std::shared_ptr<ViewerModel>> monitor;
    // Why the last switch to (or start in) the extend role was refused; empty once a role was taken.
    Observable<std::string> refusal;

  private:
    struct Private {};

  public:
    RoleController(Private, std::shared_ptr<DisplayServer> server, std::shared_ptr<AirPlayManager> airPlay,
                   std::shared_ptr<UserDefaults> defaults, std::shared_ptr<MainQueue> mainQueue,
                   MonitorFactory makeMonitor, ExtendCheck extendCheck);

  private:
    // True when the extend role may run; else sets `refusal`.
    bool extendAllowed();
    void apply();
    void applyExtend();
    void applyMonitor();

    const std::shared_ptr<DisplayServer> server_;
    const std::shared_ptr<AirPlayManager> airPlay_;
    const std::shared_ptr<UserDefaults> defaults_;
    const std::shared_ptr<MainQueue> mainQueue_;
    const MonitorFactory makeMonitor_;
    const ExtendCheck extendCheck_;
    Observable<AppRole> role_{AppRole::monitor};
};

}  // namespace orvane::app

/*
 * Holds the chosen role and starts or stops the services that belong to it. The role comes from
 * the defaults at construction or from setRole later, and apply then runs the extend or the
 * monitor side. Extend browses for displays and runs AirPlay; monitor ends those and listens with
 * a model of its own, published through monitor.
 */
#include "OrvaneExtender/RoleController.hpp"

#include "OrvaneKit/Runtime/KitLog.hpp"

namespace orvane::app {

std::string_view rawValue(AppRole role) {
    return role == AppRole::monitor ? "monitor" : "extend";
}

// Unknown text gives no role, so the constructor falls back to its default as if nothing were
// stored.
std::optional<AppRole> appRoleFromRaw(std::string_view raw) {
    if (raw == "monitor") {
        return AppRole::monitor;
    }
    if (raw == "extend") {
        return AppRole::extend;
    }
    return std::nullopt;
}

std::string_view title(AppRole role) {
    return role == AppRole::monitor ? "Monitor" : "Extend";
}

std::shared_ptr<RoleController> RoleController::create(std::shared_ptr<DisplayServer> server,
                                                       std::shared_ptr<AirPlayManager> airPlay,
                                                       std::shared_ptr<UserDefaults> defaults,
                                                       std::shared_ptr<MainQueue> mainQueue,
                                                       MonitorFactory makeMonitor, ExtendCheck extendCheck) {
    auto controller = std::make_shared<RoleController>(Private{}, std::move(server), std::move(airPlay),
                                                       std::move(defaults), std::move(mainQueue),
                                                       std::move(makeMonitor), std::move(extendCheck));
    // A refused extend role turns into monitor for this run only: the defaults are not written, so
    // the stored choice is tried again next time.
    if (controller->role() == AppRole::extend && !controller->extendAllowed()) {
        controller->role_.set(AppRole::monitor);
    }
    // Called here and not in the constructor, because applyExtend needs weak_from_this, which
    // works only once a shared_ptr owns the controller.
    controller->apply();
    return controller;
}

RoleController::RoleController(Private, std::shared_ptr<DisplayServer> server,
                               std::shared_ptr<AirPlayManager> airPlay,
                               std::shared_ptr<UserDefaults> defaults, std::shared_ptr<MainQueue> mainQueue,
                               MonitorFactory makeMonitor, ExtendCheck extendCheck)
    : server_(std::move(server)),
      airPlay_(std::move(airPlay)),
      defaults_(std::move(defaults)),
      mainQueue_(std::move(mainQueue)),
      makeMonitor_(std::move(makeMonitor)),
      extendCheck_(std::move(extendCheck)) {
    const auto stored = defaults_->string(roleKey);
    const auto role = stored ? appRoleFromRaw(*stored) : std::nullopt;
    // Someone who has connected a viewer before is an extender until told otherwise.
    role_.set(role.value_or(server_->remembered.get().empty() ? AppRole::monitor : AppRole::extend));
}

// Without a check, or when it returns nothing, extend is allowed. Otherwise the reason is logged
// and published in refusal.
bool RoleController::extendAllowed() {
    const auto refused = extendCheck_ ? extendCheck_() : std::nullopt;
    if (refused) {
        kitLog(LogLevel::defaultLevel, "extend role refused: %s", refused->c_str());
        refusal.set(*refused);
        return false;
    }
    return true;
}

// A refused request returns before anything changes, so the current role, its services and the
// stored choice stay as they were. An accepted one clears any earlier refusal.
void RoleController::setRole(AppRole role) {
    if (role == AppRole::extend && !extendAllowed()) {
        return;
    }
    refusal.set(std::string());
    role_.set(role);
    defaults_->setString(roleKey, std::string(rawValue(role)));
    apply();
}

void RoleController::apply() {
    if (role_.get() == AppRole::extend) {
        applyExtend();
    } else {
        applyMonitor();
    }
}

void RoleController::applyExtend() {
    // The listening server is stopped while monitor still holds the model; clearing it afterwards
    // tells the observers.
    if (const auto& model = monitor.get()) {
        model->server()->stop();
    }
    monitor.set(nullptr);
    server_->keepDisplaysExtended = true;
    // The callback is stored in server_, which this controller holds, so a strong pointer in it
    // would keep both alive.
    std::weak_ptr<RoleController> weak = weak_from_this();
    server_->onVirtualDisplayCreated = [weak] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        // The restart runs later in a job of its own, so the display server's report returns at once.
        self->mainQueue_->post([weak] {
            if (auto controller = weak.lock()) {
                controller->server_->keepingSessionsThroughAirPlayRestart(
                    controller->airPlay_->restartBody());
            }
        });
    };
    server_->setAutoReconnectEnabled(true);
    server_->startBrowsing();
    airPlay_->start();
}

void RoleController::applyMonitor() {
    // Off before the sessions end, so that no ended session is reconnected.
    server_->setAutoReconnectEnabled(false);
    server_->endAllSessions();
    server_->stopBrowsing();
    airPlay_->stop();
    // Choosing monitor again keeps the model already there, so no second server is started.
    if (monitor.get()) {
        return;
    }
    auto model = makeMonitor_(StreamSettings::load(*defaults_));
    // Without a model the role stays monitor and monitor stays null; a later apply tries the
    // factory again.
    if (!model) {
        return;
    }
    // A failure to listen is not reported here: the monitor window shows the model's status.
    (void)model->server()->start(
        [](std::uint16_t port) { kitLog(LogLevel::info, "monitor listening on port %u", unsigned(port)); });
    // Published after the start request, so observers do not get a model whose server has yet to
    // be asked to listen.
    monitor.set(std::move(model));
}

}  // namespace orvane::app

/*
 * Keeps one observable settings value and writes each real edit through to the stored record and
 * both engines.
 */
#include "OrvaneExtender/SettingsModel.hpp"

namespace orvane::app {

SettingsModel::SettingsModel(std::shared_ptr<UserDefaults> defaults, std::shared_ptr<DisplayServer> server,
                             std::shared_ptr<AirPlayManager> airPlay)
    : defaults_(std::move(defaults)),
      server_(std::move(server)),
      airPlay_(std::move(airPlay)),
      current_(StreamSettings::load(*defaults_)) {
    server_->settings = current_.get();
    airPlay_->settings = current_.get();
}

void SettingsModel::set(const StreamSettings& edited) {
    // Stopping here lets a view write back the value it was just told without starting a loop.
    if (edited == current_.get()) {
        return;
    }
    edited.save(*defaults_);
    server_->settings = edited;
    airPlay_->settings = edited;
    // Assigned last because this notifies the observers.
    current_ = edited;
}

Subscription SettingsModel::observe(std::function<void()> changed) {
    return current_.observe([changed = std::move(changed)](ChangePhase phase) {
        if (phase == ChangePhase::didChange) {
            changed();
        }
    });
}

}  // namespace orvane::app

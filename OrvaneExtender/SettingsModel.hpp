// The application's one copy of the stream settings, which the main window and the tray panel both
// show and edit. Each change is saved to the user defaults and handed to the display server and the
// AirPlay manager (so it applies to their next connections) before the views are told, so an edit in
// one view is seen at once in the other and is never undone by it.
#pragma once

#include <functional>
#include <memory>

#include "OrvaneKit/AirPlay/AirPlayManager.hpp"
#include "OrvaneKit/Extend/DisplayServer.hpp"
#include "OrvaneKit/Runtime/Observable.hpp"
#include "OrvaneKit/Settings/StreamSettings.hpp"
#include "OrvaneKit/Settings/UserDefaults.hpp"

namespace orvane::app {

class SettingsModel {
  public:
    // Starts from the stored record (the defaults when none is stored) and hands it to both engines.
    SettingsModel(std::shared_ptr<UserDefaults> defaults, std::shared_ptr<DisplayServer> server,
                  std::shared_ptr<AirPlayManager> airPlay);

    const StreamSettings& get() const { return current_.get(); }
    // Saves and hands on `edited` when it differs from the current value, then tells the observers;
    // an equal value changes nothing and tells no one.
    void set(const StreamSettings& edited);
    // `changed` runs on the main thread after each change.
    Subscription observe(std::function<void()> changed);

  private:
    const std::shared_ptr<UserDefaults> defaults_;
    const std::shared_ptr<DisplayServer> server_;
    const std::shared_ptr<AirPlayManager> airPlay_;
    Observable<StreamSettings> current_;
};

}  // namespace orvane::app

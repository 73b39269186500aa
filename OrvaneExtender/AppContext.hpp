// What the windows are given besides the role controller: the user defaults and the one stream
// settings model, the platform services whose permissions the extender window shows, and the
// application-wide actions (open the main window, quit). Tests fill it with in-memory services.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "OrvaneExtender/BrowserViewers.hpp"
#include "OrvaneExtender/RoleController.hpp"
#include "OrvaneExtender/SettingsModel.hpp"
#include "OrvaneKit/Platform/DisplayServices.hpp"
#include "OrvaneKit/Platform/EventPoster.hpp"
#include "OrvaneKit/Platform/System.hpp"
#include "OrvaneKit/Settings/UserDefaults.hpp"

namespace orvane::app {

struct AppContext {
    std::shared_ptr<RoleController> roles;
    std::shared_ptr<UserDefaults> defaults;
    // The stream settings every view shows and edits, saved and handed to the engines on each change.
    std::shared_ptr<SettingsModel> settings;
    // The browser-viewer switch; may be null (then the window has no "Browser viewers" row).
    std::shared_ptr<BrowserViewers> browserViewers;
    // Screen capture permission and the displays a viewer may mirror; may be null.
    std::shared_ptr<DisplayServices> displays;
    // Input posting permission; may be null (then input counts as not allowed).
    std::shared_ptr<EventPoster> poster;
    // The device node the input posters make their pen tablet on; pen input needs it writable.
    std::filesystem::path uinputPath = "/dev/uinput";
    // The screen scale the monitor's hello uses; may be null.
    std::shared_ptr<System> system;
    // Where the "Start at login" entry goes ($XDG_CONFIG_HOME/autostart).
    std::filesystem::path autostartFolder;
    // The program the "Start at login" entry starts.
    std::filesystem::path executable;
    // Opens the main window (and brings it up), and quits the application.
    std::function<void()> showMainWindow;
    std::function<void()> quit;
};

}  // namespace orvane::app

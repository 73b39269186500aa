// The "Start at login" switch: an XDG autostart entry for this program, which desktops read at login.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvane::app {

// $XDG_CONFIG_HOME/autostart, with ~/.config in place of an unset or relative XDG_CONFIG_HOME.
std::filesystem::path standardAutostartFolder();

class LoginItem {
  public:
    static constexpr const char* fileName = "orvane-extender.desktop";

    LoginItem(std::filesystem::path folder, std::filesystem::path executable)
        : folder_(std::move(folder)), executable_(std::move(executable)) {}

    bool isEnabled() const;
    // Writes or removes the entry; the reason when that failed (nothing is left half written), else none.
    std::optional<std::string> setEnabled(bool enabled) const;
    // The text of the entry written for the executable.
    std::string entryText() const;

  private:
    std::filesystem::path path() const { return folder_ / fileName; }

    std::filesystem::path folder_;
    std::filesystem::path executable_;
};

}  // namespace orvane::app

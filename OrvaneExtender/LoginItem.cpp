/*
 * Turns starting at login on and off by writing or deleting one desktop entry. The file itself is
 * the only state: isEnabled just looks for it, so a change made outside the program shows at the
 * next call.
 */
#include "OrvaneExtender/LoginItem.hpp"

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace orvane::app {

std::filesystem::path standardAutostartFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && std::filesystem::path(config).is_absolute()) {
        return std::filesystem::path(config) / "autostart";
    }
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "/") / ".config" / "autostart";
}

bool LoginItem::isEnabled() const {
    std::error_code error;
    return std::filesystem::exists(path(), error);
}

std::string LoginItem::entryText() const {
    // Exec quoting: a path with spaces goes in double quotes.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=OrvaneExtender\n"
           "Comment=Use other devices on the network as displays\n"
           "Exec=\"" +
           executable_.string() +
           "\"\n"
           "Icon=orvane-extender\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

// Removing an entry that does not exist is no error, so switching off twice still succeeds. When
// the folder cannot be created, the file fails to open and the stream's failed state makes the
// result false.
bool LoginItem::setEnabled(bool enabled) const {
    std::error_code error;
    if (!enabled) {
        std::filesystem::remove(path(), error);
        return !error;
    }
    std::filesystem::create_directories(folder_, error);
    std::ofstream file(path(), std::ios::trunc);
    file << entryText();
    return bool(file.flush());
}

}  // namespace orvane::app

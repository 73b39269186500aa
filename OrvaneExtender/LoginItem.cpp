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

namespace {

// The program's path as one argument of an Exec key: in double quotes, with the characters that keep a
// meaning there escaped by a backslash, and % doubled (a field code otherwise).
std::string execArgument(const std::string& path) {
    std::string quoted = "\"";
    for (const char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += "\\\\";  // the key's own escape of the backslash, then the quoting's
            quoted += c == '\\' ? "\\\\" : std::string(1, c);
            continue;
        }
        quoted += c == '%' ? std::string("%%") : std::string(1, c);
    }
    return quoted + "\"";
}

}  // namespace

std::string LoginItem::entryText() const {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=OrvaneExtender\n"
           "Comment=Use other devices on the network as displays\n"
           "Exec=" +
           execArgument(executable_.string()) +
           "\n"
           "Icon=orvane-extender\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

std::optional<std::string> LoginItem::setEnabled(bool enabled) const {
    std::error_code error;
    if (!enabled) {
        std::filesystem::remove(path(), error);
        if (error) {
            return "cannot remove " + path().string() + ": " + error.message();
        }
        return std::nullopt;
    }
    std::filesystem::create_directories(folder_, error);
    if (error) {
        return "cannot make " + folder_.string() + ": " + error.message();
    }
    {
        std::ofstream file(path(), std::ios::trunc);
        file << entryText();
        if (file.flush()) {
            return std::nullopt;
        }
    }
    std::filesystem::remove(path(), error);
    return "cannot write " + path().string();
}

}  // namespace orvane::app

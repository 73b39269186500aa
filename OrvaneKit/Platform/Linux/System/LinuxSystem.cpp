#include "OrvaneKit/Platform/Linux/System/LinuxSystem.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "OrvaneKit/Platform/Linux/XClient/DesktopScale.hpp"
#include "OrvaneKit/Platform/Linux/XClient/RandrReader.hpp"
#include "OrvaneKit/Platform/Linux/XClient/XClientConnection.hpp"

namespace orvane {

namespace {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string trimmed(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0'; };
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

// A shell-style value: bare words, '...' taken literally, "..." with \" \\ \$ \` escapes.
std::string unquoted(std::string_view value) {
    std::string plain;
    char quote = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quote == '\'') {
            if (c == '\'') {
                quote = 0;
            } else {
                plain += c;
            }
        } else if (c == '\\' && i + 1 < value.size()) {
            plain += value[++i];
        } else if (quote == '"' && c == '"') {
            quote = 0;
        } else if (!quote && (c == '"' || c == '\'')) {
            quote = c;
        } else if (!quote && c == '#') {
            break;
        } else {
            plain += c;
        }
    }
    return trimmed(plain);
}

using xclient::XClientConnection;

std::unique_ptr<XClientConnection> openDisplay(const std::string& name) {
    std::string whyNot;
    return XClientConnection::open(name, whyNot);
}

// The pixel size of the primary output's CRTC, else of the first lit output's at the top-left corner,
// where a desktop starts.
std::optional<std::pair<int, int>> primaryOutputSize(const xclient::RandrLayout& layout) {
    if (const xclient::Box box = layout.outputBox(layout.primary); !box.empty()) {
        return std::pair{box.width, box.height};
    }
    for (const auto& output : layout.outputs) {
        const xclient::Box box = layout.outputBox(output.id);
        if (output.id != layout.primary && !box.empty() && box.x == 0 && box.y == 0) {
            return std::pair{box.width, box.height};
        }
    }
    return std::nullopt;
}

// Holds the screensaver suspended and DPMS off for as long as it lives. The suspension belongs to the
// client that asked for it (the server ends it when that client goes), so the activity keeps its
// connection; a server that dies meanwhile leaves it lost, and then there is nothing to give back.
class AwakeActivity final : public SystemActivity {
  public:
    explicit AwakeActivity(std::unique_ptr<XClientConnection> connection)
        : connection_(std::move(connection)) {
        if (!connection_) {
            return;
        }
        Display* display = connection_->display();
        int eventBase = 0;
        int errorBase = 0;
        if (XScreenSaverQueryExtension(display, &eventBase, &errorBase)) {
            XScreenSaverSuspend(display, True);
            suspended_ = true;
        }
        if (DPMSQueryExtension(display, &eventBase, &errorBase) && DPMSCapable(display)) {
            CARD16 level = 0;
            BOOL enabled = False;
            if (DPMSInfo(display, &level, &enabled) && enabled) {
                DPMSDisable(display);
                dpmsWasEnabled_ = true;
            }
        }
        XFlush(display);
    }

    ~AwakeActivity() override {
        if (!connection_ || connection_->isLost()) {
            return;
        }
        Display* display = connection_->display();
        if (suspended_) {
            XScreenSaverSuspend(display, False);
        }
        if (dpmsWasEnabled_) {
            DPMSEnable(display);
        }
        connection_->syncIfPending();  // meets a server that died meanwhile here, on this thread
    }

  private:
    std::unique_ptr<XClientConnection> connection_;
    bool suspended_ = false;
    bool dpmsWasEnabled_ = false;
};

}  // namespace

std::string prettyHostName(std::string_view machineInfo) {
    std::string found;
    std::istringstream lines{std::string(machineInfo)};
    for (std::string line; std::getline(lines, line);) {
        const std::string entry = trimmed(line);
        constexpr std::string_view key = "PRETTY_HOSTNAME=";
        if (entry.rfind(key, 0) == 0) {
            found = unquoted(std::string_view(entry).substr(key.size()));  // the last assignment wins
        }
    }
    return found;
}

double scaleForDpi(std::optional<double> dpi) {
    if (!dpi || !std::isfinite(*dpi) || *dpi <= 0) {
        return 1;
    }
    return std::max(1.0, std::round(*dpi / 96 * 4) / 4);
}

ScreenInfo screenOfPixels(int width, int height, double scale) {
    const auto points = [scale](int pixels) {
        double value = pixels / scale;
        // Division rounds; step up until multiplying back truncates to the same pixel count.
        while (static_cast<long long>(value * scale) < pixels) {
            value = std::nextafter(value, INFINITY);
        }
        return value;
    };
    return ScreenInfo{Size{points(width), points(height)}, scale};
}

std::string LinuxSystem::computerName() const {
    if (std::string pretty = prettyHostName(readFile(sources_.machineInfo)); !pretty.empty()) {
        return pretty;
    }
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) == 0) {
        return trimmed(name);
    }
    return {};
}

std::string LinuxSystem::hardwareModel() const {
    return trimmed(readFile(sources_.productName));
}

std::optional<ScreenInfo> LinuxSystem::mainScreen() const {
    const auto connection = openDisplay(sources_.display);  // for this question only
    if (!connection) {
        return std::nullopt;
    }
    Display* display = connection->display();
    const double scale = scaleForDpi(xclient::xftDpi(display));
    const auto layout = xclient::readRandrLayout(*connection);
    if (auto size = layout ? primaryOutputSize(*layout) : std::nullopt) {
        return screenOfPixels(size->first, size->second, scale);
    }
    if (connection->isLost()) {
        return std::nullopt;
    }
    const int screen = DefaultScreen(display);
    const int width = DisplayWidth(display, screen);
    const int height = DisplayHeight(display, screen);
    if (width <= 0 || height <= 0) {
        return std::nullopt;
    }
    return screenOfPixels(width, height, scale);
}

std::unique_ptr<SystemActivity> LinuxSystem::keepDisplayAwake(const std::string&) {
    // X has no place for the reason. The activity has a connection of its own, so nothing else
    // shares its suspension, and the server ends the suspension if this process dies.
    return std::make_unique<AwakeActivity>(openDisplay(sources_.display));
}

}  // namespace orvane

#include "OrvaneKit/Platform/Linux/System/LinuxSystem.hpp"

#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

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

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

DisplayPtr openDisplay(const std::string& name) {
    return DisplayPtr(XOpenDisplay(name.empty() ? nullptr : name.c_str()));
}

std::optional<double> xftDpi(Display* display) {
    const char* resources = XResourceManagerString(display);
    if (!resources) {
        return std::nullopt;
    }
    std::istringstream lines{std::string(resources)};
    for (std::string line; std::getline(lines, line);) {
        constexpr std::string_view key = "Xft.dpi:";
        if (line.rfind(key, 0) != 0) {
            continue;
        }
        const std::string value = trimmed(std::string_view(line).substr(key.size()));
        double dpi = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), dpi);
        if (error == std::errc() && end == value.data() + value.size()) {
            return dpi;
        }
    }
    return std::nullopt;
}

// The pixel size of the primary output's CRTC, else of the first lit output's.
std::optional<std::pair<int, int>> primaryOutputSize(Display* display) {
    int eventBase = 0;
    int errorBase = 0;
    if (!XRRQueryExtension(display, &eventBase, &errorBase)) {
        return std::nullopt;
    }
    const Window root = DefaultRootWindow(display);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
    if (!resources) {
        return std::nullopt;
    }
    const RROutput primary = XRRGetOutputPrimary(display, root);
    std::optional<std::pair<int, int>> primarySize;
    std::optional<std::pair<int, int>> firstLit;
    for (int i = 0; i < resources->noutput; ++i) {
        XRROutputInfo* output = XRRGetOutputInfo(display, resources, resources->outputs[i]);
        if (!output) {
            continue;
        }
        if (output->crtc != None) {
            if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, output->crtc)) {
                if (crtc->mode != None && crtc->width > 0 && crtc->height > 0) {
                    const std::pair<int, int> size{static_cast<int>(crtc->width),
                                                   static_cast<int>(crtc->height)};
                    if (resources->outputs[i] == primary) {
                        primarySize = size;
                    } else if (!firstLit && crtc->x == 0 && crtc->y == 0) {
                        firstLit = size;  // the one at the top-left corner, where a desktop starts
                    }
                }
                XRRFreeCrtcInfo(crtc);
            }
        }
        XRRFreeOutputInfo(output);
    }
    XRRFreeScreenResources(resources);
    return primarySize ? primarySize : firstLit;
}

// Holds the screensaver suspended and DPMS off for as long as it lives.
class AwakeActivity final : public SystemActivity {
  public:
    explicit AwakeActivity(DisplayPtr display) : display_(std::move(display)) {
        if (!display_) {
            return;
        }
        int eventBase = 0;
        int errorBase = 0;
        if (XScreenSaverQueryExtension(display_.get(), &eventBase, &errorBase)) {
            XScreenSaverSuspend(display_.get(), True);
            suspended_ = true;
        }
        if (DPMSQueryExtension(display_.get(), &eventBase, &errorBase) && DPMSCapable(display_.get())) {
            CARD16 level = 0;
            BOOL enabled = False;
            if (DPMSInfo(display_.get(), &level, &enabled) && enabled) {
                DPMSDisable(display_.get());
                dpmsWasEnabled_ = true;
            }
        }
        XFlush(display_.get());
    }

    ~AwakeActivity() override {
        if (!display_) {
            return;
        }
        if (suspended_) {
            XScreenSaverSuspend(display_.get(), False);
        }
        if (dpmsWasEnabled_) {
            DPMSEnable(display_.get());
        }
        XSync(display_.get(), False);
    }

  private:
    DisplayPtr display_;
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
    DisplayPtr display = openDisplay(sources_.display);
    if (!display) {
        return std::nullopt;
    }
    const double scale = scaleForDpi(xftDpi(display.get()));
    if (auto size = primaryOutputSize(display.get())) {
        return screenOfPixels(size->first, size->second, scale);
    }
    const int screen = DefaultScreen(display.get());
    const int width = DisplayWidth(display.get(), screen);
    const int height = DisplayHeight(display.get(), screen);
    if (width <= 0 || height <= 0) {
        return std::nullopt;
    }
    return screenOfPixels(width, height, scale);
}

std::unique_ptr<SystemActivity> LinuxSystem::keepDisplayAwake(const std::string&) {
    // X has no place for the reason; the activity is its own connection, so nothing else is shared.
    return std::make_unique<AwakeActivity>(openDisplay(sources_.display));
}

}  // namespace orvane

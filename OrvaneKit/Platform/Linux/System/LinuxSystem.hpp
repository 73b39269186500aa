// The System of the application and tools on Linux:
// - name: PRETTY_HOSTNAME of /etc/machine-info (what `hostnamectl --pretty` shows), else the host name;
// - model: the DMI product name (/sys/class/dmi/id/product_name);
// - main screen: the primary RandR output of the X display (else the first lit one, else the whole
//   screen), with the scale that Xft.dpi asks for (dpi / 96 in quarter steps; 1 without it);
// - keeping the display awake: XScreenSaverSuspend and DPMS off on a connection of its own, both
//   given back when the activity is let go (closing the connection also ends the suspension, so a
//   crash leaves nothing behind but a DPMS setting). An X server that dies meanwhile ends neither the
//   activity nor the process. Every other question opens a connection for itself only.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "OrvaneKit/Platform/System.hpp"

namespace orvane {

class LinuxSystem final : public System {
  public:
    struct Sources {
        std::filesystem::path machineInfo = "/etc/machine-info";
        std::filesystem::path productName = "/sys/class/dmi/id/product_name";
        std::string display;  // "" for $DISPLAY
    };

    LinuxSystem() : LinuxSystem(Sources{}) {}
    explicit LinuxSystem(Sources sources) : sources_(std::move(sources)) {}

    std::string computerName() const override;
    std::string hardwareModel() const override;
    std::optional<ScreenInfo> mainScreen() const override;
    std::unique_ptr<SystemActivity> keepDisplayAwake(const std::string& reason) override;

  private:
    Sources sources_;
};

// The value of PRETTY_HOSTNAME in the text of a machine-info file (shell-style assignments, the value
// bare, in single quotes, or in double quotes with backslash escapes); empty when absent.
std::string prettyHostName(std::string_view machineInfo);

// The scale of an Xft.dpi value: dpi / 96 rounded to a quarter, at least 1; 1 for none or nonsense.
double scaleForDpi(std::optional<double> dpi);

// A screen of width x height pixels at `scale`, with a point size that gives the pixel size back
// when multiplied by the scale and truncated.
ScreenInfo screenOfPixels(int width, int height, double scale);

}  // namespace orvane

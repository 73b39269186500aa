// What the monitor role asks of the computer it runs on: the name and hardware model it describes
// itself with, the size and scale of its main screen, and a way to keep the display from sleeping
// while another computer's picture is shown. The Linux backend is Platform/Linux/System.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "OrvaneKit/Platform/Geometry.hpp"

namespace orvane {

// A screen as a viewer describes it: its size in points and the pixels per point.
struct ScreenInfo {
    Size pointSize;
    double scale = 1;

    friend bool operator==(const ScreenInfo&, const ScreenInfo&) = default;
};

// Held while the display must stay awake; letting it go lets the display sleep again.
class SystemActivity {
  public:
    virtual ~SystemActivity() = default;
};

class System {
  public:
    virtual ~System() = default;

    // The computer's user-visible name; empty when it has none.
    virtual std::string computerName() const = 0;
    // The hardware model text; empty when the system does not report one.
    virtual std::string hardwareModel() const = 0;
    // The main screen; none without a screen.
    virtual std::optional<ScreenInfo> mainScreen() const = 0;
    // Keeps the display awake (no screensaver, no display power saving) until the activity is let go.
    // The reason is for whoever asks the system why. Never null: where nothing can be held back, the
    // activity holds nothing.
    virtual std::unique_ptr<SystemActivity> keepDisplayAwake(const std::string& reason) = 0;
};

}  // namespace orvane

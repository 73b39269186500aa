// What Mutter's display configuration (org.gnome.Mutter.DisplayConfig.GetCurrentState) says about the
// monitors: each physical or virtual monitor with its modes, and the logical monitors that place them
// in the layout. Display numbers are made from connector names, so a monitor keeps its number while it
// exists and gets the same one when it comes back.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneKit/Platform/DisplayServices.hpp"

namespace orvane::mutter {

struct MonitorMode {
    std::string id;
    int width = 0;  // pixels
    int height = 0;
    double refreshRate = 0;
    double preferredScale = 1;
    bool current = false;
    bool preferred = false;
    // The scales Mutter lets a logical monitor of this mode take.
    std::vector<double> supportedScales;

    friend bool operator==(const MonitorMode&, const MonitorMode&) = default;
};

struct Monitor {
    std::string connector;
    std::string vendor;
    std::string product;
    std::string serial;
    std::string displayName;
    bool builtin = false;
    std::vector<MonitorMode> modes;
    // From the logical monitor that shows it; a monitor that is not shown has none.
    bool placed = false;
    Rect bounds;  // in the layout's units (see MonitorState::logicalLayout)
    double scale = 1;
    std::uint32_t transform = 0;  // Mutter's rotation and flip of its logical monitor
    bool primary = false;

    const MonitorMode* currentMode() const;
    friend bool operator==(const Monitor&, const Monitor&) = default;
};

struct MonitorState {
    std::uint32_t serial = 0;
    std::vector<Monitor> monitors;
    // Mutter's layout mode: logical pixels (a monitor of scale 2 covers half its mode's pixels each way),
    // as with its experimental `scale-monitor-framebuffer`; else physical pixels, its default, where a
    // monitor covers its mode's pixels whatever its scale.
    bool logicalLayout = false;

    const Monitor* find(DisplayID display) const;
};

DisplayID monitorDisplayID(std::string_view connector);

// The size a logical monitor of `scale` and `transform` that shows `mode` covers in the layout.
Size layoutSize(const MonitorMode& mode, double scale, std::uint32_t transform, bool logicalLayout);

// Reads the reply of GetCurrentState; none, with the reason, when it does not have the expected shape.
std::optional<MonitorState> parseMonitorState(sd_bus_message* reply, std::string& error);

// Calls GetCurrentState on `bus`.
std::optional<MonitorState> readMonitorState(sd_bus* bus, std::string& error);

// What changed for each display between two states, as DisplayChange flags.
std::map<DisplayID, std::uint32_t> monitorChanges(const MonitorState& before, const MonitorState& after);

// The EDID manufacturer number of a three-letter PNP vendor code ("GSM"), and the number a product or
// serial string stands for ("0x1a2b" or decimal); 0 for anything else.
std::uint32_t vendorNumberOf(std::string_view vendor);
std::uint32_t numberOf(std::string_view text);

}  // namespace orvane::mutter

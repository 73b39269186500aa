// The compositor's outputs as sway's get_outputs describes them, and the display numbers this backend
// gives them: a hash of the output's name, so that every connection and every copy of the program
// numbers an output alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Platform/DisplayServices.hpp"

namespace orvane::wlroots {

struct SwayMode {
    std::int64_t width = 0;  // pixels
    std::int64_t height = 0;
    std::int64_t refreshMillihertz = 0;

    friend bool operator==(const SwayMode&, const SwayMode&) = default;
};

struct SwayOutput {
    std::string name;  // "HEADLESS-2", "DP-1"
    std::string make;
    std::string model;
    std::string serial;
    bool active = false;
    Rect rect;  // in the layout's logical coordinates (pixels divided by the scale)
    double scale = 1;
    bool focused = false;
    std::optional<SwayMode> currentMode;
    std::vector<SwayMode> modes;

    friend bool operator==(const SwayOutput&, const SwayOutput&) = default;
};

// FNV-1a of the name, never 0.
DisplayID outputDisplayID(std::string_view name);

// The outputs of a get_outputs reply, in the compositor's order; entries without a name are skipped.
std::vector<SwayOutput> parseOutputs(const nlohmann::json& reply);

DisplayModeInfo modeInfo(const SwayMode& mode, double scale);

// The rectangle spanned by the active outputs (the zero rectangle without any).
Rect layoutBox(const std::vector<SwayOutput>& outputs);

// The container ids of the windows, tiled and floating, on the workspaces of the output `name` in a
// get_tree reply, in the tree's order; empty when there is no such output.
std::vector<std::int64_t> windowsOnOutput(const nlohmann::json& tree, std::string_view name);

// The command that runs `name` at a custom mode: "output NAME enable mode --custom WxH@RHz scale S".
std::string outputModeCommand(const std::string& name, std::int64_t pixelWidth, std::int64_t pixelHeight,
                              double refreshRate, double scale);

}  // namespace orvane::wlroots

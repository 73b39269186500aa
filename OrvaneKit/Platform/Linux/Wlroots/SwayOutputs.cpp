/*
 * Translates between sway's JSON and the program's own types: replies become outputs, modes and
 * window ids, and a wanted mode becomes a command string. The small readers at the top turn a
 * missing or mistyped field into an empty or zero value, so parsing carries on with incomplete
 * entries. Apart from one constant empty array nothing is shared or kept between calls, and the
 * functions can be used in any order.
 */
#include "OrvaneKit/Platform/Linux/Wlroots/SwayOutputs.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace orvane::wlroots {

namespace {

std::string text(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A fractional number is cut towards zero, so 59.9 reads as 59.
std::int64_t integer(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_number() ? found->get<std::int64_t>() : 0;
}

// Only the size decides whether a mode counts. A refresh of 0 is accepted: modeInfo() reports it
// as 0 Hz, and outputModeCommand() asks for 60 instead.
std::optional<SwayMode> mode(const nlohmann::json& object) {
    if (!object.is_object()) {
        return std::nullopt;
    }
    SwayMode result{integer(object, "width"), integer(object, "height"), integer(object, "refresh")};
    if (result.width <= 0 || result.height <= 0) {
        return std::nullopt;
    }
    return result;
}

// Locale-independent, shortest form: "60", "59.94", "1.5".
std::string number(double value) {
    // The shortest form of a double takes at most 24 characters, so the buffer suffices.
    // to_chars() writes no terminating zero, hence the string is built from the end pointer.
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof(buffer), value).ptr;
    return std::string(buffer, end);
}

}  // namespace

DisplayID outputDisplayID(std::string_view name) {
    std::uint32_t hash = 2166136261u;
    for (const char c : name) {
        // The cast keeps bytes above 127 from being sign-extended where char is signed, which
        // would number the same name differently between platforms. The product wraps modulo 2^32,
        // as the hash requires.
        hash = (hash ^ static_cast<std::uint8_t>(c)) * 16777619u;
    }
    // nullDisplayID means "no display", so a name that hashes to it gets 1.
    return hash == nullDisplayID ? 1 : hash;
}

std::vector<SwayOutput> parseOutputs(const nlohmann::json& reply) {
    std::vector<SwayOutput> outputs;
    if (!reply.is_array()) {
        return outputs;
    }
    for (const auto& entry : reply) {
        if (!entry.is_object() || text(entry, "name").empty()) {
            continue;
        }
        SwayOutput output;
        output.name = text(entry, "name");
        output.make = text(entry, "make");
        output.model = text(entry, "model");
        output.serial = text(entry, "serial");
        output.active = entry.value("active", false);
        output.focused = entry.value("focused", false);
        // Anything but a positive number leaves the default of 1, because modeInfo() divides by
        // the scale.
        if (const auto scale = entry.find("scale");
            scale != entry.end() && scale->is_number() && *scale > 0) {
            output.scale = scale->get<double>();
        }
        if (const auto rect = entry.find("rect"); rect != entry.end() && rect->is_object()) {
            output.rect =
                Rect{{static_cast<double>(integer(*rect, "x")), static_cast<double>(integer(*rect, "y"))},
                     {static_cast<double>(integer(*rect, "width")),
                      static_cast<double>(integer(*rect, "height"))}};
        }
        if (const auto current = entry.find("current_mode"); current != entry.end()) {
            output.currentMode = mode(*current);
        }
        if (const auto modes = entry.find("modes"); modes != entry.end() && modes->is_array()) {
            for (const auto& listed : *modes) {
                if (auto parsed = mode(listed)) {
                    output.modes.push_back(*parsed);
                }
            }
        }
        // Comes last so that it overrides what was just read. Scale, identity and the mode list
        // are kept.
        if (!output.active) {
            // A disabled output keeps its last rectangle in the reply; it lies nowhere.
            output.rect = {};
            output.currentMode.reset();
        }
        outputs.push_back(std::move(output));
    }
    return outputs;
}

DisplayModeInfo modeInfo(const SwayMode& mode, double scale) {
    DisplayModeInfo info;
    // Packs the mode into one number: width from bit 40, height from bit 20, refresh below. The
    // fields stay apart while height and refresh are under 1048576, and 60 Hz is just 60000. The
    // scale is left out, so a mode keeps its id when the scale changes.
    info.modeID = (static_cast<std::uint64_t>(mode.width) << 40) ^
                  (static_cast<std::uint64_t>(mode.height) << 20) ^
                  static_cast<std::uint64_t>(mode.refreshMillihertz);
    info.pixelWidth = mode.width;
    info.pixelHeight = mode.height;
    // Logical size, rounded to the nearest integer: 2560x1440 at scale 1.5 gives 1707x960.
    info.width = static_cast<std::int64_t>(std::lround(static_cast<double>(mode.width) / scale));
    info.height = static_cast<std::int64_t>(std::lround(static_cast<double>(mode.height) / scale));
    info.refreshRate = static_cast<double>(mode.refreshMillihertz) / 1000.0;
    return info;
}

Rect layoutBox(const std::vector<SwayOutput>& outputs) {
    double minX = 0, minY = 0, maxX = 0, maxY = 0;
    bool any = false;
    for (const auto& output : outputs) {
        if (!output.active) {
            continue;
        }
        const Rect& r = output.rect;
        // The first active output sets the edges outright. Starting from the zeros would stretch
        // the box to the origin: a lone output at x 1920, 1920 wide, would give a width of 3840.
        minX = any ? std::min(minX, r.minX()) : r.minX();
        minY = any ? std::min(minY, r.minY()) : r.minY();
        maxX = any ? std::max(maxX, r.maxX()) : r.maxX();
        maxY = any ? std::max(maxY, r.maxY()) : r.maxY();
        any = true;
    }
    return Rect{{minX, minY}, {maxX - minX, maxY - minY}};
}

namespace {

const nlohmann::json& children(const nlohmann::json& node, const char* key) {
    // Static because a reference to it is returned; a local array would be gone by the time the
    // caller iterates.
    static const nlohmann::json none = nlohmann::json::array();
    const auto found = node.find(key);
    return found != node.end() && found->is_array() ? *found : none;
}

// A window is a container without children; a workspace's split containers hold windows.
void collectWindows(const nlohmann::json& node, std::vector<std::int64_t>& windows) {
    const auto& tiled = children(node, "nodes");
    const auto& floating = children(node, "floating_nodes");
    if (tiled.empty() && floating.empty()) {
        // An empty workspace also has no children and ends up here; the type test keeps its id out
        // of the windows.
        const std::string type = text(node, "type");
        if ((type == "con" || type == "floating_con") && node.contains("id")) {
            windows.push_back(integer(node, "id"));
        }
        return;
    }
    // Tiled children come first: a split holding windows 5 and 6 beside a floating window 9 gives
    // 5, 6, 9.
    for (const auto* list : {&tiled, &floating}) {
        for (const auto& child : *list) {
            if (child.is_object()) {
                collectWindows(child, windows);
            }
        }
    }
}

}  // namespace

std::vector<std::int64_t> windowsOnOutput(const nlohmann::json& tree, std::string_view name) {
    std::vector<std::int64_t> windows;
    if (!tree.is_object()) {
        return windows;
    }
    // The tree's levels are root, outputs, workspaces and containers, and the search for windows
    // starts below the workspaces.
    for (const auto& output : children(tree, "nodes")) {
        if (!output.is_object() || text(output, "type") != "output" || text(output, "name") != name) {
            continue;
        }
        for (const auto& workspace : children(output, "nodes")) {
            if (workspace.is_object() && text(workspace, "type") == "workspace") {
                collectWindows(workspace, windows);
            }
        }
    }
    return windows;
}

std::string outputModeCommand(const std::string& name, std::int64_t pixelWidth, std::int64_t pixelHeight,
                              double refreshRate, double scale) {
    return "output " + name + " enable mode --custom " + std::to_string(pixelWidth) + "x" +
           std::to_string(pixelHeight) + "@" + number(refreshRate > 0 ? refreshRate : 60) + "Hz scale " +
           number(scale);
}

}  // namespace orvane::wlroots

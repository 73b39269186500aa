// The user's per-viewer display choices (extend or mirror, resolution, mirror source), their stored
// JSON form, and the rules that turn a viewer's screen into offered resolutions and a mirrored size.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "OrvaneKit/Platform/DisplayServices.hpp"
#include "OrvaneKit/Platform/VirtualDisplayBackend.hpp"

namespace orvane {

enum class DisplayMode {
    extend,
    mirror,
};

inline constexpr std::array<DisplayMode, 2> allDisplayModes{DisplayMode::extend, DisplayMode::mirror};

// "extend" or "mirror".
std::string_view rawValue(DisplayMode mode);
// None for any text but the two raw values.
std::optional<DisplayMode> displayModeFromRaw(std::string_view raw);
// "Extend" or "Mirror".
std::string_view title(DisplayMode mode);

inline constexpr std::array<DisplayPlacement, 4> allDisplayPlacements{
    DisplayPlacement::left, DisplayPlacement::right, DisplayPlacement::above, DisplayPlacement::below};

// "left", "right", "above" or "below".
std::string_view rawValue(DisplayPlacement placement);
// None for any text but the four raw values.
std::optional<DisplayPlacement> displayPlacementFromRaw(std::string_view raw);
// "Left of main", "Right of main", "Above main" or "Below main".
std::string_view title(DisplayPlacement placement);

// Identifies a display across reconnections by the vendor, model and serial numbers it reports, and by
// the name of its connection when those numbers do not tell it apart (displays without EDID report 0 for
// all three).
struct DisplayKey {
    // A constructor rather than aggregate initialisation, so that the three-number form keeps compiling
    // warning-free.
    DisplayKey(std::uint32_t vendor = 0, std::uint32_t model = 0, std::uint32_t serial = 0,
               std::optional<std::string> connector = std::nullopt)
        : vendor(vendor), model(model), serial(serial), connector(std::move(connector)) {}

    std::uint32_t vendor = 0;
    std::uint32_t model = 0;
    std::uint32_t serial = 0;
    // The display's connector name (DisplayDescription::connector); none when the numbers suffice.
    std::optional<std::string> connector;

    friend bool operator==(const DisplayKey&, const DisplayKey&) = default;
};

struct ViewerDisplayOptions {
    // A constructor rather than aggregate initialisation, so that the three-member form written before
    // the placement existed keeps compiling warning-free.
    ViewerDisplayOptions(DisplayMode mode = DisplayMode::extend, std::optional<double> divisor = std::nullopt,
                         std::optional<DisplayKey> mirrorSource = std::nullopt,
                         std::optional<DisplayPlacement> placement = std::nullopt)
        : mode(mode), divisor(divisor), mirrorSource(mirrorSource), placement(placement) {}

    DisplayMode mode = DisplayMode::extend;
    // The chosen resolution by its divisor; none means the default resolution.
    std::optional<double> divisor;
    // The display to mirror; none means the main display.
    std::optional<DisplayKey> mirrorSource;
    // Where the virtual display goes beside the main display; none means right of it. Records written
    // before the choice existed lack it.
    std::optional<DisplayPlacement> placement;

    friend bool operator==(const ViewerDisplayOptions&, const ViewerDisplayOptions&) = default;

    // {"mode": ..., "divisor": ..., "mirrorSource": {"vendor", "model", "serial", "connector"},
    // "placement": ...}, the optional members (and the source's "connector") only when present.
    nlohmann::json toJson() const;
    // None for a missing or unknown "mode", an ill-typed "divisor", a "mirrorSource" that lacks one of
    // its three numbers, holds one outside the unsigned 32-bit range or a "connector" that is not a
    // string, or a "placement" that is not one of the four raw values. A null member counts as absent.
    static std::optional<ViewerDisplayOptions> fromJson(const nlohmann::json& value);

    // The stored form of a map of ids (or receiver names) to options: the compact UTF-8 text of one JSON
    // object. None when it cannot be written (a divisor that is not finite, an id that is not UTF-8).
    static std::optional<std::string> encodeMap(const std::map<std::string, ViewerDisplayOptions>& options);
    // None when the text is not a JSON object or any one entry cannot be read: the whole map is dropped.
    static std::optional<std::map<std::string, ViewerDisplayOptions>> decodeMap(std::string_view text);
    static std::optional<std::map<std::string, ViewerDisplayOptions>> decodeMap(
        std::span<const std::uint8_t> data);
};

// One offered resolution of a viewer's virtual display.
struct DisplayResolution {
    // The divisors tried for every viewer, from the smallest resolution to the native one.
    static constexpr std::array<double, 6> divisors{2.5, 2.0, 1.75, 1.5, 1.25, 1.0};

    double divisor = 1.0;
    std::int64_t pointWidth = 2;
    std::int64_t pointHeight = 2;
    bool hiDPI = false;
    bool isDefault = false;

    std::int64_t pixelWidth() const { return hiDPI ? pointWidth * 2 : pointWidth; }
    std::int64_t pixelHeight() const { return hiDPI ? pointHeight * 2 : pointHeight; }
    // Whether a display of this many pixels is within the limits: 4096 a side, 9,437,184 in all.
    static bool fits(double pixelWidth, double pixelHeight);
    // "1366 × 1024", followed by " (Default)" for the default resolution.
    std::string title() const;

    friend bool operator==(const DisplayResolution&, const DisplayResolution&) = default;

    // The resolutions offered for a viewer screen of the given pixel size and scale, largest divisor
    // first; empty when a side is 0 or less. Each point size occurs once and fits 4096 pixels a side and
    // 9,437,184 pixels in all, HiDPI whenever the doubled size fits. The default divisor is
    // max(scale, 1) (1 for a scale that is not a number).
    static std::vector<DisplayResolution> choices(std::int64_t pixelWidth, std::int64_t pixelHeight,
                                                  double scale);
    // The choice with exactly this divisor, else the default choice, else the first; none when nothing
    // is offered.
    static std::optional<DisplayResolution> resolve(std::optional<double> divisor, std::int64_t pixelWidth,
                                                    std::int64_t pixelHeight, double scale);
    // The (width, height) at which a source display is mirrored to a viewer: the source's aspect ratio,
    // never enlarged, inside the viewer's screen when its size is known (both sides above 0), even sides
    // of at least 2, within 4096 a side and 9,437,184 pixels in all. (2, 2) for an empty source.
    static std::pair<std::int64_t, std::int64_t> mirrorPixelSize(std::int64_t sourceWidth,
                                                                 std::int64_t sourceHeight,
                                                                 std::int64_t viewerWidth,
                                                                 std::int64_t viewerHeight);
};

// The display queries behind the mirror-source choice: a display's key, the key a viewer's own virtual
// display has, the displays one may mirror, and the display a stored choice stands for.
struct MirrorSources {
    // The vendor, model and serial numbers the display reports, with its connector name when another
    // display of the snapshot reports the same numbers.
    static DisplayKey key(const DisplaySnapshot& displays, DisplayID display);
    // Whether the display is the one the key stands for: the same numbers, and the same connector when
    // the key names one.
    static bool matches(const DisplaySnapshot& displays, DisplayID display, const DisplayKey& key);
    // The key of the viewer's virtual display while it exists.
    static DisplayKey virtualKey(std::string_view viewerID);
    // The active displays, in the system's order, without those that `excluding` matches.
    static std::vector<DisplayID> available(const DisplaySnapshot& displays,
                                            const std::optional<DisplayKey>& excluding);
    // The first active display the key matches; nullDisplayID when none does.
    static DisplayID find(const DisplaySnapshot& displays, const DisplayKey& source);
    // The display found for the key; the main display without a key or when none matches.
    static DisplayID resolve(const DisplaySnapshot& displays, const std::optional<DisplayKey>& source);
};

}  // namespace orvane

namespace orvane::detail {
inline void hashMix(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2);
}
}  // namespace orvane::detail

template <>
struct std::hash<orvane::DisplayKey> {
    std::size_t operator()(const orvane::DisplayKey& key) const noexcept {
        std::size_t seed = key.vendor;
        orvane::detail::hashMix(seed, key.model);
        orvane::detail::hashMix(seed, key.serial);
        if (key.connector) {
            orvane::detail::hashMix(seed, std::hash<std::string>{}(*key.connector));
        }
        return seed;
    }
};

template <>
struct std::hash<orvane::DisplayResolution> {
    std::size_t operator()(const orvane::DisplayResolution& resolution) const noexcept {
        std::size_t seed = std::hash<double>{}(resolution.divisor);
        orvane::detail::hashMix(seed, std::hash<std::int64_t>{}(resolution.pointWidth));
        orvane::detail::hashMix(seed, std::hash<std::int64_t>{}(resolution.pointHeight));
        orvane::detail::hashMix(seed, resolution.hiDPI ? 1 : 0);
        orvane::detail::hashMix(seed, resolution.isDefault ? 1 : 0);
        return seed;
    }
};

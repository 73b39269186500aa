/*
 * Converts display choices to and from stored JSON, works out which resolutions and mirrored sizes
 * fit a viewer's screen, and finds the display a stored choice stands for. Reading is strict: a
 * value that fails a check empties the result of its reader, and that failure travels up through
 * fromJson() to decodeMap(). Choosing is lenient: a divisor or mirror source that no longer
 * matches falls back to a default at the moment of use. The functions keep no state between calls,
 * so a display answer is only as current as the snapshot passed in.
 */
#include "OrvaneKit/Displays/DisplayOptions.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "OrvaneKit/Displays/VirtualDisplay.hpp"
#include "OrvaneKit/Protocol/JsonFields.hpp"

namespace orvane {

namespace {

// The largest picture a virtual display or a mirrored stream may have.
constexpr double maxSide = 4096;
// Equals 4096 × 2304, so a picture can respect both side limits and still be too large: 4096 ×
// 4096 fails on area alone.
constexpr double maxArea = 9'437'184;  // 0x900000

// The range is tested on the signed 64-bit number before narrowing. Otherwise 4294967296 would
// wrap to 0 and pass for a real vendor, model or serial number.
std::optional<std::uint32_t> asUInt32(const nlohmann::json& value) {
    const auto number = json::asInt64(value);
    if (!number || *number < 0 || *number > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(*number);
}

// A missing or null connector gives a key of numbers only, while a connector of another type
// rejects the whole key rather than quietly widening what it matches.
std::optional<DisplayKey> displayKeyFromJson(const nlohmann::json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    const auto vendor = asUInt32(json::member(value, "vendor"));
    const auto model = asUInt32(json::member(value, "model"));
    const auto serial = asUInt32(json::member(value, "serial"));
    if (!vendor || !model || !serial) {
        return std::nullopt;
    }
    DisplayKey key{*vendor, *model, *serial};
    if (const auto& connector = json::member(value, "connector"); !connector.is_null()) {
        key.connector = json::asString(connector);
        if (!key.connector) {
            return std::nullopt;
        }
    }
    return key;
}

// A side of a mirrored picture: truncated, then at least 2 and even.
std::int64_t evenSide(double side) {
    const double truncated = std::trunc(side);
    // Written as a negated test so that NaN, which fails every comparison, also ends up as 2.
    if (!(truncated >= 2)) {
        return 2;
    }
    // Capping before the cast keeps the value within integer range. For example, 1367.6 truncates
    // to 1367 and becomes 1366.
    const auto whole = static_cast<std::int64_t>(std::min(truncated, maxSide));
    return whole - whole % 2;
}

}  // namespace

std::string_view rawValue(DisplayMode mode) {
    return mode == DisplayMode::mirror ? "mirror" : "extend";
}

// Compares against rawValue() itself, so reading accepts exactly the texts that writing produces,
// case included.
std::optional<DisplayMode> displayModeFromRaw(std::string_view raw) {
    for (const DisplayMode mode : allDisplayModes) {
        if (rawValue(mode) == raw) {
            return mode;
        }
    }
    return std::nullopt;
}

std::string_view title(DisplayMode mode) {
    return mode == DisplayMode::mirror ? "Mirror" : "Extend";
}

namespace {

struct PlacementNames {
    DisplayPlacement placement;
    std::string_view raw;
    std::string_view title;
};

// Serves both directions, text to placement and back. The order matters: namesOf() falls back to
// index 1, which must stay the entry for right.
constexpr PlacementNames placementNames[] = {
    {DisplayPlacement::left, "left", "Left of main"},
    {DisplayPlacement::right, "right", "Right of main"},
    {DisplayPlacement::above, "above", "Above main"},
    {DisplayPlacement::below, "below", "Below main"},
};

const PlacementNames& namesOf(DisplayPlacement placement) {
    for (const auto& names : placementNames) {
        if (names.placement == placement) {
            return names;
        }
    }
    // Reached only for a value without a table entry; right is also what an absent placement
    // means.
    return placementNames[1];
}

}  // namespace

std::string_view rawValue(DisplayPlacement placement) {
    return namesOf(placement).raw;
}

std::optional<DisplayPlacement> displayPlacementFromRaw(std::string_view raw) {
    for (const auto& names : placementNames) {
        if (names.raw == raw) {
            return names.placement;
        }
    }
    return std::nullopt;
}

std::string_view title(DisplayPlacement placement) {
    return namesOf(placement).title;
}

nlohmann::json ViewerDisplayOptions::toJson() const {
    nlohmann::json object{{"mode", rawValue(mode)}};
    if (divisor) {
        object["divisor"] = *divisor;
    }
    if (mirrorSource) {
        object["mirrorSource"] = {{"vendor", mirrorSource->vendor},
                                  {"model", mirrorSource->model},
                                  {"serial", mirrorSource->serial}};
        if (mirrorSource->connector) {
            object["mirrorSource"]["connector"] = *mirrorSource->connector;
        }
    }
    if (placement) {
        object["placement"] = rawValue(*placement);
    }
    return object;
}

// All or nothing: one unreadable optional member discards the record, even when its mode is valid.
std::optional<ViewerDisplayOptions> ViewerDisplayOptions::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    const auto modeText = json::asString(json::member(value, "mode"));
    const auto mode = modeText ? displayModeFromRaw(*modeText) : std::nullopt;
    if (!mode) {
        return std::nullopt;
    }
    ViewerDisplayOptions options;
    options.mode = *mode;
    // Only the type is checked here. A divisor that no screen offers is kept, and
    // DisplayResolution::resolve() later replaces it with the default.
    if (const auto& divisor = json::member(value, "divisor"); !divisor.is_null()) {
        options.divisor = json::asDouble(divisor);
        if (!options.divisor) {
            return std::nullopt;
        }
    }
    if (const auto& source = json::member(value, "mirrorSource"); !source.is_null()) {
        options.mirrorSource = displayKeyFromJson(source);
        if (!options.mirrorSource) {
            return std::nullopt;
        }
    }
    if (const auto& placement = json::member(value, "placement"); !placement.is_null()) {
        const auto text = json::asString(placement);
        options.placement = text ? displayPlacementFromRaw(*text) : std::nullopt;
        if (!options.placement) {
            return std::nullopt;
        }
    }
    return options;
}

std::optional<std::string> ViewerDisplayOptions::encodeMap(
    const std::map<std::string, ViewerDisplayOptions>& options) {
    // Starts as an explicit object because a default-constructed nlohmann value is null; an empty
    // map must be written as {} for decodeMap() to read it back.
    nlohmann::json document = nlohmann::json::object();
    for (const auto& [id, entry] : options) {
        document[id] = entry.toJson();
    }
    return json::writeCompact(document);
}

std::optional<std::map<std::string, ViewerDisplayOptions>> ViewerDisplayOptions::decodeMap(
    std::span<const std::uint8_t> data) {
    const auto document = json::parseObject(data);
    if (!document) {
        return std::nullopt;
    }
    std::map<std::string, ViewerDisplayOptions> options;
    for (const auto& [id, value] : document->items()) {
        auto entry = fromJson(value);
        if (!entry) {
            return std::nullopt;
        }
        options.emplace(id, *entry);
    }
    return options;
}

std::optional<std::map<std::string, ViewerDisplayOptions>> ViewerDisplayOptions::decodeMap(
    std::string_view text) {
    // The span views the caller's text without copying it, which suffices because decoding
    // finishes before this returns.
    return decodeMap(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

bool DisplayResolution::fits(double pixelWidth, double pixelHeight) {
    return pixelWidth <= maxSide && pixelHeight <= maxSide && pixelWidth * pixelHeight <= maxArea;
}

std::string DisplayResolution::title() const {
    std::string text = std::to_string(pointWidth) + " \u00D7 " + std::to_string(pointHeight);
    if (isDefault) {
        text += " (Default)";
    }
    return text;
}

// For a 2732 × 2048 screen at scale 2, divisor 2 gives 1366 × 1024 points, HiDPI because 2732 ×
// 2048 pixels fit. Divisor 1.5 gives 1822 × 1366 without HiDPI: the doubled 3644 × 2732 keeps both
// sides under 4096 but has 9,955,408 pixels.
std::vector<DisplayResolution> DisplayResolution::choices(std::int64_t pixelWidth, std::int64_t pixelHeight,
                                                          double scale) {
    std::vector<DisplayResolution> offered;
    if (pixelWidth <= 0 || pixelHeight <= 0) {
        return offered;
    }
    // NaN needs its own case because std::max(NaN, 1.0) returns NaN, which would break the
    // ordering that the sort below relies on. Scales below 1 become 1.
    const double defaultDivisor = std::isnan(scale) ? 1.0 : std::max(scale, 1.0);
    std::vector<double> tried(divisors.begin(), divisors.end());
    // A scale of 3 adds a seventh divisor; a scale of 2 is already listed and must not be tried
    // twice.
    if (std::find(tried.begin(), tried.end(), defaultDivisor) == tried.end()) {
        tried.push_back(defaultDivisor);
    }
    std::sort(tried.begin(), tried.end(), std::greater<>());

    for (const double divisor : tried) {
        // Computed in doubles: a side far beyond the limits is skipped before it becomes an integer.
        const double width = std::max(2 * std::round(static_cast<double>(pixelWidth) / divisor * 0.5), 2.0);
        const double height = std::max(2 * std::round(static_cast<double>(pixelHeight) / divisor * 0.5), 2.0);
        bool hiDPI;
        if (fits(2 * width, 2 * height)) {
            hiDPI = true;
        } else if (fits(width, height)) {
            hiDPI = false;
        } else {
            continue;
        }
        DisplayResolution resolution{divisor, static_cast<std::int64_t>(width),
                                     static_cast<std::int64_t>(height), hiDPI, divisor == defaultDivisor};
        // Rounding can bring two divisors to the same point size, above all on tiny screens. The
        // earlier, larger divisor wins and keeps its own isDefault, so the list may end up with no
        // default entry.
        const bool repeated =
            std::any_of(offered.begin(), offered.end(), [&](const DisplayResolution& earlier) {
                return earlier.pointWidth == resolution.pointWidth &&
                       earlier.pointHeight == resolution.pointHeight;
            });
        if (!repeated) {
            offered.push_back(resolution);
        }
    }
    return offered;
}

std::optional<DisplayResolution> DisplayResolution::resolve(std::optional<double> divisor,
                                                            std::int64_t pixelWidth, std::int64_t pixelHeight,
                                                            double scale) {
    const auto offered = choices(pixelWidth, pixelHeight, scale);
    if (offered.empty()) {
        return std::nullopt;
    }
    if (divisor) {
        for (const auto& choice : offered) {
            // Exact comparison works for a divisor taken from an earlier list, since the same
            // constants or scale produce it again.
            if (choice.divisor == *divisor) {
                return choice;
            }
        }
    }
    for (const auto& choice : offered) {
        if (choice.isDefault) {
            return choice;
        }
    }
    // Reached when the default was too large or merged into an earlier entry. At 8000 × 6000 and
    // scale 1 the default does not fit, so the first entry, 3200 × 2400 from divisor 2.5, is used.
    return offered.front();
}

// A 2732 × 2046 source on a 1366 × 1024 viewer gets the factor 0.5, the smaller of 0.5 and about
// 0.5005. That gives 1366 × 1023, and the odd height drops to 1022.
std::pair<std::int64_t, std::int64_t> DisplayResolution::mirrorPixelSize(std::int64_t sourceWidth,
                                                                         std::int64_t sourceHeight,
                                                                         std::int64_t viewerWidth,
                                                                         std::int64_t viewerHeight) {
    if (sourceWidth <= 0 || sourceHeight <= 0) {
        return {2, 2};
    }
    const auto width = static_cast<double>(sourceWidth);
    const auto height = static_cast<double>(sourceHeight);
    double fit = 1.0;
    if (viewerWidth > 0 && viewerHeight > 0) {
        fit = std::min(
            {static_cast<double>(viewerWidth) / width, static_cast<double>(viewerHeight) / height, 1.0});
    }
    // One factor for both sides keeps the aspect ratio, and the smallest satisfies every limit.
    // The area limit takes a square root because scaling both sides by f scales the area by f
    // squared.
    const double factor =
        std::min({fit, maxSide / width, maxSide / height, std::sqrt(maxArea / (width * height))});
    return {evenSide(width * factor), evenSide(height * factor)};
}

DisplayKey MirrorSources::key(const DisplaySnapshot& displays, DisplayID display) {
    DisplayKey key{displays.vendorNumber(display), displays.modelNumber(display),
                   displays.serialNumber(display)};
    // Leaves out the display itself, which would otherwise always count as its own double.
    // Inactive displays in the snapshot count too.
    const bool shared =
        std::any_of(displays.displays.begin(), displays.displays.end(), [&](const auto& other) {
            return other.id != display && other.vendor == key.vendor && other.model == key.model &&
                   other.serial == key.serial;
        });
    // With an empty connector name the key stays numbers only, so find() then settles for the
    // first active display with those numbers.
    if (std::string connector = displays.connectorName(display); shared && !connector.empty()) {
        key.connector = std::move(connector);
    }
    return key;
}

// A key without a connector matches every display with its numbers; one with a connector stops
// matching once the display is attached under another connector name.
bool MirrorSources::matches(const DisplaySnapshot& displays, DisplayID display, const DisplayKey& key) {
    return displays.vendorNumber(display) == key.vendor && displays.modelNumber(display) == key.model &&
           displays.serialNumber(display) == key.serial &&
           (!key.connector || displays.connectorName(display) == *key.connector);
}

// Names no connector, so passing this key to available() as the exclusion removes every active
// display with these three numbers.
DisplayKey MirrorSources::virtualKey(std::string_view viewerID) {
    return {VirtualDisplay::vendorID, VirtualDisplay::productID, VirtualDisplay::serial(viewerID)};
}

std::vector<DisplayID> MirrorSources::available(const DisplaySnapshot& displays,
                                                const std::optional<DisplayKey>& excluding) {
    std::vector<DisplayID> active = displays.activeDisplays();
    if (excluding) {
        std::erase_if(active, [&](DisplayID display) { return matches(displays, display, *excluding); });
    }
    return active;
}

DisplayID MirrorSources::find(const DisplaySnapshot& displays, const DisplayKey& source) {
    for (DisplayID display : displays.activeDisplays()) {
        if (matches(displays, display, source)) {
            return display;
        }
    }
    return nullDisplayID;
}

// The fallback leaves the stored key untouched, so a source that is active again in a later
// snapshot is found once more.
DisplayID MirrorSources::resolve(const DisplaySnapshot& displays, const std::optional<DisplayKey>& source) {
    const DisplayID found = source ? find(displays, *source) : nullDisplayID;
    return found != nullDisplayID ? found : displays.mainDisplay();
}

}  // namespace orvane

/*
 * Writes and reads the hello's JSON and derives the screen size in points from the pixel size and
 * scale it carries. Decoding is all or nothing, and it takes the numbers as they come, so the
 * point sizes have to cope with a scale or pixel count that makes no sense.
 */
#include "OrvaneKit/Protocol/ViewerHello.hpp"

#include <cmath>
#include <limits>

#include "OrvaneKit/Protocol/JsonFields.hpp"

namespace orvane {

namespace {

// For example, 2732 pixels at scale 2 give 1366; 5 pixels at scale 2 give 2.5, which becomes 3,
// and -5 gives -3. A scale of 0.5 divides by 1, so the pixels are not enlarged.
std::int64_t points(std::int64_t pixels, double scale) {
    const double divisor = scale > 1 ? scale : 1;  // also 1 for NaN
    const double rounded = std::round(static_cast<double>(pixels) / divisor);
    // 2^63 is the first double above the range; converting it or NaN to an integer is undefined.
    constexpr double limit = 9223372036854775808.0;
    if (std::isnan(rounded)) {
        return 0;
    }
    // Equality counts as too large: the greatest signed 64-bit value turns into exactly 2^63 as a
    // double, so at scale 1 it ends up here.
    if (rounded >= limit) {
        return std::numeric_limits<std::int64_t>::max();
    }
    // Strictly below, because -2^63 itself fits the integer type and converts exactly.
    if (rounded < -limit) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(rounded);
}

}  // namespace

std::int64_t ViewerHello::pointWidth() const {
    return points(pixelWidth, scale);
}

std::int64_t ViewerHello::pointHeight() const {
    return points(pixelHeight, scale);
}

std::optional<std::vector<std::uint8_t>> ViewerHello::encoded() const {
    const nlohmann::json document = {
        {"protocolVersion", protocolVersion},
        {"deviceID", deviceID},
        {"name", name},
        {"model", model},
        {"pixelWidth", pixelWidth},
        {"pixelHeight", pixelHeight},
        {"scale", scale},
        {"pencil", pencil},
        {"hover", hover},
        {"codecs", codecs},
    };
    return json::writeCompactBytes(document);
}

std::optional<ViewerHello> ViewerHello::decode(std::span<const std::uint8_t> payload) {
    const auto document = json::parseObject(payload);
    if (!document) {
        return std::nullopt;
    }
    auto protocolVersion = json::asInt64(json::member(*document, "protocolVersion"));
    auto deviceID = json::asString(json::member(*document, "deviceID"));
    auto name = json::asString(json::member(*document, "name"));
    auto model = json::asString(json::member(*document, "model"));
    auto pixelWidth = json::asInt64(json::member(*document, "pixelWidth"));
    auto pixelHeight = json::asInt64(json::member(*document, "pixelHeight"));
    auto scale = json::asDouble(json::member(*document, "scale"));
    auto pencil = json::asBool(json::member(*document, "pencil"));
    auto hover = json::asBool(json::member(*document, "hover"));
    auto codecs = json::asStringArray(json::member(*document, "codecs"));
    if (!protocolVersion || !deviceID || !name || !model || !pixelWidth || !pixelHeight || !scale ||
        !pencil || !hover || !codecs) {
        return std::nullopt;
    }
    // The values are matched to the members by position, so this order must follow the struct's
    // declaration. Swapping pixelWidth with pixelHeight, or pencil with hover, would still
    // compile.
    return ViewerHello{*protocolVersion, std::move(*deviceID), std::move(*name), std::move(*model),
                       *pixelWidth,      *pixelHeight,         *scale,           *pencil,
                       *hover,           std::move(*codecs)};
}

}  // namespace orvane

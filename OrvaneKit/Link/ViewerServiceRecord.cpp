/*
 * Converts between a viewer's hello and the text record it advertises. Writing formats each field
 * as text, while reading starts from default values and replaces those whose text parses, so a
 * malformed record still yields a usable result. The number parsers insist on consuming the whole
 * text and report failure as an empty optional.
 */
#include "OrvaneKit/Link/ViewerServiceRecord.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "OrvaneKit/Protocol/OrvaneConstants.hpp"

namespace orvane {

namespace {

// from_chars takes a leading "-" but not a "+": strip one "+" that is followed by a digit or point.
std::string_view withoutPlus(std::string_view text) {
    // "+5" becomes "5", while "+-5" and a lone "+" stay as they are and are then refused by
    // from_chars.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') {
        return text.substr(1);
    }
    return text;
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
    text = withoutPlus(text);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing text such as "12a"; a number too large for 64 bits comes back
    // as an error.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::string scaleText(double scale) {
    char buffer[64];
    // Without a format, to_chars picks the shorter of fixed and exponent notation, which always
    // fits in 64 characters. So 2 gives "2" and gets ".0" below, 1.5 stays as it is, and 100000
    // gives "1e+05", which is left alone because of its "e".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, scale);
    std::string text(buffer, result.ptr);
    // A whole number comes out as bare digits ("2"); written as a floating-point number it reads "2.0".
    const bool bareDigits = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '-';
    });
    if (bareDigits) {
        text += ".0";
    }
    return text;
}

TxtRecord viewerServiceRecord(const ViewerHello& hello) {
    std::string codecs;
    for (const auto& codec : hello.codecs) {
        if (!codecs.empty()) {
            codecs += ",";
        }
        codecs += codec;
    }
    TxtRecord record;
    record.set("name", hello.name);
    record.set("model", hello.model);
    record.set("px", std::to_string(hello.pixelWidth) + "x" + std::to_string(hello.pixelHeight));
    record.set("scale", scaleText(hello.scale));
    record.set("pencil", hello.pencil ? "1" : "0");
    record.set("codecs", codecs);
    record.set("id", hello.deviceID);
    record.set("v", std::to_string(OrvaneConstants::protocolVersion));
    return record;
}

AdvertisedViewer readViewerServiceRecord(const TxtRecord& record) {
    AdvertisedViewer viewer;
    viewer.model = record.value("model");
    if (auto id = record.value("id"); id && !id->empty()) {
        viewer.id = std::move(id);
    }
    // A missing key compares unequal to "1" and so reads as false.
    viewer.pencil = record.value("pencil") == "1";
    if (const auto px = record.value("px")) {
        const auto sizes = parsePixelSizes(*px);
        // "2880x1800" gives 2880 and 1800. "2880x" gives one number, so both sizes stay 0 and no
        // half-filled size is returned.
        if (sizes.size() == 2) {
            viewer.pixelWidth = sizes[0];
            viewer.pixelHeight = sizes[1];
        }
    }
    if (const auto scale = record.value("scale")) {
        viewer.scale = parseScale(*scale).value_or(1.0);
    }
    return viewer;
}

std::vector<std::int64_t> parsePixelSizes(std::string_view value) {
    std::vector<std::int64_t> sizes;
    while (true) {
        const std::size_t cut = value.find('x');
        // With no separator left, cut is npos and substr takes the rest, so the last piece is
        // handled before the loop ends.
        const std::string_view piece = value.substr(0, cut);
        if (!piece.empty()) {
            if (const auto number = parseInteger(piece)) {
                sizes.push_back(*number);
            }
        }
        if (cut == std::string_view::npos) {
            break;
        }
        // Skips the piece and its "x", so each pass shortens the text and the loop ends.
        value.remove_prefix(cut + 1);
    }
    return sizes;
}

std::optional<double> parseScale(std::string_view value) {
    const std::string_view text = withoutPlus(value);
    if (text.empty()) {
        return std::nullopt;
    }
    double number = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), number, std::chars_format::general);
    // from_chars also accepts "inf" and "nan", which the finite check turns away; "1.5x" fails
    // because its end is not reached.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(number)) {
        return std::nullopt;
    }
    return number;
}

}  // namespace orvane

// The TXT record a viewer publishes with its "_orvane._tcp" service: written by the monitor role from
// its hello, read by the extend role's browser (and by test viewers), so both ends agree on one form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneKit/Platform/ServiceDiscovery.hpp"
#include "OrvaneKit/Protocol/ViewerHello.hpp"

namespace orvane {

// The record for a hello: name, model, px ("2880x1800"), scale, pencil ("1"/"0"), codecs (joined with
// ","), id and v (the protocol version), in this order. The hover flag is not published.
TxtRecord viewerServiceRecord(const ViewerHello& hello);

// What a browser reads back from a record; keys that are missing or do not parse keep the defaults.
struct AdvertisedViewer {
    std::optional<std::string> model;
    // The "id" value; none when it is missing or empty (an empty id would make such viewers one).
    std::optional<std::string> id;
    bool pencil = false;  // "pencil" is exactly "1"
    // From "px"; 0 × 0 unless it holds exactly two integers.
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    double scale = 1.0;  // from "scale"; 1.0 when missing or not a finite number

    friend bool operator==(const AdvertisedViewer&, const AdvertisedViewer&) = default;
};

AdvertisedViewer readViewerServiceRecord(const TxtRecord& record);

// A scale as the record writes it: the shortest decimal text that reads back as the same number,
// with ".0" after a whole number ("2.0", "1.5", "1.25").
std::string scaleText(double scale);

// The integers of a "px" value: the pieces between "x" separators, empty ones dropped, each a decimal
// integer with an optional sign; pieces that are not are dropped too.
std::vector<std::int64_t> parsePixelSizes(std::string_view value);

// A locale-independent decimal number with an optional sign, the whole text; none unless finite.
std::optional<double> parseScale(std::string_view value);

}  // namespace orvane

#include "OrvaneKit/Extend/DiscoveredViewer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include "OrvaneKit/Extend/NameOrder.hpp"

namespace orvane {

namespace {

// from_chars takes a leading "-" but not a "+": strip one "+" that is followed by a digit or point.
std::string_view withoutPlus(std::string_view text) {
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') {
        return text.substr(1);
    }
    return text;
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
    text = withoutPlus(text);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::vector<std::int64_t> parsePixelSizes(std::string_view value) {
    std::vector<std::int64_t> sizes;
    while (true) {
        const std::size_t cut = value.find('x');
        const std::string_view piece = value.substr(0, cut);
        if (!piece.empty()) {
            if (const auto number = parseInteger(piece)) {
                sizes.push_back(*number);
            }
        }
        if (cut == std::string_view::npos) {
            break;
        }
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
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(number)) {
        return std::nullopt;
    }
    return number;
}

std::optional<DiscoveredViewer> DiscoveredViewer::fromBrowseResult(const BrowseResult& result) {
    if (result.endpoint.name.empty() || result.endpoint.type.empty()) {
        return std::nullopt;
    }
    DiscoveredViewer viewer;
    viewer.id = result.endpoint.name;
    viewer.name = result.endpoint.name;
    viewer.endpoint = result.endpoint;
    if (!result.txt) {
        return viewer;
    }
    const TxtRecord& txt = *result.txt;
    if (auto model = txt.value("model")) {
        viewer.model = std::move(*model);
    }
    // An empty id would make every such viewer one and the same: keep the name then.
    if (auto id = txt.value("id"); id && !id->empty()) {
        viewer.id = std::move(*id);
    }
    viewer.pencil = txt.value("pencil") == "1";
    if (const auto px = txt.value("px")) {
        const auto sizes = parsePixelSizes(*px);
        if (sizes.size() == 2) {
            viewer.pixelWidth = sizes[0];
            viewer.pixelHeight = sizes[1];
        }
    }
    if (const auto scale = txt.value("scale")) {
        viewer.scale = parseScale(*scale).value_or(1.0);
    }
    return viewer;
}

std::vector<DiscoveredViewer> DiscoveredViewer::fromBrowseResults(const std::vector<BrowseResult>& results) {
    struct Keyed {
        std::string key;
        DiscoveredViewer viewer;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(results.size());
    for (const auto& result : results) {
        if (auto viewer = fromBrowseResult(result)) {
            std::string key = nfcNormalized(viewer->name);
            keyed.push_back({std::move(key), std::move(*viewer)});
        }
    }
    // Normalised once per record; UTF-8 byte order is code point order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (const int order = a.key.compare(b.key); order != 0) {
            return order < 0;
        }
        return a.viewer.id < b.viewer.id;
    });
    std::vector<DiscoveredViewer> viewers;
    viewers.reserve(keyed.size());
    for (auto& entry : keyed) {
        viewers.push_back(std::move(entry.viewer));
    }
    return viewers;
}

}  // namespace orvane

/*
 * Turns browse results into viewer records and sorts them. Each record starts from the service
 * endpoint and is filled in from the TXT record when there is one; results that name no service
 * are left out. The list form sorts on a normalised copy of each name, which it then discards.
 */
#include "OrvaneKit/Extend/DiscoveredViewer.hpp"

#include <algorithm>

#include "OrvaneKit/Extend/NameOrder.hpp"
#include "OrvaneKit/Link/ViewerServiceRecord.hpp"

namespace orvane {

std::optional<DiscoveredViewer> DiscoveredViewer::fromBrowseResult(const BrowseResult& result) {
    if (result.endpoint.name.empty() || result.endpoint.type.empty()) {
        return std::nullopt;
    }
    DiscoveredViewer viewer;
    viewer.id = result.endpoint.name;
    viewer.name = result.endpoint.name;
    viewer.endpoint = result.endpoint;
    // Without a TXT record the viewer is still listed, with its instance name as id, a size of 0 ×
    // 0 and scale 1.0.
    if (!result.txt) {
        return viewer;
    }
    AdvertisedViewer advertised = readViewerServiceRecord(*result.txt);
    viewer.model = std::move(advertised.model).value_or("");
    viewer.id = std::move(advertised.id).value_or(viewer.id);
    viewer.pencil = advertised.pencil;
    viewer.pixelWidth = advertised.pixelWidth;
    viewer.pixelHeight = advertised.pixelHeight;
    viewer.scale = advertised.scale;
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
            // Made before the viewer is moved into the entry, since it reads the name.
            std::string key = nfcNormalized(viewer->name);
            keyed.push_back({std::move(key), std::move(*viewer)});
        }
    }
    // Normalised once per record; UTF-8 byte order is code point order.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        // A composed "é" and an "e" with a combining accent give the same key, so such names are
        // ordered by id.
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

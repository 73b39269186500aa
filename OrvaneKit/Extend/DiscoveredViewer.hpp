// A viewer found by browsing for "_orvane._tcp": its identity, what its TXT record says about its
// screen, and the service endpoint a session connects to. Lists identify a record by `id`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneKit/Link/ViewerServiceRecord.hpp"
#include "OrvaneKit/Platform/ServiceDiscovery.hpp"

namespace orvane {

struct DiscoveredViewer {
    // The TXT value "id", or the service instance name when the record has none.
    std::string id;
    // The service instance name: shown to the user and sorted by.
    std::string name;
    // The TXT value "model", or empty.
    std::string model;
    ServiceEndpoint endpoint;
    // The TXT value "pencil" is exactly "1".
    bool pencil = false;
    // From the TXT value "px" ("2732x2048"); 0 × 0 unless it holds exactly two integers.
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    // The TXT value "scale"; 1.0 when missing or not a finite number.
    double scale = 1.0;

    friend bool operator==(const DiscoveredViewer&, const DiscoveredViewer&) = default;

    // The record for one browse result; none when its endpoint does not name a service.
    static std::optional<DiscoveredViewer> fromBrowseResult(const BrowseResult& result);

    // The records of a whole browse result set, ascending by name (see NameOrder), equal names by id.
    static std::vector<DiscoveredViewer> fromBrowseResults(const std::vector<BrowseResult>& results);
};

}  // namespace orvane

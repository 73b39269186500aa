// A display that the system connected for AirPlay, and the read-only questions about the display
// configuration that the AirPlay manager asks.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneKit/Platform/DisplayServices.hpp"

namespace orvane {

struct AirPlayDisplay {
    DisplayID displayID = nullDisplayID;
    std::string name;                   // the receiver's name
    DisplayID mirrors = nullDisplayID;  // the other display of its mirror pair, if any

    friend bool operator==(const AirPlayDisplay&, const AirPlayDisplay&) = default;

    static constexpr std::uint32_t vendorNumber = 0x6161706C;  // "aapl"
    static constexpr std::uint32_t modelNumber = 0x61697270;   // "airp"
    // The name of an AirPlay display whose receiver's name was never seen.
    static constexpr std::string_view placeholderName = "AirPlay";

    static bool isAirPlay(const DisplaySnapshot& displays, DisplayID display);
    // The display that mirroring shows when no source is chosen: the main display, unless that is an
    // AirPlay display; then the built-in online display, else the first other online one.
    static DisplayID mainSource(const DisplaySnapshot& displays);
    // The connected AirPlay displays in online order. A display without a name of its own (a mirrored
    // one, which shows no screen) takes its name from `knownNames`, else the placeholder.
    static std::vector<AirPlayDisplay> connected(const DisplaySnapshot& displays,
                                                 const std::map<DisplayID, std::string>& knownNames);
};

}  // namespace orvane

// An AirPlay receiver that can be offered for screen mirroring, read from its DNS-SD TXT record.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// A TXT record as the DNS-SD tool prints it: key to value.
using TxtMap = std::map<std::string, std::string>;

struct AirPlayReceiver {
    std::string name;  // the DNS-SD instance name, also the entry in the Screen Mirroring menu
    std::string model;
    std::string deviceID;

    friend bool operator==(const AirPlayReceiver&, const AirPlayReceiver&) = default;

    // Bit 7 of the first features word: the receiver accepts screen mirroring.
    static constexpr unsigned long long screenMirroringFeature = 0x80;

    // The receiver of this record; none for this computer's own receiver (`name` equals `thisComputer`),
    // a record without "features", or one whose first features word lacks screen mirroring.
    static std::optional<AirPlayReceiver> parse(std::string_view name, const TxtMap& txt,
                                                std::string_view thisComputer);
};

}  // namespace orvane

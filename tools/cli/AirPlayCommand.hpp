// `orvane-extender-cli airplay --list`: the AirPlay receivers on the local network that this computer
// could mirror to, found for a few seconds and printed one a line (name, model, device id).
#pragma once

#include <string>
#include <vector>

namespace orvane::cli {

int runAirPlay(const std::vector<std::string>& arguments);

}  // namespace orvane::cli

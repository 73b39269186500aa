// `orvane-extender-cli extend --web`: the extend role for browser viewers. Serves the viewer page over
// HTTPS, prints the pairing address, its QR code and the certificate's fingerprint, and streams to
// every browser that pairs, each with a virtual display of its own, until interrupted.
#pragma once

#include <string>
#include <vector>

namespace orvane::cli {

bool wantsWeb(const std::vector<std::string>& arguments);
int runWebExtend(const std::vector<std::string>& arguments);

}  // namespace orvane::cli

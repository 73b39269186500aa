// `orvane-extender-cli monitor`: this computer as a viewer of another one, without a desktop. It
// advertises itself, accepts one extending computer, decodes its stream, prints status, end reasons and
// decoding figures as they change, and writes the last decoded picture as a PNG on SIGUSR1 and at exit
// (and its figures as JSON with --summary-json).
#pragma once

#include <string>
#include <vector>

namespace orvane::cli {

int runMonitor(const std::vector<std::string>& arguments);

}  // namespace orvane::cli

// `orvane-extender-cli extend`: the extend role without a desktop. It browses for viewers and prints
// them as they come and go; with --connect it connects to one by name or id (or with --address to a
// host and port), and prints the session's state and figures as they change until the session ends,
// --duration passes or a signal arrives; --summary-json writes its figures at exit.
#pragma once

#include <string>
#include <vector>

namespace orvane::cli {

int runExtend(const std::vector<std::string>& arguments);

}  // namespace orvane::cli

// Runs of a DNS-SD tool that prints browse and lookup results as text lines: "-B <type> <domain>" to
// browse, "-L <name> <type> <domain>" to look one instance up. The receiver browser parses the lines;
// a source may run the real tool or render the same lines from a discovery library's results.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvane {

// One run; terminate() ends it, as does dropping it. No line is delivered once terminate() returned.
class LineRun {
  public:
    virtual ~LineRun() = default;
    virtual void terminate() = 0;
};

class LineSource {
  public:
    // Called with each complete line, without its line feed, in order, on a thread of the source.
    using LineHandler = std::function<void(const std::string& line)>;

    virtual ~LineSource() = default;
    // Starts a run with the tool's arguments; null when it cannot be started.
    virtual std::unique_ptr<LineRun> run(std::vector<std::string> arguments, LineHandler onLine) = 0;
};

}  // namespace orvane

// The DNS-SD tool's browse and lookup lines rendered in process from the platform's service discovery,
// for systems without the tool: "-B" runs print an "Add" or "Rmv" line per instance that joins or
// leaves the browse results, "-L" runs resolve the instance and print its TXT record as one escaped line.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "OrvaneKit/AirPlay/AirPlayReceiver.hpp"
#include "OrvaneKit/Platform/LineSource.hpp"
#include "OrvaneKit/Platform/ServiceDiscovery.hpp"
#include "OrvaneKit/Runtime/Runtime.hpp"

namespace orvane {

class ServiceDiscoveryLineSource final : public LineSource {
  public:
    // The runtime outlives the source and its runs.
    ServiceDiscoveryLineSource(Runtime& runtime, std::shared_ptr<ServiceDiscovery> discovery);

    std::unique_ptr<LineRun> run(std::vector<std::string> arguments, LineHandler onLine) override;

    // The lines as the tool prints them; `timestamp` is its first column.
    static std::string browseLine(const std::string& timestamp, bool added, const std::string& interface,
                                  const std::string& type, const std::string& name);
    static std::string reachedLine(const std::string& timestamp, const std::string& name,
                                   const std::string& type, const ResolvedService& service);
    // A space, then "key=value" per entry with spaces and backslashes escaped by a backslash; empty for
    // an empty record.
    static std::string txtLine(const TxtRecord& txt);

  private:
    static std::string timestamp(const Clock& clock);

    Runtime& runtime_;
    std::shared_ptr<ServiceDiscovery> discovery_;
    std::shared_ptr<Queue> queue_;
};

}  // namespace orvane

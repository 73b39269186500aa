// DNS-SD in memory for engine tests: browses that the test feeds with whole result sets, delivered on
// the browse's queue as the real backend does. Publishing and resolving are not offered.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "OrvaneKit/Platform/ServiceDiscovery.hpp"

namespace orvane::test {

class FakeServiceDiscovery final : public ServiceDiscovery,
                                   public std::enable_shared_from_this<FakeServiceDiscovery> {
  public:
    static std::shared_ptr<FakeServiceDiscovery> make();

    // Posts the result set to every running browse of the type.
    void deliver(const std::string& type, std::vector<BrowseResult> results);

    // Resolving an endpoint of this name and type answers the service from now on; others still fail.
    void setResolved(const std::string& name, const std::string& type, ResolvedService service);

    // Browses running now (started and neither cancelled nor dropped), and all ever started.
    std::size_t activeBrowses() const;
    std::size_t browsesStarted() const;
    std::vector<std::string> browsedTypes() const;

    std::unique_ptr<DiscoveryHandle> browse(std::string type, std::shared_ptr<Queue> queue,
                                            BrowseHandler handler) override;
    Result<std::unique_ptr<DiscoveryHandle>, NetworkError> publish(ServiceRegistration registration,
                                                                   std::shared_ptr<Queue> queue,
                                                                   PublicationHandler handler) override;
    std::unique_ptr<DiscoveryHandle> resolve(ServiceEndpoint endpoint, std::shared_ptr<Queue> queue,
                                             ResolveCompletion completion) override;

  private:
    struct Browse;
    class Handle;

    FakeServiceDiscovery() = default;

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Browse>> browses_;
    std::size_t started_ = 0;
    std::map<std::pair<std::string, std::string>, ResolvedService> resolved_;
};

}  // namespace orvane::test

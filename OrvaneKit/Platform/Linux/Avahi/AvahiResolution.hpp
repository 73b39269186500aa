// One lookup of a service's addresses, port and TXT record. It asks over IPv4 and IPv6 at once and
// completes when both have answered, or shortly after the first address arrives (a daemon without
// IPv6 never answers that query). It fails at once while the daemon is not running.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "OrvaneKit/Platform/Linux/Avahi/AvahiClientCore.hpp"
#include "OrvaneKit/Platform/Linux/Avahi/AvahiDelivery.hpp"

namespace orvane::avahi {

class AvahiResolution final : public AvahiParticipant {
  public:
    using Sink = Delivery<ServiceDiscovery::ResolveCompletion>;

    AvahiResolution(ServiceEndpoint endpoint, const AvahiPoll* poll, std::shared_ptr<Sink> sink);

    // With the poll locked, right after attaching: fails the lookup if the client was not running.
    void requireRunning();

    void clientRunning(AvahiClient* client) override;
    void clientLost() override;
    void release() override;

  private:
    static void resolveCallback(AvahiServiceResolver* resolver, AvahiIfIndex interface,
                                AvahiProtocol protocol, AvahiResolverEvent event, const char* name,
                                const char* type, const char* domain, const char* hostName,
                                const AvahiAddress* address, std::uint16_t port, AvahiStringList* txt,
                                AvahiLookupResultFlags flags, void* userdata);
    static void graceCallback(AvahiTimeout* timeout, void* userdata);
    void answered(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiResolverEvent event,
                  const char* hostName, const AvahiAddress* address, std::uint16_t port,
                  AvahiStringList* txt);
    void finish();
    void fail(const std::string& error);

    const ServiceEndpoint endpoint_;
    const AvahiPoll* const poll_;
    const std::shared_ptr<Sink> sink_;
    bool started_ = false;
    bool done_ = false;
    std::vector<ServiceResolverPtr> resolvers_;
    Timeout grace_;
    ResolvedService found_;
    bool anyFound_ = false;
    std::string lastError_;
};

}  // namespace orvane::avahi

// A browse for one service type in the default domain. Each service found is resolved once for its
// TXT record before it joins the result set (so a result never changes identity when its record
// arrives); the resolver stays open, so a record the daemon reports again replaces the old one. The
// same service seen over IPv4 and IPv6 on one interface is one result.
#pragma once

#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "OrvaneKit/Platform/Linux/Avahi/AvahiClientCore.hpp"
#include "OrvaneKit/Platform/Linux/Avahi/AvahiDelivery.hpp"

namespace orvane::avahi {

class AvahiBrowser final : public AvahiParticipant {
  public:
    using Sink = Delivery<ServiceDiscovery::BrowseHandler>;

    AvahiBrowser(std::string type, std::shared_ptr<Sink> sink);

    void clientRunning(AvahiClient* client) override;
    void clientLost() override;
    void release() override;

  private:
    using Key = std::tuple<AvahiIfIndex, AvahiProtocol, std::string, std::string, std::string>;
    struct Service {
        AvahiBrowser* owner = nullptr;
        ServiceEndpoint endpoint;
        ServiceResolverPtr resolver;
        bool resolved = false;
        std::optional<TxtRecord> txt;
    };

    static void browseCallback(AvahiServiceBrowser* browser, AvahiIfIndex interface, AvahiProtocol protocol,
                               AvahiBrowserEvent event, const char* name, const char* type,
                               const char* domain, AvahiLookupResultFlags flags, void* userdata);
    static void resolveCallback(AvahiServiceResolver* resolver, AvahiIfIndex interface,
                                AvahiProtocol protocol, AvahiResolverEvent event, const char* name,
                                const char* type, const char* domain, const char* hostName,
                                const AvahiAddress* address, std::uint16_t port, AvahiStringList* txt,
                                AvahiLookupResultFlags flags, void* userdata);
    void added(AvahiIfIndex interface, AvahiProtocol protocol, const char* name, const char* type,
               const char* domain);
    void removed(AvahiIfIndex interface, AvahiProtocol protocol, const char* name, const char* type,
                 const char* domain);
    void clear();
    // Delivers the result set if it differs from the one delivered last.
    void deliver();

    const std::string type_;
    const std::shared_ptr<Sink> sink_;
    AvahiClient* client_ = nullptr;
    ServiceBrowserPtr browser_;
    std::map<Key, std::unique_ptr<Service>> services_;
    std::vector<BrowseResult> delivered_;
    bool failureLogged_ = false;
};

}  // namespace orvane::avahi

// One published service in an entry group of its own. A name already taken, on this host or on the
// network, is answered with the library's next alternative ("Name #2") and a new registration; after a
// daemon restart or a host name conflict the service is registered again.
#pragma once

#include <memory>
#include <string>

#include "OrvaneKit/Platform/Linux/Avahi/AvahiClientCore.hpp"
#include "OrvaneKit/Platform/Linux/Avahi/AvahiDelivery.hpp"

namespace orvane::avahi {

class AvahiPublication final : public AvahiParticipant {
  public:
    using Sink = Delivery<ServiceDiscovery::PublicationHandler>;

    AvahiPublication(ServiceRegistration registration, std::shared_ptr<Sink> sink);

    void clientRunning(AvahiClient* client) override;
    void clientLost() override;
    void serverRegistering() override;
    void release() override;

  private:
    static void groupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata);
    void groupState(AvahiEntryGroup* group, AvahiEntryGroupState state);
    // Adds the service under the current name (moving on to alternatives while the name is taken
    // here) and commits the group.
    void registerService();
    void takeAlternativeName();
    void fail(const std::string& error);

    const ServiceRegistration registration_;
    const std::shared_ptr<Sink> sink_;
    std::string name_;
    AvahiClient* client_ = nullptr;
    EntryGroupPtr group_;
    bool failed_ = false;
};

}  // namespace orvane::avahi

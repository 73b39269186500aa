/*
 * Publishes one service through an Avahi entry group and reports the outcome to its sink. A
 * running client creates the group and has the service registered when the group is empty. A
 * collision, met at once on this host or later through the group callback, changes name_ and
 * registers again. name_ outlives groups and clients, so a renamed service comes back under its
 * new name after a daemon restart. The first failure latches failed_, after which clientRunning
 * does nothing more.
 */
#include "OrvaneKit/Platform/Linux/Avahi/AvahiPublication.hpp"

#include <avahi-common/alternative.h>
#include <avahi-common/error.h>

#include "OrvaneKit/Runtime/KitLog.hpp"

namespace orvane::avahi {

namespace {

// Names tried on this host before giving up; each conflict on the network costs one more later.
constexpr int localNameAttempts = 100;

}  // namespace

AvahiPublication::AvahiPublication(ServiceRegistration registration, std::shared_ptr<Sink> sink)
    : registration_(std::move(registration)),
      sink_(std::move(sink)),
      name_(fitServiceName(registration_.name)) {}

void AvahiPublication::clientRunning(AvahiClient* client) {
    if (failed_) {
        return;
    }
    client_ = client;
    // A group belongs to one client: clientLost drops it, so the next client gets a new one here.
    // After serverRegistering the old group is still present, only emptied.
    if (!group_) {
        group_.reset(avahi_entry_group_new(client, &AvahiPublication::groupCallback, this));
        if (!group_) {
            fail(errorText(client));
            return;
        }
    }
    // A group that still has entries must not get the service a second time; a new group, or one
    // reset by serverRegistering, is empty.
    if (avahi_entry_group_is_empty(group_.get())) {
        registerService();
    }
}

void AvahiPublication::clientLost() {
    group_.reset();
    client_ = nullptr;
}

void AvahiPublication::serverRegistering() {
    if (group_) {
        avahi_entry_group_reset(group_.get());
    }
}

void AvahiPublication::release() {
    group_.reset();  // withdraws the service
    client_ = nullptr;
}

void AvahiPublication::registerService() {
    const auto txt = toStringList(registration_.txt);
    const char* domain = registration_.domain.empty() ? nullptr : registration_.domain.c_str();
    for (int attempt = 0; attempt < localNameAttempts; ++attempt) {
        const int error = avahi_entry_group_add_service_strlst(
            group_.get(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), name_.c_str(),
            registration_.type.c_str(), domain, nullptr, registration_.port, txt.get());
        if (error == AVAHI_ERR_COLLISION) {
            // The new name has to be in place before the next round reads name_, and the reset
            // leaves the group ready for a fresh add.
            takeAlternativeName();
            avahi_entry_group_reset(group_.get());
            continue;
        }
        if (error < 0) {
            fail(errorText(error));
            return;
        }
        const int committed = avahi_entry_group_commit(group_.get());
        if (committed < 0) {
            fail(errorText(committed));
        }
        return;
    }
    fail("no free name for " + registration_.name);
}

void AvahiPublication::takeAlternativeName() {
    // "Printer" becomes "Printer #2", and a second call makes that "Printer #3".
    CharPtr alternative(avahi_alternative_service_name(name_.c_str()));
    kitLog(LogLevel::defaultLevel, "service name \"%s\" is taken; publishing as \"%s\"", name_.c_str(),
           alternative.get());
    name_ = alternative.get();
}

void AvahiPublication::groupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata) {
    static_cast<AvahiPublication*>(userdata)->groupState(group, state);
}

void AvahiPublication::groupState(AvahiEntryGroup* group, AvahiEntryGroupState state) {
    // The first call comes from inside avahi_entry_group_new, before group_ holds the group.
    switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            sink_->post(PublicationState::registered(name_));
            break;
        case AVAHI_ENTRY_GROUP_COLLISION:
            takeAlternativeName();
            avahi_entry_group_reset(group);
            // During avahi_entry_group_new group_ is still null and registerService would use it;
            // clientRunning registers once the group is stored.
            if (group_.get() == group) {
                registerService();
            }
            break;
        case AVAHI_ENTRY_GROUP_FAILURE: {
            // While the daemon goes away the group fails too; the core registers it again later.
            AvahiClient* client = avahi_entry_group_get_client(group);
            // In any other client state a failure here would set failed_ and block the later
            // registration.
            if (avahi_client_get_state(client) == AVAHI_CLIENT_S_RUNNING) {
                fail(errorText(client));
            }
            break;
        }
        case AVAHI_ENTRY_GROUP_UNCOMMITED:
        case AVAHI_ENTRY_GROUP_REGISTERING:
            break;
    }
}

void AvahiPublication::fail(const std::string& error) {
    if (failed_) {
        return;
    }
    failed_ = true;
    kitLog(LogLevel::error, "publishing \"%s\" failed: %s", name_.c_str(), error.c_str());
    sink_->post(PublicationState::failed(error));
}

}  // namespace orvane::avahi

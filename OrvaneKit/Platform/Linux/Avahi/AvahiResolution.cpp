/*
 * Looks up one service with two Avahi resolvers, one for each address family, and posts a single
 * result. Answers gather in found_; the first one also starts a short timer. The lookup finishes
 * when no resolver is left or the timer fires, whichever is first. finish and fail both set done_
 * before posting, and both return at once when it is already set, so the sink gets at most one
 * result.
 */
#include "OrvaneKit/Platform/Linux/Avahi/AvahiResolution.hpp"

#include <avahi-common/address.h>
#include <avahi-common/timeval.h>

#include <algorithm>

namespace orvane::avahi {

namespace {

// How long a lookup waits for the other address family once one has answered.
constexpr unsigned graceMillis = 150;

// Matches fe80::/10: the first byte is 0xfe and the top two bits of the second are 10, so fe80 and
// febf match while fec0 does not.
bool isLinkLocal(const AvahiAddress& address) {
    return address.proto == AVAHI_PROTO_INET6 && address.data.ipv6.address[0] == 0xfe &&
           (address.data.ipv6.address[1] & 0xc0) == 0x80;
}

}  // namespace

AvahiResolution::AvahiResolution(ServiceEndpoint endpoint, const AvahiPoll* poll, std::shared_ptr<Sink> sink)
    : endpoint_(std::move(endpoint)), poll_(poll), sink_(std::move(sink)) {}

void AvahiResolution::requireRunning() {
    // started_ is set by clientRunning, so if it is still false after attaching, no query was sent
    // and none would answer.
    if (!started_) {
        fail("avahi-daemon is not running");
    }
}

void AvahiResolution::clientRunning(AvahiClient* client) {
    if (started_ || done_) {
        return;
    }
    started_ = true;
    const AvahiIfIndex interface = interfaceIndex(endpoint_.interface);
    const char* domain = endpoint_.domain.empty() ? nullptr : endpoint_.domain.c_str();
    for (const AvahiProtocol protocol : {AVAHI_PROTO_INET, AVAHI_PROTO_INET6}) {
        ServiceResolverPtr resolver(avahi_service_resolver_new(
            client, interface, protocol, endpoint_.name.c_str(), endpoint_.type.c_str(), domain, protocol,
            AvahiLookupFlags(0), &AvahiResolution::resolveCallback, this));
        if (resolver) {
            resolvers_.push_back(std::move(resolver));
        } else {
            // One family may fail to start without ending the lookup; the text is kept in case the
            // other finds nothing either.
            lastError_ = errorText(client);
        }
    }
    if (resolvers_.empty()) {
        fail(lastError_);
    }
}

void AvahiResolution::clientLost() {
    if (!done_) {
        resolvers_.clear();
        fail("avahi-daemon went away");
    }
}

void AvahiResolution::release() {
    // Setting done_ without posting makes a release silent: later answers return early.
    done_ = true;
    resolvers_.clear();
    grace_.reset();
}

void AvahiResolution::resolveCallback(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol,
                                      AvahiResolverEvent event, const char*, const char*, const char*,
                                      const char* hostName, const AvahiAddress* address, std::uint16_t port,
                                      AvahiStringList* txt, AvahiLookupResultFlags, void* userdata) {
    static_cast<AvahiResolution*>(userdata)->answered(resolver, interface, event, hostName, address, port,
                                                      txt);
}

void AvahiResolution::answered(AvahiServiceResolver* resolver, AvahiIfIndex interface,
                               AvahiResolverEvent event, const char* hostName, const AvahiAddress* address,
                               std::uint16_t port, AvahiStringList* txt) {
    if (done_) {
        return;
    }
    if (event == AVAHI_RESOLVER_FOUND && address) {
        char text[AVAHI_ADDRESS_STR_MAX] = {};
        avahi_address_snprint(text, sizeof text, address);
        std::string numeric = text;
        if (isLinkLocal(*address)) {
            // A link-local address is ambiguous without its interface, so the name is appended, as
            // in "fe80::1%eth0".
            numeric += "%" + interfaceName(interface);
        }
        if (std::find(found_.addresses.begin(), found_.addresses.end(), numeric) == found_.addresses.end()) {
            found_.addresses.push_back(std::move(numeric));
        }
        // Host name, port and TXT record come from the first answer alone; later answers only add
        // addresses. The timer is therefore started once and is not extended by them.
        if (!anyFound_) {
            anyFound_ = true;
            found_.hostName = hostName ? hostName : "";
            found_.port = port;
            found_.txt = fromStringList(txt);
            struct timeval due;
            avahi_elapse_time(&due, graceMillis, 0);
            grace_ = Timeout(poll_, poll_->timeout_new(poll_, &due, &AvahiResolution::graceCallback, this));
        }
    } else if (event == AVAHI_RESOLVER_FAILURE) {
        lastError_ = errorText(avahi_service_resolver_get_client(resolver));
    }
    // Each resolver answers once here; freeing it from its own callback is allowed.
    std::erase_if(resolvers_, [&](const ServiceResolverPtr& owned) { return owned.get() == resolver; });
    if (resolvers_.empty()) {
        finish();
    }
}

void AvahiResolution::graceCallback(AvahiTimeout*, void* userdata) {
    auto* self = static_cast<AvahiResolution*>(userdata);
    self->grace_.reset();
    self->finish();
}

void AvahiResolution::finish() {
    if (done_) {
        return;
    }
    // The timer starts only after an answer, so arriving here with nothing found means the last
    // resolver is gone.
    if (!anyFound_) {
        fail(lastError_.empty() ? "not found" : lastError_);
        return;
    }
    done_ = true;
    resolvers_.clear();
    grace_.reset();
    sink_->post(Result<ResolvedService, NetworkError>(found_));
}

void AvahiResolution::fail(const std::string& error) {
    if (done_) {
        return;
    }
    // Set before the resolvers go, so that nothing after this point can post a second result.
    done_ = true;
    resolvers_.clear();
    grace_.reset();
    sink_->post(Result<ResolvedService, NetworkError>(failure(NetworkError{error})));
}

}  // namespace orvane::avahi

/*
 * Turns Avahi's browse and resolve events into whole result sets posted to the sink.
 * clientRunning() opens the browser, and each service it reports gets an entry in services_ with
 * its own resolver. An entry is listed once that resolver has answered or could not be made.
 * Except in release(), changes to what is listed end in deliver(), which rebuilds the set from
 * services_. Nothing here takes a lock: callbacks and the calls from AvahiClientCore rely on the
 * poll's lock.
 */
#include "OrvaneKit/Platform/Linux/Avahi/AvahiBrowser.hpp"

#include <algorithm>

#include "OrvaneKit/Runtime/KitLog.hpp"

namespace orvane::avahi {

AvahiBrowser::AvahiBrowser(std::string type, std::shared_ptr<Sink> sink)
    : type_(std::move(type)), sink_(std::move(sink)) {}

// The core calls this each time the client enters the running state, also after a host name
// conflict that did not lose the client; a browser still open then is kept, with its services.
void AvahiBrowser::clientRunning(AvahiClient* client) {
    if (browser_) {
        return;
    }
    client_ = client;
    browser_.reset(avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type_.c_str(),
                                             nullptr, AvahiLookupFlags(0), &AvahiBrowser::browseCallback,
                                             this));
    if (!browser_ && !failureLogged_) {
        failureLogged_ = true;
        kitLog(LogLevel::error, "browsing for %s failed: %s", type_.c_str(), errorText(client).c_str());
    }
}

// The core frees the client right after this returns, so the handles made with it must go first.
// The deliver() then posts an empty set if services were listed before.
void AvahiBrowser::clientLost() {
    clear();
    client_ = nullptr;
    deliver();
}

// Posts nothing, unlike clientLost(): the participant is being detached, so the last delivered set
// stands.
void AvahiBrowser::release() {
    clear();
    client_ = nullptr;
}

void AvahiBrowser::clear() {
    services_.clear();  // frees the resolvers
    browser_.reset();
}

void AvahiBrowser::browseCallback(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol,
                                  AvahiBrowserEvent event, const char* name, const char* type,
                                  const char* domain, AvahiLookupResultFlags, void* userdata) {
    auto* self = static_cast<AvahiBrowser*>(userdata);
    switch (event) {
        case AVAHI_BROWSER_NEW:
            self->added(interface, protocol, name, type, domain);
            break;
        case AVAHI_BROWSER_REMOVE:
            self->removed(interface, protocol, name, type, domain);
            break;
        case AVAHI_BROWSER_FAILURE:
            // While the daemon goes away browsers fail too: the core says so, and makes this browser
            // anew with the next client.
            if (!self->failureLogged_ && avahi_client_get_state(self->client_) == AVAHI_CLIENT_S_RUNNING) {
                self->failureLogged_ = true;
                kitLog(LogLevel::error, "browsing for %s failed: %s", self->type_.c_str(),
                       errorText(self->client_).c_str());
            }
            // Emptying browser_ as well as the services is what lets the next clientRunning() get
            // past its early return and browse again.
            self->clear();
            self->deliver();
            break;
        case AVAHI_BROWSER_CACHE_EXHAUSTED:
        case AVAHI_BROWSER_ALL_FOR_NOW:
            break;
    }
}

void AvahiBrowser::added(AvahiIfIndex interface, AvahiProtocol protocol, const char* name, const char* type,
                         const char* domain) {
    Key key{interface, protocol, name, type, domain};
    if (services_.count(key) > 0) {
        return;
    }
    // On the heap because the resolver keeps this address as its userdata: it must stay the same
    // when the pointer moves into the map.
    auto service = std::make_unique<Service>();
    service->owner = this;
    service->endpoint = ServiceEndpoint{name, type, domain, interfaceName(interface)};
    // The address family of the query decides which address the record resolves to: ask for the
    // family the service was seen with.
    service->resolver.reset(avahi_service_resolver_new(client_, interface, protocol, name, type, domain,
                                                       protocol, AvahiLookupFlags(0),
                                                       &AvahiBrowser::resolveCallback, service.get()));
    if (!service->resolver) {
        service->resolved = true;  // listed without a record
    }
    // Read before the move empties `service`; delivery has to wait until the entry is in the map,
    // since deliver() looks only there.
    const bool listed = service->resolved;
    services_.emplace(std::move(key), std::move(service));
    if (listed) {
        deliver();
    }
}

// The key includes the protocol, so a service seen over IPv4 and IPv6 has two entries: losing one
// leaves the result listed through the other. Removing an entry not yet resolved changes no
// result, and deliver() then posts nothing.
void AvahiBrowser::removed(AvahiIfIndex interface, AvahiProtocol protocol, const char* name, const char* type,
                           const char* domain) {
    const auto found = services_.find(Key{interface, protocol, name, type, domain});
    if (found == services_.end()) {
        return;
    }
    services_.erase(found);
    deliver();
}

void AvahiBrowser::resolveCallback(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol,
                                   AvahiResolverEvent event, const char*, const char*, const char*,
                                   const char*, const AvahiAddress*, std::uint16_t, AvahiStringList* txt,
                                   AvahiLookupResultFlags, void* userdata) {
    auto* service = static_cast<Service*>(userdata);
    service->resolved = true;
    if (event == AVAHI_RESOLVER_FOUND) {
        service->txt = fromStringList(txt);
    } else if (service->resolver.get() == resolver) {
        // Timed out or failed: listed with what is known, without a record if none came yet.
        service->resolver.reset();
    }
    service->owner->deliver();
}

// Merges entries with equal endpoints, in key order. If the first has no record and the second has
// one, the single result takes the second's record; if both have one, the first's stays.
void AvahiBrowser::deliver() {
    std::vector<BrowseResult> results;
    for (const auto& [key, service] : services_) {
        if (!service->resolved) {
            continue;
        }
        const auto same = std::find_if(results.begin(), results.end(), [&](const BrowseResult& result) {
            return result.endpoint == service->endpoint;
        });
        if (same == results.end()) {
            results.push_back({service->endpoint, service->txt});
        } else if (!same->txt) {
            same->txt = service->txt;
        }
    }
    // delivered_ starts empty, so a browse that has found nothing yet posts nothing.
    if (results == delivered_) {
        return;
    }
    delivered_ = results;
    sink_->post(std::move(results));
}

}  // namespace orvane::avahi

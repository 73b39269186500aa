// DNS-SD on the local network: browsing for a service type with the TXT records of what is found,
// publishing a service, and resolving a found service to addresses and a port. The real backend is
// the Avahi client library talking to avahi-daemon (Platform/Linux/Avahi).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneKit/Runtime/Queue.hpp"
#include "OrvaneKit/Runtime/Result.hpp"

namespace orvane {

// What the network or the discovery service reported, as text for the user ("Connection refused").
struct NetworkError {
    std::string message;

    friend bool operator==(const NetworkError&, const NetworkError&) = default;
};

// A DNS-SD service instance as a browser reports it. The interface is the name of the network
// interface it was seen on ("" for any); two endpoints are equal when all four fields are.
struct ServiceEndpoint {
    std::string name;
    std::string type;
    std::string domain;
    std::string interface;

    friend bool operator==(const ServiceEndpoint&, const ServiceEndpoint&) = default;
};

// "My Mac._orvane._tcp.local on orv0": for logs.
std::string describe(const ServiceEndpoint& endpoint);

// A DNS-SD TXT record: keys with values, in the order they are written. Keys compare without regard
// to ASCII case and the first of two equal keys wins, as DNS-SD readers treat them. Values are bytes
// (UTF-8 text in this system) and may hold anything, "=" and spaces included.
class TxtRecord {
  public:
    struct Entry {
        std::string key;
        std::string value;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    TxtRecord() = default;
    TxtRecord(std::initializer_list<Entry> entries);

    // Replaces the value of a key that is there, else appends the entry.
    void set(std::string key, std::string value);
    std::optional<std::string> value(std::string_view key) const;
    bool contains(std::string_view key) const;
    const std::vector<Entry>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }

    // Why the record cannot be published, or nothing: each key takes 1 or more printable ASCII
    // characters other than "=", and each "key=value" at most 255 bytes.
    std::optional<std::string> problem() const;

    // Adds one "key=value" string of a record read from the network: a string without "=" is a key
    // with an empty value; one without a key, or with a key already there, is passed over.
    void addReceived(std::string_view text);

    friend bool operator==(const TxtRecord&, const TxtRecord&) = default;

  private:
    std::vector<Entry> entries_;
};

// A service to publish: instance name, type such as "_orvane._tcp", domain ("" for the default one),
// port and TXT record.
struct ServiceRegistration {
    std::string name;
    std::string type;
    std::string domain;
    std::uint16_t port = 0;
    TxtRecord txt;

    friend bool operator==(const ServiceRegistration&, const ServiceRegistration&) = default;
};

// Why the registration cannot be published, or nothing: an empty name, a type that is not
// "_name._tcp" or "_name._udp" (1 to 15 letters, digits and hyphens), or a TXT record problem. Names
// longer than a DNS label (63 bytes) are shortened on publication, not refused.
std::optional<std::string> registrationProblem(const ServiceRegistration& registration);

// How a publication fares: registered under a name (another one than asked for after a name conflict
// on the network: "Name #2"), or failed for good.
struct PublicationState {
    enum class Kind { registered, failed };

    Kind kind = Kind::registered;
    std::string name;   // for `registered`
    std::string error;  // for `failed`

    static PublicationState registered(std::string name) { return {Kind::registered, std::move(name), {}}; }
    static PublicationState failed(std::string error) { return {Kind::failed, {}, std::move(error)}; }

    friend bool operator==(const PublicationState&, const PublicationState&) = default;
};

// One service of a browse: its endpoint and its TXT record (none when it could not be read).
struct BrowseResult {
    ServiceEndpoint endpoint;
    std::optional<TxtRecord> txt;

    friend bool operator==(const BrowseResult&, const BrowseResult&) = default;
};

// Where a service can be reached. Addresses are numeric; IPv6 link-local ones carry their interface
// ("fe80::1%eth0").
struct ResolvedService {
    std::string hostName;
    std::vector<std::string> addresses;
    std::uint16_t port = 0;
    TxtRecord txt;

    friend bool operator==(const ResolvedService&, const ResolvedService&) = default;
};

// A running browse, publication or resolution. cancel(), or dropping the handle, ends it (a
// publication is withdrawn from the network); its handler is not called after that.
class DiscoveryHandle {
  public:
    virtual ~DiscoveryHandle() = default;
    virtual void cancel() = 0;
};

// Every handler runs on the queue passed with its operation. The operations may be called from any
// thread but the backend's own.
class ServiceDiscovery {
  public:
    using BrowseHandler = std::function<void(const std::vector<BrowseResult>& results)>;
    using PublicationHandler = std::function<void(const PublicationState& state)>;
    using ResolveCompletion = std::function<void(Result<ResolvedService, NetworkError> result)>;

    virtual ~ServiceDiscovery() = default;

    // Browses for the type in the default domain. Each change delivers the whole current result set;
    // a service joins the set once its TXT record has been read (or could not be). While the
    // discovery service is unreachable the set is empty; browsing resumes when it is back.
    virtual std::unique_ptr<DiscoveryHandle> browse(std::string type, std::shared_ptr<Queue> queue,
                                                    BrowseHandler handler) = 0;

    // Publishes the service until the handle goes. A name taken on the network is answered with the
    // next alternative name. Fails at once for a registration with a problem (above).
    virtual Result<std::unique_ptr<DiscoveryHandle>, NetworkError> publish(ServiceRegistration registration,
                                                                           std::shared_ptr<Queue> queue,
                                                                           PublicationHandler handler) = 0;

    // Looks up the service's addresses, port and TXT record; completes once unless cancelled.
    virtual std::unique_ptr<DiscoveryHandle> resolve(ServiceEndpoint endpoint, std::shared_ptr<Queue> queue,
                                                     ResolveCompletion completion) = 0;
};

}  // namespace orvane

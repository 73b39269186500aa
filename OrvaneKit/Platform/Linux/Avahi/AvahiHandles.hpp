// Owners for the Avahi client library's handles, and the conversions of TXT records. Every handle is
// freed with the threaded poll locked (or stopped), as the library requires.
#pragma once

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <memory>
#include <string>
#include <utility>

#include "OrvaneKit/Platform/ServiceDiscovery.hpp"

namespace orvane::avahi {

template <class T, auto Free>
struct Deleter {
    void operator()(T* handle) const {
        if (handle) {
            Free(handle);
        }
    }
};

using ThreadedPollPtr =
    std::unique_ptr<AvahiThreadedPoll, Deleter<AvahiThreadedPoll, avahi_threaded_poll_free>>;
using ClientPtr = std::unique_ptr<AvahiClient, Deleter<AvahiClient, avahi_client_free>>;
using ServiceBrowserPtr =
    std::unique_ptr<AvahiServiceBrowser, Deleter<AvahiServiceBrowser, avahi_service_browser_free>>;
using ServiceResolverPtr =
    std::unique_ptr<AvahiServiceResolver, Deleter<AvahiServiceResolver, avahi_service_resolver_free>>;
using EntryGroupPtr = std::unique_ptr<AvahiEntryGroup, Deleter<AvahiEntryGroup, avahi_entry_group_free>>;
using StringListPtr = std::unique_ptr<AvahiStringList, Deleter<AvahiStringList, avahi_string_list_free>>;
using CharPtr = std::unique_ptr<char, Deleter<void, avahi_free>>;

// A timeout of an AvahiPoll: freed through that poll's own table.
class Timeout {
  public:
    Timeout() = default;
    Timeout(const AvahiPoll* poll, AvahiTimeout* timeout) : poll_(poll), timeout_(timeout) {}
    Timeout(Timeout&& other) noexcept
        : poll_(other.poll_), timeout_(std::exchange(other.timeout_, nullptr)) {}
    Timeout& operator=(Timeout&& other) noexcept {
        if (this != &other) {
            reset();
            poll_ = other.poll_;
            timeout_ = std::exchange(other.timeout_, nullptr);
        }
        return *this;
    }
    ~Timeout() { reset(); }

    void reset() {
        if (timeout_) {
            poll_->timeout_free(std::exchange(timeout_, nullptr));
        }
    }
    explicit operator bool() const { return timeout_ != nullptr; }

  private:
    const AvahiPoll* poll_ = nullptr;
    AvahiTimeout* timeout_ = nullptr;
};

// The record's entries in their order (the library keeps its lists backwards and writes them in the
// order they were added).
StringListPtr toStringList(const TxtRecord& record);
// A received record, in the order the publisher wrote it (the order the library hands it over).
TxtRecord fromStringList(AvahiStringList* list);

// The name of an interface index ("" for AVAHI_IF_UNSPEC), and back.
std::string interfaceName(AvahiIfIndex index);
AvahiIfIndex interfaceIndex(const std::string& name);

// The client's last error as text.
std::string errorText(AvahiClient* client);
std::string errorText(int error);

// `name` cut to a DNS label's 63 bytes without splitting a UTF-8 sequence.
std::string fitServiceName(const std::string& name);

}  // namespace orvane::avahi

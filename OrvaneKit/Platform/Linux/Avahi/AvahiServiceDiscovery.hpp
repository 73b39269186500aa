// The ServiceDiscovery of the application and tools: the Avahi client library talking to avahi-daemon
// over the system bus, on the library's own threaded poll. Results are posted to the queue each
// operation names, so no event loop of ours watches Avahi's descriptors.
#pragma once

#include <memory>

#include "OrvaneKit/Platform/ServiceDiscovery.hpp"

namespace orvane {

// Null only when the library cannot start its poll thread. A missing daemon is not an error: the
// discovery waits for it (and says so once in the log).
std::shared_ptr<ServiceDiscovery> makeAvahiServiceDiscovery();

}  // namespace orvane

// The Transport of the application and tools: TCP on Asio over the runtime's io_context.
#pragma once

#include <memory>

#include "OrvaneKit/Platform/ServiceDiscovery.hpp"
#include "OrvaneKit/Platform/Transport.hpp"
#include "OrvaneKit/Runtime/SystemRuntime.hpp"

namespace orvane {

// Connections and listeners run their sockets on the runtime's io_context, which they do not keep
// alive: when the runtime ends, their sockets close and their waiting operations go with the context
// (completions are not called); a connection or listener used after that does nothing. `discovery`
// resolves service endpoints and publishes listeners' services; without it those fail with a text.
std::shared_ptr<Transport> makeAsioTransport(SystemRuntime& runtime,
                                             std::shared_ptr<ServiceDiscovery> discovery);

}  // namespace orvane

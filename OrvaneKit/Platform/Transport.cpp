/*
 * Formats endpoints as text, passing services to their own overload.
 */
#include "OrvaneKit/Platform/Transport.hpp"

namespace orvane {

std::string describe(const NetworkEndpoint& endpoint) {
    if (const auto* service = std::get_if<ServiceEndpoint>(&endpoint)) {
        return describe(*service);
    }
    const auto& host = std::get<HostEndpoint>(endpoint);
    // A colon marks an IPv6 address; brackets separate it from the port.
    const bool ipv6 = host.host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host.host + "]" : host.host) + ":" + std::to_string(host.port);
}

}  // namespace orvane

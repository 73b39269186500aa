/*
 * Builds TCP connections and listeners that all receive the same AsioContext, which pairs the
 * runtime's I/O lifetime with the service discovery given at creation.
 */
#include "OrvaneKit/Platform/Linux/Asio/AsioTransport.hpp"

#include "OrvaneKit/Platform/Linux/Asio/AsioConnection.hpp"
#include "OrvaneKit/Platform/Linux/Asio/AsioListener.hpp"

namespace orvane {

namespace {

class AsioTransport final : public Transport {
  public:
    AsioTransport(std::shared_ptr<IoLifetime> lifetime, std::shared_ptr<ServiceDiscovery> discovery)
        : context_{std::move(lifetime), std::move(discovery)} {}

    std::shared_ptr<Connection> makeConnection(NetworkEndpoint endpoint) override {
        return std::make_shared<AsioConnection>(context_, std::move(endpoint));
    }

    // Unlike makeConnection(), this can fail: the listener binds inside make(), so a port that
    // cannot be bound comes back here as an error, before start() is called.
    Result<std::shared_ptr<Listener>, NetworkError> makeListener(ListenerOptions options) override {
        return AsioListener::make(context_, std::move(options));
    }

  private:
    AsioContext context_;
};

}  // namespace

std::shared_ptr<Transport> makeAsioTransport(SystemRuntime& runtime,
                                             std::shared_ptr<ServiceDiscovery> discovery) {
    return std::make_shared<AsioTransport>(runtime.ioLifetime(), std::move(discovery));
}

}  // namespace orvane

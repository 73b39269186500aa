#include "OrvaneKit/Platform/Linux/Asio/AsioTransport.hpp"

#include "OrvaneKit/Platform/Linux/Asio/AsioConnection.hpp"
#include "OrvaneKit/Platform/Linux/Asio/AsioListener.hpp"

namespace orvane {

namespace {

class AsioTransport final : public Transport {
  public:
    AsioTransport(std::shared_ptr<SerialQueue> anchor, std::shared_ptr<ServiceDiscovery> discovery)
        : anchor_(std::move(anchor)),
          context_{&anchor_->executor().get_inner_executor().context(), anchor_, std::move(discovery)} {}

    std::shared_ptr<Connection> makeConnection(NetworkEndpoint endpoint) override {
        return std::make_shared<AsioConnection>(context_, std::move(endpoint));
    }

    Result<std::shared_ptr<Listener>, NetworkError> makeListener(ListenerOptions options) override {
        return AsioListener::make(context_, std::move(options));
    }

  private:
    // A queue of the runtime's io_context: holding it keeps the io_context alive.
    std::shared_ptr<SerialQueue> anchor_;
    AsioContext context_;
};

}  // namespace

std::shared_ptr<Transport> makeAsioTransport(SystemRuntime& runtime,
                                             std::shared_ptr<ServiceDiscovery> discovery) {
    return std::make_shared<AsioTransport>(runtime.makeSerial("orvane.network"), std::move(discovery));
}

}  // namespace orvane

// A TCP connection on Asio: outgoing to a host and port or a DNS-SD service (resolved through the
// transport's ServiceDiscovery, each address tried in turn), or accepted by an AsioListener.
#pragma once

#include <asio/ip/tcp.hpp>
#include <memory>

#include "OrvaneKit/Platform/Linux/Asio/AsioBinding.hpp"
#include "OrvaneKit/Platform/Transport.hpp"

namespace orvane {

class AsioConnection final : public Connection {
  public:
    AsioConnection(AsioContext context, NetworkEndpoint endpoint);
    // An accepted connection: `socket` is connected; start() reports it ready.
    AsioConnection(AsioContext context, asio::ip::tcp::socket socket, NetworkEndpoint peer);
    ~AsioConnection() override;

    void setStateHandler(StateHandler handler) override;
    void start(std::shared_ptr<Queue> queue) override;
    void receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) override;
    void send(Bytes content, SendCompletion completion) override;
    void cancel() override;
    const NetworkEndpoint& endpoint() const override;
    std::optional<std::string> remoteEndpointText() const override;

    // "10.0.0.2:51234", "[fe80::1%eth0]:51234"; IPv4 addresses mapped into IPv6 are written as IPv4.
    static std::string endpointText(const asio::ip::tcp::endpoint& endpoint);
    static HostEndpoint hostEndpoint(const asio::ip::tcp::endpoint& endpoint);

    // How many exist, counting those that wait in a queue for their last callbacks: once all are
    // cancelled and the queues have run, none.
    static std::size_t liveCount();
    // Bytes of receive buffers held by every connection: a buffer exists only while bytes of a receive
    // have arrived and it has not completed yet.
    static std::size_t receiveBufferBytes();

  private:
    class Core;
    std::shared_ptr<Core> core_;
};

}  // namespace orvane

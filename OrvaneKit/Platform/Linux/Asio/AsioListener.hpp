// A TCP listener on Asio, bound when made; once started it accepts connections and, when asked to,
// publishes a DNS-SD service with its port through the transport's ServiceDiscovery.
#pragma once

#include <asio/ip/tcp.hpp>
#include <memory>

#include "OrvaneKit/Platform/Linux/Asio/AsioBinding.hpp"
#include "OrvaneKit/Platform/Transport.hpp"

namespace orvane {

class AsioListener final : public Listener {
  public:
    // Binds at once; fails with the system's text.
    static Result<std::shared_ptr<Listener>, NetworkError> make(AsioContext context, ListenerOptions options);

    ~AsioListener() override;

    void setStateHandler(StateHandler handler) override;
    void setNewConnectionHandler(ConnectionHandler handler) override;
    void setPublicationHandler(PublicationHandler handler) override;
    void start(std::shared_ptr<Queue> queue) override;
    void cancel() override;
    std::uint16_t port() const override;

    // How many exist, counting those that wait in a queue for their last callbacks.
    static std::size_t liveCount();

    class Core;
    explicit AsioListener(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  private:
    static Result<std::shared_ptr<Listener>, NetworkError> bindListener(AsioContext context,
                                                                        asio::io_context& io,
                                                                        ListenerOptions options);

    std::shared_ptr<Core> core_;
};

}  // namespace orvane

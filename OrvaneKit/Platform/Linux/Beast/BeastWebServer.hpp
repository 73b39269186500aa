// An HTTPS server on Boost.Beast: TLS on every connection, plain requests answered by the request
// handler, WebSocket upgrades on one path admitted or refused by the upgrade check.
#pragma once

#include <memory>

#include "OrvaneKit/Platform/WebServer.hpp"

namespace orvane {

class BeastWebServer final : public WebServer {
  public:
    // Binds now; the threads start with start().
    static Result<std::shared_ptr<WebServer>, std::string> create(WebServerOptions options);
    ~BeastWebServer() override;

    void setRequestHandler(RequestHandler handler) override;
    void setUpgradeCheck(UpgradeCheck check) override;
    void setChannelHandler(ChannelHandler handler) override;
    void start() override;
    void stop() override;
    std::uint16_t port() const override;

    class Core;
    explicit BeastWebServer(std::shared_ptr<Core> core);

  private:
    std::shared_ptr<Core> core_;
};

}  // namespace orvane

// The browser-viewer platform on Boost.Beast (HTTP and WebSocket over Boost.Asio) and OpenSSL (TLS,
// the self-signed identity, SHA-256, random bytes); the network address from getifaddrs. Each server runs its
// own io_context threads.
#pragma once

#include <memory>

#include "OrvaneKit/Platform/WebServer.hpp"

namespace orvane {

class BeastWebPlatform final : public WebPlatform {
  public:
    Result<std::shared_ptr<WebServer>, std::string> makeServer(WebServerOptions options) override;
    Result<TlsIdentity, std::string> makeIdentity(const std::string& commonName,
                                                  const std::vector<std::string>& names,
                                                  const std::string& privateKeyPem) override;
    std::vector<std::string> certificateNames(const std::string& certificatePem) override;
    std::optional<std::string> certificateFingerprint(const std::string& certificatePem) override;
    bool identityMatches(const TlsIdentity& identity) override;
    std::string sha256Hex(std::string_view bytes) override;
    std::vector<std::uint8_t> randomBytes(std::size_t count) override;
    std::string networkAddress() override;
    std::vector<std::string> networkAddresses() override;
    std::string hostName() override;
};

}  // namespace orvane

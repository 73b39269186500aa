// What the browser-viewer endpoint needs from the system: an HTTPS server that serves requests and
// accepts WebSocket upgrades on the same origin, a self-signed TLS identity, hashes and random bytes.
// The real backend builds on Boost.Beast and OpenSSL (Platform/Linux/Beast).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneKit/Runtime/Queue.hpp"
#include "OrvaneKit/Runtime/Result.hpp"

namespace orvane {

// A certificate and its private key, both PEM.
struct TlsIdentity {
    std::string certificatePem;
    std::string privateKeyPem;
};

struct WebRequest {
    std::string method;
    // Path and query as sent ("/pair?code=ABCD2345").
    std::string target;
    // The peer's address without port ("10.0.0.2").
    std::string remoteAddress;
};

struct WebResponse {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
};

// One accepted WebSocket. Handlers run on the queue given to start(), one at a time; send() and
// close() may be called from any thread. The close handler is told once, when the socket closed for
// any reason (the peer, an error, a message above the size limit, or close()).
class WebSocketChannel {
  public:
    struct Message {
        bool binary = true;
        std::vector<std::uint8_t> bytes;
    };
    using MessageHandler = std::function<void(Message message)>;
    using CloseHandler = std::function<void(std::string reason)>;
    using SendCompletion = std::function<void(std::optional<std::string> error)>;

    virtual ~WebSocketChannel() = default;

    virtual void start(std::shared_ptr<Queue> queue, MessageHandler onMessage, CloseHandler onClose) = 0;
    // One binary message; completes once written or with the error that kept it from going out.
    virtual void send(std::vector<std::uint8_t> bytes, SendCompletion completion) = 0;
    // Closes with a WebSocket close code and reason after the sends before it; once.
    virtual void close(std::uint16_t code, std::string reason) = 0;
    virtual const WebRequest& request() const = 0;
};

struct WebServerOptions {
    // A numeric address to bind; "" listens on every address.
    std::string bindAddress;
    // 0 takes any free port.
    std::uint16_t port = 0;
    TlsIdentity identity;
    // The path (without query) on which upgrades are taken; other upgrade paths get 404.
    std::string webSocketPath = "/socket";
    // A received message above this size closes the socket (close code 1009).
    std::size_t maxMessageBytes = 1 << 20;
};

// An HTTPS server. Its handlers run on the server's own threads, possibly at the same time.
class WebServer {
  public:
    // Answers a plain request.
    using RequestHandler = std::function<WebResponse(const WebRequest& request)>;
    // Decides on an upgrade: none admits it, a response refuses it with that response.
    using UpgradeCheck = std::function<std::optional<WebResponse>(const WebRequest& request)>;
    using ChannelHandler = std::function<void(std::shared_ptr<WebSocketChannel> channel)>;

    virtual ~WebServer() = default;

    // Set before start().
    virtual void setRequestHandler(RequestHandler handler) = 0;
    virtual void setUpgradeCheck(UpgradeCheck check) = 0;
    virtual void setChannelHandler(ChannelHandler handler) = 0;
    virtual void start() = 0;
    // Stops accepting and closes every connection; handlers are not called after it returns.
    virtual void stop() = 0;
    virtual std::uint16_t port() const = 0;
};

class WebPlatform {
  public:
    virtual ~WebPlatform() = default;

    // A server bound now; fails with the system's text.
    virtual Result<std::shared_ptr<WebServer>, std::string> makeServer(WebServerOptions options) = 0;
    // A self-signed certificate, valid for years, naming `names` (host names and numeric addresses)
    // as its subject alternative names, for the key given (PEM) or a new key pair when it is empty.
    virtual Result<TlsIdentity, std::string> makeIdentity(const std::string& commonName,
                                                          const std::vector<std::string>& names,
                                                          const std::string& privateKeyPem) = 0;
    // The certificate's subject alternative names: host names as they are, addresses in their
    // numeric form ("10.0.0.2", "::1"); none for a PEM without a certificate.
    virtual std::vector<std::string> certificateNames(const std::string& certificatePem) = 0;
    // The SHA-256 of the certificate's DER form as upper-case hex pairs joined by ":"; none when the
    // PEM does not hold a certificate.
    virtual std::optional<std::string> certificateFingerprint(const std::string& certificatePem) = 0;
    // Whether the key belongs to the certificate.
    virtual bool identityMatches(const TlsIdentity& identity) = 0;
    // Lower-case hex of the SHA-256 of the bytes.
    virtual std::string sha256Hex(std::string_view bytes) = 0;
    // Bytes from the system's cryptographic random source.
    virtual std::vector<std::uint8_t> randomBytes(std::size_t count) = 0;
    // The address a device on the network reaches this computer at, for the pairing address: the
    // first address of an interface that is up and not loopback, IPv4 before IPv6 (link-local IPv6
    // left out: a browser cannot open it without a zone); "localhost" when there is none.
    virtual std::string networkAddress() = 0;
    // Every such address, in that order.
    virtual std::vector<std::string> networkAddresses() = 0;
    // This computer's host name; empty when it has none.
    virtual std::string hostName() = 0;
};

}  // namespace orvane

// The browser-viewer endpoint of the extend role: an HTTPS server on one port that serves the viewer
// page to anyone, trades a one-time pairing code for a device token, and admits WebSocket upgrades
// that present a valid code or token. Each admitted socket becomes a Connection for a viewer session.
// Its TLS identity (made on first use) and the token hashes live in the user's config folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneKit/Platform/Transport.hpp"
#include "OrvaneKit/Platform/WebServer.hpp"
#include "OrvaneKit/Runtime/Runtime.hpp"
#include "OrvaneKit/Settings/UserDefaults.hpp"
#include "OrvaneKit/Web/DeviceTokens.hpp"
#include "OrvaneKit/Web/PairingCodes.hpp"

namespace orvane {

class WebSocketConnection;

struct WebViewerOptions {
    // The fixed default: far from the well-known ports and from the ranges other services register.
    static constexpr std::uint16_t defaultPort = 47443;
    // The user's choice of port, kept in the user defaults as its decimal text ("47443").
    static constexpr std::string_view portKey = "Orvane.webViewerPort";
    static constexpr std::string_view certificateFile = "web-certificate.pem";
    static constexpr std::string_view keyFile = "web-key.pem";
    static constexpr std::string_view devicesFile = "web-devices.json";

    std::string bindAddress;
    std::uint16_t port = defaultPort;
    // Where the identity and the token hashes are kept.
    std::filesystem::path configFolder;
    // The largest message a browser may send; far above any input or hello.
    std::size_t maxMessageBytes = 64 * 1024;

    // The stored port, or the default when none (or no valid port) is stored.
    static std::uint16_t storedPort(const UserDefaults& defaults);
    // A port from 1 to 65535 in decimal; none for anything else.
    static std::optional<std::uint16_t> parsePort(std::string_view text);
};

class WebViewerEndpoint : public std::enable_shared_from_this<WebViewerEndpoint> {
  public:
    // Loads or makes the identity, binds the port and starts serving; the system's text on failure.
    static Result<std::shared_ptr<WebViewerEndpoint>, std::string> start(
        Runtime& runtime, std::shared_ptr<WebPlatform> platform, WebViewerOptions options);
    ~WebViewerEndpoint();
    WebViewerEndpoint(const WebViewerEndpoint&) = delete;
    WebViewerEndpoint& operator=(const WebViewerEndpoint&) = delete;

    // Told on the main queue of every admitted browser: the connection, unstarted, and the device
    // id it paired as (empty for a browser that came with a code only). Set right after start().
    std::function<void(std::shared_ptr<Connection> connection, const std::string& deviceID)> onViewer;

    // The pairing code in force (a new one once the last was used or expired).
    std::string pairingCode();
    // "https://<host>:<port>/?code=<code>".
    std::string pairingURL(const std::string& host);
    // The certificate's SHA-256, "AB:CD:...".
    const std::string& fingerprint() const { return fingerprint_; }
    std::uint16_t port() const { return server_->port(); }
    // Revokes the device's token and closes its open sockets.
    void forget(const std::string& deviceID);
    DeviceTokens& tokens() { return *tokens_; }
    void stop();

  private:
    struct Private {};

  public:
    WebViewerEndpoint(Private, Runtime& runtime, std::shared_ptr<WebPlatform> platform,
                      WebViewerOptions options);

  private:
    WebResponse serve(const WebRequest& request);
    WebResponse pair(const WebRequest& request);
    // Admits a valid token whatever else came from its address, or a code in force unless the
    // address is throttled; else a refusal whose body says why ("reason") and, when throttled, the
    // seconds until the address may try again ("retryAfter").
    std::optional<WebResponse> checkUpgrade(const WebRequest& request);
    WebResponse codeRefusal(PairingCodes::Verdict verdict, const char* what, const std::string& address);
    WebResponse throttled(const char* what, const std::string& address);
    // A newer socket of a device replaces the ones it has open.
    void admit(std::shared_ptr<WebSocketChannel> channel);
    // The device's open sockets, no longer kept; under lock_.
    std::vector<std::shared_ptr<WebSocketConnection>> takeOpenLocked(const std::string& deviceID);
    std::uint64_t now() const;

    Runtime& runtime_;
    const std::shared_ptr<WebPlatform> platform_;
    const WebViewerOptions options_;
    PairingCodes codes_;
    const std::unique_ptr<DeviceTokens> tokens_;
    std::string fingerprint_;
    std::shared_ptr<WebServer> server_;

    std::mutex lock_;
    std::multimap<std::string, std::weak_ptr<WebSocketConnection>> open_;  // by device id
};

// The paired browsers kept in the config folder, hashed with the platform's SHA-256: the endpoint's
// own store, and the one a front end reads and revokes from while no endpoint runs.
std::unique_ptr<DeviceTokens> openDeviceTokens(const std::shared_ptr<WebPlatform>& platform,
                                               const std::filesystem::path& configFolder);

// The value of one query parameter of a request target, percent-decoded; empty when absent.
std::string queryValue(std::string_view target, std::string_view name);

}  // namespace orvane

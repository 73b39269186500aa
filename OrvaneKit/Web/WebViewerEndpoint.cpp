/*
 * Runs the web side of the viewer: start() loads or makes the certificate, opens the server and
 * points its handlers at the endpoint. A browser trades a pairing code for a token at /pair, then
 * opens a WebSocket with the token; checkUpgrade() lets it through, admit() wraps it in a
 * connection, and onViewer gets it on the main queue. An upgrade may also present a code directly.
 * open_, guarded by lock_, maps a device to its sockets so that a newer one or forget() can end
 * them.
 */
#include "OrvaneKit/Web/WebViewerEndpoint.hpp"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "OrvaneKit/Runtime/KitLog.hpp"
#include "OrvaneKit/Web/PrivateFile.hpp"
#include "OrvaneKit/Web/WebPage.hpp"
#include "OrvaneKit/Web/WebSocketConnection.hpp"

namespace orvane {

namespace {

constexpr std::string_view jsonType = "application/json";

WebResponse jsonResponse(int status, const nlohmann::json& body) {
    return {status, std::string(jsonType), body.dump()};
}

WebResponse refusal(int status, const std::string& message) {
    return jsonResponse(status, {{"error", message}});
}

// The refusals the page tells apart, by the "reason" of the answer's body.
namespace Refusal {
constexpr const char* wrongCode = "wrongCode";
constexpr const char* expiredCode = "expiredCode";
constexpr const char* unknownToken = "unknownToken";
constexpr const char* notPaired = "notPaired";
constexpr const char* throttled = "throttled";
}  // namespace Refusal

WebResponse refusal(int status, const char* reason, const std::string& message) {
    return jsonResponse(status, {{"error", message}, {"reason", reason}});
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Decodes a query value: "a%20b+c" gives "a b c", where %20 is 2 * 16 + 0 = 32. A percent sign
// without two hex digits after it stays as it is, so "100%" comes through unchanged.
std::string percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() + 0 && hexDigit(text[i + 1]) >= 0 &&
            hexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(hexDigit(text[i + 1]) * 16 + hexDigit(text[i + 2]));
            i += 2;
        } else if (text[i] == '+') {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string pathOf(std::string_view target) {
    return std::string(target.substr(0, target.find('?')));
}

// What the certificate names: the host name and every address the endpoint is served on, beside
// loopback, so that a browser that checks names finds the one it opened.
std::vector<std::string> namesServedOn(WebPlatform& platform, const std::string& bindAddress) {
    std::vector<std::string> names{"localhost"};
    if (auto host = platform.hostName(); !host.empty() && host != "localhost") {
        names.push_back(host);
    }
    names.insert(names.end(), {"127.0.0.1", "::1"});
    // An empty or wildcard bind address names no host a browser could open, so the machine's own
    // addresses are listed instead. The search below drops those already in the list, such as
    // loopback.
    const bool everywhere = bindAddress.empty() || bindAddress == "0.0.0.0" || bindAddress == "::";
    for (const auto& address : everywhere ? platform.networkAddresses() : std::vector{bindAddress}) {
        if (std::find(names.begin(), names.end(), address) == names.end()) {
            names.push_back(address);
        }
    }
    return names;
}

// Returns the stored certificate when it belongs to its key and covers the names served on; extra
// names in it do not matter. Otherwise a new one is made: with the old key when only a name is
// missing, with an empty keptKey when the pair does not match or a file cannot be read.
Result<TlsIdentity, std::string> loadOrMakeIdentity(WebPlatform& platform, const WebViewerOptions& options) {
    const auto& folder = options.configFolder;
    const auto certPath = folder / WebViewerOptions::certificateFile;
    const auto keyPath = folder / WebViewerOptions::keyFile;
    const auto names = namesServedOn(platform, options.bindAddress);
    auto cert = readPrivateFile(certPath);
    auto key = readPrivateFile(keyPath);
    std::string keptKey;
    if (cert && key) {
        TlsIdentity stored{*cert, *key};
        if (platform.identityMatches(stored)) {
            const auto named = platform.certificateNames(stored.certificatePem);
            const auto missing = std::find_if(names.begin(), names.end(), [&](const std::string& name) {
                return std::find(named.begin(), named.end(), name) == named.end();
            });
            if (missing == names.end()) {
                return stored;
            }
            // The key stays: a browser that pinned it still knows the computer.
            kitLog(LogLevel::defaultLevel, "the web viewer's certificate does not name %s; making a new one",
                   missing->c_str());
            keptKey = stored.privateKeyPem;
        } else {
            kitLog(LogLevel::error,
                   "the web viewer's certificate in %s does not match its key; making a new one",
                   folder.c_str());
        }
    }
    auto made = platform.makeIdentity("OrvaneExtender", names, keptKey);
    if (!made) {
        return made;
    }
    // An identity that cannot be stored is not used, or the next start would present another one.
    // If the run stops between the two writes with a new key beside an old certificate,
    // identityMatches() fails at the next start and both are made afresh.
    if (auto error = writePrivateFile(keyPath, made->privateKeyPem)) {
        return failure("cannot store the web viewer's key: " + *error);
    }
    if (auto error = writePrivateFile(certPath, made->certificatePem)) {
        return failure("cannot store the web viewer's certificate: " + *error);
    }
    return made;
}

}  // namespace

// Gives the first value under the name, decoded. An absent name, one without "=" and one with an
// empty value give the same empty string, so callers cannot tell them apart. From
// "/pair?device=a%20b&code=X", "device" gives "a b".
std::string queryValue(std::string_view target, std::string_view name) {
    const auto question = target.find('?');
    if (question == std::string_view::npos) {
        return {};
    }
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const auto equals = pair.find('=');
        if (pair.substr(0, equals) == name) {
            return equals == std::string_view::npos ? std::string() : percentDecoded(pair.substr(equals + 1));
        }
        if (amp == std::string_view::npos) {
            break;
        }
        query.remove_prefix(amp + 1);
    }
    return {};
}

std::optional<std::uint16_t> WebViewerOptions::parsePort(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars takes no plus sign or leading space and stops at the first character that is no
    // digit, so it must have reached the end of the text: "80" gives 80, while "80a", "+80", "0",
    // "65536" and an empty text give none.
    if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::uint16_t WebViewerOptions::storedPort(const UserDefaults& defaults) {
    const auto text = defaults.string(portKey);
    return text ? parsePort(*text).value_or(defaultPort) : defaultPort;
}

Result<std::shared_ptr<WebViewerEndpoint>, std::string> WebViewerEndpoint::start(
    Runtime& runtime, std::shared_ptr<WebPlatform> platform, WebViewerOptions options) {
    auto identity = loadOrMakeIdentity(*platform, options);
    if (!identity) {
        return failure(identity.error());
    }
    // Taken before the identity is moved into the server options. A fingerprint that cannot be had
    // does not stop the start; fingerprint_ is then empty.
    auto fingerprint = platform->certificateFingerprint(identity->certificatePem);
    WebServerOptions serverOptions;
    serverOptions.bindAddress = options.bindAddress;
    serverOptions.port = options.port;
    serverOptions.identity = std::move(*identity);
    serverOptions.maxMessageBytes = options.maxMessageBytes;
    auto server = platform->makeServer(std::move(serverOptions));
    if (!server) {
        return failure("cannot listen on port " + std::to_string(options.port) + ": " + server.error());
    }
    auto endpoint = std::make_shared<WebViewerEndpoint>(Private{}, runtime, platform, std::move(options));
    endpoint->fingerprint_ = fingerprint.value_or("");
    endpoint->server_ = std::move(*server);
    // The endpoint owns the server, so the handlers must not own the endpoint; one that finds it
    // gone answers 503 or drops the channel. They are set before the server starts, so that the
    // first request finds them.
    std::weak_ptr<WebViewerEndpoint> weak = endpoint;
    endpoint->server_->setRequestHandler([weak](const WebRequest& request) {
        auto self = weak.lock();
        return self ? self->serve(request) : refusal(503, "stopping");
    });
    endpoint->server_->setUpgradeCheck([weak](const WebRequest& request) -> std::optional<WebResponse> {
        auto self = weak.lock();
        return self ? self->checkUpgrade(request) : std::optional<WebResponse>(refusal(503, "stopping"));
    });
    endpoint->server_->setChannelHandler([weak](std::shared_ptr<WebSocketChannel> channel) {
        if (auto self = weak.lock()) {
            self->admit(std::move(channel));
        }
    });
    endpoint->server_->start();
    return endpoint;
}

// codes_ borrows the platform by plain pointer, which platform_ keeps alive, and tokens_ is built
// from platform_ and options_, so those two must be declared before codes_ and tokens_.
WebViewerEndpoint::WebViewerEndpoint(Private, Runtime& runtime, std::shared_ptr<WebPlatform> platform,
                                     WebViewerOptions options)
    : runtime_(runtime),
      platform_(std::move(platform)),
      options_(std::move(options)),
      codes_([p = platform_.get()](std::size_t count) { return p->randomBytes(count); }),
      tokens_(openDeviceTokens(platform_, options_.configFolder)) {}

std::unique_ptr<DeviceTokens> openDeviceTokens(const std::shared_ptr<WebPlatform>& platform,
                                               const std::filesystem::path& configFolder) {
    return std::make_unique<DeviceTokens>(
        configFolder / WebViewerOptions::devicesFile,
        [platform](std::string_view bytes) { return platform->sha256Hex(bytes); },
        [platform](std::size_t count) { return platform->randomBytes(count); });
}

WebViewerEndpoint::~WebViewerEndpoint() {
    stop();
}

void WebViewerEndpoint::stop() {
    if (server_) {
        server_->stop();
    }
}

// The clock is monotonic, so setting the computer's time changes neither the life of a code nor a
// lockout.
std::uint64_t WebViewerEndpoint::now() const {
    return runtime_.clock().monotonicNanos();
}

std::string WebViewerEndpoint::pairingCode() {
    return codes_.current(now());
}

std::string WebViewerEndpoint::pairingURL(const std::string& host) {
    // A colon means an IPv6 address, which needs brackets to keep its colons apart from the one
    // before the port. The code needs no escaping, as its alphabet holds only letters and digits.
    // Asking for the URL may make a new code.
    const bool v6 = host.find(':') != std::string::npos;
    return "https://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port()) +
           "/?code=" + pairingCode();
}

// Turns the device's weak entries into strong references and removes them, dead ones included. The
// caller holds lock_ and ends the connections after letting it go.
std::vector<std::shared_ptr<WebSocketConnection>> WebViewerEndpoint::takeOpenLocked(
    const std::string& deviceID) {
    std::vector<std::shared_ptr<WebSocketConnection>> taken;
    auto [first, last] = open_.equal_range(deviceID);
    for (auto it = first; it != last; ++it) {
        if (auto connection = it->second.lock()) {
            taken.push_back(std::move(connection));
        }
    }
    open_.erase(first, last);
    return taken;
}

void WebViewerEndpoint::forget(const std::string& deviceID) {
    // The tokens go first: a page that reconnects with its token as soon as its socket closes is
    // then refused by checkUpgrade().
    tokens_->forget(deviceID);
    std::vector<std::shared_ptr<WebSocketConnection>> closing;
    {
        std::lock_guard guard(lock_);
        closing = takeOpenLocked(deviceID);
    }
    // Done outside lock_, since cancel() calls handlers on this thread when the connection has no
    // queue yet.
    for (const auto& connection : closing) {
        connection->cancel();
    }
}

WebResponse WebViewerEndpoint::serve(const WebRequest& request) {
    const std::string path = pathOf(request.target);
    if (path == "/pair") {
        if (request.method != "POST") {
            return refusal(405, "pairing takes a POST");
        }
        return pair(request);
    }
    if (request.method != "GET" && request.method != "HEAD") {
        return refusal(405, "not allowed");
    }
    // The real check runs, with its effects: a right code in the query is used up, and an unknown
    // token counts as a failure.
    if (path == "/check") {
        // Lets the page tell a refused upgrade from a lost network, which a browser's WebSocket hides.
        auto refused = checkUpgrade(request);
        return refused ? *refused : jsonResponse(200, nlohmann::json::object());
    }
    if (auto file = webPageFile(path)) {
        return {200, std::string(file->contentType), std::string(file->body)};
    }
    return {404, "text/plain; charset=utf-8", "Not found\n"};
}

WebResponse WebViewerEndpoint::pair(const WebRequest& request) {
    const std::string device = queryValue(request.target, "device");
    const std::string name = queryValue(request.target, "name");
    // Tested before redeem(), so that a request without a device does not cost the code. The
    // limits count bytes after decoding; an empty name is allowed.
    if (device.empty() || device.size() > 128 || name.size() > 128) {
        return refusal(400, "The page did not say which device it is.");
    }
    const auto verdict = codes_.redeem(queryValue(request.target, "code"), request.remoteAddress, now());
    if (verdict == PairingCodes::Verdict::accepted) {
        kitLog(LogLevel::defaultLevel, "web viewer paired from %s", request.remoteAddress.c_str());
        return jsonResponse(200, {{"token", tokens_->issue(device, name)}});
    }
    return codeRefusal(verdict, "pairing", request.remoteAddress);
}

// Takes the verdicts throttled, expired and wrong; accepted must not be passed, as it would be
// answered as a wrong code.
WebResponse WebViewerEndpoint::codeRefusal(PairingCodes::Verdict verdict, const char* what,
                                           const std::string& address) {
    if (verdict == PairingCodes::Verdict::throttled) {
        return throttled(what, address);
    }
    const bool expired = verdict == PairingCodes::Verdict::expired;
    // The log keeps the words it had for a wrong code, which differ between pairing and an upgrade.
    const bool pairing = std::string_view(what) == "pairing";
    kitLog(LogLevel::error, "web viewer %s refused from %s: %s", what, address.c_str(),
           expired   ? "a used or expired code"
           : pairing ? "wrong or expired code"
                     : "no valid pairing code or device token");
    return expired ? refusal(403, Refusal::expiredCode,
                             "This pairing code was used or has expired. Ask the computer for a new one.")
                   : refusal(403, Refusal::wrongCode,
                             "This pairing code is wrong. Check it, or ask the computer for a new one.");
}

// With 59.2 s left the answer says 60, with a single nanosecond 1. The time is read anew, so a
// lockout that ends meanwhile gives 0.
WebResponse WebViewerEndpoint::throttled(const char* what, const std::string& address) {
    // Whole seconds, rounded up: the page waits that long before it tries again.
    const std::uint64_t seconds = (codes_.throttledFor(address, now()) + 999'999'999ULL) / 1'000'000'000ULL;
    kitLog(LogLevel::error, "web viewer %s refused from %s: too many attempts", what, address.c_str());
    return jsonResponse(429, {{"error",
                               "Too many wrong codes or unknown devices from this network. Trying "
                               "again in " +
                                   std::to_string(seconds) + " s."},
                              {"reason", Refusal::throttled},
                              {"retryAfter", seconds}});
}

std::optional<WebResponse> WebViewerEndpoint::checkUpgrade(const WebRequest& request) {
    const auto& address = request.remoteAddress;
    // A valid token is never a guess: it is admitted whatever else came from its address.
    const std::string token = queryValue(request.target, "token");
    if (!token.empty() && tokens_->deviceFor(token)) {
        return std::nullopt;
    }
    const std::string code = queryValue(request.target, "code");
    // A code is tried even beside an unknown token, and its verdict then decides alone: the token
    // adds no failure of its own.
    if (!code.empty()) {
        const auto verdict = codes_.redeem(code, address, now());
        if (verdict == PairingCodes::Verdict::accepted) {
            return std::nullopt;
        }
        return codeRefusal(verdict, "upgrade", address);
    }
    // An unknown token is a failed guess; a request with neither token nor code is not. The
    // throttle is asked first, so refused tries do not prolong the lockout. The sixth unknown
    // token within a minute still gets 403 and starts the lockout, the seventh gets 429.
    if (!token.empty()) {
        if (codes_.isThrottled(address, now())) {
            return throttled("upgrade", address);
        }
        codes_.recordFailure(address, now());
    }
    kitLog(LogLevel::error, "web viewer upgrade refused from %s: no valid pairing code or device token",
           address.c_str());
    return refusal(403, token.empty() ? Refusal::notPaired : Refusal::unknownToken,
                   "This browser is not paired. Open the address the computer shows.");
}

void WebViewerEndpoint::admit(std::shared_ptr<WebSocketChannel> channel) {
    const WebRequest& request = channel->request();
    // The token is looked up again to learn the device. A socket let in by a code alone has none:
    // it is not entered in open_, so neither a newer socket nor forget() ends it.
    std::string device = tokens_->deviceFor(queryValue(request.target, "token")).value_or("");
    auto connection = std::make_shared<WebSocketConnection>(channel, HostEndpoint{request.remoteAddress, 0});
    // One device, one session: a newer socket of the device takes the place of the ones before it.
    std::vector<std::shared_ptr<WebSocketConnection>> replaced;
    if (!device.empty()) {
        std::lock_guard guard(lock_);
        // Entries stay behind when a session ends, so dead ones of other devices are cleared here
        // too, which keeps open_ from growing.
        std::erase_if(open_, [](const auto& entry) { return entry.second.expired(); });
        replaced = takeOpenLocked(device);
        open_.emplace(device, connection);
    }
    for (const auto& earlier : replaced) {
        kitLog(LogLevel::defaultLevel, "web viewer session of %s replaced by a newer one from %s",
               earlier->remoteEndpointText().value_or("").c_str(), request.remoteAddress.c_str());
        earlier->replace();
    }
    kitLog(LogLevel::defaultLevel, "web viewer connected from %s", request.remoteAddress.c_str());
    std::weak_ptr<WebViewerEndpoint> weak = weak_from_this();
    // The job's strong reference keeps the connection until onViewer takes it. With no handler
    // set, or the endpoint gone, it is dropped and its destructor closes the socket. The
    // connection is not started here; that is left to the handler.
    runtime_.mainQueue()->post([weak, connection, device] {
        auto self = weak.lock();
        if (self && self->onViewer) {
            self->onViewer(connection, device);
        }
    });
}

}  // namespace orvane

/*
 * Runs the browser-viewer endpoint and publishes its state through running, error and paired.
 * endpoint_ is set exactly while it runs, so a repeated start() or stop() does nothing. A browser
 * that connects is passed from the endpoint's callback to the display server. The token store
 * belongs to the endpoint while there is one and to idleTokens_ otherwise, and tokens() picks the
 * right one.
 */
#include "OrvaneExtender/BrowserViewers.hpp"

#include "OrvaneKit/Settings/FileUserDefaults.hpp"

namespace orvane::app {

BrowserViewers::BrowserViewers(Runtime& runtime, std::shared_ptr<WebPlatform> platform,
                               std::shared_ptr<DisplayServer> server, std::shared_ptr<UserDefaults> defaults)
    : runtime_(runtime),
      platform_(std::move(platform)),
      server_(std::move(server)),
      defaults_(std::move(defaults)) {}

BrowserViewers::~BrowserViewers() {
    stop();
}

void BrowserViewers::setEnabled(bool enabled) {
    defaults_->setString(enabledKey, enabled ? "on" : "off");
    if (enabled) {
        start();
    } else {
        stop();
    }
}

// An absent choice counts as off, and nothing is written back.
void BrowserViewers::applyStoredChoice() {
    if (defaults_->string(enabledKey) == "on") {
        start();
    }
}

void BrowserViewers::stop() {
    if (!endpoint_) {
        return;
    }
    endpoint_->stop();
    endpoint_.reset();
    running = false;
    // Must follow the reset: tokens() then opens the idle store instead of asking the stopped
    // endpoint.
    refreshPaired();
}

void BrowserViewers::start() {
    if (endpoint_) {
        return;
    }
    WebViewerOptions options;
    options.port = WebViewerOptions::storedPort(*defaults_);
    options.configFolder = FileUserDefaults::standardPath().parent_path();
    // Closed before the endpoint opens its own store; after a failed start, tokens() opens this
    // one again on demand.
    idleTokens_.reset();
    auto started = WebViewerEndpoint::start(runtime_, platform_, options);
    if (!started) {
        error = started.error();
        running = false;
        return;
    }
    endpoint_ = std::move(*started);
    // A weak pointer, so the callback does not keep the server alive.
    std::weak_ptr<DisplayServer> weakServer = server_;
    endpoint_->onViewer = [this, weakServer](std::shared_ptr<Connection> connection,
                                             const std::string& deviceID) {
        // The endpoint lives no longer than this object and tells on the main queue.
        refreshPaired();
        if (auto server = weakServer.lock()) {
            (void)server->acceptInward(std::move(connection), deviceID.empty()
                                                                  ? std::nullopt
                                                                  : std::optional<std::string>(deviceID));
        }
    };
    error = std::string();
    running = true;
    refreshPaired();
}

DeviceTokens& BrowserViewers::tokens() {
    if (endpoint_) {
        return endpoint_->tokens();
    }
    if (!idleTokens_) {
        idleTokens_ = openDeviceTokens(platform_, FileUserDefaults::standardPath().parent_path());
    }
    return *idleTokens_;
}

void BrowserViewers::refreshPaired() {
    auto entries = tokens().entries();
    // The comparison keeps an unchanged list from raising paired, as the browser section calls
    // this every two seconds while the endpoint runs.
    if (entries != paired.get()) {
        paired = std::move(entries);
    }
}

std::string BrowserViewers::pairingURL() {
    return endpoint_ ? endpoint_->pairingURL(platform_->networkAddress()) : std::string();
}

std::string BrowserViewers::fingerprint() const {
    return endpoint_ ? endpoint_->fingerprint() : std::string();
}

void BrowserViewers::forget(const std::string& deviceID) {
    if (endpoint_) {
        endpoint_->forget(deviceID);
    } else {
        tokens().forget(deviceID);
    }
    refreshPaired();
}

bool BrowserViewers::isConnected(const std::string& deviceID) const {
    return server_->session(deviceID) != nullptr;
}

}  // namespace orvane::app

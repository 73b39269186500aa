#include "OrvaneExtender/BrowserViewers.hpp"

#include <QHostAddress>
#include <QNetworkInterface>

#include "OrvaneKit/Settings/FileUserDefaults.hpp"

namespace orvane::app {

BrowserViewers::BrowserViewers(Runtime& runtime, std::shared_ptr<WebPlatform> platform,
                               std::shared_ptr<DisplayServer> server, std::shared_ptr<UserDefaults> defaults)
    : runtime_(runtime),
      platform_(std::move(platform)),
      server_(std::move(server)),
      defaults_(std::move(defaults)) {}

BrowserViewers::~BrowserViewers() {
    setEnabled(false);
}

void BrowserViewers::setEnabled(bool enabled) {
    if (enabled == (endpoint_ != nullptr)) {
        return;
    }
    if (!enabled) {
        endpoint_->stop();
        endpoint_.reset();
        running = false;
        return;
    }
    WebViewerOptions options;
    options.port = WebViewerOptions::storedPort(*defaults_);
    options.configFolder = FileUserDefaults::standardPath().parent_path();
    auto started = WebViewerEndpoint::start(runtime_, platform_, options);
    if (!started) {
        error = started.error();
        running = false;
        return;
    }
    endpoint_ = std::move(*started);
    std::weak_ptr<DisplayServer> weakServer = server_;
    endpoint_->onViewer = [weakServer](std::shared_ptr<Connection> connection, const std::string& deviceID) {
        if (auto server = weakServer.lock()) {
            (void)server->acceptInward(std::move(connection), deviceID.empty()
                                                                  ? std::nullopt
                                                                  : std::optional<std::string>(deviceID));
        }
    };
    error = std::string();
    running = true;
}

std::string BrowserViewers::pairingURL() {
    return endpoint_ ? endpoint_->pairingURL(primaryNetworkAddress()) : std::string();
}

std::string BrowserViewers::fingerprint() const {
    return endpoint_ ? endpoint_->fingerprint() : std::string();
}

void BrowserViewers::forget(const std::string& deviceID) {
    if (endpoint_) {
        endpoint_->forget(deviceID);
    }
}

std::string primaryNetworkAddress() {
    QString v6;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!(flags & QNetworkInterface::IsUp) || (flags & QNetworkInterface::IsLoopBack)) {
            continue;
        }
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            const QHostAddress address = entry.ip();
            if (address.protocol() == QAbstractSocket::IPv4Protocol) {
                return address.toString().toStdString();
            }
            if (v6.isEmpty() && address.protocol() == QAbstractSocket::IPv6Protocol &&
                !address.isLinkLocal()) {
                v6 = address.toString();
            }
        }
    }
    return v6.isEmpty() ? "localhost" : v6.toStdString();
}

}  // namespace orvane::app

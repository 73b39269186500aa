// The application's switch for browser viewers: starts and stops the browser-viewer endpoint on the
// stored port and hands every browser that pairs to the display server. One for the process; the
// extender window's rows (main window and tray panel) share it. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "OrvaneKit/Extend/DisplayServer.hpp"
#include "OrvaneKit/Platform/WebServer.hpp"
#include "OrvaneKit/Runtime/Observable.hpp"
#include "OrvaneKit/Runtime/Runtime.hpp"
#include "OrvaneKit/Settings/UserDefaults.hpp"
#include "OrvaneKit/Web/WebViewerEndpoint.hpp"

namespace orvane::app {

class BrowserViewers {
  public:
    BrowserViewers(Runtime& runtime, std::shared_ptr<WebPlatform> platform,
                   std::shared_ptr<DisplayServer> server, std::shared_ptr<UserDefaults> defaults);
    ~BrowserViewers();

    // Whether the endpoint runs; raised on every start and stop.
    Observable<bool> running{false};
    // Why the last start failed ("" once one succeeded).
    Observable<std::string> error;

    void setEnabled(bool enabled);
    // The address with a pairing code in force, for this computer's first network address.
    std::string pairingURL();
    std::string fingerprint() const;
    // Revokes a paired browser's token and ends its sessions.
    void forget(const std::string& deviceID);

  private:
    Runtime& runtime_;
    const std::shared_ptr<WebPlatform> platform_;
    const std::shared_ptr<DisplayServer> server_;
    const std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<WebViewerEndpoint> endpoint_;
};

// The first address of a network interface that is up and not loopback, IPv4 first; "localhost"
// when there is none.
std::string primaryNetworkAddress();

}  // namespace orvane::app

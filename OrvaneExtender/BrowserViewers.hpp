// The application's switch for browser viewers: starts and stops the browser-viewer endpoint on the
// stored port and hands every browser that pairs to the display server. One for the process; the
// extender window's rows (main window and tray panel) share it. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneKit/Extend/DisplayServer.hpp"
#include "OrvaneKit/Platform/WebServer.hpp"
#include "OrvaneKit/Runtime/Observable.hpp"
#include "OrvaneKit/Runtime/Runtime.hpp"
#include "OrvaneKit/Settings/UserDefaults.hpp"
#include "OrvaneKit/Web/WebViewerEndpoint.hpp"

namespace orvane::app {

class BrowserViewers {
  public:
    // Whether the person wants browser viewers: "on" or "off" (the default: the switch opens a port
    // to the network).
    static constexpr std::string_view enabledKey = "Orvane.browserViewersEnabled";

    BrowserViewers(Runtime& runtime, std::shared_ptr<WebPlatform> platform,
                   std::shared_ptr<DisplayServer> server, std::shared_ptr<UserDefaults> defaults);
    ~BrowserViewers();

    // Whether the endpoint runs; raised on every start and stop.
    Observable<bool> running{false};
    // Why the last start failed ("" once one succeeded).
    Observable<std::string> error;
    // The browsers that hold a token, in pairing order; read again on every start and stop, when a
    // browser connects, on refreshPaired() and after forget().
    Observable<std::vector<DeviceTokens::Entry>> paired;

    // The person's choice: stored, and the endpoint started or stopped by it.
    void setEnabled(bool enabled);
    // Starts the endpoint when the stored choice says so (at the application's start).
    void applyStoredChoice();
    // Stops the endpoint and leaves the stored choice as it is (the application quitting).
    void stop();
    // The address with a pairing code in force, for this computer's first network address.
    std::string pairingURL();
    std::string fingerprint() const;
    // Revokes a paired browser's token and ends its sessions, whether or not the endpoint runs.
    void forget(const std::string& deviceID);
    void refreshPaired();
    // Whether the paired browser has a session with the display server now.
    bool isConnected(const std::string& deviceID) const;
    DisplayServer& server() const { return *server_; }

  private:
    void start();
    DeviceTokens& tokens();

    Runtime& runtime_;
    const std::shared_ptr<WebPlatform> platform_;
    const std::shared_ptr<DisplayServer> server_;
    const std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<WebViewerEndpoint> endpoint_;
    // The token store while no endpoint runs (the endpoint keeps its own, so only one is open).
    std::unique_ptr<DeviceTokens> idleTokens_;
};

}  // namespace orvane::app

// The viewers the extend role can show: those found by browsing for the viewer service, and the
// inward ones (browsers that connected to us), each listed once its session's hello has come and
// until that session ends. Lives on the main queue.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaneKit/Extend/DiscoveredViewer.hpp"
#include "OrvaneKit/Platform/ServiceDiscovery.hpp"
#include "OrvaneKit/Runtime/Observable.hpp"
#include "OrvaneKit/Runtime/Queue.hpp"

namespace orvane {

class ViewerSession;

class ViewerDirectory : public std::enable_shared_from_this<ViewerDirectory> {
  public:
    // Without discovery, startBrowsing() finds nothing.
    static std::shared_ptr<ViewerDirectory> create(std::shared_ptr<MainQueue> main,
                                                   std::shared_ptr<ServiceDiscovery> discovery);
    ~ViewerDirectory();
    ViewerDirectory(const ViewerDirectory&) = delete;
    ViewerDirectory& operator=(const ViewerDirectory&) = delete;

    // The browser's latest result, sorted by name, followed by the listed inward viewers.
    Observable<std::vector<DiscoveredViewer>> viewers;
    // Told on the main queue after each browse result has replaced the browsed viewers.
    std::function<void()> onBrowsed;

    bool isBrowsing() const { return browser_ != nullptr; }
    void startBrowsing();
    // `viewers` keeps its last value.
    void stopBrowsing();

    // The session runs on a connection its viewer opened: it is listed from its hello to its end.
    void expectInward(const std::string& sessionID);
    // Lists or unlists an inward session's viewer as its state moves; other sessions are not looked at.
    void sessionChanged(const ViewerSession& session);
    // Whether the id is that of a viewer that connected to us and is listed now.
    bool isInward(std::string_view viewerID) const;
    // The last record browsing gave of the viewer since the start, listed now or not; none for a
    // viewer never browsed.
    std::optional<DiscoveredViewer> lastSeen(std::string_view viewerID) const;

  private:
    struct Private {};

  public:
    ViewerDirectory(Private, std::shared_ptr<MainQueue> main, std::shared_ptr<ServiceDiscovery> discovery);

  private:
    void browseResultsChanged(std::vector<DiscoveredViewer> found);
    void publish();

    const std::shared_ptr<MainQueue> main_;
    const std::shared_ptr<ServiceDiscovery> discovery_;
    std::unique_ptr<DiscoveryHandle> browser_;
    std::vector<DiscoveredViewer> browsed_;
    // Every browsed viewer's last record, by id.
    std::map<std::string, DiscoveredViewer, std::less<>> lastSeen_;
    // The listed viewers of inward sessions, by session id.
    std::map<std::string, DiscoveredViewer> inward_;
    std::set<std::string> inwardSessions_;
};

}  // namespace orvane

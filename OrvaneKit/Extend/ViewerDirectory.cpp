/*
 * Merges two sources of viewers into one published list: browse results, which replace each other
 * whole, and records made from the hello of sessions a viewer opened. The browse callback converts
 * the results and posts them to the main queue, where they are stored and the list is rebuilt. An
 * inward session must be announced with expectInward before sessionChanged will look at it; its
 * record is then kept under the session id until the session ends. Nothing here takes a lock, so
 * the members rely on being used on the main queue.
 */
#include "OrvaneKit/Extend/ViewerDirectory.hpp"

#include <algorithm>
#include <utility>

#include "OrvaneKit/Extend/ViewerSession.hpp"
#include "OrvaneKit/Protocol/OrvaneConstants.hpp"

namespace orvane {

std::shared_ptr<ViewerDirectory> ViewerDirectory::create(std::shared_ptr<MainQueue> main,
                                                         std::shared_ptr<ServiceDiscovery> discovery) {
    return std::make_shared<ViewerDirectory>(Private{}, std::move(main), std::move(discovery));
}

ViewerDirectory::ViewerDirectory(Private, std::shared_ptr<MainQueue> main,
                                 std::shared_ptr<ServiceDiscovery> discovery)
    : main_(std::move(main)), discovery_(std::move(discovery)) {}

ViewerDirectory::~ViewerDirectory() {
    // The browse callback holds only a weak pointer, so a result that still arrives during or
    // after this is dropped.
    if (browser_) {
        browser_->cancel();
    }
}

// Browsing.

void ViewerDirectory::startBrowsing() {
    if (browser_ || !discovery_) {
        return;
    }
    std::weak_ptr<ViewerDirectory> weak = weak_from_this();
    // The callback keeps its own share of the queue, since it may run when the directory, and
    // main_ with it, is gone.
    std::shared_ptr<MainQueue> main = main_;
    browser_ = discovery_->browse(std::string(OrvaneConstants::bonjourType), main,
                                  [weak, main](const std::vector<BrowseResult>& results) {
                                      // Only spares the conversion for a directory that is gone;
                                      // the lock() in the posted job decides, as the directory may
                                      // go in between.
                                      if (weak.expired()) {
                                          return;
                                      }
                                      auto found = DiscoveredViewer::fromBrowseResults(results);
                                      main->post([weak, found = std::move(found)]() mutable {
                                          if (auto self = weak.lock()) {
                                              self->browseResultsChanged(std::move(found));
                                          }
                                      });
                                  });
}

void ViewerDirectory::stopBrowsing() {
    if (browser_) {
        browser_->cancel();
        browser_.reset();
    }
}

void ViewerDirectory::browseResultsChanged(std::vector<DiscoveredViewer> found) {
    browsed_ = std::move(found);
    for (const auto& viewer : browsed_) {
        // Entries are added or overwritten but not removed, so a viewer that drops out of the
        // results can still be found through lastSeen().
        lastSeen_.insert_or_assign(viewer.id, viewer);
    }
    // Published first, so that an onBrowsed handler reading `viewers` sees the new list.
    publish();
    if (onBrowsed) {
        onBrowsed();
    }
}

std::optional<DiscoveredViewer> ViewerDirectory::lastSeen(std::string_view viewerID) const {
    if (auto found = lastSeen_.find(viewerID); found != lastSeen_.end()) {
        return found->second;
    }
    return std::nullopt;
}

void ViewerDirectory::publish() {
    std::vector<DiscoveredViewer> all = browsed_;
    // The map sorts by session id, and so do the inward viewers here: 2 browsed and 1 inward give
    // 3 entries, the inward one last.
    for (const auto& [sessionID, viewer] : inward_) {
        all.push_back(viewer);
    }
    viewers = std::move(all);
}

// Inward viewers.

void ViewerDirectory::expectInward(const std::string& sessionID) {
    inwardSessions_.insert(sessionID);
}

bool ViewerDirectory::isInward(std::string_view viewerID) const {
    // The map is keyed by session id, so a viewer id has to be looked for in the records.
    return std::any_of(inward_.begin(), inward_.end(),
                       [&](const auto& entry) { return entry.second.id == viewerID; });
}

void ViewerDirectory::sessionChanged(const ViewerSession& changed) {
    if (!inwardSessions_.contains(changed.id())) {
        return;
    }
    const bool ended = changed.state().kind == SessionState::Kind::ended;
    auto hello = changed.hello();
    if (ended || !hello) {
        // Nothing is erased when the session was not listed yet, and then the list is not
        // published again.
        if (inward_.erase(changed.id()) > 0) {
            publish();
        }
        if (ended) {
            // Later calls for this session now stop at the first check; one still without its
            // hello stays expected.
            inwardSessions_.erase(changed.id());
        }
        return;
    }
    DiscoveredViewer record;
    record.id = changed.viewerID.value_or(hello->deviceID);
    record.name = hello->name;
    record.model = hello->model;
    record.endpoint = ServiceEndpoint{hello->name, "browser", "", ""};
    record.pencil = hello->pencil;
    record.pixelWidth = hello->pixelWidth;
    record.pixelHeight = hello->pixelHeight;
    record.scale = hello->scale;
    // Keyed by session, so a further state change refreshes the record instead of adding a second
    // one.
    inward_[changed.id()] = std::move(record);
    publish();
}

}  // namespace orvane

// The display services on X11 RandR. A display is a RandR output (its ID is the output's XID) that a CRTC
// shows; its identity comes from the output's EDID property, its bounds are root-window pixels, and
// outputs that show the same region mirror the leader of that region (see RandrLayout). Snapshots come
// from one reading of the layout and its outputs' properties, read again only after a change. Configurations
// run under a server grab. A thread of its own, with a second connection, turns RandR notify events into
// reconfiguration callbacks: each event makes the snapshot stale at once; once a burst has settled
// it compares the layout with the one before and calls back once for each display that changed.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "OrvaneKit/Platform/DisplayServices.hpp"
#include "OrvaneKit/Platform/Linux/X11/RandrPlan.hpp"

namespace orvane::x11 {

class RandrConnection;
struct SharedRandrConnection;

class X11DisplayServices final : public DisplayServices,
                                 public std::enable_shared_from_this<X11DisplayServices> {
  public:
    // None when the display cannot be opened or lacks RandR; `whyNot` says why. An empty name means
    // $DISPLAY.
    static std::shared_ptr<X11DisplayServices> open(const std::string& displayName, std::string& whyNot);
    ~X11DisplayServices() override;

    std::string backendName() const override;
    DisplaySnapshot snapshot() const override;
    std::unique_ptr<DisplayConfiguration> beginConfiguration() override;
    std::uint64_t addReconfigurationCallback(ReconfigurationCallback callback) override;
    void removeReconfigurationCallback(std::uint64_t token) override;
    bool screenCaptureAllowed() const override;

    const std::shared_ptr<SharedRandrConnection>& connection() const { return shared_; }

    // Calls the callbacks for these (display, flags) pairs, in order, on this thread.
    void dispatch(const std::vector<std::pair<DisplayID, std::uint32_t>>& changes);

  private:
    class Configuration;
    struct Observed;
    struct Cached;

    X11DisplayServices();
    // Runs `answer` on the cached snapshot (none when the layout cannot be read) under the
    // connection's lock, read again after a change.
    template <class Answer>
    auto fromCache(Answer&& answer) const;
    // The snapshot of a layout, with each output's identity, name and scale properties. Under the lock.
    DisplaySnapshot describe(const RandrLayout& layout) const;
    void watchEvents(std::unique_ptr<RandrConnection> events);

    std::shared_ptr<SharedRandrConnection> shared_;
    mutable std::unique_ptr<Cached> cached_;  // under shared_->mutex

    std::mutex callbacksMutex_;
    std::map<std::uint64_t, std::shared_ptr<ReconfigurationCallback>> callbacks_;
    std::uint64_t nextToken_ = 1;
    // Held while callbacks run, so that removal can wait for a call under way on another thread.
    std::recursive_mutex dispatchMutex_;

    int wakeFd_ = -1;
    std::thread eventThread_;
};

}  // namespace orvane::x11

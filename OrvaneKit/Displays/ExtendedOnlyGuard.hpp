// Keeps guarded virtual displays out of mirror sets: a guarded display mirrors nothing, and only exempt
// displays may mirror a guarded one. One guard watches one display configuration (the application makes
// one for its display services); it registers its reconfiguration callback once, with the first guarded
// display, and checks the configuration on the main queue after every finished reconfiguration.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "OrvaneKit/Platform/DisplayServices.hpp"
#include "OrvaneKit/Runtime/Queue.hpp"

namespace orvane {

class ExtendedOnlyGuard : public std::enable_shared_from_this<ExtendedOnlyGuard> {
  public:
    static std::shared_ptr<ExtendedOnlyGuard> make(std::shared_ptr<DisplayServices> services,
                                                   std::shared_ptr<MainQueue> mainQueue);
    // Takes its callback off the display services.
    ~ExtendedOnlyGuard();
    ExtendedOnlyGuard(const ExtendedOnlyGuard&) = delete;
    ExtendedOnlyGuard& operator=(const ExtendedOnlyGuard&) = delete;

    // Guards the display; registers the callback the first time, and schedules enforce(). Any thread.
    void add(DisplayID display);
    // Stops guarding the display (a virtual display going away). Any thread.
    void remove(DisplayID display);
    // Replaces the displays that may mirror a guarded one. Any thread.
    void setExempt(std::set<DisplayID> displays);

    // Breaks the mirroring that involves a guarded display, in one configuration, and logs it. Main
    // queue.
    void enforce();

    std::set<DisplayID> guarded() const;
    std::set<DisplayID> exempt() const;
    bool isRegistered() const;

    // The displays whose mirroring must be stopped, ascending. `mirrorTargets` maps each display to
    // the display it mirrors (0 for none).
    static std::vector<std::uint32_t> mirrorsToBreak(
        const std::map<std::uint32_t, std::uint32_t>& mirrorTargets, const std::set<std::uint32_t>& guarded,
        const std::set<std::uint32_t>& exempt);

  private:
    ExtendedOnlyGuard(std::shared_ptr<DisplayServices> services, std::shared_ptr<MainQueue> mainQueue);
    void reconfigured(DisplayID display, std::uint32_t flags);
    void scheduleEnforce();

    const std::shared_ptr<DisplayServices> services_;
    const std::shared_ptr<MainQueue> mainQueue_;
    mutable std::mutex lock_;
    std::set<DisplayID> guarded_;
    std::set<DisplayID> exempt_;
    bool registered_ = false;
    std::uint64_t callbackToken_ = 0;
};

}  // namespace orvane

/*
 * Finds mirror sets that involve a guarded display and undoes them. add() and the reconfiguration
 * callback do no checking themselves: both post enforce() to the main queue, where it takes one
 * snapshot, asks mirrorsToBreak() which displays are affected and clears their mirrors in a single
 * configuration. The two display sets, the registration flag and the token are touched only under
 * lock_, which is released before any call into the display services. Posted jobs and the callback
 * hold the guard weakly, so neither keeps it alive.
 */
#include "OrvaneKit/Displays/ExtendedOnlyGuard.hpp"

#include <string>

#include "OrvaneKit/Runtime/KitLog.hpp"

namespace orvane {

namespace {

// "[3, 5]"
std::string bracketedList(const std::vector<std::uint32_t>& ids) {
    std::string text = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) {
            text += ", ";
        }
        text += std::to_string(ids[i]);
    }
    return text + "]";
}

}  // namespace

std::shared_ptr<ExtendedOnlyGuard> ExtendedOnlyGuard::make(std::shared_ptr<DisplayServices> services,
                                                           std::shared_ptr<MainQueue> mainQueue) {
    // weak_from_this() works only once a shared_ptr owns the object, and make_shared cannot reach
    // the private constructor.
    return std::shared_ptr<ExtendedOnlyGuard>(
        new ExtendedOnlyGuard(std::move(services), std::move(mainQueue)));
}

ExtendedOnlyGuard::ExtendedOnlyGuard(std::shared_ptr<DisplayServices> services,
                                     std::shared_ptr<MainQueue> mainQueue)
    : services_(std::move(services)), mainQueue_(std::move(mainQueue)) {}

ExtendedOnlyGuard::~ExtendedOnlyGuard() {
    std::uint64_t token = 0;
    {
        std::lock_guard guard(lock_);
        token = callbackToken_;
    }
    // 0 is the initial value and means no callback was stored, so a guard that never had a display
    // has nothing to take off.
    if (token != 0) {
        services_->removeReconfigurationCallback(token);
    }
}

void ExtendedOnlyGuard::add(DisplayID display) {
    bool wasRegistered = false;
    {
        std::lock_guard guard(lock_);
        guarded_.insert(display);
        // The flag is read and set in one locked step, so of two threads adding a first display at
        // once only one registers.
        wasRegistered = registered_;
        registered_ = true;
    }
    if (!wasRegistered) {
        std::weak_ptr<ExtendedOnlyGuard> weak = weak_from_this();
        const std::uint64_t token =
            services_->addReconfigurationCallback([weak](DisplayID id, std::uint32_t flags) {
                if (auto self = weak.lock()) {
                    self->reconfigured(id, flags);
                }
            });
        std::lock_guard guard(lock_);
        callbackToken_ = token;
    }
    scheduleEnforce();
}

void ExtendedOnlyGuard::remove(DisplayID display) {
    std::lock_guard guard(lock_);
    guarded_.erase(display);
}

void ExtendedOnlyGuard::setExempt(std::set<DisplayID> displays) {
    // Posts no check of its own: the new set counts from the next enforce() on.
    std::lock_guard guard(lock_);
    exempt_ = std::move(displays);
}

std::set<DisplayID> ExtendedOnlyGuard::guarded() const {
    std::lock_guard guard(lock_);
    return guarded_;
}

std::set<DisplayID> ExtendedOnlyGuard::exempt() const {
    std::lock_guard guard(lock_);
    return exempt_;
}

bool ExtendedOnlyGuard::isRegistered() const {
    std::lock_guard guard(lock_);
    return registered_;
}

void ExtendedOnlyGuard::reconfigured(DisplayID, std::uint32_t flags) {
    if ((flags & DisplayChange::beginConfiguration) != 0) {
        return;  // the configuration is not finished yet
    }
    scheduleEnforce();  // no debouncing: each check recomputes from the current state
}

void ExtendedOnlyGuard::scheduleEnforce() {
    mainQueue_->post([weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            self->enforce();
        }
    });
}

void ExtendedOnlyGuard::enforce() {
    std::set<DisplayID> guarded, exempt;
    {
        std::lock_guard guard(lock_);
        // This run works on copies; a display added meanwhile gets a check of its own from add().
        guarded = guarded_;
        exempt = exempt_;
    }
    if (guarded.empty()) {
        return;
    }
    std::map<std::uint32_t, std::uint32_t> mirrorTargets;
    const DisplaySnapshot displays = services_->snapshot();
    for (DisplayID display : displays.onlineDisplays()) {
        mirrorTargets[display] = displays.mirrorsDisplay(display);
    }
    const auto toBreak = mirrorsToBreak(mirrorTargets, guarded, exempt);
    // If the change made below comes back through the callback, the check it posts finds those
    // mirrors gone and stops here.
    if (toBreak.empty()) {
        return;
    }
    auto configuration = services_->beginConfiguration();
    if (!configuration) {
        return;  // the next reconfiguration tries again
    }
    for (DisplayID display : toBreak) {
        (void)configuration->configureMirror(display, nullDisplayID);
    }
    const ConfigurationResult result = configuration->complete(ConfigureOption::permanently);
    kitLog(LogLevel::defaultLevel, "broke mirroring for displays %s: %d", bracketedList(toBreak).c_str(),
           result.number);
}

std::vector<std::uint32_t> ExtendedOnlyGuard::mirrorsToBreak(
    const std::map<std::uint32_t, std::uint32_t>& mirrorTargets, const std::set<std::uint32_t>& guarded,
    const std::set<std::uint32_t>& exempt) {
    // With targets {1:0, 3:1, 5:3, 7:3}, guarded {3} and exempt {7}, the result is [3, 5]: 1
    // mirrors nothing, 3 is guarded itself, 5 mirrors a guarded display, and 7 may do so because
    // it is exempt.
    std::vector<std::uint32_t> broken;
    for (const auto& [display, target] : mirrorTargets) {
        if (target == 0) {
            continue;
        }
        // A guarded display mirrors nothing, exempt or not; an exempt display may mirror a guarded one.
        if (guarded.contains(display) || (guarded.contains(target) && !exempt.contains(display))) {
            broken.push_back(display);  // map order: already ascending and unique
        }
    }
    return broken;
}

}  // namespace orvane

/*
 * Plays a computer's displays in memory: their modes, places, mirroring, virtual displays and the
 * screen capture permission. Methods change the state under the mutex, collect what changed, and
 * call announce() once the mutex is free, so a callback may call back into the configuration.
 * Helpers whose names end in Locked, as well as find() and assignModeIDs(), expect the caller to
 * hold the mutex. displays_ and order_ must hold the same numbers, because entries found through
 * order_ are used without a null check.
 */
#include "tests/support/InMemoryDisplayConfiguration.hpp"

#include <algorithm>
#include <cmath>

namespace orvane::test {

// Collects steps without checking them; unknown displays and modes come to light only in apply().
// It shares ownership of the configuration, which therefore lives at least as long as this object.
class InMemoryDisplayConfiguration::Configuration final : public DisplayConfiguration {
  public:
    explicit Configuration(std::shared_ptr<InMemoryDisplayConfiguration> owner) : owner_(std::move(owner)) {}

    ConfigurationResult configureMirror(DisplayID display, DisplayID mirrorOf) override {
        steps_.push_back({InMemoryConfigurationStep::Kind::mirror, display, mirrorOf, 0});
        return ConfigurationResult::success();
    }

    ConfigurationResult configureMode(DisplayID display, const DisplayModeInfo& mode) override {
        steps_.push_back({InMemoryConfigurationStep::Kind::mode, display, nullDisplayID, mode.modeID});
        return ConfigurationResult::success();
    }

  protected:
    ConfigurationResult apply(ConfigureOption option) override {
        Changes begin;
        // One begin notice goes out per step, before anything changes, so a display with two steps
        // is announced twice. The notices also go out when the configuration then fails.
        for (const auto& step : steps_) {
            begin.emplace_back(step.display, DisplayChange::beginConfiguration);
        }
        owner_->announce(begin);
        Changes changes;
        ConfigurationResult result;
        {
            std::lock_guard lock(owner_->mutex_);
            // An error set by the test stands in for the whole application: no step is carried out
            // and changes stays empty.
            result = owner_->completeError_ ? *owner_->completeError_ : owner_->applyLocked(steps_, changes);
            // Failed attempts are recorded too, together with their result.
            owner_->completed_.push_back({steps_, option, result});
        }
        owner_->announce(changes);
        return result;
    }

  private:
    std::shared_ptr<InMemoryDisplayConfiguration> owner_;
    std::vector<InMemoryConfigurationStep> steps_;
};

// Ties a virtual display's life to its handle. The weak reference lets the configuration go away
// first, after which the handle does nothing.
class InMemoryDisplayConfiguration::VirtualHandle final : public VirtualDisplayHandle {
  public:
    VirtualHandle(std::weak_ptr<InMemoryDisplayConfiguration> owner, DisplayID id)
        : owner_(std::move(owner)), id_(id) {}
    ~VirtualHandle() override {
        if (auto owner = owner_.lock()) {
            // Harmless when the display was already removed, since removeDisplay() ignores unknown
            // numbers.
            owner->removeDisplay(id_);
        }
    }

    DisplayID displayID() const override { return id_; }

    bool applySettings(const VirtualDisplaySettings& settings) override {
        auto owner = owner_.lock();
        if (!owner) {
            return false;
        }
        Changes changes;
        {
            std::lock_guard lock(owner->mutex_);
            // Kept before the checks, so lastSettings() also shows settings that were turned down.
            owner->lastSettings_ = settings;
            Entry* entry = owner->find(id_);
            if (!entry || owner->virtual_.settingsRejected || settings.modes.empty()) {
                return false;
            }
            const std::int64_t factor = settings.scale;
            InMemoryDisplay& info = entry->info;
            // The list is rebuilt on each call, with the extra modes ahead of the requested ones.
            // A requested 1280x720 at scale 2 is listed with 2560x1440 as its second size.
            info.modes = owner->virtual_.extraModes;
            for (const auto& m : settings.modes) {
                info.modes.push_back(
                    {0, m.width, m.height, m.width * factor, m.height * factor, m.refreshRate});
            }
            // The index of the first requested mode: with two extra modes at 0 and 1, it is 2.
            const std::size_t requested = owner->virtual_.extraModes.size();
            info.currentMode = requested;
            if (!owner->virtual_.requestedModeStartsCurrent) {
                // The old index must not survive the rebuilt list. The display now has no current
                // mode, unless a start mode is given, which is appended and made current.
                info.currentMode.reset();
                if (owner->virtual_.startMode) {
                    info.modes.push_back(*owner->virtual_.startMode);
                    info.currentMode = info.modes.size() - 1;
                }
            }
            // Numbers the display's own copies; the extra modes kept in virtual_ stay as given, so
            // those without a number get a new one on every call.
            owner->assignModeIDs(info);
            const bool wasOnline = entry->online;
            // The first accepted settings bring the display online to the right of the others.
            // Later ones leave it where it is and are announced as a mode change.
            if (!wasOnline) {
                entry->origin = {owner->rightEdgeLocked(id_), 0};
                entry->online = true;
            }
            changes.emplace_back(id_, wasOnline ? DisplayChange::setMode : DisplayChange::added);
        }
        owner->announce({{id_, DisplayChange::beginConfiguration}});
        owner->announce(changes);
        return true;
    }

  private:
    std::weak_ptr<InMemoryDisplayConfiguration> owner_;
    DisplayID id_;
};

std::shared_ptr<InMemoryDisplayConfiguration> InMemoryDisplayConfiguration::make() {
    // Owned by a shared_ptr from the start, because beginConfiguration() calls shared_from_this(),
    // which throws without such an owner.
    return std::shared_ptr<InMemoryDisplayConfiguration>(new InMemoryDisplayConfiguration());
}

InMemoryDisplay InMemoryDisplayConfiguration::plainDisplay(std::uint32_t vendor, std::uint32_t model,
                                                           std::uint32_t serial, std::string name) {
    InMemoryDisplay display;
    display.vendor = vendor;
    display.model = model;
    display.serial = serial;
    display.name = std::move(name);
    // Mode number 0 means not numbered yet; addDisplay() gives the real ones.
    display.modes = {{0, 1920, 1080, 1920, 1080, 60}, {0, 1280, 720, 1280, 720, 60}};
    // An index into modes, not a mode number.
    display.currentMode = 0;
    return display;
}

// Answers null for an unknown number. The pointer leads into displays_, so it must not be used
// after the mutex is let go or the entry is erased.
const InMemoryDisplayConfiguration::Entry* InMemoryDisplayConfiguration::find(DisplayID display) const {
    const auto it = displays_.find(display);
    return it == displays_.end() ? nullptr : &it->second;
}

InMemoryDisplayConfiguration::Entry* InMemoryDisplayConfiguration::find(DisplayID display) {
    const auto it = displays_.find(display);
    return it == displays_.end() ? nullptr : &it->second;
}

bool InMemoryDisplayConfiguration::isOnlineLocked(DisplayID display) const {
    const Entry* entry = find(display);
    return entry && entry->online;
}

// The chosen main display counts only while it is online and mirrors nothing; otherwise the
// earliest created display that meets both conditions stands in. main_ itself is left alone, so
// the chosen display takes over again as soon as it qualifies.
DisplayID InMemoryDisplayConfiguration::mainLocked() const {
    const Entry* chosen = find(main_);
    if (chosen && chosen->online && chosen->mirrorOf == nullDisplayID) {
        return main_;
    }
    for (DisplayID id : order_) {
        const Entry* entry = find(id);
        if (entry->online && entry->mirrorOf == nullDisplayID) {
            return id;
        }
    }
    return nullDisplayID;
}

// Lists the main display first and the rest in order of creation: with displays 1, 2 and 3 online
// and 3 as main, the answer is 3, 1, 2.
std::vector<DisplayID> InMemoryDisplayConfiguration::onlineLocked() const {
    std::vector<DisplayID> ids;
    const DisplayID main = mainLocked();
    if (main != nullDisplayID) {
        ids.push_back(main);
    }
    for (DisplayID id : order_) {
        if (id != main && find(id)->online) {
            ids.push_back(id);
        }
    }
    return ids;
}

// Finds where a new display can be placed without overlapping those already shown. Displays of
// width 1920 at x 0 and 1280 at x 1920 give 3200; with none to count the edge is 0. Mirroring
// displays are passed over because they take no place of their own.
double InMemoryDisplayConfiguration::rightEdgeLocked(DisplayID leavingOut) const {
    double edge = 0;
    for (DisplayID id : order_) {
        const Entry* entry = find(id);
        if (id == leavingOut || !entry->online || entry->mirrorOf != nullDisplayID) {
            continue;
        }
        const auto& info = entry->info;
        const double width = info.currentMode ? static_cast<double>(info.modes[*info.currentMode].width) : 0;
        edge = std::max(edge, entry->origin.x + width);
    }
    return edge;
}

void InMemoryDisplayConfiguration::assignModeIDs(InMemoryDisplay& display) {
    for (auto& mode : display.modes) {
        // Numbers that are already set are kept, so a test can choose its own.
        if (mode.modeID == 0) {
            mode.modeID = nextModeID_++;
        }
    }
}

// Works in two passes: the first checks every step and the second changes the displays. A bad step
// anywhere in the list therefore leaves all displays as they were. Checks look at the state before
// the first step, not at what earlier steps would bring about.
ConfigurationResult InMemoryDisplayConfiguration::applyLocked(
    const std::vector<InMemoryConfigurationStep>& steps, Changes& changes) {
    for (const auto& step : steps) {
        const Entry* entry = find(step.display);
        if (!entry || !entry->online) {
            return ConfigurationResult::unknownDisplay();
        }
        // A null mirrorOf asks to end mirroring and needs no target. Otherwise the target must be
        // online and must not be the display itself.
        if (step.kind == InMemoryConfigurationStep::Kind::mirror && step.mirrorOf != nullDisplayID &&
            (step.mirrorOf == step.display || !isOnlineLocked(step.mirrorOf))) {
            return ConfigurationResult::unknownDisplay();
        }
        if (step.kind == InMemoryConfigurationStep::Kind::mode &&
            std::none_of(entry->info.modes.begin(), entry->info.modes.end(),
                         [&](const DisplayModeInfo& m) { return m.modeID == step.modeID; })) {
            return ConfigurationResult::unknownDisplay();
        }
    }
    for (const auto& step : steps) {
        // The first pass found every display and mode, so neither lookup can come back empty here.
        Entry& entry = *find(step.display);
        if (step.kind == InMemoryConfigurationStep::Kind::mode) {
            const auto& modes = entry.info.modes;
            const auto it = std::find_if(modes.begin(), modes.end(),
                                         [&](const DisplayModeInfo& m) { return m.modeID == step.modeID; });
            entry.info.currentMode = static_cast<std::size_t>(it - modes.begin());
            changes.emplace_back(step.display, DisplayChange::setMode);
        } else if (step.mirrorOf != nullDisplayID) {
            entry.mirrorOf = step.mirrorOf;
            changes.emplace_back(step.display, DisplayChange::mirror);
            // Both sides are reported, as the mirrored display takes part in the change too.
            changes.emplace_back(step.mirrorOf, DisplayChange::mirror);
        } else if (entry.mirrorOf != nullDisplayID) {
            // Saved before it is cleared, since the former target is reported below.
            const DisplayID former = entry.mirrorOf;
            entry.mirrorOf = nullDisplayID;
            // While mirroring, the display was shown at its target's place; now it gets one of its
            // own at the right edge, measured without itself.
            entry.origin = {rightEdgeLocked(step.display), 0};
            changes.emplace_back(step.display, DisplayChange::unMirror | DisplayChange::moved);
            changes.emplace_back(former, DisplayChange::unMirror);
        }
    }
    return ConfigurationResult::success();
}

// Must be called without the mutex, which it takes itself. Each change goes to all callbacks
// before the next change is sent.
void InMemoryDisplayConfiguration::announce(const Changes& changes) {
    std::vector<std::pair<std::uint64_t, std::shared_ptr<ReconfigurationCallback>>> list;
    {
        std::lock_guard lock(mutex_);
        // Copies the shared pointers, so a callback that removes itself is not destroyed while it
        // runs. One added during the announcement is not in this list and hears only later
        // announcements.
        list.assign(callbacks_.begin(), callbacks_.end());
    }
    for (const auto& [display, flags] : changes) {
        for (const auto& [token, callback] : list) {
            bool registered = false;
            {
                std::lock_guard lock(mutex_);
                // Asked again before every call, so that a callback removed by an earlier one is
                // no longer called.
                registered = callbacks_.count(token) != 0;
            }
            if (registered) {
                (*callback)(display, flags);
            }
        }
    }
}

DisplayID InMemoryDisplayConfiguration::addDisplay(InMemoryDisplay display) {
    DisplayID id = nullDisplayID;
    {
        std::lock_guard lock(mutex_);
        id = nextID_++;
        assignModeIDs(display);
        Entry entry;
        // Must come before the move below, which empties display. The new entry is not in
        // displays_ yet, and the null number leaves no display out of the measurement.
        entry.origin = display.origin ? *display.origin : Point{rightEdgeLocked(nullDisplayID), 0};
        entry.info = std::move(display);
        displays_.emplace(id, std::move(entry));
        order_.push_back(id);
        // The first display added this way becomes the main one.
        if (main_ == nullDisplayID) {
            main_ = id;
        }
    }
    // Unlike in a committed configuration, the change is already visible in snapshot() when this
    // begin notice arrives.
    announce({{id, DisplayChange::beginConfiguration}});
    announce({{id, DisplayChange::added}});
    return id;
}

DisplayID InMemoryDisplayConfiguration::addAirPlayDisplay(std::string name, std::uint32_t serial) {
    return addDisplay(plainDisplay(airPlayVendor, airPlayModel, serial, std::move(name)));
}

void InMemoryDisplayConfiguration::removeDisplay(DisplayID display) {
    Changes changes;
    {
        std::lock_guard lock(mutex_);
        if (!find(display)) {
            return;
        }
        const bool wasOnline = find(display)->online;
        displays_.erase(display);
        std::erase(order_, display);
        if (main_ == display) {
            // The oldest remaining display takes over. It may be offline or mirroring, which
            // mainLocked() allows for.
            main_ = order_.empty() ? nullDisplayID : order_.front();
        }
        // No entry may go on mirroring a number that is gone, so its mirrors are released and
        // reported.
        for (auto& [id, entry] : displays_) {
            if (entry.mirrorOf == display) {
                entry.mirrorOf = nullDisplayID;
                changes.emplace_back(id, DisplayChange::unMirror);
            }
        }
        if (wasOnline) {
            // Placed in front, so callbacks hear of the removal before the mirrors it released. An
            // offline display is removed without this notice.
            changes.insert(changes.begin(), {display, DisplayChange::removed});
        }
    }
    if (!changes.empty()) {
        announce({{display, DisplayChange::beginConfiguration}});
        announce(changes);
    }
}

// Changes mirroring directly, with the same checks as a committed configuration but without a
// record in completed_ or the error set by setCompleteError(). A refused change is dropped without
// any notice.
void InMemoryDisplayConfiguration::setMirror(DisplayID display, DisplayID mirrorOf) {
    Changes changes;
    {
        std::lock_guard lock(mutex_);
        if (!applyLocked({{InMemoryConfigurationStep::Kind::mirror, display, mirrorOf, 0}}, changes)) {
            return;
        }
    }
    announce({{display, DisplayChange::beginConfiguration}});
    announce(changes);
}

void InMemoryDisplayConfiguration::setMain(DisplayID display) {
    {
        std::lock_guard lock(mutex_);
        // Stored unchecked; mainLocked() passes over it while it is unknown, offline or mirroring.
        // The notices go out in any case.
        main_ = display;
    }
    announce({{display, DisplayChange::beginConfiguration}});
    announce({{display, DisplayChange::setMain}});
}

void InMemoryDisplayConfiguration::setBeginFails(bool fails) {
    std::lock_guard lock(mutex_);
    beginFails_ = fails;
}

// Stays in force for every later commit until it is set to no value.
void InMemoryDisplayConfiguration::setCompleteError(std::optional<ConfigurationResult> error) {
    std::lock_guard lock(mutex_);
    completeError_ = error;
}

void InMemoryDisplayConfiguration::setScreenCaptureAllowed(bool allowed) {
    std::lock_guard lock(mutex_);
    captureAllowed_ = allowed;
}

// Decides only what a later request does; the present permission does not change here.
void InMemoryDisplayConfiguration::setRequestGrants(bool grants) {
    std::lock_guard lock(mutex_);
    requestGrants_ = grants;
}

int InMemoryDisplayConfiguration::screenCaptureRequests() const {
    std::lock_guard lock(mutex_);
    return captureRequests_;
}

std::uint32_t InMemoryDisplayConfiguration::hiDPIScale() const {
    std::lock_guard lock(mutex_);
    return virtual_.hiDPIScale;
}

std::optional<std::uint32_t> InMemoryDisplayConfiguration::viewerDisplayScale(double viewerScale,
                                                                              Size /*points*/) const {
    std::lock_guard lock(mutex_);
    // No value unless the test has virtual displays scaled one by one. The size in points plays no
    // part.
    return virtual_.scalesEachDisplay ? std::optional(wholeOutputScale(viewerScale)) : std::nullopt;
}

void InMemoryDisplayConfiguration::setVirtualBehaviour(InMemoryVirtualBehaviour behaviour) {
    std::lock_guard lock(mutex_);
    virtual_ = std::move(behaviour);
}

std::vector<InMemoryCompletedConfiguration> InMemoryDisplayConfiguration::completedConfigurations() const {
    std::lock_guard lock(mutex_);
    return completed_;
}

std::size_t InMemoryDisplayConfiguration::begunConfigurations() const {
    std::lock_guard lock(mutex_);
    return begun_;
}

std::optional<VirtualDisplayDescriptor> InMemoryDisplayConfiguration::lastDescriptor() const {
    std::lock_guard lock(mutex_);
    return lastDescriptor_;
}

std::optional<VirtualDisplaySettings> InMemoryDisplayConfiguration::lastSettings() const {
    std::lock_guard lock(mutex_);
    return lastSettings_;
}

std::size_t InMemoryDisplayConfiguration::callbackCount() const {
    std::lock_guard lock(mutex_);
    return callbacks_.size();
}

DisplaySnapshot InMemoryDisplayConfiguration::snapshot() const {
    std::lock_guard lock(mutex_);
    DisplaySnapshot snapshot;
    snapshot.main = mainLocked();
    // Online displays come first, led by the main one; the offline ones follow in order of
    // creation.
    std::vector<DisplayID> ids = onlineLocked();
    for (DisplayID id : order_) {
        if (!find(id)->online) {
            ids.push_back(id);
        }
    }
    for (DisplayID id : ids) {
        const Entry& entry = *find(id);
        const InMemoryDisplay& info = entry.info;
        DisplayDescription d;
        d.id = id;
        d.vendor = info.vendor;
        d.model = info.model;
        d.serial = info.serial;
        d.name = info.name;
        // Without a connector of its own, display 3 is given "OUT-3".
        d.connector = info.connector.empty() ? "OUT-" + std::to_string(id) : info.connector;
        d.builtin = info.builtin;
        d.online = entry.online;
        d.modes = info.modes;
        // Offline displays are listed with their modes but without bounds, current mode or
        // mirroring.
        if (entry.online) {
            // A mirroring display is reported at its target's origin but with its own size: a
            // 1280x720 display mirroring one at (1920, 0) has bounds of 1280x720 at (1920, 0).
            // Without a current mode the size stays at its default.
            const Entry* placed = entry.mirrorOf != nullDisplayID ? find(entry.mirrorOf) : &entry;
            Size size;
            if (info.currentMode) {
                d.currentMode = info.modes[*info.currentMode];
                size = {static_cast<double>(d.currentMode->width),
                        static_cast<double>(d.currentMode->height)};
            }
            d.bounds = Rect{placed ? placed->origin : entry.origin, size};
            d.mirrors = entry.mirrorOf;
        }
        snapshot.displays.push_back(std::move(d));
    }
    return snapshot;
}

std::unique_ptr<DisplayConfiguration> InMemoryDisplayConfiguration::beginConfiguration() {
    std::lock_guard lock(mutex_);
    if (beginFails_) {
        return nullptr;
    }
    // Counts only configurations actually handed out, not refused ones.
    ++begun_;
    return std::make_unique<Configuration>(shared_from_this());
}

std::uint64_t InMemoryDisplayConfiguration::addReconfigurationCallback(ReconfigurationCallback callback) {
    std::lock_guard lock(mutex_);
    const std::uint64_t token = nextToken_++;
    // Held through a shared pointer so that announce() can keep it alive while calling it
    // unlocked.
    callbacks_.emplace(token, std::make_shared<ReconfigurationCallback>(std::move(callback)));
    return token;
}

void InMemoryDisplayConfiguration::removeReconfigurationCallback(std::uint64_t token) {
    std::lock_guard lock(mutex_);
    callbacks_.erase(token);
}

bool InMemoryDisplayConfiguration::screenCaptureAllowed() const {
    std::lock_guard lock(mutex_);
    return captureAllowed_;
}

// Counts every request, even when access is already allowed. A request that is not granted leaves
// an earlier permission in place.
bool InMemoryDisplayConfiguration::requestScreenCaptureAccess() {
    std::lock_guard lock(mutex_);
    ++captureRequests_;
    if (requestGrants_) {
        captureAllowed_ = true;
    }
    return captureAllowed_;
}

std::unique_ptr<VirtualDisplayHandle> InMemoryDisplayConfiguration::createDisplay(
    const VirtualDisplayDescriptor& descriptor) {
    std::lock_guard lock(mutex_);
    // Kept even when creation fails, so the test can see what was asked for.
    lastDescriptor_ = descriptor;
    if (virtual_.creationFails) {
        return nullptr;
    }
    const DisplayID id = nextID_++;
    Entry entry;
    // Offline and without modes, the display is not announced here; the first accepted
    // applySettings() brings it online and reports it as added.
    entry.online = false;  // until its settings are applied
    entry.info.vendor = descriptor.vendorID;
    entry.info.model = descriptor.productID;
    entry.info.serial = descriptor.serialNum;
    entry.info.name = descriptor.name;
    entry.info.currentMode.reset();
    displays_.emplace(id, std::move(entry));
    order_.push_back(id);
    return std::make_unique<VirtualHandle>(weak_from_this(), id);
}

}  // namespace orvane::test

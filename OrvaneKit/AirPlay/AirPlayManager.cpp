/*
 * Keeps lists of AirPlay receivers and connected AirPlay displays, applies a stored mirror or
 * extend choice to those displays, and starts or stops AirPlay through the Screen Mirroring menu.
 * Browser results and display changes are posted to the main queue; there refresh() re-reads the
 * displays and arranges new ones. A menu press runs from press() to runMenu() on a worker, then
 * pollOutcome() and finish() on the main queue, and its receiver counts as busy throughout. Queued
 * work holds weak references, so the manager must be owned by a shared_ptr, as create() ensures.
 */
#include "OrvaneKit/AirPlay/AirPlayManager.hpp"

#include <algorithm>

#include "OrvaneKit/AirPlay/DNSSDBrowser.hpp"
#include "OrvaneKit/Displays/ExtendedOnlyGuard.hpp"
#include "OrvaneKit/Runtime/KitLog.hpp"
#include "OrvaneKit/Settings/MemoryUserDefaults.hpp"

namespace orvane {

using ScreenMirroringMenu::Result;

// One start or stop of AirPlay to a receiver, from the first menu press to the verdict.
struct AirPlayManager::Press {
    std::string name;
    bool stop = false;
    // Set before the second menu run, which limits a press to two attempts.
    bool retried = false;
    // Set only once the menu reports a press, so time spent in the menu does not count; a retry
    // gets a new deadline.
    std::uint64_t deadline = 0;  // monotonic nanoseconds
    // May be empty, as it is for toggle(); finish() checks before calling it.
    std::function<void(bool)> done;
};

namespace {

std::uint64_t nanos(double secondsValue) {
    return static_cast<std::uint64_t>(seconds(secondsValue).count());
}

}  // namespace

// No text means no error: finish() then removes any message the receiver still has.
std::optional<std::string> AirPlayManager::message(Result result, std::string_view name) {
    const std::string receiver(name);
    switch (result) {
        case Result::pressed:
            return std::nullopt;
        case Result::menuMissing:
            return "Couldn't open Screen Mirroring. Open Control Center \u2192 Screen Mirroring and pick " +
                   receiver + ".";
        case Result::deviceMissing:
            return receiver +
                   " isn't in Screen Mirroring yet. The menu is open: pick it there, or try again in a "
                   "moment.";
        case Result::noResponse:
            return receiver + " didn't respond. Make sure it's awake, then try again.";
    }
    return std::nullopt;
}

std::shared_ptr<AirPlayManager> AirPlayManager::create(Runtime& runtime, AirPlayPlatform platform,
                                                       StreamSettings settings) {
    return std::shared_ptr<AirPlayManager>(
        new AirPlayManager(runtime, std::move(platform), std::move(settings)));
}

// In the body, `settings` names the parameter, which has been moved from; code added there must
// read this->settings.
AirPlayManager::AirPlayManager(Runtime& runtime, AirPlayPlatform platform, StreamSettings settings)
    : settings(std::move(settings)), runtime_(runtime), platform_(std::move(platform)) {
    // setOptions() writes through `defaults` without a null check, so a store must exist from here
    // on.
    if (!platform_.defaults) {
        platform_.defaults = std::make_shared<MemoryUserDefaults>();
    }
    // Stored options that do not decode start as an empty map.
    if (const auto data = platform_.defaults->data(displayOptionsKey)) {
        if (auto decoded = ViewerDisplayOptions::decodeMap(std::span<const std::uint8_t>(*data))) {
            displayOptions.set(std::move(*decoded));
        }
    }
}

AirPlayManager::~AirPlayManager() {
    if (browser_) {
        browser_->stop();
    }
    // The reconfiguration callback stays registered through stop(), so it is removed here with the
    // token that start() received.
    if (registered_ && platform_.displays) {
        platform_.displays->removeReconfigurationCallback(callbackToken_);
    }
}

bool AirPlayManager::mirroringAvailable() const {
    // A supplied toggleMenu takes precedence over the accessibility tree, in the same order as in
    // runMenu().
    if (platform_.toggleMenu) {
        return true;
    }
    return platform_.accessibility && ScreenMirroringMenu::isAvailable(*platform_.accessibility);
}

bool AirPlayManager::isStarted() const {
    return browser_ != nullptr;
}

// Does nothing while a browser exists. After stop() it creates a new browser but keeps the earlier
// display callback.
void AirPlayManager::start() {
    if (browser_) {
        return;
    }
    const std::string thisComputer = platform_.system ? platform_.system->computerName() : std::string();
    std::weak_ptr<AirPlayManager> weak = weak_from_this();
    auto main = runtime_.mainQueue();
    browser_ = DNSSDBrowser::create(
        runtime_, platform_.lines, std::string(serviceType),
        std::max(settings.displayReadyTimeoutSeconds, settings.airPlayTimeoutSeconds),
        [weak, main, thisComputer](const std::map<std::string, TxtMap>& found) {
            std::vector<AirPlayReceiver> list;
            for (const auto& [name, txt] : found) {
                if (auto receiver = AirPlayReceiver::parse(name, txt, thisComputer)) {
                    list.push_back(std::move(*receiver));
                }
            }
            // The sort is stable, so receivers with equal names stay in the map's key order and
            // equal results compare equal below.
            std::stable_sort(list.begin(), list.end(),
                             [](const auto& a, const auto& b) { return a.name < b.name; });
            main->post([weak, list = std::move(list)]() mutable {
                if (auto self = weak.lock()) {
                    if (self->receivers.get() != list) {
                        self->receivers.set(std::move(list));
                    }
                }
            });
        });
    browser_->start();

    // The flag outlives stop(), which keeps a later start() from adding a second callback.
    if (!registered_ && platform_.displays) {
        registered_ = true;
        callbackToken_ =
            platform_.displays->addReconfigurationCallback([weak, main](DisplayID, std::uint32_t flags) {
                // This flag announces a change that has not happened yet; a refresh now would read
                // the old arrangement.
                if ((flags & DisplayChange::beginConfiguration) != 0) {
                    return;
                }
                main->post([weak] {
                    if (auto self = weak.lock()) {
                        self->refresh();
                    }
                });
            });
    }
    refresh();
}

// Ends browsing only. Display changes still lead to refresh(), and the last receiver list stays.
void AirPlayManager::stop() {
    if (browser_) {
        browser_->stop();
        browser_.reset();
    }
}

// Takes a new snapshot instead of reading `displays`, and passes the remembered names for displays
// that show no screen.
std::vector<AirPlayDisplay> AirPlayManager::connectedNow() const {
    if (!platform_.displays) {
        return {};
    }
    return AirPlayDisplay::connected(platform_.displays->snapshot(), lastName_);
}

void AirPlayManager::refresh() {
    // Modes are restored first so that the list below is read from the configuration that results.
    restoreModes();
    auto list = connectedNow();
    for (const auto& display : list) {
        // Names are kept by display ID while they can be read. If display 7 is "Living Room" when
        // extended and then starts mirroring, it has no screen name, but this map still supplies
        // "Living Room".
        if (display.name != AirPlayDisplay::placeholderName) {
            lastName_[display.displayID] = display.name;
        }
    }
    std::vector<AirPlayDisplay> added;
    std::set<DisplayID> ids;
    for (const auto& display : list) {
        // Compared with the IDs of the previous refresh only, so a display that leaves and returns
        // under the same ID is new again and gets its stored options once more.
        if (!known_.contains(display.displayID)) {
            added.push_back(display);
        }
        ids.insert(display.displayID);
    }
    known_ = std::move(ids);
    // Must come before the apply() calls below, because apply() reads `displays` to build the
    // exempt set.
    if (displays.get() != list) {
        displays.set(list);
    }
    // Newly connected displays take their stored arrangement at once.
    for (const auto& display : added) {
        if (const auto stored = displayOptions.get().find(display.name);
            stored != displayOptions.get().end()) {
            apply(stored->second, display);
        }
    }
    // Built again from the whole list, so a display that no longer mirrors drops out. An empty set
    // is passed on too, which clears earlier exemptions.
    std::set<DisplayID> exempt;
    for (const auto& display : list) {
        if (options(display.name).mode == DisplayMode::mirror) {
            exempt.insert(display.displayID);
        }
    }
    setExempt(exempt);
}

void AirPlayManager::setExempt(const std::set<DisplayID>& exempt) {
    if (platform_.guard) {
        platform_.guard->setExempt(exempt);
    }
}

// Stored options win. Without them, a display that is mirroring now is reported as mirror, and any
// other name gets the defaults. The source is named only if it differs from the default: with main
// source 1, a partner of 1 leaves mirrorSource empty, while a partner of 2 gives the key of
// display 2.
ViewerDisplayOptions AirPlayManager::options(std::string_view name) const {
    if (const auto stored = displayOptions.get().find(std::string(name));
        stored != displayOptions.get().end()) {
        return stored->second;
    }
    const auto connected = display(name);
    if (connected && connected->mirrors != nullDisplayID && platform_.displays) {
        const DisplaySnapshot snapshot = platform_.displays->snapshot();
        ViewerDisplayOptions implied;
        implied.mode = DisplayMode::mirror;
        if (connected->mirrors != AirPlayDisplay::mainSource(snapshot)) {
            implied.mirrorSource = MirrorSources::key(snapshot, connected->mirrors);
        }
        return implied;
    }
    return ViewerDisplayOptions{};
}

// The options are kept even if no such display is connected; refresh() applies them when one
// appears.
void AirPlayManager::setOptions(const ViewerDisplayOptions& newOptions, std::string_view name) {
    displayOptions.modify([&](auto& stored) { stored[std::string(name)] = newOptions; });
    // When the map cannot be written, the stored data stays as it was.
    if (auto text = ViewerDisplayOptions::encodeMap(displayOptions.get())) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(text->data());
        platform_.defaults->setData(displayOptionsKey, std::span<const std::uint8_t>(bytes, text->size()));
    }
    if (const auto connected = display(name)) {
        apply(newOptions, *connected);
    }
}

// Looks in the list from the last refresh, which may lag behind the system; liveDisplay() reads
// the current configuration.
std::optional<AirPlayDisplay> AirPlayManager::display(std::string_view name) const {
    const auto& list = displays.get();
    const auto found =
        std::find_if(list.begin(), list.end(), [&](const auto& each) { return each.name == name; });
    return found == list.end() ? std::nullopt : std::optional<AirPlayDisplay>(*found);
}

std::optional<AirPlayDisplay> AirPlayManager::liveDisplay(std::string_view name) const {
    const auto list = connectedNow();
    const auto found =
        std::find_if(list.begin(), list.end(), [&](const auto& each) { return each.name == name; });
    return found == list.end() ? std::nullopt : std::optional<AirPlayDisplay>(*found);
}

// Brings one display to the wanted mode: choose the source, update the guard, then change the
// mirroring in a single configuration. A null target means extend.
void AirPlayManager::apply(const ViewerDisplayOptions& opts, const AirPlayDisplay& display) {
    if (!platform_.displays) {
        return;
    }
    auto& services = *platform_.displays;
    const bool mirror = opts.mode == DisplayMode::mirror;
    // The other displays' modes have to be read before mirroring can change them; restoreModes()
    // uses them afterwards.
    if (mirror) {
        rememberModes();
    }
    const DisplaySnapshot snapshot = services.snapshot();
    const auto online = snapshot.onlineDisplays();
    DisplayID target = nullDisplayID;
    if (mirror) {
        target = AirPlayDisplay::mainSource(snapshot);
        // The chosen source replaces the default only if it is online and is not this display.
        // With default 1 and a choice that matches 2 the target is 2; if the choice is offline it
        // stays 1.
        if (opts.mirrorSource) {
            const auto match = std::find_if(online.begin(), online.end(), [&](DisplayID id) {
                return MirrorSources::matches(snapshot, id, *opts.mirrorSource);
            });
            if (match != online.end() && *match != nullDisplayID && *match != display.displayID) {
                target = *match;
            }
        }
        // Happens when mainSource() finds no display other than AirPlay ones; a display cannot
        // mirror itself, so it is extended.
        if (target == display.displayID) {
            target = nullDisplayID;
        }
    }

    std::set<DisplayID> exempt;
    for (const auto& each : displays.get()) {
        // This display counts by the requested mode, since its list entry still describes the old
        // arrangement; the others count by their options.
        const bool mirrors =
            each.displayID == display.displayID ? mirror : options(each.name).mode == DisplayMode::mirror;
        if (mirrors) {
            exempt.insert(each.displayID);
        }
    }
    // Comes before the configuration change, so the guard already has the new set when the
    // mirroring changes.
    setExempt(exempt);

    // Displays that mirror this one are detached in the same configuration, so the pair is not
    // left pointing the wrong way round.
    std::vector<DisplayID> followers;
    std::copy_if(online.begin(), online.end(), std::back_inserter(followers), [&](DisplayID id) {
        return id != display.displayID && snapshot.mirrorsDisplay(id) == display.displayID;
    });
    // With the right target and no followers there is nothing to change, so no reconfiguration is
    // started.
    if (snapshot.mirrorsDisplay(display.displayID) == target && followers.empty()) {
        return;
    }
    auto configuration = services.beginConfiguration();
    if (!configuration) {
        return;
    }
    for (const DisplayID follower : followers) {
        configuration->configureMirror(follower, nullDisplayID);
    }
    configuration->configureMirror(display.displayID, target);
    // The arrangement lasts for the login session only; the stored options bring it back on a
    // later connection.
    const ConfigurationResult result = configuration->complete(ConfigureOption::forSession);
    kitLog(LogLevel::defaultLevel, "AirPlay %s \u2192 %s of %u: %d", display.name.c_str(),
           mirror ? "mirror" : "extend", target, result.number);
}

void AirPlayManager::rememberModes() {
    if (!platform_.displays) {
        return;
    }
    const DisplaySnapshot snapshot = platform_.displays->snapshot();
    for (const DisplayID id : snapshot.onlineDisplays()) {
        // A display in a mirror set may be running in a mode chosen for mirroring. If display 1
        // was saved at 2560x1440 and now mirrors at 1920x1080, saving again would lose the mode to
        // restore. The last test covers a display that has left its set but still waits for
        // restoreModes().
        if (AirPlayDisplay::isAirPlay(snapshot, id) || snapshot.isInMirrorSet(id) ||
            mirroredSinceSaved_.contains(id)) {
            continue;
        }
        if (auto mode = snapshot.currentMode(id)) {
            savedModes_[id] = *mode;
        } else {
            // Without a readable mode the older entry is dropped, so that an outdated one is not
            // restored later.
            savedModes_.erase(id);
        }
    }
}

// A saved mode passes through three states: waiting for mirroring to begin, marked in
// mirroredSinceSaved_ while in a mirror set, and restored once the display has left the set. Each
// call moves the entries on as far as the current configuration allows.
void AirPlayManager::restoreModes() {
    if (!platform_.displays) {
        return;
    }
    auto& services = *platform_.displays;
    for (auto entry = savedModes_.begin(); entry != savedModes_.end();) {
        // Copies, not references: the entry is erased below while both values are still needed.
        const auto [id, saved] = *entry;
        // Taken anew for each entry, as restoring the previous one may have changed the
        // configuration.
        const DisplaySnapshot snapshot = services.snapshot();
        if (snapshot.isInMirrorSet(id)) {
            mirroredSinceSaved_.insert(id);
            ++entry;
            continue;
        }
        if (!mirroredSinceSaved_.contains(id)) {
            ++entry;  // not mirrored yet
            continue;
        }
        // Erased before the attempt, so a mode gets one try: it is also forgotten if the display
        // is offline or no configuration can begin.
        entry = savedModes_.erase(entry);
        mirroredSinceSaved_.erase(id);
        const auto online = snapshot.onlineDisplays();
        if (std::find(online.begin(), online.end(), id) == online.end()) {
            continue;
        }
        const auto current = snapshot.currentMode(id);
        // pixelWidth tells apart modes of equal size: 1920x1080 drawn with 3840 pixels across
        // differs from the one drawn with 1920.
        if (current && current->width == saved.width && current->height == saved.height &&
            current->pixelWidth == saved.pixelWidth) {
            continue;
        }
        auto configuration = services.beginConfiguration();
        if (!configuration) {
            continue;
        }
        configuration->configureMode(id, saved);
        const ConfigurationResult result = configuration->complete(ConfigureOption::permanently);
        kitLog(LogLevel::defaultLevel, "restored display %u to %ldx%ld after AirPlay mirror: %d", id,
               static_cast<long>(saved.width), static_cast<long>(saved.height), result.number);
    }
}

// If the platform supplies no check, permission is taken as given.
bool AirPlayManager::trusted() const {
    return !platform_.accessibilityTrusted || platform_.accessibilityTrusted();
}

void AirPlayManager::toggle(const AirPlayReceiver& receiver) {
    if (busy.get().contains(receiver.name)) {
        return;
    }
    if (!trusted()) {
        lastError.modify([&](auto& errors) { errors[receiver.name] = std::string(accessibilityMessage); });
        return;
    }
    // The direction is settled here from the last refreshed list and travels with the posted
    // press: a listed display means stop.
    const bool stop = display(receiver.name).has_value();
    std::weak_ptr<AirPlayManager> weak = weak_from_this();
    runtime_.mainQueue()->post([weak, name = receiver.name, stop] {
        if (auto self = weak.lock()) {
            self->press(name, stop, {});
        }
    });
}

double AirPlayManager::pollSeconds() const {
    // The lower bound keeps a setting of zero from polling without a pause.
    return std::max(settings.displayReadyPollSeconds, minimumPollSeconds);
}

void AirPlayManager::press(const std::string& name, bool stop, std::function<void(bool)> done) {
    // The name stays busy through a retry, until finish() removes it.
    busy.modify([&](auto& names) { names.insert(name); });
    if (lastError.get().contains(name)) {
        lastError.modify([&](auto& errors) { errors.erase(name); });
    }
    // Modes are saved before the menu is used, because a display that comes up mirroring would put
    // its partner in a mirror set, where rememberModes() skips it.
    if (!stop) {
        rememberModes();
    }
    auto state = std::make_shared<Press>();
    state->name = name;
    state->stop = stop;
    state->done = std::move(done);
    runMenu(state);
}

void AirPlayManager::runMenu(const std::shared_ptr<Press>& state) {
    std::weak_ptr<AirPlayManager> weak = weak_from_this();
    auto main = runtime_.mainQueue();
    // The worker gets copies of what it needs and does not lock the manager, which may therefore
    // be destroyed while the menu is still being worked.
    const double poll = pollSeconds();
    const double timeout = settings.displayReadyTimeoutSeconds;
    auto toggleMenu = platform_.toggleMenu;
    auto tree = platform_.accessibility;
    // The menu automation blocks while it polls: a worker runs it, and the verdict comes back here.
    runtime_.workers()->post([weak, main, state, poll, timeout, toggleMenu, tree] {
        // Stays the result if there is neither a toggleMenu function nor an accessibility tree.
        Result result = Result::menuMissing;
        if (toggleMenu) {
            result = toggleMenu(state->name, state->stop, poll, timeout);
        } else if (tree) {
            result = ScreenMirroringMenu::toggle(*tree, state->name, state->stop, poll, timeout);
        }
        main->post([weak, state, result] {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            // A menu failure ends the press at once; the retry is for a press that went through
            // without the display following.
            if (result != Result::pressed) {
                self->finish(state, result);
                return;
            }
            // The longer timeout counts: with 10 and 15 seconds, the display has 15 seconds from
            // now.
            const double wait =
                std::max(self->settings.airPlayTimeoutSeconds, self->settings.displayReadyTimeoutSeconds);
            state->deadline = self->runtime_.clock().monotonicNanos() + nanos(wait);
            self->pollOutcome(state);
        });
    });
}

// Waits for the display to appear on a start, or to vanish on a stop, by posting itself again
// until that happens or the deadline passes.
void AirPlayManager::pollOutcome(const std::shared_ptr<Press>& state) {
    const auto list = connectedNow();
    const bool present = std::any_of(list.begin(), list.end(),
                                     [&](const auto& display) { return display.name == state->name; });
    const bool settled = state->stop ? !present : present;
    if (!settled && runtime_.clock().monotonicNanos() < state->deadline) {
        std::weak_ptr<AirPlayManager> weak = weak_from_this();
        runtime_.mainQueue()->postAfter(seconds(pollSeconds()), [weak, state] {
            if (auto self = weak.lock()) {
                self->pollOutcome(state);
            }
        });
        return;
    }
    // Read once more, so a change at the last moment still counts. A start succeeds if the display
    // is there (true != false), a stop if it is gone (false != true).
    const bool success = liveDisplay(state->name).has_value() != state->stop;
    if (!success && !state->retried) {
        state->retried = true;
        runMenu(state);
        return;
    }
    finish(state, success ? Result::pressed : Result::noResponse);
}

// The order matters: the name is freed and `displays` refreshed before `done` runs, because `done`
// may press the same receiver again, as restartNext() does.
void AirPlayManager::finish(const std::shared_ptr<Press>& state, Result result) {
    busy.modify([&](auto& names) { names.erase(state->name); });
    const auto text = message(result, state->name);
    if (text || lastError.get().contains(state->name)) {
        lastError.modify([&](auto& errors) {
            if (text) {
                errors[state->name] = *text;
            } else {
                errors.erase(state->name);
            }
        });
    }
    refresh();
    if (state->done) {
        state->done(result == Result::pressed);
    }
}

// Stops and starts AirPlay again for the connected displays whose receiver is currently found and
// not busy. `done` gets false if permission is lacking or nothing qualifies.
void AirPlayManager::restartConnected(std::function<void(bool)> done) {
    if (!trusted()) {
        done(false);
        return;
    }
    auto targets = std::make_shared<std::vector<std::string>>();
    for (const auto& display : displays.get()) {
        const auto& listed = receivers.get();
        const bool isReceiver = std::any_of(listed.begin(), listed.end(), [&](const auto& receiver) {
            return receiver.name == display.name;
        });
        if (isReceiver && !busy.get().contains(display.name)) {
            targets->push_back(display.name);
        }
    }
    if (targets->empty()) {
        done(false);
        return;
    }
    std::reverse(targets->begin(), targets->end());  // taken from the back, in display order
    restartNext(std::move(targets), std::move(done));
}

// Handles one name and continues from its callback, so receivers are restarted one after another:
// for A and B the order is stop A, start A, stop B, start B. The final true means the list was
// worked through, not that every restart succeeded.
void AirPlayManager::restartNext(std::shared_ptr<std::vector<std::string>> targets,
                                 std::function<void(bool)> done) {
    if (targets->empty()) {
        done(true);
        return;
    }
    const std::string name = targets->back();
    targets->pop_back();
    kitLog(LogLevel::defaultLevel, "restarting AirPlay to %s so viewer displays come first", name.c_str());
    std::weak_ptr<AirPlayManager> weak = weak_from_this();
    // The calls share one target list through the pointer, so names already taken stay taken.
    const auto next = [weak, targets, done] {
        if (auto self = weak.lock()) {
            self->restartNext(targets, done);
        } else {
            done(true);
        }
    };
    press(name, true, [weak, name, next](bool stopped) {
        auto self = weak.lock();
        // After a failed stop the start is left out and the next receiver follows; the result of a
        // start does not hold up the rest either.
        if (!self || !stopped) {
            next();
            return;
        }
        self->press(name, false, [next](bool) { next(); });
    });
}

// The returned function may outlive the manager, in which case it reports false.
std::function<void(std::function<void(bool)>)> AirPlayManager::restartBody() {
    std::weak_ptr<AirPlayManager> weak = weak_from_this();
    return [weak](std::function<void(bool)> done) {
        if (auto self = weak.lock()) {
            self->restartConnected(std::move(done));
        } else {
            done(false);
        }
    };
}

}  // namespace orvane

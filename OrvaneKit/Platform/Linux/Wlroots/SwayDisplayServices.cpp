/*
 * Presents sway's outputs as displays over its IPC socket. A shared session sends requests one at
 * a time and holds the record of outputs that the program made, which supplies their identity and
 * hides those that are free. The display services answer each query from a fresh output list,
 * matching displays by an ID computed from the output's name. A watcher thread compares successive
 * lists and calls the registered callbacks with the differences, while mode changes are gathered
 * in a configuration object and sent when it completes.
 */
#include "OrvaneKit/Platform/Linux/Wlroots/SwayDisplayServices.hpp"

#include <algorithm>
#include <set>

#include "OrvaneKit/Runtime/KitLog.hpp"

namespace orvane::wlroots {

namespace {

// sway 1.7's headless backend refuses to commit a disabled output ("Failed to commit output"), and it
// cannot remove one: such an output of ours is parked at this small mode, hidden from the display
// lists while free, and reused for the next display.
constexpr std::int64_t parkedSize = 64;
constexpr double parkedRefresh = 1;

// How often the watcher reads the outputs even without an event: sway does not announce every mode
// change.
constexpr std::chrono::milliseconds watchInterval{250};

// An output that is missing from the record is not hidden: it belongs to someone else.
bool hiddenAsFree(const SwayOutput& output, const std::vector<OwnedOutput>& owned) {
    return std::any_of(owned.begin(), owned.end(), [&](const OwnedOutput& entry) {
        return entry.name == output.name && entry.ownerPid == 0;
    });
}

}  // namespace

// Connects, checks that something answers, and then cleans up after copies that have died. Null
// comes with the reason in whyNot.
std::shared_ptr<SwaySession> SwaySession::open(std::string socketPath, std::string recordFolder,
                                               std::string& whyNot) {
    auto ipc = SwayIpc::connect(socketPath, whyNot);
    if (!ipc) {
        return nullptr;
    }
    const auto version = ipc->request(SwayIpc::Type::getVersion);
    if (!version || !version->is_object()) {
        whyNot = "no answer on " + ipc->path();
        return nullptr;
    }
    // Copied here because ipc is moved away in the call below.
    std::string path = ipc->path();
    auto session = std::shared_ptr<SwaySession>(
        new SwaySession(std::move(ipc), std::move(path),
                        recordFolder.empty() ? OutputRecord::defaultFolder() : std::move(recordFolder)));

    // Outputs that a copy which died left in use are retired and become free for reuse.
    std::vector<std::string> leftovers;
    // The lock covers just the bookkeeping, and the IPC calls of retire follow after it. Clearing
    // the pid in the same step as reading it means that of two copies starting together one alone
    // takes on a leftover.
    session->record_.update([&leftovers](std::vector<OwnedOutput>& entries) {
        bool changed = false;
        for (auto& entry : entries) {
            if (entry.ownerPid != 0 && !processAlive(entry.ownerPid)) {
                leftovers.push_back(entry.name);
                entry.ownerPid = 0;
                changed = true;
            }
        }
        // Without a dead owner the file is not rewritten.
        return changed;
    });
    for (const auto& name : leftovers) {
        kitLog(LogLevel::info, "sway: output %s was left by a copy that ended; retiring it", name.c_str());
        session->retire(name);
    }
    return session;
}

// The record is keyed by the member socketPath_, since the parameter has been moved from by then.
SwaySession::SwaySession(std::unique_ptr<SwayIpc> ipc, std::string socketPath, std::string recordFolder)
    : ipc_(std::move(ipc)),
      socketPath_(std::move(socketPath)),
      record_(std::move(recordFolder), socketPath_) {}

// The mutex is held from sending until the answer is in, so requests of different threads cannot
// mix on the one connection. A lost connection is replaced before the next request; if that fails,
// ipc_ stays null and the call after it tries again.
std::optional<nlohmann::json> SwaySession::request(SwayIpc::Type type, const std::string& payload) {
    std::lock_guard lock(mutex_);
    if (!ipc_ || ipc_->lost()) {
        std::string whyNot;
        ipc_ = SwayIpc::connect(socketPath_, whyNot);
        if (!ipc_) {
            return std::nullopt;
        }
    }
    return ipc_->request(type, payload);
}

// No answer and no outputs both give an empty list, so callers cannot tell them apart.
std::vector<SwayOutput> SwaySession::outputs() {
    const auto reply = request(SwayIpc::Type::getOutputs);
    return reply ? parseOutputs(*reply) : std::vector<SwayOutput>{};
}

bool SwaySession::run(const std::string& command, std::string& error) {
    const auto reply = request(SwayIpc::Type::runCommand, command);
    if (!reply || !reply->is_array()) {
        error = "no answer from sway";
        return false;
    }
    // sway answers with one result for each command in the string. The first one that failed, or
    // lacks a success field, decides the outcome and supplies the error text.
    for (const auto& result : *reply) {
        if (!result.is_object() || !result.value("success", false)) {
            error = result.is_object() ? result.value("error", std::string("refused")) : "refused";
            return false;
        }
    }
    return true;
}

// Takes an output out of use by disabling it, or by parking it where that is refused. The record
// is not touched here: marking the entry as free is up to the caller, as open does.
void SwaySession::retire(const std::string& name) {
    std::string error;
    // The result is ignored on purpose, because the output list read next shows whether the output
    // really went off.
    run("output " + name + " disable", error);
    for (const auto& output : outputs()) {
        if (output.name == name && output.active) {
            kitLog(LogLevel::info,
                   "sway: output %s cannot be disabled here; parking it at %lldx%lld for reuse", name.c_str(),
                   static_cast<long long>(parkedSize), static_cast<long long>(parkedSize));
            if (!run(outputModeCommand(name, parkedSize, parkedSize, parkedRefresh, 1), error)) {
                kitLog(LogLevel::error, "sway: parking output %s failed: %s", name.c_str(), error.c_str());
            }
        }
    }
}

SwayDisplayServices::SwayDisplayServices(std::shared_ptr<SwaySession> session)
    : session_(std::move(session)) {
    // Read before the thread starts, so that a change made right after construction is announced.
    watcher_ = std::thread([this, first = session_->outputs()]() mutable { watch(std::move(first)); });
}

// The watcher uses this object's members, so it has to end first; that can take up to one watch
// interval. It must not run on the watcher thread, for example from within a callback, because a
// thread cannot join itself.
SwayDisplayServices::~SwayDisplayServices() {
    stopping_ = true;
    watcher_.join();
}

// Events come over a connection of their own, apart from the session's requests and replies. An
// event just ends the wait early: what changed is found by comparing the lists, so events that are
// missed or carry no news do no harm.
void SwayDisplayServices::watch(std::vector<SwayOutput> last) {
    std::string whyNot;
    auto events = SwayIpc::connect(session_->socketPath(), whyNot);
    if (events) {
        events->request(SwayIpc::Type::subscribe, R"(["output"])");
    }
    while (!stopping_) {
        if (events && !events->lost()) {
            events->nextEvent(watchInterval);
        } else {
            // Without an event connection this falls back to plain polling, four times a second.
            std::this_thread::sleep_for(watchInterval);
        }
        // The destructor may have set the flag during the wait; this spares one more query and
        // round of callbacks.
        if (stopping_) {
            break;
        }
        auto now = session_->outputs();
        if (now != last) {
            announce(last, now);
            last = std::move(now);
        }
    }
}

// Matches the outputs of both lists by name and gives each changed one its flags, keyed by display
// ID; unchanged outputs are left out. It uses nothing but its arguments.
std::map<DisplayID, std::uint32_t> outputChanges(const std::vector<SwayOutput>& before,
                                                 const std::vector<SwayOutput>& after) {
    std::map<DisplayID, std::uint32_t> changes;
    auto find = [](const std::vector<SwayOutput>& list, const std::string& name) -> const SwayOutput* {
        for (const auto& output : list) {
            if (output.name == name) {
                return &output;
            }
        }
        return nullptr;
    };
    for (const auto& now : after) {
        const SwayOutput* was = find(before, now.name);
        std::uint32_t flags = 0;
        // Newly listed, or switched on. A new output that is still inactive gets no flag, so it is
        // announced when it becomes active.
        if (!was || (!was->active && now.active)) {
            flags |= now.active ? DisplayChange::added : 0;
        } else if (was->active && !now.active) {
            flags |= DisplayChange::removed;
        } else {
            // Reached when the active state stayed the same. The flags add up: an output that was
            // moved and rescaled at once carries both moved and setMode.
            if (was->rect.origin != now.rect.origin) {
                flags |= DisplayChange::moved;
            }
            if (was->currentMode != now.currentMode || was->scale != now.scale ||
                was->rect.size != now.rect.size) {
                flags |= DisplayChange::setMode;
            }
            if (was->make != now.make || was->model != now.model || was->serial != now.serial) {
                flags |= DisplayChange::identity;
            }
        }
        if (flags) {
            changes[outputDisplayID(now.name)] = flags;
        }
    }
    // Finds outputs that left the list altogether, which the loop above cannot see. One that was
    // inactive before it vanished is skipped, since it no longer counted as a display.
    for (const auto& was : before) {
        if (was.active && !find(after, was.name)) {
            changes[outputDisplayID(was.name)] = DisplayChange::removed;
        }
    }
    return changes;
}

// Uses two mutexes: callingMutex_ is held for the whole round so that a removal can wait for its
// end, callbacksMutex_ just while the list is copied. A callback may therefore add or remove
// callbacks without blocking itself.
void SwayDisplayServices::announce(const std::vector<SwayOutput>& before,
                                   const std::vector<SwayOutput>& after) {
    const auto changes = outputChanges(before, after);
    if (changes.empty()) {
        return;
    }
    std::lock_guard calling(callingMutex_);
    std::vector<ReconfigurationCallback> callbacks;
    {
        std::lock_guard lock(callbacksMutex_);
        for (const auto& [token, callback] : callbacks_) {
            callbacks.push_back(callback);
        }
    }
    for (const auto& callback : callbacks) {
        for (const auto& [display, flags] : changes) {
            // Each change arrives as two calls, the announcement that a configuration begins and
            // then the flags.
            callback(display, DisplayChange::beginConfiguration);
            callback(display, flags);
        }
    }
}

std::string SwayDisplayServices::backendName() const {
    return "sway IPC at " + session_->socketPath();
}

// Puts the main display first and skips it in the loop, so that it is not listed twice. Inactive
// outputs and free ones of ours are left out.
std::vector<DisplayID> SwayDisplayServices::onlineDisplays() const {
    const auto owned = session_->record().entries();
    std::vector<DisplayID> ids;
    const DisplayID main = mainDisplay();
    if (main != nullDisplayID) {
        ids.push_back(main);
    }
    for (const auto& output : session_->outputs()) {
        const DisplayID id = outputDisplayID(output.name);
        if (output.active && !hiddenAsFree(output, owned) && id != main) {
            ids.push_back(id);
        }
    }
    return ids;
}

std::vector<DisplayID> SwayDisplayServices::activeDisplays() const {
    return onlineDisplays();  // nothing mirrors on sway
}

// Prefers the first active output that this program did not make. Failing that, as on a headless
// machine, it takes the first of ours that is in use. Free outputs are passed over, so the answer
// can be the null ID.
DisplayID SwayDisplayServices::mainDisplay() const {
    const auto owned = session_->record().entries();
    const auto outputs = session_->outputs();
    auto ours = [&owned](const SwayOutput& output) {
        return std::any_of(owned.begin(), owned.end(),
                           [&](const OwnedOutput& e) { return e.name == output.name; });
    };
    for (const auto& output : outputs) {
        if (output.active && !ours(output)) {
            return outputDisplayID(output.name);
        }
    }
    for (const auto& output : outputs) {
        if (output.active && !hiddenAsFree(output, owned)) {
            return outputDisplayID(output.name);
        }
    }
    return nullDisplayID;
}

// Also finds inactive and free outputs; callers that must not see those check for themselves, as
// bounds does.
std::optional<SwayOutput> SwayDisplayServices::output(DisplayID display) const {
    for (auto& output : session_->outputs()) {
        if (outputDisplayID(output.name) == display) {
            return output;
        }
    }
    return std::nullopt;
}

// Works from the record alone, so it needs no answer from sway.
std::optional<OwnedOutput> SwayDisplayServices::owned(DisplayID display) const {
    for (auto& entry : session_->record().entries()) {
        if (outputDisplayID(entry.name) == display) {
            return entry;
        }
    }
    return std::nullopt;
}

// Numbers exist just for outputs in the record; for others this and the two methods below answer
// 0.
std::uint32_t SwayDisplayServices::vendorNumber(DisplayID display) const {
    const auto entry = owned(display);
    return entry ? entry->vendor : 0;
}

std::uint32_t SwayDisplayServices::modelNumber(DisplayID display) const {
    const auto entry = owned(display);
    return entry ? entry->product : 0;
}

std::uint32_t SwayDisplayServices::serialNumber(DisplayID display) const {
    const auto entry = owned(display);
    return entry ? entry->serial : 0;
}

// The recorded name wins, because a headless output cannot report one. Otherwise make and model
// are joined and the output's name follows: "Acme" and "X1" on DP-1 give "Acme X1 (DP-1)". A model
// equal to the make appears once, and with neither known the output's name stands alone.
std::string SwayDisplayServices::displayName(DisplayID display) const {
    if (const auto entry = owned(display); entry && !entry->displayName.empty()) {
        return entry->displayName;
    }
    const auto found = output(display);
    if (!found) {
        return {};
    }
    std::string name = found->make;
    if (!found->model.empty() && found->model != found->make) {
        name += (name.empty() ? "" : " ") + found->model;
    }
    return name.empty() ? found->name : name + " (" + found->name + ")";
}

bool SwayDisplayServices::isBuiltin(DisplayID display) const {
    const auto found = output(display);
    // Laptop panels sit on eDP or LVDS connectors, after which the output is named. Searching
    // backwards from position 0 matches at the very start or not at all.
    return found && (found->name.rfind("eDP", 0) == 0 || found->name.rfind("LVDS", 0) == 0);
}

bool SwayDisplayServices::isInMirrorSet(DisplayID) const {
    return false;
}

DisplayID SwayDisplayServices::mirrorsDisplay(DisplayID) const {
    return nullDisplayID;
}

// An empty rectangle means "no such display", for unknown, inactive and free outputs alike;
// configureMirror relies on its width of 0.
Rect SwayDisplayServices::bounds(DisplayID display) const {
    const auto found = output(display);
    if (!found || !found->active || hiddenAsFree(*found, session_->record().entries())) {
        return {};
    }
    return found->rect;
}

std::optional<DisplayModeInfo> SwayDisplayServices::currentMode(DisplayID display) const {
    const auto found = output(display);
    // An output can be listed without a current mode, which is no error but gives no answer
    // either.
    if (!found || !found->currentMode) {
        return std::nullopt;
    }
    return modeInfo(*found->currentMode, found->scale);
}

std::vector<DisplayModeInfo> SwayDisplayServices::allModes(DisplayID display) const {
    const auto found = output(display);
    std::vector<DisplayModeInfo> modes;
    if (!found) {
        return modes;
    }
    for (const auto& mode : found->modes) {
        modes.push_back(modeInfo(mode, found->scale));
    }
    // Headless outputs list no modes: the one they run is the one they have.
    if (found->currentMode &&
        std::find(found->modes.begin(), found->modes.end(), *found->currentMode) == found->modes.end()) {
        modes.push_back(modeInfo(*found->currentMode, found->scale));
    }
    return modes;
}

namespace {

// Gathers sway commands and sends them together in complete; dropped without completing, it
// changes nothing. It refers to the services without owning them, so it must not outlive them.
class SwayConfiguration final : public DisplayConfiguration {
  public:
    SwayConfiguration(std::shared_ptr<SwaySession> session, SwayDisplayServices& services)
        : session_(std::move(session)), services_(services) {}

    std::int32_t configureMirror(DisplayID display, DisplayID mirrorOf) override {
        // A width of 0 is how bounds reports a display that is unknown, inactive or free.
        if (services_.bounds(display).size.width <= 0) {
            return DisplayConfigurationError::illegalArgument;
        }
        // sway cannot mirror: ending a mirroring that cannot exist is all that succeeds.
        return mirrorOf == nullDisplayID ? 0 : DisplayConfigurationError::failure;
    }

    // Just queues the command; the scale is the output's present one, so a mode change leaves it
    // alone.
    std::int32_t configureMode(DisplayID display, const DisplayModeInfo& mode) override {
        for (const auto& output : session_->outputs()) {
            if (outputDisplayID(output.name) == display) {
                commands_.push_back(outputModeCommand(output.name, mode.pixelWidth, mode.pixelHeight,
                                                      mode.refreshRate, output.scale));
                return 0;
            }
        }
        return DisplayConfigurationError::illegalArgument;
    }

    std::int32_t complete(ConfigureOption) override {
        if (completed_) {
            return DisplayConfigurationError::alreadyCompleted;
        }
        // Set before the commands run, so a failed configuration cannot be completed a second time
        // either.
        completed_ = true;
        // Commands run in the order in which they were queued. The first failure ends the run, and
        // those already accepted by sway stay in effect.
        for (const auto& command : commands_) {
            std::string error;
            if (!session_->run(command, error)) {
                kitLog(LogLevel::error, "sway: \"%s\" failed: %s", command.c_str(), error.c_str());
                return DisplayConfigurationError::failure;
            }
        }
        return 0;
    }

  private:
    std::shared_ptr<SwaySession> session_;
    SwayDisplayServices& services_;
    std::vector<std::string> commands_;
    bool completed_ = false;
};

}  // namespace

std::unique_ptr<DisplayConfiguration> SwayDisplayServices::beginConfiguration() {
    return std::make_unique<SwayConfiguration>(session_, *this);
}

// Tokens come from a counter that just goes up, so a removed one does not come to mean another
// callback.
std::uint64_t SwayDisplayServices::addReconfigurationCallback(ReconfigurationCallback callback) {
    std::lock_guard lock(callbacksMutex_);
    const std::uint64_t token = nextToken_++;
    callbacks_[token] = std::move(callback);
    return token;
}

// Called from another thread, this returns only when no round of callbacks that could include the
// removed one is still running, so what it uses may then be freed.
void SwayDisplayServices::removeReconfigurationCallback(std::uint64_t token) {
    {
        // Released before callingMutex_ is taken. announce locks the two in the opposite order, so
        // holding both here could deadlock.
        std::lock_guard lock(callbacksMutex_);
        callbacks_.erase(token);
    }
    // On the watcher thread this is a callback removing itself or another, and callingMutex_ is
    // already held further up the stack. Waiting would never end, so the rest of that round may
    // still reach the removed callback.
    if (watcher_.get_id() != std::this_thread::get_id()) {
        std::lock_guard calling(callingMutex_);  // waits for a call that is running
    }
}

bool SwayDisplayServices::screenCaptureAllowed() const {
    return true;  // wlroots compositors let every client of the session copy outputs
}

bool SwayDisplayServices::requestScreenCaptureAccess() {
    return true;
}

}  // namespace orvane::wlroots

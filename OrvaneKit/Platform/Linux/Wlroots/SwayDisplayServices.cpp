/*
 * Presents a sway compositor's outputs as displays, changes their modes over IPC and reports
 * changes to callbacks. SwaySession owns the request connection and the record of outputs, and a
 * mutex lets threads share that connection. SwayDisplayServices builds a snapshot from a fresh
 * output list and the record, while its own thread rereads the list, compares it with the previous
 * one and passes the differences to OutputCallbacks. A record entry with ownerPid 0 is a free
 * output: it counts as offline and is passed over as main display. Mode changes are gathered first
 * and sent when the configuration is applied.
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
// In hertz. It has to stay above zero, because outputModeCommand() replaces a rate of zero or less
// with 60.
constexpr double parkedRefresh = 1;

// How often the watcher reads the outputs even without an event: sway does not announce every mode
// change.
constexpr std::chrono::milliseconds watchInterval{250};

}  // namespace

// An ownerPid of 0 marks a record entry as free. The output's own state is not looked at, so
// callers that need a usable output test `active` as well. An output missing from the record is
// never hidden.
bool hiddenAsFree(const SwayOutput& output, const std::vector<OwnedOutput>& owned) {
    return std::any_of(owned.begin(), owned.end(), [&](const OwnedOutput& entry) {
        return entry.name == output.name && entry.ownerPid == 0;
    });
}

std::shared_ptr<SwaySession> SwaySession::open(std::string socketPath, std::string recordFolder,
                                               std::string& whyNot) {
    auto ipc = SwayIpc::connect(socketPath, whyNot);
    if (!ipc) {
        return nullptr;
    }
    // A connection only shows that something listens on the socket; the version reply shows that
    // it answers requests before an output is touched.
    const auto version = ipc->request(SwayIpc::Type::getVersion);
    if (!version || !version->is_object()) {
        whyNot = "no answer on " + ipc->path();
        return nullptr;
    }
    // Copied before `ipc` is moved away, since path() returns a reference into that object.
    // request() reconnects to this path.
    std::string path = ipc->path();
    // The constructor is private, so std::make_shared could not call it.
    auto session = std::shared_ptr<SwaySession>(
        new SwaySession(std::move(ipc), std::move(path),
                        recordFolder.empty() ? OutputRecord::defaultFolder() : std::move(recordFolder)));

    // Outputs that a copy which died left in use are retired and become free for reuse.
    std::vector<std::string> leftovers;
    // Entries whose owner died are marked free here, and their outputs are retired only after the
    // update. With the marks in the record, moveWindowsOff() does not pick one leftover as the
    // place for another's windows.
    session->record_.update([&leftovers](std::vector<OwnedOutput>& entries) {
        bool changed = false;
        for (auto& entry : entries) {
            if (entry.ownerPid != 0 && !processAlive(entry.ownerPid)) {
                leftovers.push_back(entry.name);
                entry.ownerPid = 0;
                changed = true;
            }
        }
        return changed;
    });
    for (const auto& name : leftovers) {
        kitLog(LogLevel::info, "sway: output %s was left by a copy that ended; retiring it", name.c_str());
        session->retire(name);
    }
    return session;
}

// record_ is built from the member socketPath_, as the parameter has been moved from by then. This
// relies on socketPath_ being declared before record_ in the class.
SwaySession::SwaySession(std::unique_ptr<SwayIpc> ipc, std::string socketPath, std::string recordFolder)
    : ipc_(std::move(ipc)),
      socketPath_(std::move(socketPath)),
      record_(std::move(recordFolder), socketPath_) {}

// The lock covers the sending and the reading of the reply, so that two threads cannot take each
// other's answers. A lost connection is replaced at the start of a call; a request that breaks it
// is not repeated, and the next call reconnects.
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
    // sway answers with one result per command in the string, and the first failure decides the
    // outcome. On success `error` keeps whatever it held before.
    for (const auto& result : *reply) {
        if (!result.is_object() || !result.value("success", false)) {
            error = result.is_object() ? result.value("error", std::string("refused")) : "refused";
            return false;
        }
    }
    return true;
}

// Leaves the record alone: whoever calls this marks the entry free, as open() does beforehand, or
// a parked output would still show as a display.
void SwaySession::retire(const std::string& name) {
    std::string error;
    // The result is ignored because a fresh output list tells more reliably whether the output is
    // still active.
    run("output " + name + " disable", error);
    for (const auto& output : outputs()) {
        if (output.name == name && output.active) {
            kitLog(LogLevel::info,
                   "sway: output %s cannot be disabled here; parking it at %lldx%lld for reuse", name.c_str(),
                   static_cast<long long>(parkedSize), static_cast<long long>(parkedSize));
            moveWindowsOff(name);
            // For HEADLESS-2 this sends "output HEADLESS-2 enable mode --custom 64x64@1Hz scale
            // 1".
            if (!run(outputModeCommand(name, parkedSize, parkedSize, parkedRefresh, 1), error)) {
                kitLog(LogLevel::error, "sway: parking output %s failed: %s", name.c_str(), error.c_str());
            }
        }
    }
}

void SwaySession::moveWindowsOff(const std::string& name) {
    // sway moves the workspaces of an output it disables by itself; one that is parked keeps them, and
    // keeps the focus when the viewer clicked there last.
    const auto all = outputs();
    const auto owned = record_.entries();
    std::string target, focused;
    const DisplayID main = mainOutput(all, owned);
    for (const auto& output : all) {
        if (output.focused) {
            focused = output.name;
        }
        const bool visible = output.active && output.name != name && !hiddenAsFree(output, owned);
        // The first visible output is taken provisionally and gives way to the main one when that
        // turns up. With HEADLESS-1 in use by us and DP-1 after it, the target is first
        // HEADLESS-1, then DP-1, and stays there.
        if (visible && (target.empty() || outputDisplayID(output.name) == main)) {
            target = output.name;
        }
    }
    if (target.empty()) {
        return;  // nowhere to go
    }
    std::string error;
    if (const auto tree = request(SwayIpc::Type::getTree)) {
        for (const std::int64_t window : windowsOnOutput(*tree, name)) {
            const std::string command =
                "[con_id=" + std::to_string(window) + "] move container to output " + target;
            // A window that cannot be moved is logged, and the others still get their turn.
            if (!run(command, error)) {
                kitLog(LogLevel::error, "sway: \"%s\" failed: %s", command.c_str(), error.c_str());
            }
        }
    }
    // Focus goes back to the output that had it, or, when that was this one, to where its windows went.
    const std::string wanted = focused.empty() || focused == name ? target : focused;
    // Read again because moving containers can shift the focus; the command is sent only if the
    // focus is not already where it belongs.
    const auto now = outputs();
    const bool there = std::any_of(now.begin(), now.end(),
                                   [&](const SwayOutput& o) { return o.focused && o.name == wanted; });
    if (!there && !run("focus output " + wanted, error)) {
        kitLog(LogLevel::error, "sway: focusing output %s failed: %s", wanted.c_str(), error.c_str());
    }
}

SwayDisplayServices::SwayDisplayServices(std::shared_ptr<SwaySession> session)
    : session_(std::move(session)) {
    // Read before the thread starts, so that a change made right after construction is announced.
    watcher_ = std::thread([this, first = session_->outputs()]() mutable { watch(std::move(first)); });
}

// The join can take as long as a wait of watchInterval plus a reading and its callbacks. The
// object must not be destroyed from a callback on the watcher thread, which would then be joining
// itself.
SwayDisplayServices::~SwayDisplayServices() {
    stopping_ = true;
    watcher_.join();
}

void SwayDisplayServices::watch(std::vector<SwayOutput> last) {
    std::string whyNot;
    // A connection of its own, since events on the shared one would mix with the replies that
    // request() waits for. Without it the loop still works by polling.
    auto events = SwayIpc::connect(session_->socketPath(), whyNot);
    if (events) {
        events->request(SwayIpc::Type::subscribe, R"(["output"])");
    }
    while (!stopping_) {
        if (events && !events->lost()) {
            // The event's content is not used: it merely ends the wait early, and the comparison
            // below finds out what changed.
            events->nextEvent(watchInterval);
        } else {
            std::this_thread::sleep_for(watchInterval);
        }
        // Tested again so that a stop requested during the wait does not cost another reading and
        // announcement.
        if (stopping_) {
            break;
        }
        auto now = session_->outputs();
        // The comparison includes `focused`, so a mere change of focus gets here too;
        // outputChanges() then yields nothing and no callback runs.
        if (now != last) {
            announce(last, now);
            last = std::move(now);
        }
    }
}

// Outputs are matched by name, not by position, so a reordered list is no change. If DP-1 goes
// from origin (0,0) to (1920,0) and from scale 1 to 2, its entry holds moved and setMode together.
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
        // An output that is new or was inactive counts as added once it is active. One that
        // appears inactive gets no flags and therefore no entry.
        if (!was || (!was->active && now.active)) {
            flags |= now.active ? DisplayChange::added : 0;
        } else if (was->active && !now.active) {
            flags |= DisplayChange::removed;
        } else {
            // Outputs inactive in both lists arrive here as well. parseOutputs() has cleared their
            // rectangle and current mode, so only a different scale or identity can set a flag for
            // them.
            if (was->rect.origin != now.rect.origin) {
                flags |= DisplayChange::moved;
            }
            // The size is compared too because rotating an output swaps its logical width and
            // height while mode and scale stay the same.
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
    // The loop above sees only outputs in the new list, so those that vanished are found here. One
    // that was already inactive had been reported as removed or never added, and is skipped.
    for (const auto& was : before) {
        if (was.active && !find(after, was.name)) {
            changes[outputDisplayID(was.name)] = DisplayChange::removed;
        }
    }
    return changes;
}

void SwayDisplayServices::announce(const std::vector<SwayOutput>& before,
                                   const std::vector<SwayOutput>& after) {
    callbacks_.announce(outputChanges(before, after));
}

// Tokens count up from 1, and the map is ordered by them, so callbacks run in the order they were
// added.
std::uint64_t OutputCallbacks::add(ReconfigurationCallback callback) {
    std::lock_guard lock(callbacksMutex_);
    const std::uint64_t token = nextToken_++;
    callbacks_[token] = std::move(callback);
    return token;
}

// Erasing comes before waiting: an announcement that starts later no longer finds the callback,
// and one in progress is waited for. The first lock is released in between because announce()
// takes the two mutexes in the opposite order, and holding both here could deadlock.
void OutputCallbacks::remove(std::uint64_t token) {
    {
        std::lock_guard lock(callbacksMutex_);
        callbacks_.erase(token);
    }
    // A callback may remove itself while it runs. Its thread already holds callingMutex_, which is
    // not recursive, so waiting here would block forever.
    if (announcing_.load() != std::this_thread::get_id()) {
        std::lock_guard calling(callingMutex_);  // waits for a call that is running
    }
}

void OutputCallbacks::announce(const std::map<DisplayID, std::uint32_t>& changes) {
    if (changes.empty()) {
        return;
    }
    // Held for the whole round, so announcements from different threads do not overlap. A callback
    // must not call announce() itself, as it would lock this mutex twice.
    std::lock_guard calling(callingMutex_);
    announcing_ = std::this_thread::get_id();
    // The callbacks are copied so that callbacksMutex_ is free while they run and they can call
    // add() or remove(). One added during a round is first called in the next.
    std::vector<ReconfigurationCallback> callbacks;
    {
        std::lock_guard lock(callbacksMutex_);
        for (const auto& [token, callback] : callbacks_) {
            callbacks.push_back(callback);
        }
    }
    for (const auto& callback : callbacks) {
        // With two changed displays each callback gets four calls: begin and flags for the lower
        // display number, then the same pair for the higher.
        for (const auto& [display, flags] : changes) {
            callback(display, DisplayChange::beginConfiguration);
            callback(display, flags);
        }
    }
    announcing_ = std::thread::id{};
}

std::string SwayDisplayServices::backendName() const {
    return "sway IPC at " + session_->socketPath();
}

DisplayID mainOutput(const std::vector<SwayOutput>& outputs, const std::vector<OwnedOutput>& owned) {
    auto ours = [&owned](const SwayOutput& output) {
        return std::any_of(owned.begin(), owned.end(),
                           [&](const OwnedOutput& e) { return e.name == output.name; });
    };
    for (const auto& output : outputs) {
        if (output.active && !ours(output)) {
            return outputDisplayID(output.name);
        }
    }
    // Reached when each active output is in our record, as on a purely headless sway. With
    // HEADLESS-1 parked and HEADLESS-2 in use, the result is HEADLESS-2.
    for (const auto& output : outputs) {
        if (output.active && !hiddenAsFree(output, owned)) {
            return outputDisplayID(output.name);
        }
    }
    return nullDisplayID;
}

namespace {

DisplayDescription describe(const SwayOutput& output, const std::vector<OwnedOutput>& owned) {
    DisplayDescription d;
    d.id = outputDisplayID(output.name);
    // Make "A" and model "B" on DP-1 give "A B (DP-1)"; equal make and model appear once, and with
    // both empty the name is just "DP-1".
    std::string name = output.make;
    if (!output.model.empty() && output.model != output.make) {
        name += (name.empty() ? "" : " ") + output.model;
    }
    d.name = name.empty() ? output.name : name + " (" + output.name + ")";
    d.connector = output.name;
    // rfind() from position 0 is a prefix test; eDP and LVDS are the connectors of built-in
    // panels.
    d.builtin = output.name.rfind("eDP", 0) == 0 || output.name.rfind("LVDS", 0) == 0;
    // A parked output is active for sway but offline here, and so gets no bounds. Its modes are
    // still filled in below.
    d.online = output.active && !hiddenAsFree(output, owned);
    if (d.online) {
        d.bounds = output.rect;
    }
    if (output.currentMode) {
        d.currentMode = modeInfo(*output.currentMode, output.scale);
    }
    for (const auto& mode : output.modes) {
        d.modes.push_back(modeInfo(mode, output.scale));
    }
    // Headless outputs list no modes: the one they run is the one they have.
    if (output.currentMode &&
        std::find(output.modes.begin(), output.modes.end(), *output.currentMode) == output.modes.end()) {
        d.modes.push_back(modeInfo(*output.currentMode, output.scale));
    }
    return d;
}

}  // namespace

DisplaySnapshot outputSnapshot(const std::vector<SwayOutput>& outputs, const std::vector<OwnedOutput>& owned,
                               DisplayID main) {
    DisplaySnapshot snapshot;
    snapshot.main = main;
    for (const auto& output : outputs) {
        snapshot.displays.push_back(describe(output, owned));
    }
    // The online ones first, the main display before them; nothing mirrors here.
    std::stable_partition(snapshot.displays.begin(), snapshot.displays.end(),
                          [&](const DisplayDescription& d) { return d.id == snapshot.main; });
    // A stable partition keeps the order within each group, so the main display stays in front.
    // Offline A, online B and online main C become C, A, B after the first pass and C, B, A after
    // this one.
    std::stable_partition(snapshot.displays.begin(), snapshot.displays.end(),
                          [](const DisplayDescription& d) { return d.online; });
    // Identity comes from our record, also for an output of ours that the compositor no longer lists.
    for (const auto& entry : owned) {
        const DisplayID id = outputDisplayID(entry.name);
        if (std::none_of(snapshot.displays.begin(), snapshot.displays.end(),
                         [&](const DisplayDescription& d) { return d.id == id; })) {
            // Added after the sorting, so these entries stay at the end, offline and without
            // modes.
            auto& listed = snapshot.displays.emplace_back();
            listed.id = id;
            listed.connector = entry.name;
        }
        for (auto& d : snapshot.displays) {
            if (d.id == id) {
                d.vendor = entry.vendor;
                d.model = entry.product;
                d.serial = entry.serial;
                // Without a recorded name the one made by describe() stays.
                if (!entry.displayName.empty()) {
                    d.name = entry.displayName;
                }
                break;
            }
        }
    }
    return snapshot;
}

DisplaySnapshot SwayDisplayServices::snapshot() const {
    const auto owned = session_->record().entries();
    const auto outputs = session_->outputs();
    // One output list serves both calls, so the main display is always among the displays of this
    // snapshot.
    return outputSnapshot(outputs, owned, mainOutput(outputs, owned));
}

namespace {

// Gathers mode commands and sends nothing until apply(). It shares the session but only refers to
// the services, so it must not outlive them.
class SwayConfiguration final : public DisplayConfiguration {
  public:
    SwayConfiguration(std::shared_ptr<SwaySession> session, SwayDisplayServices& services)
        : session_(std::move(session)), services_(services) {}

    ConfigurationResult configureMirror(DisplayID display, DisplayID mirrorOf) override {
        if (services_.snapshot().bounds(display).size.width <= 0) {
            return ConfigurationResult::unknownDisplay();
        }
        // sway cannot mirror: ending a mirroring that cannot exist is all that succeeds.
        return mirrorOf == nullDisplayID ? ConfigurationResult::success() : ConfigurationResult::failed();
    }

    ConfigurationResult configureMode(DisplayID display, const DisplayModeInfo& mode) override {
        // Searches sway's own list instead of the snapshot, so an inactive output is found too,
        // and the command's "enable" turns it on. The output's present scale is passed along to
        // keep it unchanged.
        for (const auto& output : session_->outputs()) {
            if (outputDisplayID(output.name) == display) {
                commands_.push_back(outputModeCommand(output.name, mode.pixelWidth, mode.pixelHeight,
                                                      mode.refreshRate, output.scale));
                return ConfigurationResult::success();
            }
        }
        return ConfigurationResult::unknownDisplay();
    }

  protected:
    ConfigurationResult apply(ConfigureOption) override {
        // Commands run in the order they were configured, so the last one for a display wins. The
        // first failure ends the run, and commands that already succeeded stay in effect.
        for (const auto& command : commands_) {
            std::string error;
            if (!session_->run(command, error)) {
                kitLog(LogLevel::error, "sway: \"%s\" failed: %s", command.c_str(), error.c_str());
                return ConfigurationResult::failed();
            }
        }
        return ConfigurationResult::success();
    }

  private:
    std::shared_ptr<SwaySession> session_;
    SwayDisplayServices& services_;
    std::vector<std::string> commands_;
};

}  // namespace

std::unique_ptr<DisplayConfiguration> SwayDisplayServices::beginConfiguration() {
    return std::make_unique<SwayConfiguration>(session_, *this);
}

std::uint64_t SwayDisplayServices::addReconfigurationCallback(ReconfigurationCallback callback) {
    return callbacks_.add(std::move(callback));
}

void SwayDisplayServices::removeReconfigurationCallback(std::uint64_t token) {
    callbacks_.remove(token);
}

bool SwayDisplayServices::screenCaptureAllowed() const {
    return true;  // wlroots compositors let every client of the session copy outputs
}

}  // namespace orvane::wlroots

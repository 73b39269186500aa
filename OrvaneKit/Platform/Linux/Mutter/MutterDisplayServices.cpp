/*
 * Keeps a copy of Mutter's monitor state, reports its changes and sends new layouts back.
 * MutterSession reads the state over the bus and caches it beside weak lists of virtual monitors
 * and recordings. MutterDisplayServices turns the cache into snapshots; a MonitorsChanged signal
 * only sets a flag on the bus thread, and a watcher thread then reads the new state, compares it
 * with the one before and calls the callbacks. MutterConfiguration starts from one state, is
 * edited as groups of connectors and becomes a single ApplyMonitorsConfig call, which
 * arrangeMonitors() also uses to place the virtual displays.
 */
#include "OrvaneKit/Platform/Linux/Mutter/MutterDisplayServices.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>

#include "OrvaneKit/Platform/Linux/Mutter/MutterVirtualDisplayBackend.hpp"
#include "OrvaneKit/Platform/VirtualDisplayLayout.hpp"
#include "OrvaneKit/Runtime/KitLog.hpp"

namespace orvane::mutter {

std::shared_ptr<MutterSession> MutterSession::open(const std::string& busAddress, std::string& whyNot) {
    auto bus = MutterBus::open(busAddress, whyNot);
    if (!bus) {
        return nullptr;
    }
    auto state = bus->with([&](sd_bus* b) { return readMonitorState(b, whyNot); });
    if (!state) {
        return nullptr;
    }
    return std::shared_ptr<MutterSession>(new MutterSession(std::move(bus), busAddress, std::move(*state)));
}

MutterSession::MutterSession(std::shared_ptr<MutterBus> bus, std::string busAddress, MonitorState state)
    : bus_(std::move(bus)), busAddress_(std::move(busAddress)), state_(std::move(state)) {}

// Reads the state anew and caches it. When the read fails, no monitor is ended and the former
// state is returned, so a caller cannot tell from the result whether it is fresh.
MonitorState MutterSession::state() {
    std::string error;
    auto fresh = bus_->with([&](sd_bus* b) { return readMonitorState(b, error); });
    if (fresh) {
        // Done before mutex_ is taken below, because virtualMonitors() takes it itself and end()
        // leads into other code, which should not find the session locked. The strong pointers in
        // the list keep each monitor alive through its end().
        for (const auto& monitor : virtualMonitors()) {
            if (!fresh->find(monitor->displayID())) {
                monitor->end({CaptureSourceError::Code::displayGone,
                              "Mutter removed monitor " + monitor->connector()});
            }
        }
    }
    std::lock_guard lock(mutex_);
    if (fresh) {
        state_ = std::move(*fresh);
    }
    return state_;
}

MonitorState MutterSession::lastState() const {
    std::lock_guard lock(mutex_);
    return state_;
}

namespace {

// Expired entries are swept out on each addition, so the list does not grow with monitors long
// gone. The caller holds the session's mutex_.
void keep(std::vector<std::weak_ptr<VirtualMonitor>>& list, const std::shared_ptr<VirtualMonitor>& monitor) {
    std::erase_if(list, [](const std::weak_ptr<VirtualMonitor>& m) { return m.expired(); });
    list.push_back(monitor);
}

std::vector<std::shared_ptr<VirtualMonitor>> live(const std::vector<std::weak_ptr<VirtualMonitor>>& list) {
    std::vector<std::shared_ptr<VirtualMonitor>> monitors;
    for (const auto& weak : list) {
        if (auto monitor = weak.lock()) {
            monitors.push_back(std::move(monitor));
        }
    }
    return monitors;
}

}  // namespace

void MutterSession::add(const std::shared_ptr<VirtualMonitor>& monitor) {
    std::lock_guard lock(mutex_);
    keep(monitors_, monitor);
}

std::vector<std::shared_ptr<VirtualMonitor>> MutterSession::virtualMonitors() const {
    std::lock_guard lock(mutex_);
    return live(monitors_);
}

void MutterSession::addRecording(const std::shared_ptr<VirtualMonitor>& recording) {
    std::lock_guard lock(mutex_);
    keep(recordings_, recording);
}

std::vector<std::shared_ptr<VirtualMonitor>> MutterSession::recordings() const {
    std::lock_guard lock(mutex_);
    return live(recordings_);
}

std::shared_ptr<VirtualMonitor> MutterSession::virtualMonitor(DisplayID display) const {
    for (auto& monitor : virtualMonitors()) {
        if (monitor->displayID() == display) {
            return monitor;
        }
    }
    return nullptr;
}

MutterDisplayServices::MutterDisplayServices(std::shared_ptr<MutterSession> session)
    : session_(std::move(session)) {
    // The match is added under the connection's lock. Its handler runs on the bus thread with that
    // lock held, so it only raises pending_ and leaves the bus call for the new state to watch().
    session_->bus().with([&](sd_bus* bus) {
        return sd_bus_match_signal(
            bus, &match_, "org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
            "org.gnome.Mutter.DisplayConfig", "MonitorsChanged",
            [](sd_bus_message*, void* self, sd_bus_error*) {
                auto& services = *static_cast<MutterDisplayServices*>(self);
                {
                    std::lock_guard lock(services.changedMutex_);
                    services.pending_ = true;
                }
                services.changed_.notify_all();
                return 0;
            },
            this);
    });
    watcher_ = std::thread([this] { watch(); });
}

MutterDisplayServices::~MutterDisplayServices() {
    {
        std::lock_guard lock(changedMutex_);
        // Set under the mutex, so that the watcher cannot test its condition, miss the change and
        // then sleep through the notification.
        stopping_ = true;
    }
    changed_.notify_all();
    watcher_.join();
    // The slot goes after the join but before the members its handler writes to. Holding the bus
    // lock means that the handler is not running on the bus thread meanwhile.
    session_->bus().with([&](sd_bus*) { return sd_bus_slot_unref(match_); });
}

void MutterDisplayServices::watch() {
    pthread_setname_np(pthread_self(), "orvane.mutterdc");
    MonitorState last = session_->lastState();
    while (true) {
        {
            std::unique_lock lock(changedMutex_);
            changed_.wait(lock, [&] { return pending_ || stopping_; });
            if (stopping_) {
                return;
            }
            // Cleared before the state is read: a signal that comes during the read sets it again
            // and brings another round, while several signals that came earlier are answered by
            // one read.
            pending_ = false;
        }
        MonitorState now = session_->state();
        const auto changes = monitorChanges(last, now);
        last = std::move(now);
        // Held for the whole round of calls, so that removeReconfigurationCallback() can wait for
        // the round to end. callbacksMutex_ is held only for the copy, which lets a callback add
        // or remove callbacks.
        std::lock_guard calling(callingMutex_);
        std::vector<ReconfigurationCallback> callbacks;
        {
            std::lock_guard lock(callbacksMutex_);
            for (const auto& [token, callback] : callbacks_) {
                callbacks.push_back(callback);
            }
        }
        for (const auto& [display, flags] : changes) {
            for (const auto& callback : callbacks) {
                callback(display, DisplayChange::beginConfiguration);
                callback(display, flags);
            }
        }
    }
}

std::string MutterDisplayServices::backendName() const {
    return "GNOME Mutter display configuration";
}

namespace {

DisplayModeInfo modeInfo(const MonitorMode& mode, double scale) {
    DisplayModeInfo info;
    info.modeID = monitorDisplayID(mode.id);
    info.pixelWidth = mode.width;
    info.pixelHeight = mode.height;
    // The logical size is the pixel size divided by the scale and cut to whole numbers: 3840x2160
    // gives 1920x1080 at scale 2, and 1366 pixels give 1092 at 1.25. A scale below 1 counts as 1,
    // so the logical size never exceeds the pixels.
    const double factor = std::max(scale, 1.0);
    info.width = static_cast<std::int64_t>(mode.width / factor);
    info.height = static_cast<std::int64_t>(mode.height / factor);
    info.refreshRate = mode.refreshRate;
    return info;
}

DisplayDescription describe(const Monitor& m, const MonitorState& state) {
    DisplayDescription d;
    d.id = monitorDisplayID(m.connector);
    d.vendor = vendorNumberOf(m.vendor);
    d.model = numberOf(m.product);
    d.serial = numberOf(m.serial);
    d.name = m.displayName;
    d.connector = m.connector;
    d.builtin = m.builtin;
    d.online = m.placed;
    if (m.placed) {
        d.bounds = m.bounds;
        // Monitors of one logical monitor share its origin: the first of them (in Mutter's order) is the
        // one the others mirror.
        for (const auto& other : state.monitors) {
            // For A, B and C at one origin, in this order, A stops at itself and mirrors nothing,
            // while B and C both find A.
            if (other.connector == m.connector) {
                break;
            }
            if (other.placed && other.bounds.origin == m.bounds.origin) {
                d.mirrors = monitorDisplayID(other.connector);
                break;
            }
        }
    }
    if (const MonitorMode* mode = m.currentMode()) {
        d.currentMode = modeInfo(*mode, m.scale);
    }
    for (const auto& mode : m.modes) {
        d.modes.push_back(modeInfo(mode, m.scale));
    }
    return d;
}

}  // namespace

DisplaySnapshot MutterDisplayServices::snapshot() const {
    const MonitorState state = session_->lastState();
    DisplaySnapshot snapshot;
    // The primary logical monitor's first, in Mutter's order: those of a mirror set mirror the first.
    std::ptrdiff_t primaries = 0;
    std::vector<DisplayDescription> offline;
    for (const auto& monitor : state.monitors) {
        auto d = describe(monitor, state);
        if (!monitor.placed) {
            offline.push_back(std::move(d));
        } else if (monitor.primary) {
            // primaries counts those already at the front. With B first and then the primaries A
            // and C, the list grows from B to A, B and then to A, C, B.
            snapshot.displays.insert(snapshot.displays.begin() + primaries++, std::move(d));
        } else {
            snapshot.displays.push_back(std::move(d));
        }
    }
    // Chosen before the offline monitors are appended, so that none of them can become main. With
    // no primary monitor the first placed one is main.
    snapshot.main = snapshot.displays.empty() ? nullDisplayID : snapshot.displays.front().id;
    std::move(offline.begin(), offline.end(), std::back_inserter(snapshot.displays));
    // Virtual monitors have no EDID: ours carry the identity they were made with, also before Mutter
    // lists them.
    for (const auto& ours : session_->virtualMonitors()) {
        const auto& descriptor = ours->descriptor();
        auto d = std::find_if(snapshot.displays.begin(), snapshot.displays.end(),
                              [&](const DisplayDescription& e) { return e.id == ours->displayID(); });
        // Not listed by Mutter: the new entry gets its id here and its identity below, and the
        // other fields keep their defaults.
        if (d == snapshot.displays.end()) {
            d = snapshot.displays.emplace(snapshot.displays.end());
            d->id = ours->displayID();
        }
        d->vendor = descriptor.vendorID;
        d->model = descriptor.productID;
        d->serial = descriptor.serialNum;
        d->name = descriptor.name;
    }
    return snapshot;
}

namespace {

// Collects changes to the monitors' layout as Mutter's logical monitors (monitors that share one are a
// mirror set) and applies them in one ApplyMonitorsConfig, based on the state the transaction began
// with: Mutter refuses it when the monitors changed in between.
class MutterConfiguration final : public DisplayConfiguration {
  public:
    MutterConfiguration(std::shared_ptr<MutterSession> session, MonitorState state)
        : session_(std::move(session)), state_(std::move(state)) {
        // Rebuilds the logical monitors from the shared origins. Monitors without a place or a
        // current mode are left out of modes_ and groups_ alike, so a connector in modes_ is also
        // in one group; placed() and groupOf() rest on that.
        for (const auto& monitor : state_.monitors) {
            const MonitorMode* mode = monitor.currentMode();
            if (!monitor.placed || !mode) {
                continue;
            }
            modes_[monitor.connector] = mode->id;
            auto group = std::find_if(groups_.begin(), groups_.end(),
                                      [&](const Group& g) { return g.origin == monitor.bounds.origin; });
            if (group == groups_.end()) {
                groups_.push_back(
                    {monitor.bounds.origin, monitor.scale, monitor.transform, monitor.primary, {}});
                group = groups_.end() - 1;
            }
            group->connectors.push_back(monitor.connector);
        }
    }

    // Edits groups_ and modes_ only; nothing reaches Mutter before apply(). Failures are found
    // before leave() is called, so a refused request leaves the configuration as it was.
    ConfigurationResult configureMirror(DisplayID display, DisplayID mirrorOf) override {
        const Monitor* monitor = placed(display);
        if (!monitor || (mirrorOf != nullDisplayID && !placed(mirrorOf))) {
            return ConfigurationResult::unknownDisplay();
        }
        if (mirrorOf == nullDisplayID) {
            if (groupOf(monitor->connector).connectors.size() == 1) {
                return ConfigurationResult::success();  // mirrors nothing
            }
            // On its own, at its preferred mode, right of everything else.
            const MonitorMode* mode = preferredMode(*monitor);
            if (!mode) {
                return ConfigurationResult::failed();
            }
            leave(monitor->connector);
            // Measured after leave(), as the old set may now be sized by another connector. Groups
            // at 0 and 1920 that are 1920 and 2560 wide give the larger of 1920 and 4480, so the
            // monitor goes to 4480.
            double right = 0;
            for (const auto& group : groups_) {
                right = std::max(right, group.origin.x + width(group));
            }
            modes_[monitor->connector] = mode->id;
            groups_.push_back({Point{right, 0}, 1, 0, false, {monitor->connector}});
            return ConfigurationResult::success();
        }
        const std::string target = placed(mirrorOf)->connector;
        // Mutter shows the monitors of one logical monitor at one size: take a mode of the target's.
        const MonitorMode* shown = modeOf(target);
        // Among the modes of the target's size the nearest refresh rate wins. With 60 Hz shown and
        // 144, 59.94 and 50 offered, 144 is taken first, 59.94 replaces it and 50 does not. A tie
        // keeps the earlier mode.
        const MonitorMode* same = nullptr;
        for (const auto& mode : monitor->modes) {
            if (shown && mode.width == shown->width && mode.height == shown->height &&
                (!same || std::abs(mode.refreshRate - shown->refreshRate) <
                              std::abs(same->refreshRate - shown->refreshRate))) {
                same = &mode;
            }
        }
        if (!same) {
            return ConfigurationResult::failed();
        }
        // The main display that goes into a mirror set keeps the set main.
        const bool main = groupOf(monitor->connector).primary;
        leave(monitor->connector);
        modes_[monitor->connector] = same->id;
        // Looked up only after leave(), which may erase a group and shift the ones behind it; a
        // reference taken earlier could then lead to the wrong group.
        Group& set = groupOf(target);
        set.connectors.push_back(monitor->connector);
        set.primary = set.primary || main;
        return ConfigurationResult::success();
    }

    ConfigurationResult configureMode(DisplayID display, const DisplayModeInfo& mode) override {
        const Monitor* monitor = placed(display);
        if (!monitor) {
            return ConfigurationResult::unknownDisplay();
        }
        for (const auto& candidate : monitor->modes) {
            if (monitorDisplayID(candidate.id) == mode.modeID) {
                modes_[monitor->connector] = candidate.id;
                return ConfigurationResult::success();
            }
        }
        return ConfigurationResult::unknownDisplay();
    }

    // Scales ours and moves the logical monitors by the layout rule; false when nothing changes.
    bool arrange(const std::vector<OwnMonitor>& ours) {
        std::vector<ArrangedOutput> outputs;
        std::size_t main = SIZE_MAX;
        bool changed = false;
        for (auto& group : groups_) {
            ArrangedOutput output;
            // One of our connectors makes the whole logical monitor ours, since a mirror set has
            // one place and one scale.
            for (const auto& own : ours) {
                if (std::find(group.connectors.begin(), group.connectors.end(), own.connector) !=
                    group.connectors.end()) {
                    output.ours = true;
                    output.order = own.order;
                    output.placement = own.placement;
                    changed = changed || group.scale != own.scale;
                    group.scale = own.scale;
                }
            }
            // Sized after the scale is set, because the scale goes into layoutSize().
            output.bounds = {group.origin, {width(group), height(group)}};
            if (group.primary) {
                main = outputs.size();
            }
            outputs.push_back(output);
        }
        // origins[i] belongs to groups_[i], as one output was added for each group in order. main
        // stays SIZE_MAX when no group is primary.
        const auto origins = arrangeVirtualDisplays(outputs, main);
        for (std::size_t i = 0; i < groups_.size(); ++i) {
            changed = changed || groups_[i].origin != origins[i];
            groups_[i].origin = origins[i];
        }
        return changed;
    }

  protected:
    ConfigurationResult apply(ConfigureOption option) override {
        // Mutter wants a primary logical monitor; if the edits left none, the first one takes the
        // part.
        if (std::none_of(groups_.begin(), groups_.end(), [](const Group& g) { return g.primary; }) &&
            !groups_.empty()) {
            groups_.front().primary = true;
        }
        // Method 1 lasts until the monitors change (or Mutter ends), 2 is also stored.
        const std::uint32_t method = option == ConfigureOption::permanently ? 2 : 1;
        BusError error;
        const int r = session_->bus().with([&](sd_bus* bus) { return apply(bus, method, error); });
        if (r < 0) {
            kitLog(LogLevel::error, "mutter: ApplyMonitorsConfig failed: %s", error.text(r).c_str());
            return ConfigurationResult::failed();
        }
        return ConfigurationResult::success();
    }

  private:
    struct Group {
        Point origin;
        double scale = 1;
        std::uint32_t transform = 0;
        bool primary = false;
        std::vector<std::string> connectors;
    };

    // Finds a monitor this configuration can change: it has a place and, being in modes_, a group.
    // For others the answer is null, which the callers turn into unknownDisplay().
    const Monitor* placed(DisplayID display) const {
        const Monitor* monitor = state_.find(display);
        return monitor && monitor->placed && modes_.count(monitor->connector) ? monitor : nullptr;
    }

    // Looks up the chosen mode, not the one running now, so sizes follow edits that are not yet
    // applied. The pointer leads into state_, which stays unchanged for the life of the
    // configuration.
    const MonitorMode* modeOf(const std::string& connector) const {
        const auto chosen = modes_.find(connector);
        for (const auto& monitor : state_.monitors) {
            for (const auto& mode : monitor.modes) {
                if (monitor.connector == connector && chosen != modes_.end() && mode.id == chosen->second) {
                    return &mode;
                }
            }
        }
        return nullptr;
    }

    static const MonitorMode* preferredMode(const Monitor& monitor) {
        for (const auto& mode : monitor.modes) {
            if (mode.preferred) {
                return &mode;
            }
        }
        return monitor.currentMode();
    }

    // The connector must be in a group; callers make sure of it through placed(). The reference
    // holds only until groups_ grows or leave() erases from it.
    Group& groupOf(const std::string& connector) {
        return *std::find_if(groups_.begin(), groups_.end(), [&](const Group& g) {
            return std::find(g.connectors.begin(), g.connectors.end(), connector) != g.connectors.end();
        });
    }

    // Takes the monitor out of its logical monitor, which goes when it was the last in it.
    void leave(const std::string& connector) {
        Group& group = groupOf(connector);
        std::erase(group.connectors, connector);
        // An empty group must not stay, because size() reads the first connector of a group. The
        // index to erase is the distance of the group from the start of the vector.
        if (group.connectors.empty()) {
            groups_.erase(groups_.begin() + (&group - groups_.data()));
        }
    }

    double width(const Group& group) const { return size(group).width; }
    double height(const Group& group) const { return size(group).height; }
    Size size(const Group& group) const {
        const MonitorMode* mode = modeOf(group.connectors.front());
        return mode ? layoutSize(*mode, group.scale, group.transform, state_.logicalLayout) : Size{};
    }

    // Builds the arguments uu, a(iiduba(ssa{sv})) and a{sv}: serial and method, the logical
    // monitors, and an empty set of properties. Each step runs only while r is not negative, so
    // the first error skips the rest, the call included, and is returned.
    int apply(sd_bus* bus, std::uint32_t method, BusError& error) {
        BusMessage call;
        int r = sd_bus_message_new_method_call(bus, &call.message, "org.gnome.Mutter.DisplayConfig",
                                               "/org/gnome/Mutter/DisplayConfig",
                                               "org.gnome.Mutter.DisplayConfig", "ApplyMonitorsConfig");
        if (r >= 0) {
            r = sd_bus_message_append(call.message, "uu", state_.serial, method);
        }
        if (r >= 0) {
            r = sd_bus_message_open_container(call.message, 'a', "(iiduba(ssa{sv}))");
        }
        for (const auto& group : groups_) {
            if (r >= 0) {
                r = sd_bus_message_open_container(call.message, 'r', "iiduba(ssa{sv})");
            }
            if (r >= 0) {
                r = sd_bus_message_append(call.message, "iidub", static_cast<std::int32_t>(group.origin.x),
                                          static_cast<std::int32_t>(group.origin.y), group.scale,
                                          group.transform, group.primary ? 1 : 0);
            }
            if (r >= 0) {
                r = sd_bus_message_open_container(call.message, 'a', "(ssa{sv})");
            }
            for (const auto& connector : group.connectors) {
                if (r >= 0) {
                    // The trailing 0 is the number of entries in a{sv}: no properties are set for
                    // the monitor.
                    r = sd_bus_message_append(call.message, "(ssa{sv})", connector.c_str(),
                                              modes_.at(connector).c_str(), 0);
                }
            }
            if (r >= 0) {
                r = sd_bus_message_close_container(call.message);
            }
            if (r >= 0) {
                r = sd_bus_message_close_container(call.message);
            }
        }
        if (r >= 0) {
            r = sd_bus_message_close_container(call.message);
        }
        if (r >= 0) {
            r = sd_bus_message_append(call.message, "a{sv}", 0);
        }
        if (r >= 0) {
            BusMessage reply;
            // A timeout of 0 means the connection's default, which MutterBus::open() set to 5 s.
            r = sd_bus_call(bus, call.message, 0, &error.error, &reply.message);
        }
        return r;
    }

    std::shared_ptr<MutterSession> session_;
    MonitorState state_;
    std::map<std::string, std::string> modes_;  // connector: the mode id it is to run
    std::vector<Group> groups_;                 // the logical monitors to be
};

}  // namespace

bool arrangeMonitors(const std::shared_ptr<MutterSession>& session, const std::vector<OwnMonitor>& ours) {
    // Mutter refuses a configuration made for a state that changed meanwhile (its own layout of a monitor
    // that came or went): then once more on a fresh state.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Each of the up to three attempts builds a new configuration, as state() brings the fresh
        // serial and layout. Nothing to change counts as success, so a layout already in place
        // causes no call to ApplyMonitorsConfig.
        MutterConfiguration configuration(session, session->state());
        if (!configuration.arrange(ours) || configuration.complete(ConfigureOption::forSession)) {
            return true;
        }
    }
    return false;
}

std::unique_ptr<DisplayConfiguration> MutterDisplayServices::beginConfiguration() {
    // state() rather than lastState(), because Mutter would refuse a configuration that carries an
    // old serial.
    return std::make_unique<MutterConfiguration>(session_, session_->state());
}

std::uint64_t MutterDisplayServices::addReconfigurationCallback(ReconfigurationCallback callback) {
    std::lock_guard lock(callbacksMutex_);
    const auto token = nextToken_++;
    callbacks_.emplace(token, std::move(callback));
    return token;
}

void MutterDisplayServices::removeReconfigurationCallback(std::uint64_t token) {
    {
        std::lock_guard lock(callbacksMutex_);
        callbacks_.erase(token);
    }
    // Taking callingMutex_ and letting it go waits for a round of calls under way, after which the
    // callback is not called again. A callback that removes itself runs on the watcher thread,
    // which already holds the mutex and would wait for itself. Other callers must not hold a lock
    // that a callback needs, or both would wait for good.
    if (watcher_.get_id() != std::this_thread::get_id()) {
        std::lock_guard calling(callingMutex_);
    }
}

bool MutterDisplayServices::screenCaptureAllowed() const {
    // Mutter's session-bus screen cast asks nobody: a client of the user's own bus may record.
    return session_->bus().connected();
}

}  // namespace orvane::mutter

#include "OrvaneKit/Platform/Linux/Mutter/MutterDisplayServices.hpp"

#include <pthread.h>

#include <algorithm>

#include "OrvaneKit/Platform/Linux/Mutter/MutterVirtualDisplayBackend.hpp"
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

MonitorState MutterSession::state() {
    std::string error;
    auto fresh = bus_->with([&](sd_bus* b) { return readMonitorState(b, error); });
    if (fresh) {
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

void MutterSession::add(const std::shared_ptr<VirtualMonitor>& monitor) {
    std::lock_guard lock(mutex_);
    std::erase_if(monitors_, [](const std::weak_ptr<VirtualMonitor>& m) { return m.expired(); });
    monitors_.push_back(monitor);
}

std::vector<std::shared_ptr<VirtualMonitor>> MutterSession::virtualMonitors() const {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<VirtualMonitor>> live;
    for (const auto& weak : monitors_) {
        if (auto monitor = weak.lock()) {
            live.push_back(std::move(monitor));
        }
    }
    return live;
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
        stopping_ = true;
    }
    changed_.notify_all();
    watcher_.join();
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
            pending_ = false;
        }
        MonitorState now = session_->state();
        const auto changes = monitorChanges(last, now);
        last = std::move(now);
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

std::optional<Monitor> MutterDisplayServices::monitor(DisplayID display) const {
    const MonitorState state = session_->lastState();
    if (const Monitor* found = state.find(display)) {
        return *found;
    }
    return std::nullopt;
}

std::string MutterDisplayServices::backendName() const {
    return "GNOME Mutter display configuration";
}

std::vector<DisplayID> MutterDisplayServices::onlineDisplays() const {
    const MonitorState state = session_->lastState();
    std::vector<DisplayID> displays;
    for (const auto& monitor : state.monitors) {
        if (monitor.placed) {
            const DisplayID id = monitorDisplayID(monitor.connector);
            if (monitor.primary) {
                displays.insert(displays.begin(), id);
            } else {
                displays.push_back(id);
            }
        }
    }
    return displays;
}

std::vector<DisplayID> MutterDisplayServices::activeDisplays() const {
    auto displays = onlineDisplays();
    std::erase_if(displays, [&](DisplayID d) { return mirrorsDisplay(d) != nullDisplayID; });
    return displays;
}

DisplayID MutterDisplayServices::mainDisplay() const {
    const auto displays = onlineDisplays();
    return displays.empty() ? nullDisplayID : displays.front();
}

std::uint32_t MutterDisplayServices::vendorNumber(DisplayID display) const {
    if (auto ours = session_->virtualMonitor(display)) {
        return ours->descriptor().vendorID;
    }
    const auto m = monitor(display);
    return m ? vendorNumberOf(m->vendor) : 0;
}

std::uint32_t MutterDisplayServices::modelNumber(DisplayID display) const {
    if (auto ours = session_->virtualMonitor(display)) {
        return ours->descriptor().productID;
    }
    const auto m = monitor(display);
    return m ? numberOf(m->product) : 0;
}

std::uint32_t MutterDisplayServices::serialNumber(DisplayID display) const {
    if (auto ours = session_->virtualMonitor(display)) {
        return ours->descriptor().serialNum;
    }
    const auto m = monitor(display);
    return m ? numberOf(m->serial) : 0;
}

std::string MutterDisplayServices::displayName(DisplayID display) const {
    if (auto ours = session_->virtualMonitor(display)) {
        return ours->descriptor().name;
    }
    const auto m = monitor(display);
    return m ? m->displayName : std::string();
}

bool MutterDisplayServices::isBuiltin(DisplayID display) const {
    const auto m = monitor(display);
    return m && m->builtin;
}

bool MutterDisplayServices::isInMirrorSet(DisplayID display) const {
    const auto m = monitor(display);
    if (!m || !m->placed) {
        return false;
    }
    const MonitorState state = session_->lastState();
    return std::any_of(state.monitors.begin(), state.monitors.end(), [&](const Monitor& other) {
        return other.placed && other.connector != m->connector && other.bounds.origin == m->bounds.origin;
    });
}

DisplayID MutterDisplayServices::mirrorsDisplay(DisplayID display) const {
    // Monitors of one logical monitor share its origin: the first of them (in Mutter's order) is the one
    // the others mirror.
    const auto m = monitor(display);
    if (!m || !m->placed) {
        return nullDisplayID;
    }
    const MonitorState state = session_->lastState();
    for (const auto& other : state.monitors) {
        if (other.connector == m->connector) {
            return nullDisplayID;
        }
        if (other.placed && other.bounds.origin == m->bounds.origin) {
            return monitorDisplayID(other.connector);
        }
    }
    return nullDisplayID;
}

Rect MutterDisplayServices::bounds(DisplayID display) const {
    const auto m = monitor(display);
    return m && m->placed ? m->bounds : Rect{};
}

namespace {

DisplayModeInfo modeInfo(const MonitorMode& mode, double scale) {
    DisplayModeInfo info;
    info.modeID = monitorDisplayID(mode.id);
    info.pixelWidth = mode.width;
    info.pixelHeight = mode.height;
    const double factor = std::max(scale, 1.0);
    info.width = static_cast<std::int64_t>(mode.width / factor);
    info.height = static_cast<std::int64_t>(mode.height / factor);
    info.refreshRate = mode.refreshRate;
    return info;
}

}  // namespace

std::optional<DisplayModeInfo> MutterDisplayServices::currentMode(DisplayID display) const {
    const auto m = monitor(display);
    const MonitorMode* mode = m ? m->currentMode() : nullptr;
    if (!mode) {
        return std::nullopt;
    }
    return modeInfo(*mode, m->scale);
}

std::vector<DisplayModeInfo> MutterDisplayServices::allModes(DisplayID display) const {
    std::vector<DisplayModeInfo> modes;
    if (const auto m = monitor(display)) {
        for (const auto& mode : m->modes) {
            modes.push_back(modeInfo(mode, m->scale));
        }
    }
    return modes;
}

std::unique_ptr<DisplayConfiguration> MutterDisplayServices::beginConfiguration() {
    return nullptr;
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
    if (watcher_.get_id() != std::this_thread::get_id()) {
        std::lock_guard calling(callingMutex_);
    }
}

bool MutterDisplayServices::screenCaptureAllowed() const {
    // Mutter's session-bus screen cast asks nobody: a client of the user's own bus may record.
    return session_->bus().connected();
}

bool MutterDisplayServices::requestScreenCaptureAccess() {
    return screenCaptureAllowed();
}

}  // namespace orvane::mutter

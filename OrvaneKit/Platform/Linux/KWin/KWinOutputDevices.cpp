/*
 * Mirrors KWin's outputs from Wayland events and applies changes to them. open() binds the globals
 * on the caller's thread, fills the State with two round trips and only then starts the devices'
 * thread, which from there on does the dispatching. outputs() and apply() go through call(), which
 * queues a job for that thread and waits, so the State needs no lock. The listeners just record
 * what KWin sends and mark the State dirty when a batch is complete; run() then passes a fresh
 * list to the watcher. Teardown joins the thread, then drops the State, then the connection.
 */
#include "OrvaneKit/Platform/Linux/KWin/KWinOutputDevices.hpp"

#include <kde-output-device-v2-client-protocol.h>
#include <kde-output-management-v2-client-protocol.h>
#include <kde-output-order-v1-client-protocol.h>
#include <kde-primary-output-v1-client-protocol.h>
#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "OrvaneKit/Platform/Linux/Wlroots/WaylandClient.hpp"
#include "OrvaneKit/Runtime/KitLog.hpp"

namespace orvane::kwin {

namespace {

// The versions this code speaks: output names came with version 2 of the devices, priorities with
// version 3 of the management.
constexpr std::uint32_t outputDeviceVersion = 2;
constexpr std::uint32_t outputManagementVersion = 3;
constexpr std::uint32_t outputOrderVersion = 1;
constexpr std::uint32_t primaryOutputVersion = 2;

// How long a transaction waits for KWin's answer.
constexpr std::chrono::seconds answerTimeout{5};
constexpr std::chrono::milliseconds watchInterval{250};

}  // namespace

// One bound output device global. Its address is the data pointer of its listener and the back
// pointer of its modes, so State holds it by unique_ptr and it stays put while the vector grows.
struct KWinOutputDevices::Device {
    struct Mode {
        Device* device = nullptr;
        kde_output_device_mode_v2* proxy = nullptr;
        KWinMode mode;
    };

    State* state = nullptr;
    kde_output_device_v2* proxy = nullptr;
    std::uint32_t global = 0;
    std::vector<std::unique_ptr<Mode>> modes;  // their addresses are the listeners' data
    kde_output_device_mode_v2* currentMode = nullptr;
    std::string name;
    std::string make;
    std::string model;
    std::string serial;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t transform = 0;
    double scale = 1;
    bool enabled = false;
    bool complete = false;  // KWin has sent one "done"

    ~Device() {
        for (const auto& mode : modes) {
            wl_proxy_destroy(reinterpret_cast<wl_proxy*>(mode->proxy));
        }
        kde_output_device_v2_destroy(proxy);
    }

    // Turns the raw protocol state into the shared description. The layout rectangle is the
    // current mode turned by the transform, divided by the scale and rounded: 3840x2160 at scale
    // 1.5 gives 2560x1440 with transform 0 and 1440x2560 with transform 1. With no current mode
    // the position is kept and the size is 0 by 0.
    KWinOutput output() const {
        KWinOutput output;
        output.name = name;
        output.make = make;
        output.model = model;
        output.serial = serial;
        output.active = enabled;
        output.scale = scale > 0 ? scale : 1;
        for (const auto& mode : modes) {
            output.modes.push_back(mode->mode);
            if (mode->proxy == currentMode) {
                output.currentMode = mode->mode;
            }
        }
        if (output.currentMode) {
            // A quarter turn swaps the sides (transforms 1, 3, 5 and 7).
            const bool turned = transform % 2 == 1;
            const auto w =
                static_cast<double>(turned ? output.currentMode->height : output.currentMode->width);
            const auto h =
                static_cast<double>(turned ? output.currentMode->width : output.currentMode->height);
            output.rect = Rect{{static_cast<double>(x), static_cast<double>(y)},
                               {std::round(w / output.scale), std::round(h / output.scale)}};
        } else {
            output.rect = Rect{{static_cast<double>(x), static_cast<double>(y)}, {0, 0}};
        }
        return output;
    }
};

struct KWinOutputDevices::State {
    wlroots::WaylandClient* client = nullptr;
    std::vector<std::unique_ptr<Device>> devices;
    std::vector<std::string> order;
    std::vector<std::string> pendingOrder;
    kde_output_management_v2* management = nullptr;
    kde_output_order_v1* outputOrder = nullptr;
    kde_primary_output_v1* primaryOutput = nullptr;
    bool dirty = false;

    ~State() {
        devices.clear();
        if (outputOrder) {
            kde_output_order_v1_destroy(outputOrder);
        }
        if (primaryOutput) {
            kde_primary_output_v1_destroy(primaryOutput);
        }
        if (management) {
            kde_output_management_v2_destroy(management);
        }
    }

    void addDevice(const wlroots::WaylandClient::Global& global);
    void removeDevice(std::uint32_t global) {
        const auto before = devices.size();
        devices.erase(std::remove_if(devices.begin(), devices.end(),
                                     [global](const auto& device) { return device->global == global; }),
                      devices.end());
        dirty = dirty || devices.size() != before;
    }

    std::vector<KWinOutput> outputs() const {
        std::vector<KWinOutput> list;
        for (const auto& device : devices) {
            if (device->complete && !device->name.empty()) {
                list.push_back(device->output());
            }
        }
        // A name missing from `order` ranks at its end, and the stable sort keeps ties as
        // announced. With order {DP-1, HDMI-A-1} and devices HDMI-A-1, eDP-1, DP-1 the ranks are
        // 1, 2, 0, giving DP-1, HDMI-A-1, eDP-1.
        const auto rank = [this](const KWinOutput& output) {
            return std::find(order.begin(), order.end(), output.name) - order.begin();
        };
        std::stable_sort(list.begin(), list.end(),
                         [&](const KWinOutput& a, const KWinOutput& b) { return rank(a) < rank(b); });
        return list;
    }

    Device* find(const std::string& name) const {
        for (const auto& device : devices) {
            if (device->complete && device->name == name) {
                return device.get();
            }
        }
        return nullptr;
    }

    ConfigurationResult apply(const std::vector<OutputChange>& changes);
};

namespace {

using Device = KWinOutputDevices::Device;

Device& device(void* data) {
    return *static_cast<Device*>(data);
}

void modeSize(void* data, kde_output_device_mode_v2*, std::int32_t width, std::int32_t height) {
    auto& mode = static_cast<Device::Mode*>(data)->mode;
    mode.width = width;
    mode.height = height;
}
void modeRefresh(void* data, kde_output_device_mode_v2*, std::int32_t refresh) {
    static_cast<Device::Mode*>(data)->mode.refreshMillihertz = refresh;
}
void modePreferred(void*, kde_output_device_mode_v2*) {}
// The proxy is both the key and the thing to free: `currentMode` is cleared before it could
// dangle, the proxy is destroyed, then its Mode is erased. The loop must end there, as erase()
// invalidates the iterator.
void modeRemoved(void* data, kde_output_device_mode_v2* proxy) {
    auto* owner = static_cast<Device::Mode*>(data)->device;
    if (owner->currentMode == proxy) {
        owner->currentMode = nullptr;
    }
    auto& modes = owner->modes;
    for (auto it = modes.begin(); it != modes.end(); ++it) {
        if ((*it)->proxy == proxy) {
            wl_proxy_destroy(reinterpret_cast<wl_proxy*>(proxy));
            modes.erase(it);
            break;
        }
    }
}
const kde_output_device_mode_v2_listener modeListener{modeSize, modeRefresh, modePreferred, modeRemoved};

void deviceGeometry(void* data, kde_output_device_v2*, std::int32_t x, std::int32_t y, std::int32_t,
                    std::int32_t, std::int32_t, const char* make, const char* model, std::int32_t transform) {
    auto& d = device(data);
    d.x = x;
    d.y = y;
    d.make = make ? make : "";
    d.model = model ? model : "";
    d.transform = transform;
}
void deviceCurrentMode(void* data, kde_output_device_v2*, kde_output_device_mode_v2* mode) {
    device(data).currentMode = mode;
}
// The new mode object gets its listener within this handler, since libwayland drops events for a
// proxy without one and the size and refresh rate follow. The Mode is on the heap, so the
// listener's data pointer survives growth of `modes`.
void deviceMode(void* data, kde_output_device_v2*, kde_output_device_mode_v2* proxy) {
    auto& d = device(data);
    auto mode = std::make_unique<Device::Mode>();
    mode->device = &d;
    mode->proxy = proxy;
    kde_output_device_mode_v2_add_listener(proxy, &modeListener, mode.get());
    d.modes.push_back(std::move(mode));
}
// The other device handlers store values without marking anything; this event ends the batch, so
// the watcher hears once of a change of, say, position and scale together.
void deviceDone(void* data, kde_output_device_v2*) {
    auto& d = device(data);
    d.complete = true;
    d.state->dirty = true;
}
void deviceScale(void* data, kde_output_device_v2*, wl_fixed_t factor) {
    device(data).scale = wl_fixed_to_double(factor);
}
void deviceEdid(void*, kde_output_device_v2*, const char*) {}
void deviceEnabled(void* data, kde_output_device_v2*, std::int32_t enabled) {
    device(data).enabled = enabled != 0;
}
void deviceUuid(void*, kde_output_device_v2*, const char*) {}
void deviceSerial(void* data, kde_output_device_v2*, const char* serial) {
    device(data).serial = serial ? serial : "";
}
void deviceEisaId(void*, kde_output_device_v2*, const char*) {}
void deviceCapabilities(void*, kde_output_device_v2*, std::uint32_t) {}
void deviceOverscan(void*, kde_output_device_v2*, std::uint32_t) {}
void deviceVrrPolicy(void*, kde_output_device_v2*, std::uint32_t) {}
void deviceRgbRange(void*, kde_output_device_v2*, std::uint32_t) {}
void deviceName(void* data, kde_output_device_v2*, const char* name) {
    device(data).name = name ? name : "";
}
// Filled by position, so the order must be that of the protocol's events. The empty handlers are
// needed: libwayland aborts when an event arrives whose handler is null.
const kde_output_device_v2_listener deviceListener{
    deviceGeometry,     deviceCurrentMode, deviceMode,      deviceDone,     deviceScale,
    deviceEdid,         deviceEnabled,     deviceUuid,      deviceSerial,   deviceEisaId,
    deviceCapabilities, deviceOverscan,    deviceVrrPolicy, deviceRgbRange, deviceName};

void orderOutput(void* data, kde_output_order_v1*, const char* name) {
    static_cast<KWinOutputDevices::State*>(data)->pendingOrder.emplace_back(name ? name : "");
}
void orderDone(void* data, kde_output_order_v1*) {
    auto& state = *static_cast<KWinOutputDevices::State*>(data);
    state.order = std::move(state.pendingOrder);
    state.pendingOrder.clear();
    state.dirty = true;
}
const kde_output_order_v1_listener orderListener{orderOutput, orderDone};

// Used in place of the order list when KWin offers no kde_output_order_v1: with a single name in
// `order`, the primary output ranks 0 and the others share rank 1 and keep their places.
void primaryOutput(void* data, kde_primary_output_v1*, const char* name) {
    auto& state = *static_cast<KWinOutputDevices::State*>(data);
    state.order = {name ? name : ""};
    state.dirty = true;
}
const kde_primary_output_v1_listener primaryListener{primaryOutput};

// Lives on the stack of State::apply(), which destroys the configuration, and with it the
// listener, before returning.
struct Answer {
    int value = 0;  // 1 applied, -1 failed
};
void configurationApplied(void* data, kde_output_configuration_v2*) {
    static_cast<Answer*>(data)->value = 1;
}
void configurationFailed(void* data, kde_output_configuration_v2*) {
    static_cast<Answer*>(data)->value = -1;
}
const kde_output_configuration_v2_listener configurationListener{configurationApplied, configurationFailed};

}  // namespace

void KWinOutputDevices::State::addDevice(const wlroots::WaylandClient::Global& global) {
    auto d = std::make_unique<Device>();
    d->state = this;
    d->global = global.name;
    d->proxy = static_cast<kde_output_device_v2*>(
        client->bind(global, &kde_output_device_v2_interface, outputDeviceVersion));
    kde_output_device_v2_add_listener(d->proxy, &deviceListener, d.get());
    devices.push_back(std::move(d));
}

// Runs on the devices' thread, so it has to dispatch the connection itself to receive the answer.
// The changes are first collected in a configuration object; nothing takes effect until the apply
// request, so an unknown output or mode can still end it with no output touched. An empty list of
// changes is sent as well.
ConfigurationResult KWinOutputDevices::State::apply(const std::vector<OutputChange>& changes) {
    if (!management) {
        kitLog(LogLevel::error,
               "KWin: no kde_output_management_v2 for this program: outputs cannot be changed");
        return ConfigurationResult::failed();
    }
    auto* configuration = kde_output_management_v2_create_configuration(management);
    Answer answer;
    kde_output_configuration_v2_add_listener(configuration, &configurationListener, &answer);
    for (const auto& change : changes) {
        Device* d = find(change.output);
        kde_output_device_mode_v2* mode = nullptr;
        // KWin takes a mode as one of its own objects, so the wanted mode is looked up among those
        // the device offered; if several compare equal, the last one is used.
        if (d && change.mode) {
            for (const auto& offered : d->modes) {
                if (offered->mode == *change.mode) {
                    mode = offered->proxy;
                }
            }
        }
        if (!d || (change.mode && !mode)) {
            kde_output_configuration_v2_destroy(configuration);
            return ConfigurationResult::unknownDisplay();
        }
        if (change.enabled) {
            kde_output_configuration_v2_enable(configuration, d->proxy, *change.enabled ? 1 : 0);
        }
        if (mode) {
            kde_output_configuration_v2_mode(configuration, d->proxy, mode);
        }
        if (change.position) {
            kde_output_configuration_v2_position(configuration, d->proxy,
                                                 static_cast<std::int32_t>(std::lround(change.position->x)),
                                                 static_cast<std::int32_t>(std::lround(change.position->y)));
        }
        if (change.scale) {
            kde_output_configuration_v2_scale(configuration, d->proxy, wl_fixed_from_double(*change.scale));
        }
    }
    kde_output_configuration_v2_apply(configuration);
    // Waits in slices of 100 ms so that the deadline is checked between them. Other events
    // dispatched meanwhile update the State as usual. A broken connection ends the wait with the
    // value still 0, which is reported as not answered.
    const auto deadline = std::chrono::steady_clock::now() + answerTimeout;
    while (answer.value == 0 && std::chrono::steady_clock::now() < deadline) {
        if (!client->dispatch(std::chrono::milliseconds(100))) {
            break;
        }
    }
    kde_output_configuration_v2_destroy(configuration);
    if (answer.value != 1) {
        kitLog(LogLevel::error, "KWin: the output configuration was %s",
               answer.value == 0 ? "not answered" : "refused");
        return ConfigurationResult::failed();
    }
    // The devices' new state follows the answer.
    client->roundtrip();
    return ConfigurationResult::success();
}

// `client` is declared before `devices`, so an early return destroys the State's proxies while the
// connection still exists; the thread has not started then and the destructor skips the join.
std::shared_ptr<KWinOutputDevices> KWinOutputDevices::open(const std::string& socket, std::string& whyNot) {
    auto client = wlroots::WaylandClient::connect(socket, whyNot);
    if (!client) {
        return nullptr;
    }
    if (!client->offers(kde_output_device_v2_interface.name)) {
        whyNot =
            "the compositor offers this program no kde_output_device_v2 (KWin lists it only for programs "
            "whose .desktop file names it in X-KDE-Wayland-Interfaces)";
        return nullptr;
    }
    auto devices = std::shared_ptr<KWinOutputDevices>(new KWinOutputDevices());
    const char* environment = std::getenv("WAYLAND_DISPLAY");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // An explicit socket wins over the environment, and a name with a slash is taken as a path.
    // With no socket, WAYLAND_DISPLAY=wayland-1 and XDG_RUNTIME_DIR=/run/user/1000 this gives
    // /run/user/1000/wayland-1.
    std::string name = !socket.empty() ? socket : environment ? environment : "wayland-0";
    devices->socketPath_ =
        name.find('/') != std::string::npos ? name : std::string(runtime ? runtime : "") + "/" + name;
    devices->state_ = std::make_unique<State>();
    State& state = *devices->state_;
    state.client = client.get();
    Versions& versions = devices->versions_;
    state.management = static_cast<kde_output_management_v2*>(client->bind(
        &kde_output_management_v2_interface, outputManagementVersion, &versions.outputManagement));
    state.outputOrder = static_cast<kde_output_order_v1*>(
        client->bind(&kde_output_order_v1_interface, outputOrderVersion, &versions.outputOrder));
    if (state.outputOrder) {
        kde_output_order_v1_add_listener(state.outputOrder, &orderListener, &state);
    } else {
        state.primaryOutput = static_cast<kde_primary_output_v1*>(
            client->bind(&kde_primary_output_v1_interface, primaryOutputVersion, &versions.primaryOutput));
        if (state.primaryOutput) {
            kde_primary_output_v1_add_listener(state.primaryOutput, &primaryListener, &state);
        }
    }
    for (const auto& global : client->globals()) {
        if (global.interface == kde_output_device_v2_interface.name) {
            versions.outputDevice = std::min(global.version, outputDeviceVersion);
            state.addDevice(global);
        } else if (global.interface == "zkde_screencast_unstable_v1") {
            versions.screencast = global.version;
        } else if (global.interface == "org_kde_kwin_fake_input") {
            versions.fakeInput = global.version;
        }
    }
    // From here on outputs plugged in or out are followed. The lambda refers to the State, which
    // lives until the destructor has joined the thread.
    client->watchGlobals([&state](const wlroots::WaylandClient::Global& global, bool added) {
        if (global.interface != kde_output_device_v2_interface.name) {
            return;
        }
        if (added) {
            state.addDevice(global);
        } else {
            state.removeDevice(global.name);
        }
    });
    // The first round trip brings the devices' state, the second the modes' (new objects of the first).
    if (!client->roundtrip() || !client->roundtrip()) {
        whyNot = "KWin broke the connection: " + client->failure();
        return nullptr;
    }
    // The initial load is not a change, so the watcher is not called for it.
    state.dirty = false;
    kitLog(LogLevel::info,
           "KWin: kde_output_device_v2 version %u (%zu outputs), kde_output_management_v2 version %u, "
           "kde_output_order_v1 version %u, kde_primary_output_v1 version %u; granted to this program: "
           "zkde_screencast_unstable_v1 version %u, org_kde_kwin_fake_input version %u",
           versions.outputDevice, state.devices.size(), versions.outputManagement, versions.outputOrder,
           versions.primaryOutput, versions.screencast, versions.fakeInput);
    devices->client_ = std::move(client);
    // Started last, when all that run() uses is in place. It gets a raw pointer: a shared one
    // would keep the object alive, and the destructor, which ends the thread, would not run.
    devices->thread_ = std::thread([raw = devices.get()] { raw->run(); });
    return devices;
}

// Wakes the thread so that it sees `stopping_` at once and not after `watchInterval`. The last
// owner must let go on another thread, as a thread cannot join itself.
KWinOutputDevices::~KWinOutputDevices() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    if (thread_.joinable()) {
        client_->wake();
        thread_.join();
    }
    state_.reset();  // its proxies go before the connection
}

void KWinOutputDevices::run() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                break;
            }
        }
        const bool alive = client_->dispatch(watchInterval);
        // Swapped out under the lock and run without it, so other threads can queue more jobs
        // while these run; those wait for the next turn.
        std::vector<std::function<void()>> jobs;
        {
            std::lock_guard lock(mutex_);
            jobs.swap(jobs_);
        }
        for (const auto& job : jobs) {
            if (alive) {
                job();
            }
            std::lock_guard lock(mutex_);
            ++ran_;
        }
        if (!alive) {
            kitLog(LogLevel::error, "KWin: the output devices' connection broke: %s",
                   client_->failure().c_str());
            std::lock_guard lock(mutex_);
            ended_ = true;
        }
        finished_.notify_all();
        if (!alive) {
            break;
        }
        // Cleared before the watcher runs: if the watcher calls outputs() or apply(), their round
        // trip may bring a further change, which must mark the State again.
        if (state_->dirty) {
            state_->dirty = false;
            changed();
        }
    }
    // Releases callers whose jobs were queued after the last swap and will not run; `ended_` makes
    // their call() return false.
    std::lock_guard lock(mutex_);
    ended_ = true;
    finished_.notify_all();
}

// Jobs run in the order queued, so one counter is enough to know that one's own is done: with
// `queued_` and `ran_` both at 4, the job gets ticket 5 and the wait ends when `ran_` reaches 5.
// On the devices' thread the job runs at once, since waiting there for itself would never end.
bool KWinOutputDevices::call(const std::function<void()>& job) {
    if (std::this_thread::get_id() == thread_.get_id()) {
        job();
        return true;
    }
    std::unique_lock lock(mutex_);
    if (ended_ || stopping_) {
        return false;
    }
    jobs_.push_back(job);
    const std::uint64_t ticket = ++queued_;
    client_->wake();
    // No time limit: the job refers to the caller's variables, and the thread runs it within one wait for
    // events (plus its own bounded waits) unless the thread ends first.
    finished_.wait(lock, [&] { return ran_ >= ticket || ended_; });
    return ran_ >= ticket && !ended_;
}

// The watcher runs with `watcherMutex_` held. That is why watch() returns only after a running
// call has finished, and also why the watcher must not call watch() itself, which would lock the
// same mutex twice.
void KWinOutputDevices::changed() {
    const auto now = state_->outputs();
    std::lock_guard lock(watcherMutex_);
    if (watcher_) {
        watcher_(now);
    }
}

void KWinOutputDevices::watch(std::function<void(const std::vector<KWinOutput>&)> watcher) {
    std::lock_guard lock(watcherMutex_);
    watcher_ = std::move(watcher);
}

// The round trip first lets events already sent by KWin reach the State. If it fails, or the
// thread has ended, the list stays empty, which looks the same as KWin having no outputs.
std::vector<KWinOutput> KWinOutputDevices::outputs() {
    std::vector<KWinOutput> result;
    call([&] {
        if (client_->roundtrip()) {
            result = state_->outputs();
        }
    });
    return result;
}

// Starts as failed, so that is the answer when call() cannot run the job.
ConfigurationResult KWinOutputDevices::apply(const std::vector<OutputChange>& changes) {
    auto result = ConfigurationResult::failed();
    call([&] { result = state_->apply(changes); });
    return result;
}

}  // namespace orvane::kwin

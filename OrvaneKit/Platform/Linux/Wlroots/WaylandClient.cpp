/*
 * Holds one Wayland connection with its registry and outputs, and pumps its events. connect makes
 * two round trips before handing out the client, so callers can look up globals and output names
 * at once; later changes arrive through the same listeners, on the thread that runs roundtrip or
 * dispatch. No lock guards the lists of globals and outputs, so other threads should keep to
 * wake(), which only writes to an eventfd that dispatch polls beside the socket.
 */
#include "OrvaneKit/Platform/Linux/Wlroots/WaylandClient.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace orvane::wlroots {

namespace {

void onGlobal(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
    static_cast<WaylandClient*>(data)->addGlobal(name, interface, version);
}

void onGlobalRemove(void* data, wl_registry*, std::uint32_t name) {
    static_cast<WaylandClient*>(data)->removeGlobal(name);
}

const wl_registry_listener registryListener{onGlobal, onGlobalRemove};

// libwayland aborts the program when an event arrives for a null listener entry, so the events
// that are not needed here still get empty handlers.
void outputGeometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                    const char*, const char*, std::int32_t) {}
void outputMode(void*, wl_output*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {}
void outputDone(void*, wl_output*) {}
void outputScale(void*, wl_output*, std::int32_t) {}
void outputName(void* data, wl_output* output, const char* name) {
    static_cast<WaylandClient*>(data)->nameOutput(output, name);
}
void outputDescription(void*, wl_output*, const char*) {}

const wl_output_listener outputListener{outputGeometry, outputMode, outputDone,
                                        outputScale,    outputName, outputDescription};

}  // namespace

std::unique_ptr<WaylandClient> WaylandClient::connect(const std::string& socket, std::string& whyNot) {
    wl_display* display = wl_display_connect(socket.empty() ? nullptr : socket.c_str());
    if (!display) {
        whyNot = std::string("no Wayland compositor answers: ") + std::strerror(errno);
        return nullptr;
    }
    // If this fails, wakeFd is -1: poll ignores negative descriptors, so dispatch still works, but
    // wake() cannot cut it short.
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    auto client = std::unique_ptr<WaylandClient>(new WaylandClient(display, wakeFd));
    client->registry_ = wl_display_get_registry(display);
    wl_registry_add_listener(client->registry_, &registryListener, client.get());
    // The first round trip lists the globals, the second brings the outputs' names.
    if (!client->roundtrip() || !client->roundtrip()) {
        whyNot = "the Wayland compositor broke the connection";
        return nullptr;
    }
    return client;
}

// Proxies go before the disconnect, which frees the connection they use. Those returned by bind()
// are not tracked here, so the callers must destroy them while this client still exists.
WaylandClient::~WaylandClient() {
    for (const auto& output : outputs_) {
        wl_output_destroy(output.proxy);
    }
    if (registry_) {
        wl_registry_destroy(registry_);
    }
    wl_display_disconnect(display_);
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
    }
}

void WaylandClient::addGlobal(std::uint32_t name, const char* interface, std::uint32_t version) {
    globals_.push_back({name, interface, version});
    if (globalWatcher_) {
        globalWatcher_(globals_.back(), true);
    }
    // An output too old to send the name event is not bound, so output() cannot find it. Binding
    // at exactly that version keeps later events, for which the listener has no handler, from
    // arriving.
    if (std::strcmp(interface, wl_output_interface.name) == 0 && version >= WL_OUTPUT_NAME_SINCE_VERSION) {
        auto* output = static_cast<wl_output*>(
            wl_registry_bind(registry_, name, &wl_output_interface, WL_OUTPUT_NAME_SINCE_VERSION));
        wl_output_add_listener(output, &outputListener, this);
        outputs_.push_back({output, {}});
    }
}

void WaylandClient::removeGlobal(std::uint32_t name) {
    // Told before the erase, so that the watcher still sees the interface and version of what goes
    // away.
    if (globalWatcher_) {
        for (const auto& global : globals_) {
            if (global.name == name) {
                globalWatcher_(global, false);
            }
        }
    }
    globals_.erase(
        std::remove_if(globals_.begin(), globals_.end(), [name](const Global& g) { return g.name == name; }),
        globals_.end());
}

void WaylandClient::nameOutput(wl_output* proxy, const char* name) {
    for (auto& output : outputs_) {
        if (output.proxy == proxy) {
            output.name = name;
        }
    }
}

void* WaylandClient::bind(const wl_interface* interface, std::uint32_t maxVersion, std::uint32_t* bound) {
    for (const auto& global : globals_) {
        if (global.interface == interface->name) {
            if (bound) {
                *bound = std::min(global.version, maxVersion);
            }
            return bind(global, interface, maxVersion);
        }
    }
    return nullptr;
}

void* WaylandClient::bind(const Global& global, const wl_interface* interface, std::uint32_t maxVersion) {
    // Asking for more than the compositor offers is a protocol error that ends the connection:
    // offered 4 with a maximum of 2 binds 2, offered 1 binds 1.
    return wl_registry_bind(registry_, global.name, interface, std::min(global.version, maxVersion));
}

bool WaylandClient::offers(const char* interface) const {
    return std::any_of(globals_.begin(), globals_.end(),
                       [&](const Global& g) { return g.interface == interface; });
}

std::uint32_t WaylandClient::version(const char* interface) const {
    const auto found = std::find_if(globals_.begin(), globals_.end(),
                                    [&](const Global& g) { return g.interface == interface; });
    return found == globals_.end() ? 0 : found->version;
}

wl_output* WaylandClient::output(const std::string& name) const {
    for (const auto& output : outputs_) {
        if (output.name == name) {
            return output.proxy;
        }
    }
    return nullptr;
}

bool WaylandClient::roundtrip() {
    return wl_display_roundtrip(display_) >= 0;
}

bool WaylandClient::dispatch(std::chrono::milliseconds timeout) {
    // prepare_read refuses while events wait undispatched, so those are handled first. Once it
    // succeeds, each way out must either read or cancel, or other readers of the display would
    // wait for this one.
    while (wl_display_prepare_read(display_) != 0) {
        if (wl_display_dispatch_pending(display_) < 0) {
            return false;
        }
    }
    // EAGAIN means that the socket is full: the rest stays queued for a later flush, and the
    // connection still stands.
    if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
        wl_display_cancel_read(display_);
        return false;
    }
    pollfd fds[2] = {{wl_display_get_fd(display_), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, static_cast<int>(timeout.count()));
    if (ready > 0 && (fds[0].revents & POLLIN)) {
        if (wl_display_read_events(display_) < 0) {
            return false;
        }
    } else {
        wl_display_cancel_read(display_);
    }
    // One read resets the counter however many wakes came: three calls leave 3, and the read takes
    // it to 0. A wake() sent before the poll is kept too and makes it return at once.
    if (ready > 0 && (fds[1].revents & POLLIN)) {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto n = ::read(wakeFd_, &count, sizeof count);
    }
    if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR))) {
        return false;
    }
    return wl_display_dispatch_pending(display_) >= 0;
}

std::string WaylandClient::failure() const {
    const int error = wl_display_get_error(display_);
    if (error == EPROTO) {
        const wl_interface* interface = nullptr;
        std::uint32_t id = 0;
        const std::uint32_t code = wl_display_get_protocol_error(display_, &interface, &id);
        return std::string("protocol error ") + std::to_string(code) + " on " +
               (interface ? interface->name : "an unknown interface");
    }
    return error ? std::strerror(error) : "the connection was closed";
}

void WaylandClient::wake() {
    const std::uint64_t one = 1;
    // The result can be ignored when the counter is too full to take one more: it is then readable
    // already, so poll returns anyway.
    [[maybe_unused]] const auto n = ::write(wakeFd_, &one, sizeof one);
}

}  // namespace orvane::wlroots

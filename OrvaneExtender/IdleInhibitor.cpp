/*
 * Keeps a Wayland desktop from going idle for as long as the returned object lives. forWindow
 * tries the compositor's protocol first and turns to the session bus when binding fails; an object
 * it returns holds one of the two, which is how way() tells them apart. The Wayland side waits for
 * the compositor's answer on a private queue, while the bus side sends its request and takes the
 * answer later through state it shares with the destructor.
 */
#include "OrvaneExtender/IdleInhibitor.hpp"

#include <qpa/qplatformnativeinterface.h>
#include <wayland-client.h>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <cstring>

#include "OrvaneKit/Runtime/KitLog.hpp"
#include "idle-inhibit-unstable-v1-client-protocol.h"

namespace orvane::app {

namespace {

// The service's name serves as its interface name too, hence its second use as the third argument.
QDBusMessage sessionCall(const QString& method) {
    return QDBusMessage::createMethodCall(SessionIdleInhibit::service, SessionIdleInhibit::path,
                                          SessionIdleInhibit::service, method);
}

}  // namespace

// Shared with the pending answer, which may come after the inhibition was let go.
struct SessionIdleInhibit::State {
    QDBusConnection bus;
    // Empty until the session manager answers, and for good if it refuses.
    std::optional<unsigned> cookie;
    bool released = false;

    // Needs a cookie, so both callers make sure there is one. The message is sent without waiting
    // for a reply, which lets the destructor use it.
    void uninhibit() {
        QDBusMessage call = sessionCall("Uninhibit");
        call << *cookie;
        bus.send(call);
    }
};

// The callback holds its own reference to the state, so an answer may arrive after this object is
// gone. If the object dies first and cookie 7 arrives later, the callback finds `released` set and
// gives 7 back at once.
SessionIdleInhibit::SessionIdleInhibit(QDBusConnection bus, const QString& reason)
    : state_(std::make_shared<State>(State{bus, std::nullopt, false})) {
    QDBusMessage call = sessionCall("Inhibit");
    // The application, no X11 window, the reason, and what to inhibit.
    call << QGuiApplication::desktopFileName() << 0u << reason << idleFlag;
    // The watcher has no parent, so the callback deletes it.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
    QObject::connect(
        watcher, &QDBusPendingCallWatcher::finished, [state = state_](QDBusPendingCallWatcher* done) {
            done->deleteLater();
            const QDBusPendingReply<unsigned> reply = *done;
            if (reply.isError()) {
                kitLog(LogLevel::error, "the session manager refused to keep the screen awake: %s",
                       reply.error().message().toUtf8().constData());
                return;
            }
            state->cookie = reply.value();
            if (state->released) {
                state->uninhibit();
            }
        });
}

// With the cookie here, the inhibition ends now. Without it, the flag leaves the job to the
// pending answer, so a granted cookie is given back in either order.
SessionIdleInhibit::~SessionIdleInhibit() {
    state_->released = true;
    if (state_->cookie) {
        state_->uninhibit();
    }
}

// Asks the bus daemon who is registered, not the session manager itself. One that could be started
// on demand but is not running counts as absent.
bool SessionIdleInhibit::available(const QDBusConnection& bus) {
    return bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(service);
}

// The protocol's objects, on an event queue of their own so that Qt's queue never sees them.
struct IdleInhibitor::Protocol {
    wl_display* display = nullptr;
    wl_event_queue* queue = nullptr;
    wl_registry* registry = nullptr;
    zwp_idle_inhibit_manager_v1* manager = nullptr;
    zwp_idle_inhibitor_v1* inhibitor = nullptr;

    // Objects go before the queue they are attached to. The flush sends their destroy requests;
    // the display connection is Qt's and stays open. The null checks cover a bind that found no
    // manager.
    ~Protocol() {
        if (inhibitor) {
            zwp_idle_inhibitor_v1_destroy(inhibitor);
        }
        if (manager) {
            zwp_idle_inhibit_manager_v1_destroy(manager);
        }
        if (registry) {
            wl_registry_destroy(registry);
        }
        if (display) {
            wl_display_flush(display);
        }
        if (queue) {
            wl_event_queue_destroy(queue);
        }
    }

    // Runs once for each global the compositor announces, and binds the first idle-inhibit manager
    // at version 1.
    static void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
        auto* self = static_cast<Protocol*>(data);
        if (!self->manager && std::strcmp(interface, zwp_idle_inhibit_manager_v1_interface.name) == 0) {
            self->manager = static_cast<zwp_idle_inhibit_manager_v1*>(
                wl_registry_bind(registry, name, &zwp_idle_inhibit_manager_v1_interface, 1));
        }
    }
    // Does nothing but must exist: libwayland calls the listener's entry for this event, and a
    // null one would crash.
    static void globalRemove(void*, wl_registry*, uint32_t) {}

    // Binds the manager when the compositor has one.
    bool bind(wl_display* to) {
        // Static because libwayland keeps the pointer to the listener, not a copy.
        static const wl_registry_listener listener{&Protocol::global, &Protocol::globalRemove};
        display = to;
        queue = wl_display_create_queue(display);
        // The registry is created through a wrapper so that it starts out on the private queue.
        // Moving the real display to that queue would affect Qt, and moving the registry after
        // creation could let its first events land on Qt's queue.
        auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
        wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
        registry = wl_display_get_registry(wrapper);
        wl_proxy_wrapper_destroy(wrapper);
        wl_registry_add_listener(registry, &listener, this);
        // Blocks until the compositor has handled the registry request. The globals have been
        // announced by then, so a null manager means the protocol is not offered.
        return wl_display_roundtrip_queue(display, queue) >= 0 && manager;
    }
};

std::unique_ptr<IdleInhibitor> IdleInhibitor::forWindow(QWindow* window, const QString& reason) {
    if (!window || !QGuiApplication::platformName().startsWith("wayland")) {
        return nullptr;
    }
    QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
    auto* display =
        native ? static_cast<wl_display*>(native->nativeResourceForIntegration("wl_display")) : nullptr;
    auto* surface =
        native ? static_cast<wl_surface*>(native->nativeResourceForWindow("surface", window)) : nullptr;
    if (!display || !surface) {
        return nullptr;
    }
    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<IdleInhibitor> inhibitor(new IdleInhibitor);
    auto protocol = std::make_unique<Protocol>();
    if (protocol->bind(display)) {
        protocol->inhibitor = zwp_idle_inhibit_manager_v1_create_inhibitor(protocol->manager, surface);
        // Sends the request now instead of whenever the connection is next flushed.
        wl_display_flush(display);
        inhibitor->protocol_ = std::move(protocol);
        kitLog(LogLevel::info, "keeping the screen awake: idle inhibitor on the monitor window");
        return inhibitor;
    }
    // Lets go of the registry and queue before taking the other way.
    protocol.reset();
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (SessionIdleInhibit::available(bus)) {
        inhibitor->session_ = std::make_unique<SessionIdleInhibit>(bus, reason);
        kitLog(LogLevel::info, "keeping the screen awake: the session manager's idle inhibition");
        return inhibitor;
    }
    kitLog(LogLevel::defaultLevel,
           "this Wayland desktop offers no way to keep the screen awake (no idle-inhibit protocol, no "
           "session manager)");
    return nullptr;
}

// Defined here because unique_ptr needs the complete Protocol type to delete it.
IdleInhibitor::~IdleInhibitor() = default;

IdleInhibitor::Way IdleInhibitor::way() const {
    return protocol_ ? Way::waylandProtocol : Way::sessionManager;
}

}  // namespace orvane::app

/*
 * Turns pointer, scroll and stylus events into input on a GNOME desktop, by D-Bus calls to
 * Mutter's remote-desktop sessions or through a uinput pen. A pointer or scroll event first goes
 * to moveTo(), which picks the monitor for the point and sends the motion; the button or axis call
 * then goes to that same monitor's session. One mutex is held for a whole post, so no other post
 * can slip in between a motion and the press that depends on it.
 */
#include "OrvaneKit/Platform/Linux/Mutter/RemoteDesktopPoster.hpp"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "OrvaneKit/Platform/Linux/Mutter/MutterVirtualDisplayBackend.hpp"
#include "OrvaneKit/Platform/Linux/UInput/UInputPenDevice.hpp"
#include "OrvaneKit/Runtime/KitLog.hpp"

namespace orvane::mutter {

namespace {

constexpr auto remoteDesktopName = "org.gnome.Mutter.RemoteDesktop";
constexpr auto remoteDesktopSession = "org.gnome.Mutter.RemoteDesktop.Session";

// `types` is the D-Bus signature of `args`, which sd-bus reads as C varargs: each argument must
// have the type its letter stands for, double for "d" and int for "b". The reply's content is not
// wanted, but the call still waits for it, so a refusal by Mutter comes back as a negative result.
template <class... Args>
bool notify(VirtualMonitor& monitor, const char* member, const char* types, Args... args) {
    return monitor.bus().with([&](sd_bus* bus) {
        BusError error;
        const int r = sd_bus_call_method(bus, remoteDesktopName, monitor.remoteDesktopPath().c_str(),
                                         remoteDesktopSession, member, &error.error, nullptr, types, args...);
        if (r < 0) {
            kitLog(LogLevel::error, "mutter: %s failed: %s", member, error.text(r).c_str());
        }
        return r >= 0;
    });
}

}  // namespace

std::shared_ptr<RemoteDesktopPoster> RemoteDesktopPoster::create(std::shared_ptr<MutterSession> session,
                                                                 std::string uinputPath) {
    std::shared_ptr<RemoteDesktopPoster> poster(new RemoteDesktopPoster);
    poster->session_ = std::move(session);
    std::string noPen;
    // Failing to open the pen is not an error: pen_ stays null, and post() then takes tablet
    // events down the pointer path.
    poster->pen_ = uinput::UInputPenDevice::open(uinputPath, noPen);
    kitLog(LogLevel::info, "input: Mutter remote desktop, stylus %s",
           poster->pen_ ? "through a uinput pen" : "as pointer events (no writable uinput device)");
    return poster;
}

// held_ is weak and is reset by a mouse-up, so nothing is sent when no button is down or the
// monitor is already gone.
RemoteDesktopPoster::~RemoteDesktopPoster() {
    std::lock_guard lock(mutex_);
    // A session that ends in the middle of a drag must not leave the button down.
    if (auto monitor = held_.lock()) {
        button(*monitor, false);
    }
}

bool RemoteDesktopPoster::isTrusted() const {
    std::lock_guard lock(mutex_);
    return session_->bus().connected();
}

std::shared_ptr<VirtualMonitor> RemoteDesktopPoster::moveTo(const Point& position) {
    // NaN fails each comparison and passes through std::clamp unchanged, so during a drag it would
    // reach Mutter as a coordinate.
    if (!std::isfinite(position.x) || !std::isfinite(position.y)) {
        return nullptr;
    }
    const MonitorState state = session_->lastState();
    auto targets = session_->virtualMonitors();
    const auto recordings = session_->recordings();
    targets.insert(targets.end(), recordings.begin(), recordings.end());
    for (auto& monitor : targets) {
        const Monitor* shown = state.find(monitor->displayID());
        // A side under 1 would put the upper bound of the clamp below, width - 1, under its lower
        // bound of 0, which std::clamp does not allow.
        if (!shown || !shown->placed || shown->bounds.width() < 1 || shown->bounds.height() < 1) {
            continue;
        }
        const Rect& box = shown->bounds;
        // The right and bottom edges are exclusive, so a point on the border of two adjoining
        // monitors belongs to one of them.
        const bool inside = position.x >= box.minX() && position.x < box.maxX() && position.y >= box.minY() &&
                            position.y < box.maxY();
        // A drag that leaves the monitor stays on it, clamped to its edge.
        if (!inside && held_.lock() != monitor) {
            continue;
        }
        // Stream coordinates are the stream's pixels; the layout may be scaled.
        const MonitorMode* mode = shown->currentMode();
        // A mode 3840 pixels wide laid out 1920 units wide gives 2, so a point 100 units from the
        // left edge is sent as 200.
        const double factor = mode ? mode->width / box.width() : 1;
        const double x = std::clamp(position.x - box.minX(), 0.0, box.width() - 1) * factor;
        const double y = std::clamp(position.y - box.minY(), 0.0, box.height() - 1) * factor;
        if (!notify(*monitor, "NotifyPointerMotionAbsolute", "sdd", monitor->streamPath().c_str(), x, y)) {
            return nullptr;
        }
        return monitor;
    }
    return nullptr;
}

bool RemoteDesktopPoster::button(VirtualMonitor& monitor, bool pressed) {
    return notify(monitor, "NotifyPointerButton", "ib", static_cast<std::int32_t>(BTN_LEFT), pressed ? 1 : 0);
}

bool RemoteDesktopPoster::post(const PointerEvent& event) {
    std::lock_guard lock(mutex_);
    if (event.tablet && pen_) {
        const MonitorState state = session_->lastState();
        for (auto& monitor : session_->virtualMonitors()) {
            if (const Monitor* shown = state.find(monitor->displayID()); shown && shown->placed) {
                return pen_->writer().post(event, shown->bounds);
            }
        }
        return false;
    }
    auto monitor = moveTo(event.position);
    if (!monitor) {
        return false;
    }
    // A press leaves lastPosition_ alone until it has been compared below; updated here, the two
    // would be equal and no press would wait.
    if (event.type != PointerEventType::leftMouseDown) {
        lastPosition_ = event.position;
    }
    if (event.type == PointerEventType::leftMouseDown) {
        held_ = monitor;
        // Before the first event lastPosition_ is empty, which compares unequal to any point, so a
        // first press waits too. The mutex stays held meanwhile, which keeps a quick release
        // behind its press.
        if (event.position != lastPosition_) {
            // Mutter finds the surface under a moved pointer when it next draws: a press that follows
            // the motion at once would go to the surface the pointer was on before (or to none).
            std::this_thread::sleep_for(pressDelay);
        }
        lastPosition_ = event.position;
        return button(*monitor, true);
    }
    if (event.type == PointerEventType::leftMouseUp) {
        // Reset only after moveTo() has run, since that needs held_ to keep a release outside the
        // monitor on its edge.
        held_.reset();
        return button(*monitor, false);
    }
    return true;
}

bool RemoteDesktopPoster::post(const ScrollEvent& event) {
    std::lock_guard lock(mutex_);
    auto monitor = moveTo(event.position);
    if (!monitor) {
        return false;
    }
    // A positive first wheel scrolls up; the compositor's vertical axis grows downward.
    const auto pixels = [](std::int32_t amount) {
        // An amount of 800 becomes -500. Clamping before negating also keeps the lowest 32-bit
        // value from overflowing.
        return static_cast<double>(-std::clamp(amount, -maxScrollPixels, maxScrollPixels));
    };
    if (event.wheel1 == 0 && event.wheel2 == 0) {
        return true;
    }
    // The horizontal amount comes first in this call, hence wheel2 before wheel1.
    return notify(*monitor, "NotifyPointerAxis", "ddu", pixels(event.wheel2), pixels(event.wheel1), 0u);
}

bool RemoteDesktopPoster::post(const ProximityEvent& event) {
    std::lock_guard lock(mutex_);
    return pen_ && pen_->writer().post(event);  // a pointer has no proximity: nothing to post without a pen
}

}  // namespace orvane::mutter

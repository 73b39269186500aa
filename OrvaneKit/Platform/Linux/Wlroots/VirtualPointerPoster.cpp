#include "OrvaneKit/Platform/Linux/Wlroots/VirtualPointerPoster.hpp"

#include <linux/input-event-codes.h>
#include <wayland-client.h>
#include <wlr-virtual-pointer-unstable-v1-client-protocol.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "OrvaneKit/Platform/Linux/UInput/UInputPenDevice.hpp"
#include "OrvaneKit/Platform/Linux/Wlroots/SwayDisplayServices.hpp"
#include "OrvaneKit/Platform/Linux/Wlroots/WaylandClient.hpp"
#include "OrvaneKit/Runtime/KitLog.hpp"

namespace orvane::wlroots {

namespace {

// The monotonic clock in milliseconds, cut to 32 bits: it wraps to zero after about 49.7 days, so
// only differences between stamps mean something.
std::uint32_t timestamp() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The rectangle spanned by the active outputs, in which absolute motion is a fraction, and the largest
// of their scales: motion is posted in that many steps per point, so that it reaches every device pixel.
struct Layout {
    Rect box;
    double scale = 1;
};

Layout layout(SwaySession& session) {
    const auto outputs = session.outputs();
    double scale = 1;
    for (const auto& output : outputs) {
        if (output.active) {
            scale = std::max(scale, output.scale);
        }
    }
    return {wlroots::layoutBox(outputs), scale};
}

}  // namespace

// Never returns null. When the connection or the manager is missing, pointer_ stays null, the
// reason goes to the log and the pointer path of post() returns false.
std::shared_ptr<VirtualPointerPoster> VirtualPointerPoster::create(std::shared_ptr<SwaySession> session,
                                                                   std::string socket,
                                                                   std::string uinputPath) {
    auto poster = std::shared_ptr<VirtualPointerPoster>(new VirtualPointerPoster());
    poster->session_ = std::move(session);
    std::string whyNot;
    poster->client_ = WaylandClient::connect(socket, whyNot);
    if (poster->client_) {
        poster->manager_ = static_cast<zwlr_virtual_pointer_manager_v1*>(
            poster->client_->bind(&zwlr_virtual_pointer_manager_v1_interface, 1));
        if (poster->manager_) {
            poster->pointer_ =
                zwlr_virtual_pointer_manager_v1_create_virtual_pointer(poster->manager_, nullptr);
            poster->client_->roundtrip();
        } else {
            whyNot = "the compositor offers no wlr-virtual-pointer";
        }
    }
    std::string noPen;
    // Tried whether or not the pointer was made, so either one can exist without the other.
    poster->pen_ = uinput::UInputPenDevice::open(uinputPath, noPen);
    kitLog(LogLevel::info, "input: wlr-virtual-pointer %s%s%s, stylus %s",
           poster->pointer_ ? "available" : "unavailable", poster->pointer_ ? "" : ": ",
           poster->pointer_ ? "" : whyNot.c_str(),
           poster->pen_ ? "through a uinput pen" : "as pointer events (no writable uinput device)");
    return poster;
}

VirtualPointerPoster::~VirtualPointerPoster() {
    std::lock_guard lock(mutex_);
    if (pointer_) {
        // A session that ends in the middle of a drag must not leave the button down.
        if (buttonHeld_ && !lost_) {
            zwlr_virtual_pointer_v1_button(pointer_, timestamp(), BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
            zwlr_virtual_pointer_v1_frame(pointer_);
        }
        // The members are destroyed after this body, so client_ is still connected while the
        // proxies go.
        zwlr_virtual_pointer_v1_destroy(pointer_);
    }
    if (manager_) {
        zwlr_virtual_pointer_manager_v1_destroy(manager_);
    }
    if (client_) {
        // The release and the destroy requests are only queued until here; the round trip sends
        // them before client_ disconnects.
        client_->roundtrip();
    }
}

bool VirtualPointerPoster::isTrusted() const {
    std::lock_guard lock(mutex_);
    // One working path is enough, so true does not promise that each kind of event will be
    // accepted.
    return (pointer_ && !lost_) || pen_ != nullptr;
}

// Callers have checked pointer_, which is only made through client_, so client_ is not null here.
// The zero timeout sends the queue without waiting for events.
bool VirtualPointerPoster::flushed() {
    // Reads what the compositor sent meanwhile too, so that its events never pile up unread.
    if (!client_->dispatch(std::chrono::milliseconds(0))) {
        lost_ = true;
    }
    return !lost_;
}

bool VirtualPointerPoster::moveTo(const Point& position) {
    if (!std::isfinite(position.x) || !std::isfinite(position.y)) {
        return false;
    }
    const auto [box, scale] = layout(*session_);
    if (box.width() < 1 || box.height() < 1) {
        return false;
    }
    // The extent in device pixels: whole points would put the pointer up to a point (two pixels at
    // scale 2) left of and above where the viewer touched.
    const double wide = std::round(box.width() * scale);
    const double high = std::round(box.height() * scale);
    const auto along = [scale](double value, double origin, double extent) {
        return static_cast<std::uint32_t>(std::clamp(std::floor((value - origin) * scale), 0.0, extent - 1));
    };
    zwlr_virtual_pointer_v1_motion_absolute(
        pointer_, timestamp(), along(position.x, box.minX(), wide), along(position.y, box.minY(), high),
        static_cast<std::uint32_t>(wide), static_cast<std::uint32_t>(high));
    return true;
}

bool VirtualPointerPoster::post(const PointerEvent& event) {
    std::lock_guard lock(mutex_);
    // With a pen open, a tablet event goes to it alone; without one it continues below as an
    // ordinary pointer event.
    if (event.tablet && pen_) {
        return postPen(event);
    }
    if (!pointer_ || lost_ || !moveTo(event.position)) {
        return false;
    }
    if (event.type == PointerEventType::leftMouseDown) {
        zwlr_virtual_pointer_v1_button(pointer_, timestamp(), BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
        // Kept for the destructor, which releases a button that is still down.
        buttonHeld_ = true;
    } else if (event.type == PointerEventType::leftMouseUp) {
        zwlr_virtual_pointer_v1_button(pointer_, timestamp(), BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
        buttonHeld_ = false;
    }
    zwlr_virtual_pointer_v1_frame(pointer_);
    return flushed();
}

bool VirtualPointerPoster::postPen(const PointerEvent& event) {
    return pen_->writer().post(event, layout(*session_).box);
}

bool VirtualPointerPoster::post(const ScrollEvent& event) {
    std::lock_guard lock(mutex_);
    if (!pointer_ || lost_ || !moveTo(event.position)) {
        return false;
    }
    // A positive first wheel scrolls up; Wayland's vertical axis grows downward.
    const auto pixels = [](std::int32_t amount) {
        // Clamped before the sign is flipped, since negating the smallest 32-bit integer would
        // overflow. An amount of 3 becomes -3, and -2000 becomes 500.
        return wl_fixed_from_int(-std::clamp(amount, -maxScrollPixels, maxScrollPixels));
    };
    // One axis per frame and no axis source: wlroots 0.15 gives the source to one axis of a frame
    // only, and sway 1.7 aborts when two axes of one frame differ in source.
    if (event.wheel1 != 0) {
        zwlr_virtual_pointer_v1_axis(pointer_, timestamp(), WL_POINTER_AXIS_VERTICAL_SCROLL,
                                     pixels(event.wheel1));
        zwlr_virtual_pointer_v1_frame(pointer_);
    }
    if (event.wheel2 != 0) {
        zwlr_virtual_pointer_v1_axis(pointer_, timestamp(), WL_POINTER_AXIS_HORIZONTAL_SCROLL,
                                     pixels(event.wheel2));
        zwlr_virtual_pointer_v1_frame(pointer_);
    }
    return flushed();
}

bool VirtualPointerPoster::post(const ProximityEvent& event) {
    std::lock_guard lock(mutex_);
    return pen_ && pen_->writer().post(event);  // a pointer has no proximity: nothing to post without a pen
}

}  // namespace orvane::wlroots

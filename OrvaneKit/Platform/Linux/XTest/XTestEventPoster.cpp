#include "OrvaneKit/Platform/Linux/XTest/XTestEventPoster.hpp"

#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "OrvaneKit/Platform/Linux/UInput/UInputPenDevice.hpp"
#include "OrvaneKit/Platform/Linux/XClient/XClientConnection.hpp"
#include "OrvaneKit/Runtime/KitLog.hpp"

namespace orvane::xtest {

namespace {

constexpr unsigned leftButton = 1;
constexpr unsigned wheelUp = 4;
constexpr unsigned wheelDown = 5;
constexpr unsigned wheelLeft = 6;
constexpr unsigned wheelRight = 7;

// Rounds down, so -0.5 becomes -1 and not 0, and 40000 becomes 32767. The value must not be NaN,
// which clamp lets through and which has no defined conversion to int; moveTo checks that.
int rootCoordinate(double value) {
    constexpr double limit = std::numeric_limits<short>::max();  // X coordinates are 16-bit
    return static_cast<int>(std::clamp(std::floor(value), -limit, limit));
}

// Adds the amount to what was left over, answers the whole steps (signed, at most `most` either way)
// and keeps the rest.
int takeSteps(std::int32_t& pending, std::int32_t amount, std::int32_t perStep, std::int32_t most) {
    // Summed in 64 bits, since the amount may be near the 32-bit limit. With 50 per step, 30
    // pending and 80 more make 110: 2 steps, 10 kept. Pending -30 and -40 more make -70: -1 step,
    // -20 kept.
    const std::int64_t total = static_cast<std::int64_t>(pending) + amount;
    const std::int64_t steps = total / perStep;  // toward zero: the remainder keeps the sign
    pending = static_cast<std::int32_t>(total - steps * perStep);
    // Limited only after the remainder is stored, so surplus steps are not carried over: 1234
    // pixels make 24 steps and keep 34, but with a limit of 10 the other 14 are gone.
    return static_cast<int>(std::clamp<std::int64_t>(steps, -most, most));
}

}  // namespace

// Returns a poster even when the display or the pen cannot be opened. The two are independent, and
// the member left empty switches its route off.
std::shared_ptr<XTestEventPoster> XTestEventPoster::create(std::string displayName, std::string uinputPath) {
    auto poster = std::shared_ptr<XTestEventPoster>(new XTestEventPoster());
    std::string whyNot;
    poster->connection_ = xclient::XClientConnection::open(displayName, whyNot);
    if (poster->connection_) {
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        poster->hasXTest_ =
            XTestQueryExtension(poster->connection_->display(), &eventBase, &errorBase, &major, &minor) != 0;
    }
    std::string noPen;
    poster->pen_ = uinput::UInputPenDevice::open(uinputPath, noPen);
    kitLog(LogLevel::info, "input: XTest %s, stylus %s", poster->hasXTest_ ? "available" : "unavailable",
           poster->pen_ ? "through a uinput pen" : "as pointer events");
    return poster;
}

XTestEventPoster::~XTestEventPoster() {
    std::lock_guard lock(mutex_);
    // A session that ends in the middle of a drag must not leave the button down.
    if (buttonHeld_ && usable()) {
        XTestFakeButtonEvent(connection_->display(), leftButton, False, CurrentTime);
        XFlush(connection_->display());
    }
}

// Call with mutex_ held, before any request. Once a lost connection is dropped, it is not opened
// again, and from then on only the pen can post.
bool XTestEventPoster::usable() {
    if (connection_ && connection_->isLost()) {
        connection_.reset();  // on the thread that met the break, as Xlib needs
    }
    return connection_ && hasXTest_;
}

// May run on a thread other than the posting one, so it only reads the lost flag and leaves the
// dropping of the connection to usable().
bool XTestEventPoster::isTrusted() const {
    std::lock_guard lock(mutex_);
    return (connection_ && !connection_->isLost() && hasXTest_) || pen_ != nullptr;
}

// XFlush writes the queued requests without waiting for the server. True therefore means that no
// break has been noticed, not that the events were carried out.
bool XTestEventPoster::flushed() {
    XFlush(connection_->display());
    return !connection_->isLost();
}

bool XTestEventPoster::moveTo(const Point& position) {
    if (!std::isfinite(position.x) || !std::isfinite(position.y)) {
        return false;
    }
    // Screen -1 stands for the screen the pointer is on.
    XTestFakeMotionEvent(connection_->display(), -1, rootCoordinate(position.x), rootCoordinate(position.y),
                         CurrentTime);
    return true;
}

// Only queues the press and release pairs; the caller flushes. A count of 0 posts nothing.
bool XTestEventPoster::click(unsigned button, int count) {
    for (int i = 0; i < count; ++i) {
        XTestFakeButtonEvent(connection_->display(), button, True, CurrentTime);
        XTestFakeButtonEvent(connection_->display(), button, False, CurrentTime);
    }
    return true;
}

bool XTestEventPoster::post(const PointerEvent& event) {
    std::lock_guard lock(mutex_);
    // Tested before usable(), so the pen works without an X connection. A tablet event without a
    // pen goes on as a pointer event.
    if (event.tablet && pen_) {
        return postPen(event);
    }
    if (!usable() || !moveTo(event.position)) {
        return false;
    }
    // The pointer has already been moved, so the press or release lands at the event's position.
    // Other event types are moves and nothing more.
    if (event.type == PointerEventType::leftMouseDown) {
        XTestFakeButtonEvent(connection_->display(), leftButton, True, CurrentTime);
        // Remembered for the destructor, which releases a button still held.
        buttonHeld_ = true;
    } else if (event.type == PointerEventType::leftMouseUp) {
        XTestFakeButtonEvent(connection_->display(), leftButton, False, CurrentTime);
        buttonHeld_ = false;
    }
    return flushed();
}

bool XTestEventPoster::postPen(const PointerEvent& event) {
    // The tablet spans the whole root window: its position is a fraction of the root's size now.
    double width = 0;
    double height = 0;
    if (usable()) {
        Window root = None;
        int x = 0, y = 0;
        unsigned w = 0, h = 0, border = 0, depth = 0;
        // Asked anew for each event, so a change of the screen size takes effect with the next
        // one. Without a usable connection both sizes stay 0.
        if (XGetGeometry(connection_->display(), connection_->root(), &root, &x, &y, &w, &h, &border,
                         &depth)) {
            width = w;
            height = h;
        }
    }
    return pen_->writer().post(event, Rect{{0, 0}, {width, height}});
}

bool XTestEventPoster::post(const ScrollEvent& event) {
    std::lock_guard lock(mutex_);
    if (!usable() || !moveTo(event.position)) {
        return false;
    }
    // Reached only after a successful move, so a rejected event adds nothing to the remainders.
    const int vertical = takeSteps(verticalPixels_, event.wheel1, pixelsPerWheelStep, maxWheelStepsPerEvent);
    const int horizontal =
        takeSteps(horizontalPixels_, event.wheel2, pixelsPerWheelStep, maxWheelStepsPerEvent);
    // Positive amounts scroll up, and on the other axis left. With 0 steps the button chosen does
    // not matter, because click then posts nothing.
    click(vertical > 0 ? wheelUp : wheelDown, std::abs(vertical));
    click(horizontal > 0 ? wheelLeft : wheelRight, std::abs(horizontal));
    return flushed();
}

bool XTestEventPoster::post(const ProximityEvent& event) {
    std::lock_guard lock(mutex_);
    return pen_ && pen_->writer().post(event);  // a pointer has no proximity: nothing to post without a pen
}

}  // namespace orvane::xtest

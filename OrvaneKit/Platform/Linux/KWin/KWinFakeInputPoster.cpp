/*
 * Posts pointer, scroll and pen events into KWin, the first two through its fake-input protocol
 * and the pen through a uinput device. create() tries both ways independently and always returns a
 * poster; an empty refusal_ means that the fake-input way works, and a non-null pen_ that the pen
 * does. Pointer and scroll posts move the pointer first, then send buttons or axes, and end in
 * flushed(), which notices a broken connection. mutex_ guards this state: the public methods take
 * it, while moveTo() and flushed() expect it held.
 */
#include "OrvaneKit/Platform/Linux/KWin/KWinFakeInputPoster.hpp"

#include <fake-input-client-protocol.h>
#include <linux/input-event-codes.h>
#include <systemd/sd-bus.h>
#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "OrvaneKit/Platform/Linux/KWin/KWinOutputDevices.hpp"
#include "OrvaneKit/Platform/Linux/UInput/UInputPenDevice.hpp"
#include "OrvaneKit/Platform/Linux/Wlroots/WaylandClient.hpp"
#include "OrvaneKit/Runtime/KitLog.hpp"

namespace orvane::kwin {

namespace {

// Absolute motion came with version 3.
constexpr std::uint32_t fakeInputVersion = 3;

// Whether the session bus has the desktop portal, running or to be started on demand. A headless KWin has
// none (Debian's KDE portal is a package of its own, and nothing starts it there).
bool desktopPortalOnTheBus() {
    // Asks the bus in two steps, first whether the portal's name has an owner now, then whether it
    // could be started on demand. Without a session bus the answer is no. The result serves just
    // the wording of the refusal in create().
    constexpr const char* portal = "org.freedesktop.portal.Desktop";
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) {
        return false;
    }
    // A failed call leaves reply null, which the callers test before reading. The caller owns the
    // reply and must unref it.
    const auto ask = [bus](const char* method, const char* signature, auto... arguments) {
        sd_bus_message* reply = nullptr;
        sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           method, nullptr, &reply, signature, arguments...);
        return reply;
    };
    // sd-bus writes a boolean into an int, so a bool here would be too small for what it stores.
    int running = 0;
    sd_bus_message* reply = ask("NameHasOwner", "s", portal);
    bool found = reply && sd_bus_message_read(reply, "b", &running) >= 0 && running;
    sd_bus_message_unref(reply);
    if (!found) {
        reply = ask("ListActivatableNames", nullptr);
        char** names = nullptr;
        if (reply && sd_bus_message_read_strv(reply, &names) >= 0 && names) {
            // The loop runs to the end even after a match, because the strings and the array
            // holding them belong to the caller and each one has to be freed.
            for (char** name = names; *name; ++name) {
                found = found || std::strcmp(*name, portal) == 0;
                std::free(*name);
            }
            std::free(names);
        }
        sd_bus_message_unref(reply);
    }
    sd_bus_flush_close_unref(bus);
    return found;
}

}  // namespace

std::shared_ptr<KWinFakeInputPoster> KWinFakeInputPoster::create(std::shared_ptr<KWinOutputDevices> devices,
                                                                 std::string socket, std::string uinputPath) {
    auto poster = std::shared_ptr<KWinFakeInputPoster>(new KWinFakeInputPoster());
    std::string whyNot;
    // devices_ may stay null when the opening fails; tablet events then take the pointer's way
    // even if there is a pen, since the pen needs the layout.
    poster->devices_ = devices ? std::move(devices) : KWinOutputDevices::open(socket, whyNot);
    poster->client_ = wlroots::WaylandClient::connect(socket, whyNot);
    std::uint32_t version = 0;
    if (poster->client_) {
        poster->fakeInput_ = static_cast<org_kde_kwin_fake_input*>(
            poster->client_->bind(&org_kde_kwin_fake_input_interface, fakeInputVersion, &version));
        // The bound version may be lower than the one asked for. Posting relies on absolute
        // motion, so an older object is destroyed and nulled, and the poster then behaves as if
        // KWin had refused it.
        if (poster->fakeInput_ && version < fakeInputVersion) {
            org_kde_kwin_fake_input_destroy(poster->fakeInput_);
            poster->fakeInput_ = nullptr;
            whyNot = "KWin's fake input is version " + std::to_string(version) +
                     ", without absolute motion (version 3)";
        } else if (poster->fakeInput_) {
            org_kde_kwin_fake_input_authenticate(poster->fakeInput_, "OrvaneExtender",
                                                 "Posts the pointer of a device that shows a display of this "
                                                 "computer");
            // Waits until KWin has handled the authentication, so that it comes before any event
            // posted after create() returns.
            poster->client_->roundtrip();
        } else {
            whyNot = std::string(
                         "KWin does not grant this program org_kde_kwin_fake_input (its .desktop file must "
                         "list it in X-KDE-Wayland-Interfaces, with the program's own path in Exec), and ") +
                     (desktopPortalOnTheBus()
                          ? "posting through the desktop portal's remote desktop is not done here"
                          : "no remote-desktop portal runs");
        }
    }
    poster->refusal_ = poster->fakeInput_ ? "" : whyNot;
    std::string noPen;
    // The pen is opened whether or not fake input was granted, with a reason string of its own so
    // that refusal_ keeps speaking of the pointer alone.
    poster->pen_ = uinput::UInputPenDevice::open(uinputPath, noPen);
    const std::string pointer =
        poster->fakeInput_ ? "version " + std::to_string(version) : "unavailable: " + whyNot;
    kitLog(LogLevel::info, "input: KWin fake input %s, stylus %s", pointer.c_str(),
           poster->pen_ ? "through a uinput pen" : "as pointer events (no writable uinput device)");
    return poster;
}

std::shared_ptr<KWinFakeInputPoster> makeFakeInputPoster(std::shared_ptr<KWinOutputDevices> devices,
                                                         std::string socket, std::string uinputPath) {
    return KWinFakeInputPoster::create(std::move(devices), std::move(socket), std::move(uinputPath));
}

KWinFakeInputPoster::~KWinFakeInputPoster() {
    std::lock_guard lock(mutex_);
    if (fakeInput_) {
        // A session that ends in the middle of a drag must not leave the button down.
        if (buttonHeld_ && refusal_.empty()) {
            org_kde_kwin_fake_input_button(fakeInput_, BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
        }
        org_kde_kwin_fake_input_destroy(fakeInput_);
    }
    if (client_) {
        // Waits for KWin to take in the release and the destroy request before the connection goes
        // away with client_.
        client_->roundtrip();
    }
}

bool KWinFakeInputPoster::isTrusted() const {
    std::lock_guard lock(mutex_);
    // One working way is enough, so this can be true while refusal() still gives a reason: the pen
    // may work without fake input.
    return refusal_.empty() || pen_ != nullptr;
}

std::string KWinFakeInputPoster::refusal() const {
    std::lock_guard lock(mutex_);
    return refusal_;
}

// Call it with mutex_ held and only after refusal_ was found empty, since that implies a live
// client_. A timeout of 0 keeps posting from waiting for events. Once a failure is recorded,
// refusal_ is not cleared again, so later pointer and scroll posts return false at once.
bool KWinFakeInputPoster::flushed() {
    // Reads what the compositor sent meanwhile too, so that its events never pile up unread.
    if (!client_->dispatch(std::chrono::milliseconds(0))) {
        refusal_ = "the connection to KWin broke: " + client_->failure();
    }
    return refusal_.empty();
}

// Needs a non-null fakeInput_, which the callers ensure by testing refusal_ first. Coordinates
// travel as fixed point with 8 fractional bits, so 10.5 is sent as 2688; NaN and infinity have no
// such form and are turned down before anything is sent.
bool KWinFakeInputPoster::moveTo(const Point& position) {
    if (!std::isfinite(position.x) || !std::isfinite(position.y)) {
        return false;
    }
    org_kde_kwin_fake_input_pointer_motion_absolute(fakeInput_, wl_fixed_from_double(position.x),
                                                    wl_fixed_from_double(position.y));
    return true;
}

bool KWinFakeInputPoster::post(const PointerEvent& event) {
    std::lock_guard lock(mutex_);
    // The pen path comes before the refusal_ test, so it works without fake input. The outputs are
    // read for each event, so the pen follows a changed layout.
    if (event.tablet && pen_ && devices_) {
        return pen_->writer().post(event, wlroots::layoutBox(devices_->outputs()));
    }
    if (!refusal_.empty() || !moveTo(event.position)) {
        return false;
    }
    // Other event types, such as a move or a drag, need no more than the motion already sent.
    // buttonHeld_ records the press for the destructor.
    if (event.type == PointerEventType::leftMouseDown) {
        org_kde_kwin_fake_input_button(fakeInput_, BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
        buttonHeld_ = true;
    } else if (event.type == PointerEventType::leftMouseUp) {
        org_kde_kwin_fake_input_button(fakeInput_, BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
        buttonHeld_ = false;
    }
    return flushed();
}

bool KWinFakeInputPoster::post(const ScrollEvent& event) {
    std::lock_guard lock(mutex_);
    if (!refusal_.empty() || !moveTo(event.position)) {
        return false;
    }
    // A positive first wheel scrolls up; Wayland's vertical axis grows downward.
    const auto pixels = [](std::int32_t amount) {
        // Clamping comes before the negation because the lowest int32 has no positive counterpart.
        // An amount of 3 within the limit becomes -3, sent as -768 in fixed point.
        return wl_fixed_from_int(-std::clamp(amount, -maxScrollPixels, maxScrollPixels));
    };
    // An axis with no movement sends nothing, so a purely vertical scroll produces no horizontal
    // event.
    if (event.wheel1 != 0) {
        org_kde_kwin_fake_input_axis(fakeInput_, WL_POINTER_AXIS_VERTICAL_SCROLL, pixels(event.wheel1));
    }
    if (event.wheel2 != 0) {
        org_kde_kwin_fake_input_axis(fakeInput_, WL_POINTER_AXIS_HORIZONTAL_SCROLL, pixels(event.wheel2));
    }
    return flushed();
}

bool KWinFakeInputPoster::post(const ProximityEvent& event) {
    std::lock_guard lock(mutex_);
    return pen_ && pen_->writer().post(event);  // a pointer has no proximity: nothing to post without a pen
}

}  // namespace orvane::kwin

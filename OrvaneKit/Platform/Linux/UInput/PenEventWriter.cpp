/*
 * Translates pen actions into evdev records and writes them to the descriptor one report at a
 * time. Pointer events are first mapped from display coordinates to fractions of an area, then
 * share the path of direct actions. Two flags, in range and touching, decide which key records a
 * report needs, so a state already reached is not announced twice. Each report ends in SYN_REPORT,
 * which makes its records take effect together.
 */
#include "OrvaneKit/Platform/Linux/UInput/PenEventWriter.hpp"

#include <linux/input.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace orvane::uinput {

namespace {

// Clamps, then scales and rounds half away from zero: 0.5 of 32767 is 16383.5 and gives 16384, a
// tilt of -0.5 gives -45. NaN becomes 0, as lround has no defined result for it.
int scaled(double value, double low, double high, int limit) {
    if (std::isnan(value)) {
        return 0;
    }
    return static_cast<int>(std::lround(std::clamp(value, low, high) * limit));
}

}  // namespace

bool PenEventWriter::enterRange() {
    if (inRange_) {
        return true;
    }
    inRange_ = true;
    return write({{EV_KEY, BTN_TOOL_PEN, 1}, {EV_SYN, SYN_REPORT, 0}});
}

bool PenEventWriter::leaveRange() {
    std::vector<Record> records;
    if (touching_) {
        records.push_back({EV_KEY, BTN_TOUCH, 0});
        records.push_back({EV_ABS, ABS_PRESSURE, 0});
    }
    if (inRange_) {
        records.push_back({EV_KEY, BTN_TOOL_PEN, 0});
    }
    // A pen already away has nothing to report, and that counts as success.
    if (records.empty()) {
        return true;
    }
    touching_ = false;
    inRange_ = false;
    records.push_back({EV_SYN, SYN_REPORT, 0});
    return write(records);
}

bool PenEventWriter::post(const PointerEvent& event, const Rect& area) {
    // The divisors below are the size less 1, so that the last pixel reaches 1: in an area 1920
    // wide starting at 0, x = 1919 gives 1919 / 1919. A width of 1 would divide by zero.
    if (!event.tablet || area.width() < 2 || area.height() < 2) {
        return false;
    }
    Action action = Action::hover;
    switch (event.type) {
        case PointerEventType::leftMouseDown:
            action = Action::down;
            break;
        case PointerEventType::leftMouseDragged:
            action = Action::drag;
            break;
        case PointerEventType::leftMouseUp:
            action = Action::up;
            break;
        case PointerEventType::mouseMoved:
            break;
    }
    return post(action, (event.position.x - area.minX()) / (area.width() - 1),
                (event.position.y - area.minY()) / (area.height() - 1), event.tablet->pressure,
                event.tablet->tiltX, event.tablet->tiltY);
}

bool PenEventWriter::post(Action action, double x, double y, double pressure, double tiltX, double tiltY) {
    std::vector<Record> records;
    if (!inRange_) {
        records.push_back({EV_KEY, BTN_TOOL_PEN, 1});
        inRange_ = true;
    }
    // Hovering and lifting report zero pressure, whatever value the event carries.
    const bool pressing = action == Action::down || action == Action::drag;
    records.push_back({EV_ABS, ABS_X, scaled(x, 0, 1, positionMax)});
    records.push_back({EV_ABS, ABS_Y, scaled(y, 0, 1, positionMax)});
    records.push_back({EV_ABS, ABS_PRESSURE, pressing ? scaled(pressure, 0, 1, pressureMax) : 0});
    records.push_back({EV_ABS, ABS_TILT_X, scaled(tiltX, -1, 1, tiltMax)});
    records.push_back({EV_ABS, ABS_TILT_Y, scaled(tiltY, -1, 1, tiltMax)});
    // The touch key goes out only when the state changes, so a repeated down just updates the
    // axes. It shares a report with the position, so contact starts at the new point.
    if (action == Action::down && !touching_) {
        records.push_back({EV_KEY, BTN_TOUCH, 1});
        touching_ = true;
    } else if (action == Action::up && touching_) {
        records.push_back({EV_KEY, BTN_TOUCH, 0});
        touching_ = false;
    }
    records.push_back({EV_SYN, SYN_REPORT, 0});
    return write(records);
}

bool PenEventWriter::write(const std::vector<Record>& records) {
    // One write for one report, so that a reader never sees half of it.
    std::vector<input_event> events(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        events[i] = {};
        events[i].type = records[i].type;
        events[i].code = records[i].code;
        events[i].value = records[i].value;
    }
    const auto bytes = events.size() * sizeof(input_event);
    ssize_t written;
    // A signal that interrupts the write before any byte went out leads to a retry; a short write
    // counts as failure.
    do {
        written = ::write(fd_, events.data(), bytes);
    } while (written < 0 && errno == EINTR);
    return written == static_cast<ssize_t>(bytes);
}

}  // namespace orvane::uinput

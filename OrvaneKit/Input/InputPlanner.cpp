#include "OrvaneKit/Input/InputPlanner.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "OrvaneKit/Input/CoordinateMapper.hpp"

namespace orvane {

namespace {

// Pressure and tilt: clamped, and a value that is not a number becomes 1.
double clamped(double value, double low, double high) {
    if (std::isnan(value)) {
        return 1;
    }
    return std::clamp(value, low, high);
}

// Rounds halves away from zero, then clamps to the 32-bit range: a fling too far to represent still
// scrolls as far as a wheel event can, in its direction.
std::int32_t scrollAmount(double amount) {
    constexpr double lowest = std::numeric_limits<std::int32_t>::min();
    constexpr double highest = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(std::round(amount), lowest, highest));
}

}  // namespace

std::vector<PlannedEvent> InputPlanner::plan(const InputEvent& event, const Rect& displayBounds) {
    // A position that is not a number cannot be posted (nor converted to the integer tablet fields):
    // such an event is dropped.
    if (std::isnan(event.x) || std::isnan(event.y)) {
        return {};
    }
    const Point position = CoordinateMapper::globalPoint({event.x, event.y}, displayBounds);
    const double pressure = clamped(event.pressure, 0, 1);
    const double tiltX = clamped(event.tiltX, -1, 1);
    const double tiltY = clamped(event.tiltY, -1, 1);

    const auto pointer = [&](PointerEventType type, double buttonPressure) {
        return PlannedEvent{PlannedEvent::mouse(type), position, false, buttonPressure, 0, 0};
    };
    const auto stylus = [&](PointerEventType type, double penPressure) {
        return PlannedEvent{PlannedEvent::mouse(type), position, true, penPressure, tiltX, tiltY};
    };
    const auto proximityEvent = [&](bool entering) {
        return PlannedEvent{PlannedEvent::proximity(entering), position, true, 0, 0, 0};
    };

    std::vector<PlannedEvent> planned;
    const auto enterProximity = [&] {
        if (!inProximity) {
            planned.push_back(proximityEvent(true));
        }
        inProximity = true;
    };

    switch (event.kind) {
        case InputKind::pointerMove:
            planned.push_back(pointer(PointerEventType::mouseMoved, 0));
            break;
        case InputKind::pointerDown:
            planned.push_back(pointer(PointerEventType::leftMouseDown, 1));
            break;
        case InputKind::pointerDrag:
            planned.push_back(pointer(PointerEventType::leftMouseDragged, 1));
            break;
        case InputKind::pointerUp:
            planned.push_back(pointer(PointerEventType::leftMouseUp, 0));
            break;
        case InputKind::scroll:
            // No direction to scroll in: the whole event is dropped, the pointer does not move either.
            if (std::isnan(event.dx) || std::isnan(event.dy)) {
                return {};
            }
            planned.push_back(pointer(PointerEventType::mouseMoved, 0));
            planned.push_back({PlannedEvent::scroll(scrollAmount(event.dx), scrollAmount(event.dy)), position,
                               false, 0, 0, 0});
            break;
        case InputKind::stylusHover:
            enterProximity();
            planned.push_back(stylus(PointerEventType::mouseMoved, 0));
            break;
        case InputKind::stylusDown:
            enterProximity();
            // A pen down always presses a little, so that it registers as a press.
            planned.push_back(stylus(PointerEventType::leftMouseDown, std::max(pressure, 0.01)));
            break;
        case InputKind::stylusMove:
            enterProximity();
            planned.push_back(stylus(PointerEventType::leftMouseDragged, pressure));
            break;
        case InputKind::stylusUp:
            planned.push_back(stylus(PointerEventType::leftMouseUp, 0));
            break;
        case InputKind::stylusLeave:
            if (inProximity) {
                planned.push_back(proximityEvent(false));
            }
            inProximity = false;
            break;
    }
    return planned;
}

}  // namespace orvane

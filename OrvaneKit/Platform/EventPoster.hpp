// What posting viewer input needs from the platform: pointer, scroll-wheel and tablet-proximity
// events with the fields the input injector fills in, and whether this process may post them. XTest
// (with a uinput pen for stylus data) provides it on Linux, a recording poster in tests.
#pragma once

#include <cstdint>
#include <optional>

#include "OrvaneKit/Platform/Geometry.hpp"

namespace orvane {

// The mouse event types the planner plans and the injector posts.
enum class PointerEventType : std::uint32_t {
    leftMouseDown = 1,
    leftMouseUp = 2,
    mouseMoved = 5,
    leftMouseDragged = 6,
};

// The stylus data of a tablet-point event.
struct TabletPoint {
    double pressure = 0;      // 0...1
    double tiltX = 0;         // -1...1
    double tiltY = 0;         // -1...1
    std::int64_t pointX = 0;  // the position, truncated toward zero
    std::int64_t pointY = 0;

    friend bool operator==(const TabletPoint&, const TabletPoint&) = default;
};

// A left-button mouse event at a point of the global display space (the pixels in which displays are
// laid out, origin at the top-left of the main display).
struct PointerEvent {
    PointerEventType type = PointerEventType::mouseMoved;
    Point position;
    std::optional<std::int64_t> clickState;  // down, up and dragged events carry it
    std::optional<double> pressure;          // the button pressure, when the event carries one
    std::optional<TabletPoint> tablet;       // present for stylus events

    friend bool operator==(const PointerEvent&, const PointerEvent&) = default;
};

// A scroll-wheel event in pixels. A positive first wheel scrolls up (the content moves down), a
// positive second wheel scrolls left.
struct ScrollEvent {
    Point position;
    std::int32_t wheel1 = 0;  // vertical
    std::int32_t wheel2 = 0;  // horizontal
    std::int32_t wheel3 = 0;

    friend bool operator==(const ScrollEvent&, const ScrollEvent&) = default;
};

// A pen entering or leaving the tablet's range.
struct ProximityEvent {
    static constexpr std::uint32_t pen = 1;

    bool entering = false;
    std::uint32_t pointerType = pen;
    std::uint32_t capabilityMask = 0xFFFF;

    friend bool operator==(const ProximityEvent&, const ProximityEvent&) = default;
};

class EventPoster {
  public:
    virtual ~EventPoster() = default;

    // Whether this process may post input now. No platform here has anybody to ask for the
    // permission: what this answers is all there is to know.
    virtual bool isTrusted() const = 0;

    // Each answers false when the event could not be made or posted; the caller goes on with the next.
    // Called from one thread at a time.
    virtual bool post(const PointerEvent& event) = 0;
    virtual bool post(const ScrollEvent& event) = 0;
    virtual bool post(const ProximityEvent& event) = 0;
};

}  // namespace orvane

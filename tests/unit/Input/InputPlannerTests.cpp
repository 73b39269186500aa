#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

#include "OrvaneKit/Input/InputPlanner.hpp"

namespace orvane {

void PrintTo(const PlannedEvent& event, std::ostream* out) {
    if (const auto* mouse = std::get_if<PlannedEvent::Mouse>(&event.kind)) {
        *out << "mouse(" << static_cast<std::uint32_t>(mouse->type) << ")";
    } else if (const auto* scroll = std::get_if<PlannedEvent::Scroll>(&event.kind)) {
        *out << "scroll(" << scroll->dx << ", " << scroll->dy << ")";
    } else {
        *out << "proximity(" << std::get<PlannedEvent::Proximity>(event.kind).entering << ")";
    }
    *out << " at (" << event.position.x << ", " << event.position.y << ")" << (event.tablet ? " tablet" : "")
         << " pressure " << event.pressure << " tilt " << event.tiltX << ", " << event.tiltY;
}

}  // namespace orvane

using namespace orvane;
using Events = std::vector<PlannedEvent>;

namespace {

// The origin differs from zero on x, so a mapping that forgot to add it would give 500 instead of
// 600.
const Rect display{{100, 0}, {1000, 500}};
const Point centre{600, 250};

// Pressure and tilt are non-zero by default, so pointer tests also show that these values are
// ignored for input that is not from a pen.
InputEvent input(InputKind kind, float pressure = 0.5f, float tiltX = 0.25f, float tiltY = -0.5f) {
    InputEvent event;
    event.kind = kind;
    event.x = 0.5f;
    event.y = 0.5f;
    event.pressure = pressure;
    event.tiltX = tiltX;
    event.tiltY = tiltY;
    return event;
}

InputEvent scroll(float dx, float dy) {
    InputEvent event = input(InputKind::scroll);
    event.dx = dx;
    event.dy = dy;
    return event;
}

PlannedEvent pointer(PointerEventType type, double pressure) {
    return {PlannedEvent::mouse(type), centre, false, pressure, 0, 0};
}

PlannedEvent pen(PointerEventType type, double pressure, double tiltX = 0.25, double tiltY = -0.5) {
    return {PlannedEvent::mouse(type), centre, true, pressure, tiltX, tiltY};
}

// Proximity events count as tablet events and carry the pen's position, but their pressure and
// tilt stay 0 whatever the input held.
PlannedEvent proximity(bool entering) {
    return {PlannedEvent::proximity(entering), centre, true, 0, 0, 0};
}

}  // namespace

TEST(InputPlannerTest, PointerInputBecomesLeftButtonMouseEventsWithoutTabletData) {
    const struct {
        InputKind kind;
        Events expected;
    } cases[] = {
        {InputKind::pointerMove, {pointer(PointerEventType::mouseMoved, 0)}},
        {InputKind::pointerDown, {pointer(PointerEventType::leftMouseDown, 1)}},
        {InputKind::pointerDrag, {pointer(PointerEventType::leftMouseDragged, 1)}},
        {InputKind::pointerUp, {pointer(PointerEventType::leftMouseUp, 0)}},
    };
    for (const auto& c : cases) {
        InputPlanner planner;
        EXPECT_EQ(planner.plan(input(c.kind), display), c.expected) << static_cast<int>(c.kind);
        EXPECT_FALSE(planner.inProximity);
    }
}

TEST(InputPlannerTest, ScrollMovesThePointerThenScrollsByRoundedAmounts) {
    constexpr auto int32Max = std::numeric_limits<std::int32_t>::max();
    constexpr auto int32Min = std::numeric_limits<std::int32_t>::min();
    const struct {
        float dx, dy;
        std::int32_t expectedDx, expectedDy;
    } cases[] = {
        {1.5f, -0.4f, 2, 0},
        {2.5f, -2.5f, 3, -3},
        {0.49f, -0.5f, 0, -1},
        {-120, 40, -120, 40},
        {1e10f, -1e10f, int32Max, int32Min},
        {INFINITY, -INFINITY, int32Max, int32Min},
    };
    for (const auto& c : cases) {
        InputPlanner planner;
        const Events expected = {pointer(PointerEventType::mouseMoved, 0),
                                 {PlannedEvent::scroll(c.expectedDx, c.expectedDy), centre, false, 0, 0, 0}};
        EXPECT_EQ(planner.plan(scroll(c.dx, c.dy), display), expected) << c.dx << ", " << c.dy;
    }
}

TEST(InputPlannerTest, StylusProximityIsAnnouncedOnceAndLeftOnce) {
    InputPlanner planner;
    const struct {
        InputKind kind;
        Events expected;
        bool inProximityAfter;
    } steps[] = {
        {InputKind::stylusLeave, {}, false},
        {InputKind::stylusMove, {proximity(true), pen(PointerEventType::leftMouseDragged, 0.5)}, true},
        {InputKind::stylusMove, {pen(PointerEventType::leftMouseDragged, 0.5)}, true},
        {InputKind::stylusUp, {pen(PointerEventType::leftMouseUp, 0)}, true},
        {InputKind::stylusHover, {pen(PointerEventType::mouseMoved, 0)}, true},
        {InputKind::pointerMove, {pointer(PointerEventType::mouseMoved, 0)}, true},
        {InputKind::stylusLeave, {proximity(false)}, false},
        {InputKind::stylusLeave, {}, false},
        {InputKind::stylusUp, {pen(PointerEventType::leftMouseUp, 0)}, false},
        {InputKind::stylusHover, {proximity(true), pen(PointerEventType::mouseMoved, 0)}, true},
        {InputKind::stylusLeave, {proximity(false)}, false},
        {InputKind::stylusDown, {proximity(true), pen(PointerEventType::leftMouseDown, 0.5)}, true},
    };
    int index = 0;
    for (const auto& step : steps) {
        EXPECT_EQ(planner.plan(input(step.kind), display), step.expected) << "step " << index;
        EXPECT_EQ(planner.inProximity, step.inProximityAfter) << "step " << index;
        ++index;
    }
}

TEST(InputPlannerTest, PressureAndTiltAreClampedAndUnknownValuesBecomeOne) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        InputKind kind;
        float pressure, tiltX, tiltY;
        PlannedEvent expected;
    } cases[] = {
        {InputKind::stylusMove, 1.7f, -3, 3, pen(PointerEventType::leftMouseDragged, 1, -1, 1)},
        {InputKind::stylusMove, -0.2f, 0.5f, -0.25f, pen(PointerEventType::leftMouseDragged, 0, 0.5, -0.25)},
        {InputKind::stylusMove, nan, nan, nan, pen(PointerEventType::leftMouseDragged, 1, 1, 1)},
        {InputKind::stylusMove, INFINITY, -INFINITY, INFINITY,
         pen(PointerEventType::leftMouseDragged, 1, -1, 1)},
        {InputKind::stylusDown, 0, 0, 0, pen(PointerEventType::leftMouseDown, 0.01, 0, 0)},
        {InputKind::stylusDown, -5, 0, 0, pen(PointerEventType::leftMouseDown, 0.01, 0, 0)},
        {InputKind::stylusDown, 0.3f, 0, 0, pen(PointerEventType::leftMouseDown, 0.3f, 0, 0)},
        {InputKind::stylusUp, 0.8f, 2, 0, pen(PointerEventType::leftMouseUp, 0, 1, 0)},
        {InputKind::pointerDown, nan, nan, nan, pointer(PointerEventType::leftMouseDown, 1)},
    };
    for (const auto& c : cases) {
        InputPlanner planner{.inProximity = true};
        EXPECT_EQ(planner.plan(input(c.kind, c.pressure, c.tiltX, c.tiltY), display), Events{c.expected})
            << c.pressure << " " << c.tiltX << " " << c.tiltY;
    }
}

// On x, -1 is clamped to 0 and lands on the origin, 100. On y, infinity is clamped to 1, and 500
// is then held to the last row, 499.
TEST(InputPlannerTest, PositionsAreClampedOntoTheDisplay) {
    InputPlanner planner;
    InputEvent event = input(InputKind::pointerMove);
    event.x = -1;
    event.y = INFINITY;
    const auto planned = planner.plan(event, display);
    ASSERT_EQ(planned.size(), 1u);
    EXPECT_EQ(planned[0].position, (Point{100, 499}));
}

// A NaN coordinate on either axis drops the whole event before any state changes. This holds for a
// leave too, so the pen remains in proximity until a leave with a usable position arrives.
TEST(InputPlannerTest, InputWithoutAPlaceOrScrollDirectionIsDropped) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const InputKind kind : {InputKind::pointerDown, InputKind::stylusMove, InputKind::stylusLeave}) {
        InputPlanner planner{.inProximity = true};
        InputEvent event = input(kind);
        event.y = nan;
        EXPECT_EQ(planner.plan(event, display), Events{}) << static_cast<int>(kind);
        // Restoring y leaves x as the only NaN, so each axis is tested alone. Negating NaN gives
        // NaN again.
        event.y = 0.5f;
        event.x = -nan;
        EXPECT_EQ(planner.plan(event, display), Events{}) << static_cast<int>(kind);
        EXPECT_TRUE(planner.inProximity);
    }
    // One NaN amount drops the scroll on both axes and the pointer move that would precede it,
    // even though the other amount is a valid 3. Infinity, by contrast, has a direction and is
    // clamped.
    InputPlanner planner;
    EXPECT_EQ(planner.plan(scroll(nan, 3), display), Events{});
    EXPECT_EQ(planner.plan(scroll(3, nan), display), Events{});
}

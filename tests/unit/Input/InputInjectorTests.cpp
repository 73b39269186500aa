#include "OrvaneKit/Input/InputInjector.hpp"
#include "OrvaneKit/Input/InputPlanner.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

#include "tests/support/RecordingEventPoster.hpp"

namespace orvane {

// GoogleTest finds these printers by argument-dependent lookup, so they must stay in the namespace
// of the event types. Optional parts are printed only when present, which lets a failure message
// tell a missing pressure from a pressure of 0.
void PrintTo(const PointerEvent& event, std::ostream* out) {
    *out << "pointer(" << static_cast<std::uint32_t>(event.type) << ") at (" << event.position.x << ", "
         << event.position.y << ")";
    if (event.clickState) {
        *out << " click " << *event.clickState;
    }
    if (event.pressure) {
        *out << " pressure " << *event.pressure;
    }
    if (event.tablet) {
        *out << " tablet " << event.tablet->pressure << " tilt " << event.tablet->tiltX << ", "
             << event.tablet->tiltY << " point " << event.tablet->pointX << ", " << event.tablet->pointY;
    }
}
void PrintTo(const ScrollEvent& event, std::ostream* out) {
    *out << "scroll(" << event.wheel1 << ", " << event.wheel2 << ", " << event.wheel3 << ") at ("
         << event.position.x << ", " << event.position.y << ")";
}
void PrintTo(const ProximityEvent& event, std::ostream* out) {
    *out << "proximity(" << event.entering << ", type " << event.pointerType << ", mask "
         << event.capabilityMask << ")";
}

}  // namespace orvane

namespace orvane {
namespace {

using test::PostedEvent;
using test::RecordingEventPoster;
using Posted = std::vector<PostedEvent>;
using T = PointerEventType;

// The fractional origin makes rounding visible: 1920.25 + 0.5 * 1000 gives a position of 2420.25,
// while the tablet point holds 2420.
const Rect display{{1920.25, 0}, {1000, 500}};
const Point centre{2420.25, 250};

// The position is fixed at 0.5, which a float holds exactly, so the expected centre can be
// compared without a tolerance.
InputEvent input(InputKind kind, float pressure = 0, float tiltX = 0, float tiltY = 0) {
    InputEvent event;
    event.kind = kind;
    event.x = 0.5f;
    event.y = 0.5f;
    event.pressure = pressure;
    event.tiltX = tiltX;
    event.tiltY = tiltY;
    return event;
}

PointerEvent pointer(T type, std::optional<std::int64_t> click, std::optional<double> pressure) {
    return {type, centre, click, pressure, std::nullopt};
}

// Pressure is expected twice, in the event itself and in its tablet data, and both must agree.
PointerEvent stylus(T type, std::optional<std::int64_t> click, double pressure, double tiltX, double tiltY) {
    return {type, centre, click, pressure, TabletPoint{pressure, tiltX, tiltY, 2420, 250}};
}

// Keeps the poster at hand so that a test can read what the injector sent. Members are initialized
// in declaration order, so the poster must stay above the injector that is created from it.
class InputInjectorTest : public ::testing::Test {
  protected:
    std::shared_ptr<RecordingEventPoster> poster = std::make_shared<RecordingEventPoster>();
    // A test may replace the bounds before it calls handle, which reads them anew for each event.
    Rect bounds = display;
    std::shared_ptr<InputInjector> injector = InputInjector::create(poster);
    InputPlanner planner;

    // Plans the event on the current bounds and posts the plan, as a session does.
    void handle(const InputEvent& event) { injector->post(planner.plan(event, bounds)); }
};

TEST_F(InputInjectorTest, PointerEventsCarryClickStateAndPressureAsPlanned) {
    for (auto kind :
         {InputKind::pointerMove, InputKind::pointerDown, InputKind::pointerDrag, InputKind::pointerUp}) {
        handle(input(kind));
    }
    // A plain move carries neither click state nor pressure. The release keeps click state 1 but
    // has no pressure, unlike a pen release, which reports 0.
    EXPECT_EQ(poster->posted(), (Posted{
                                    pointer(T::mouseMoved, std::nullopt, std::nullopt),
                                    pointer(T::leftMouseDown, 1, 1.0),
                                    pointer(T::leftMouseDragged, 1, 1.0),
                                    pointer(T::leftMouseUp, 1, std::nullopt),
                                }));
    EXPECT_EQ(injector->clickCount(), 1);
}

// The first wheel takes dy and the second dx. Amounts are rounded to whole numbers, so 1.5 becomes
// 2 and -0.4 becomes 0, and a wheel of 0 is still posted beside the other.
TEST_F(InputInjectorTest, ScrollMovesThePointerThenPostsTheWheelsVerticalFirst) {
    InputEvent scroll = input(InputKind::scroll);
    scroll.dx = 1.5f;
    scroll.dy = -0.4f;
    handle(scroll);
    scroll.dx = -3;
    scroll.dy = 40;
    handle(scroll);
    EXPECT_EQ(poster->posted(), (Posted{
                                    pointer(T::mouseMoved, std::nullopt, std::nullopt),
                                    ScrollEvent{centre, 0, 2, 0},
                                    pointer(T::mouseMoved, std::nullopt, std::nullopt),
                                    ScrollEvent{centre, 40, -3, 0},
                                }));
}

// Proximity is posted only when it changes, so the second move and the second leave add no such
// event. A drag carries click state 1 even with no press before it.
TEST_F(InputInjectorTest, StylusEventsCarryTabletDataAndProximityIsAnnouncedOnce) {
    handle(input(InputKind::stylusMove, 0.5f, 0.25f, -0.5f));
    handle(input(InputKind::stylusMove, 0.75f, 0.25f, -0.5f));
    handle(input(InputKind::stylusUp, 0.75f, 0.25f, -0.5f));
    // A press with zero pressure is raised to 0.01, so it still registers as contact.
    handle(input(InputKind::stylusDown, 0.0f, 0, 0));
    handle(input(InputKind::stylusLeave));
    handle(input(InputKind::stylusLeave));
    // The pen left above, so this hover must announce it again. Its input pressure of 0.5 is
    // reported as 0 because a hovering pen does not touch.
    handle(input(InputKind::stylusHover, 0.5f, 1, 1));
    const ProximityEvent entering{true, ProximityEvent::pen, 0xFFFF};
    const ProximityEvent leaving{false, ProximityEvent::pen, 0xFFFF};
    EXPECT_EQ(poster->posted(), (Posted{
                                    entering,
                                    stylus(T::leftMouseDragged, 1, 0.5, 0.25, -0.5),
                                    stylus(T::leftMouseDragged, 1, 0.75, 0.25, -0.5),
                                    stylus(T::leftMouseUp, 1, 0, 0.25, -0.5),
                                    stylus(T::leftMouseDown, 1, 0.01, 0, 0),
                                    leaving,
                                    entering,
                                    stylus(T::mouseMoved, std::nullopt, 0, 1, 1),
                                }));
    EXPECT_TRUE(planner.inProximity);
}

// The centre is -10.75 + 1 = -9.75 and -3.5 + 1 = -2.5. Truncation gives -9 and -2, where rounding
// down would give -10 and -3.
TEST_F(InputInjectorTest, TabletPointsAreTruncatedTowardZero) {
    bounds = {{-10.75, -3.5}, {2, 2}};
    handle(input(InputKind::stylusDown, 0.5f));
    const auto posted = poster->posted();
    // The first event is the pen's entry into proximity, so the press is at index 1. The size must
    // be asserted before indexing.
    ASSERT_EQ(posted.size(), 2u);
    const auto& down = std::get<PointerEvent>(posted[1]);
    ASSERT_TRUE(down.tablet.has_value());
    EXPECT_EQ(down.position, (Point{-9.75, -2.5}));
    EXPECT_EQ(down.tablet->pointX, -9);
    EXPECT_EQ(down.tablet->pointY, -2);
}

// The predicate returns true for events the poster should refuse. Losing the proximity event must
// not hold back the press and release planned with or after it.
TEST_F(InputInjectorTest, AnEventThePosterCannotMakeIsSkippedAndTheRestStillGo) {
    poster->refuse([](const PostedEvent& event) { return std::holds_alternative<ProximityEvent>(event); });
    handle(input(InputKind::stylusDown, 0.5f));
    handle(input(InputKind::stylusUp));
    EXPECT_EQ(poster->posted(), (Posted{
                                    stylus(T::leftMouseDown, 1, 0.5, 0, 0),
                                    stylus(T::leftMouseUp, 1, 0, 0, 0),
                                }));
}

// The input position is valid here and only the display origin is NaN, so the planner still
// returns events. Converting NaN to an integer is undefined in C++, so the tablet point must not
// be computed from such a position.
TEST_F(InputInjectorTest, BoundsThatAreNotNumbersPostNothingAndDoNotCrash) {
    bounds = {{std::numeric_limits<double>::quiet_NaN(), 0}, {100, 100}};
    handle(input(InputKind::pointerDown));
    handle(input(InputKind::stylusMove, 0.5f));
    const auto posted = poster->posted();
    // Only the proximity event, which has no position, is posted.
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ProximityEvent>(posted[0]));
}

// Proximity belongs to the planner and changes during planning, so it moves even when the injector
// has no poster to send to.
TEST_F(InputInjectorTest, WithoutAnEventSourceNothingIsPostedButTheProximityStateMoves) {
    auto without = InputInjector::create(nullptr);
    without->post(planner.plan(input(InputKind::stylusHover), display));
    EXPECT_TRUE(planner.inProximity);
}

TEST_F(InputInjectorTest, TrustIsThePostersAnswer) {
    EXPECT_TRUE(InputInjector::isTrusted(*poster));
    poster->setTrusted(false);
    EXPECT_FALSE(InputInjector::isTrusted(*poster));
}

}  // namespace
}  // namespace orvane

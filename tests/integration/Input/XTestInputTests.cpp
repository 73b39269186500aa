// Viewer input posted through XTest on a private headless X server: the pointer lands on the
// normalised point of a virtual display, down and up click a window there, scroll amounts become wheel
// clicks with the remainder kept, and stylus input falls back to the pointer without a pen device.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "OrvaneKit/Input/InputInjector.hpp"
#include "OrvaneKit/Input/InputPlanner.hpp"
#include "OrvaneKit/Platform/Linux/XTest/XTestEventPoster.hpp"
#include "OrvaneKit/Runtime/HeadlessMainQueue.hpp"
#include "OrvaneKit/Runtime/SystemRuntime.hpp"
#include "tests/integration/Capture/HeadlessScreen.hpp"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::HeadlessScreen;
using test::ScreenRect;

// Most expected pixels below are worked out from this size, for example 0.5 * 800 = 400 and 0.25 *
// 600 = 150, so changing either constant means changing those literals too.
constexpr int width = 800;
constexpr int height = 600;

InputEvent at(InputKind kind, float x, float y) {
    InputEvent event;
    event.kind = kind;
    event.x = x;
    event.y = y;
    event.pressure = 0.5f;
    return event;
}

// The position is fixed at the centre, so the resulting wheel clicks reach a window that covers
// the display.
InputEvent scroll(float dx, float dy) {
    InputEvent event = at(InputKind::scroll, 0.5f, 0.5f);
    event.dx = dx;
    event.dy = dy;
    return event;
}

// Holds the common part of X button and motion events. Positions are relative to the window, and
// `state` is the button and modifier mask just before the event, so a press does not yet show its
// own button there while a drag does.
struct Received {
    int type;
    unsigned button;
    int x;
    int y;
    unsigned state;
};

// A window over the whole display that records the button and motion events it receives.
class TestWindow {
  public:
    TestWindow(Display* display, const ScreenRect& area) : display_(display) {
        XSetWindowAttributes attributes{};
        // Keeps a window manager from moving or resizing the window, so window coordinates stay
        // equal to offsets within the area.
        attributes.override_redirect = True;
        attributes.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask;
        window_ = XCreateWindow(display_, DefaultRootWindow(display_), area.x, area.y, area.width,
                                area.height, 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWEventMask, &attributes);
        XMapWindow(display_, window_);
        XEvent event;
        // Blocks until the server reports the map. Input posted before the window is on screen
        // would go to whatever lies beneath it and the test would miss it.
        XWindowEvent(display_, window_, StructureNotifyMask, &event);  // mapped
    }
    // The display connection is borrowed from the fixture's screen. A window declared in a test
    // body is destroyed before the fixture, so the connection is still open here.
    ~TestWindow() {
        XDestroyWindow(display_, window_);
        XSync(display_, False);
    }

    // What arrived within the time limit, once `count` events of the types wanted arrived.
    std::vector<Received> collect(std::size_t count, const std::vector<int>& types,
                                  std::chrono::milliseconds limit = 2000ms) {
        std::vector<Received> received;
        const auto until = std::chrono::steady_clock::now() + limit;
        // Reaching the deadline is not an error here: the caller gets the shorter list and must
        // check its size.
        while (received.size() < count && std::chrono::steady_clock::now() < until) {
            XEvent event;
            // The check returns at once when nothing is queued, unlike XWindowEvent, so the
            // deadline is still honoured when an expected event never comes.
            if (!XCheckWindowEvent(display_, window_, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                                   &event)) {
                std::this_thread::sleep_for(2ms);
                continue;
            }
            // An event of another type has already left the queue and is lost to later calls.
            // Waiting for presses therefore also discards the releases that arrive between them.
            if (std::find(types.begin(), types.end(), event.type) == types.end()) {
                continue;
            }
            if (event.type == MotionNotify) {
                received.push_back({event.type, 0, event.xmotion.x, event.xmotion.y, event.xmotion.state});
            } else {
                received.push_back({event.type, event.xbutton.button, event.xbutton.x, event.xbutton.y,
                                    event.xbutton.state});
            }
        }
        return received;
    }
    void drain() {
        // The round trip brings in the events the server has already generated for this
        // connection; emptying only the local queue could leave some to turn up in the next
        // collect.
        XSync(display_, False);
        XEvent event;
        while (XCheckWindowEvent(display_, window_, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                                 &event)) {
        }
    }

  private:
    Display* display_;
    Window window_;
};

// Members are destroyed in reverse order, so the virtual display goes before the runtime it was
// created with. Each test gets a new planner, so no scroll remainder leaks from one test to
// another.
class XTestInputTest : public ::testing::Test {
  protected:
    void SetUp() override {
        virtualDisplay = std::make_unique<test::TestVirtualDisplay>(runtime, width, height);
        ASSERT_TRUE(virtualDisplay->exists());
        area = virtualDisplay->area();
        ASSERT_EQ(area.width, width);
        // The path does not exist, so no pen device can be opened and stylus input has to take the
        // pointer route.
        poster = xtest::XTestEventPoster::create({}, "/nonexistent/uinput");
        injector = InputInjector::create(poster);
    }

    // Plans the event on the virtual display and posts the plan, as a session does.
    void handle(const InputEvent& event) {
        // The area's offset goes into the plan, which is why pointer checks add area.x and area.y
        // while window events do not. The same planner serves every call, so its scroll remainder
        // carries over.
        injector->post(planner.plan(
            event, Rect{{double(area.x), double(area.y)}, {double(area.width), double(area.height)}}));
    }

    // Polls because a posted move need not have taken effect when the post returns. On a timeout
    // it records the last position seen and returns false, so callers can stop with an ASSERT.
    bool pointerIs(int x, int y) {
        const auto until = std::chrono::steady_clock::now() + 2s;
        int px = -1, py = -1;
        while (std::chrono::steady_clock::now() < until) {
            screen.pointer(px, py);
            if (px == x && py == y) {
                return true;
            }
            std::this_thread::sleep_for(2ms);
        }
        ADD_FAILURE() << "pointer at " << px << ", " << py << " instead of " << x << ", " << y;
        return false;
    }

    std::shared_ptr<HeadlessMainQueue> mainQueue = std::make_shared<HeadlessMainQueue>();
    SystemRuntime runtime{mainQueue};
    HeadlessScreen screen;
    std::unique_ptr<test::TestVirtualDisplay> virtualDisplay;
    ScreenRect area;
    std::shared_ptr<xtest::XTestEventPoster> poster;
    std::shared_ptr<InputInjector> injector;
    InputPlanner planner;
};

TEST_F(XTestInputTest, APointerMoveLandsOnTheNormalisedPointOfTheDisplay) {
    EXPECT_TRUE(InputInjector::isTrusted(*poster));
    EXPECT_FALSE(poster->hasPen());
    struct Case {
        float x, y;
        int expectedX, expectedY;
    };
    // 0.25 * 800 = 200 and 0.5 * 600 = 300. An input of 1 gives the last pixel, 799 or 599, and
    // values outside 0 to 1 are clamped. Neighbouring cases have different targets, so a pointer
    // left over from the previous case cannot pass.
    for (const auto& c : {Case{0.25f, 0.5f, 200, 300}, Case{0, 0, 0, 0}, Case{1, 1, width - 1, height - 1},
                          Case{-0.5f, 2, 0, height - 1}, Case{0.1f, 0.3f, 80, 180}}) {
        SCOPED_TRACE(std::to_string(c.x) + ", " + std::to_string(c.y));
        handle(at(InputKind::pointerMove, c.x, c.y));
        EXPECT_TRUE(pointerIs(area.x + c.expectedX, area.y + c.expectedY));
    }
}

TEST_F(XTestInputTest, DownDragAndUpClickAndDragInTheWindowThere) {
    TestWindow window(screen.display(), area);
    handle(at(InputKind::pointerMove, 0.5f, 0.5f));
    ASSERT_TRUE(pointerIs(area.x + 400, area.y + 300));
    window.drain();

    handle(at(InputKind::pointerDown, 0.5f, 0.5f));
    handle(at(InputKind::pointerDrag, 0.75f, 0.5f));
    handle(at(InputKind::pointerUp, 0.75f, 0.5f));
    // Motion events may come on either side of the press; what matters is their order.
    const auto received = window.collect(8, {ButtonPress, ButtonRelease, MotionNotify}, 1000ms);
    // Returns an index into `received`, or its size when nothing matches, hence the ASSERT_LT
    // before each use. Starting each search at the previous hit proves the order press, drag,
    // release.
    const auto find = [&](std::size_t from, auto predicate) {
        auto found =
            std::find_if(received.begin() + static_cast<std::ptrdiff_t>(from), received.end(), predicate);
        return static_cast<std::size_t>(found - received.begin());
    };
    const auto press = find(0, [](const Received& r) { return r.type == ButtonPress; });
    ASSERT_LT(press, received.size());
    EXPECT_EQ(received[press].button, 1u);
    EXPECT_EQ(received[press].x, 400);
    EXPECT_EQ(received[press].y, 300);
    // 0.75 * 800 = 600.
    const auto drag = find(press, [](const Received& r) { return r.type == MotionNotify && r.x == 600; });
    ASSERT_LT(drag, received.size());
    EXPECT_NE(received[drag].state & Button1Mask, 0u) << "a drag holds the button";
    const auto release = find(drag, [](const Received& r) { return r.type == ButtonRelease; });
    ASSERT_LT(release, received.size());
    EXPECT_EQ(received[release].button, 1u);
    EXPECT_EQ(received[release].x, 600);
    // The first release overall must be the one found after the drag, so the button was not let go
    // early.
    EXPECT_EQ(find(0, [](const Received& r) { return r.type == ButtonRelease; }), release);
}

TEST_F(XTestInputTest, ScrollAmountsBecomeWheelClicksAndTheRemainderWaitsForTheNextEvent) {
    TestWindow window(screen.display(), area);
    const auto clicks = [&](std::size_t count) {
        std::vector<unsigned> buttons;
        for (const auto& r : window.collect(count, {ButtonPress}, count == 0 ? 300ms : 2000ms)) {
            buttons.push_back(r.button);
        }
        // Clears the releases left behind by the presses just collected, before the next scroll is
        // posted.
        window.collect(100, {ButtonRelease}, 50ms);
        return buttons;
    };
    // A step is 50 pixels: 120 = 2 * 50 + 20. X reports the wheel as buttons: 4 is up, 5 down, 6
    // left and 7 right.
    handle(scroll(0, 120));  // two steps up, 20 pixels left over
    EXPECT_EQ(clicks(2), (std::vector<unsigned>{4, 4}));
    handle(scroll(0, 30));  // 20 + 30: one more
    EXPECT_EQ(clicks(1), (std::vector<unsigned>{4}));
    handle(scroll(0, -49));
    EXPECT_TRUE(clicks(0).empty());
    // Each axis keeps its own remainder. Vertically -49 - 1 = -50 gives one click down;
    // horizontally -60 gives one click right and leaves -10. The vertical click is expected first.
    handle(scroll(-60, -1));  // one step right; down reaches -50
    EXPECT_EQ(clicks(2), (std::vector<unsigned>{5, 7}));
    // -10 + 75 = 65, so one click, with 15 left over.
    handle(scroll(75, 0));  // one step left
    EXPECT_EQ(clicks(1), (std::vector<unsigned>{6}));
    handle(scroll(0, 1e9f));  // a fling posts at most ten clicks
    // Asking for 20 makes collect wait out its limit, so an eleventh click would be seen.
    EXPECT_EQ(clicks(20).size(), 10u);
}

TEST_F(XTestInputTest, StylusInputWithoutAPenDeviceArrivesAsPointerEvents) {
    TestWindow window(screen.display(), area);
    handle(at(InputKind::stylusHover, 0.5f, 0.5f));
    ASSERT_TRUE(pointerIs(area.x + 400, area.y + 300));
    window.drain();
    handle(at(InputKind::stylusDown, 0.5f, 0.5f));
    handle(at(InputKind::stylusMove, 0.25f, 0.25f));
    handle(at(InputKind::stylusUp, 0.25f, 0.25f));
    handle(at(InputKind::stylusLeave, 0.25f, 0.25f));
    // Motion from the stylus move is filtered out, leaving the press at 0.5 * 800 = 400 and the
    // release at 0.25 of each side, 200 and 150.
    const auto received = window.collect(2, {ButtonPress, ButtonRelease});
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].type, ButtonPress);
    EXPECT_EQ(received[0].x, 400);
    EXPECT_EQ(received[1].type, ButtonRelease);
    EXPECT_EQ(received[1].x, 200);
    EXPECT_EQ(received[1].y, 150);
}

TEST_F(XTestInputTest, ADroppedPosterReleasesAButtonItHeld) {
    TestWindow window(screen.display(), area);
    handle(at(InputKind::pointerDown, 0.5f, 0.5f));
    // Waits for the press before dropping the poster. Collect stops at the first match, so a later
    // release stays queued for the next call.
    ASSERT_EQ(window.collect(1, {ButtonPress}).size(), 1u);
    // The injector was created from the shared poster, so both references are dropped to let the
    // poster be destroyed.
    injector.reset();
    poster.reset();
    const auto released = window.collect(1, {ButtonRelease});
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].button, 1u);
}

TEST(XTestPosterTest, WithoutAServerNothingIsTrustedOrPostedAndAServerThatDiesIsSurvived) {
    // Creation still yields an object when no server answers; the failure shows in isTrusted and
    // in the result of post.
    auto nowhere = xtest::XTestEventPoster::create(":4095", "/nonexistent/uinput");
    EXPECT_FALSE(nowhere->isTrusted());
    EXPECT_FALSE(nowhere->post(PointerEvent{}));

    // This test uses a server of its own because it stops it midway.
    test::PrivateXServer server;
    ASSERT_TRUE(server.running());
    auto poster = xtest::XTestEventPoster::create(server.name(), "/nonexistent/uinput");
    EXPECT_TRUE(poster->isTrusted());
    // The button is still down when the server stops, so the poster is later destroyed holding a
    // button it can no longer release.
    EXPECT_TRUE(poster->post(PointerEvent{PointerEventType::leftMouseDown, {10, 10}, 1, 1.0, std::nullopt}));
    server.stop();
    bool posted = true;
    for (int i = 0; i < 5 && posted; ++i) {  // the break shows once the connection is used
        posted = poster->post(PointerEvent{PointerEventType::mouseMoved, {double(i), 5}, {}, {}, {}});
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_FALSE(posted);
    EXPECT_FALSE(poster->isTrusted());
}

}  // namespace
}  // namespace orvane

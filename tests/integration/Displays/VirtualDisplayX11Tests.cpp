/*
 * Creates virtual displays on a real X server and checks size, scale, place, identity and removal,
 * from this process and as another client sees them. A test creates a display through the fixture,
 * selects its mode, compares snapshots and xrandr's output, and then drops the last pointer to it,
 * which takes the display off the server. A second connection stands in for the other client, both
 * to read what the server holds and to set up mirroring that the guard has to break. The desktop's
 * scale comes from a property on the root window, so it has to be set before a HiDPI display is
 * created. Expected positions assume a main display of 2048x1536 at the origin.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <regex>

#include "OrvaneKit/Displays/DisplayOptions.hpp"
#include "OrvaneKit/Displays/ExtendedOnlyGuard.hpp"
#include "OrvaneKit/Displays/VirtualDisplay.hpp"
#include "OrvaneKit/Platform/Linux/X11/OwnerTag.hpp"
#include "OrvaneKit/Platform/Linux/X11/X11DisplayServices.hpp"
#include "tests/integration/Displays/X11Fixture.hpp"
#include "tests/support/CapturedLog.hpp"

// After GoogleTest: Xlib defines None, Bool and Status as macros.
#include <X11/Xatom.h>

#include "OrvaneKit/Platform/Linux/X11/RandrConnection.hpp"

using namespace orvane;
using namespace orvane::test;

namespace {

class VirtualDisplayX11Test : public X11Test {
  protected:
    // Both the name and the serial number are derived from the viewer string, so displays that
    // exist at the same time need different viewers to be told apart.
    Result<std::shared_ptr<VirtualDisplay>, VirtualDisplayError> create(
        std::int64_t width, std::int64_t height, bool hiDPI, bool keepExtended = false,
        const std::string& viewer = "viewer-1", double refreshRate = 60) {
        return VirtualDisplay::create(runtime, platform, guard, "OrvaneExtender – iPad of " + viewer, width,
                                      height, hiDPI, refreshRate, VirtualDisplay::serial(viewer),
                                      keepExtended);
    }

    // The output line xrandr prints for a display with this geometry, e.g. "DUMMY1 connected
    // 2732x2048+2048+0".
    static bool xrandrShows(const std::string& geometry) {
        // The geometry goes into the pattern as it is, so callers must escape its plus signs. The
        // space at the end keeps a geometry from matching as the beginning of a longer one, such
        // as +20 in +2048.
        const std::regex line("\\n[A-Za-z0-9-]+ connected (primary )?" + geometry + " ");
        // The newline put in front lets the pattern, which begins with one, match the first line
        // of the output as well.
        return std::regex_search("\n" + xrandrOutput(false), line);
    }

    // Null unless a test sets it. create() passes it on, so a test that wants guarding must set it
    // before creating its display.
    std::shared_ptr<ExtendedOnlyGuard> guard;
};

// Sets the desktop's Xft.dpi (as `xrdb` does) for as long as it lives; none clears it.
class DesktopDpi {
  public:
    // Uses a connection of its own. If none can be opened, the object does nothing, and neither
    // does its destructor.
    explicit DesktopDpi(std::optional<int> dpi) : display_(XOpenDisplay(nullptr)) {
        if (!display_) {
            return;
        }
        if (dpi) {
            const std::string text = "Xft.dpi:\t" + std::to_string(*dpi) + "\n";
            // Replaces the whole resource property, not just the one entry, so other resources set
            // on the root window are gone too.
            XChangeProperty(display_, DefaultRootWindow(display_), XA_RESOURCE_MANAGER, XA_STRING, 8,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
        } else {
            XDeleteProperty(display_, DefaultRootWindow(display_), XA_RESOURCE_MANAGER);
        }
        // Waits until the server has handled the request. Without it the change could still sit in
        // this connection's buffer while the test already creates a display over another one.
        XSync(display_, False);
    }
    // Removes the property instead of restoring an earlier value, so with two of these alive at
    // once, the first to go clears the scale for both. XCloseDisplay sends what is still buffered
    // before it closes.
    ~DesktopDpi() {
        if (display_) {
            XDeleteProperty(display_, DefaultRootWindow(display_), XA_RESOURCE_MANAGER);
            XCloseDisplay(display_);
        }
    }
    // A copy would close the same connection a second time.
    DesktopDpi(const DesktopDpi&) = delete;
    DesktopDpi& operator=(const DesktopDpi&) = delete;

  private:
    Display* display_;
};

// At 192 dpi a point is 192 / 96 = 2 pixels wide, so 1366x1024 points become 2732x2048 pixels,
// placed at x = 2048, where the main display ends.
TEST_F(VirtualDisplayX11Test, AHiDPIDisplayComesUpRightOfTheDesktopWithItsIdentityAndGoesWithoutATrace) {
    const DesktopDpi dpi(192);
    auto created = create(1366, 1024, true);
    ASSERT_TRUE(created.ok()) << describe(created.error());
    const auto& display = **created;
    EXPECT_TRUE(display.selectRequestedMode());
    EXPECT_TRUE(display.isActive());
    EXPECT_EQ(display.pixelSize(), (Size{2732, 2048}));
    EXPECT_EQ(display.bounds(), (Rect{{2048, 0}, {2732, 2048}}));
    EXPECT_TRUE(xrandrShows("2732x2048\\+2048\\+0"));

    // Another client sees the same display and reads its identity from the server.
    std::string whyNot;
    const auto observer = x11::X11DisplayServices::open("", whyNot);
    ASSERT_TRUE(observer) << whyNot;
    const auto active = observer->snapshot().activeDisplays();
    EXPECT_NE(std::find(active.begin(), active.end(), display.displayID), active.end());
    // The key is worked out from the observer's snapshot alone, which shows that the viewer's
    // identity can be recovered from the server without the object that created the display.
    EXPECT_EQ(MirrorSources::key(observer->snapshot(), display.displayID),
              MirrorSources::virtualKey("viewer-1"));
    EXPECT_EQ(observer->snapshot().vendorNumber(display.displayID), 0x4B52u);
    EXPECT_EQ(observer->snapshot().modelNumber(display.displayID), 0x4F56u);
    EXPECT_EQ(observer->snapshot().serialNumber(display.displayID), VirtualDisplay::serial("viewer-1"));
    EXPECT_EQ(observer->snapshot().displayName(display.displayID), "OrvaneExtender – iPad of viewer-1");
    const auto mode = observer->snapshot().currentMode(display.displayID);
    ASSERT_TRUE(mode);
    // The mode keeps both sizes: points first, then pixels at twice that.
    EXPECT_EQ((std::vector<std::int64_t>{mode->width, mode->height, mode->pixelWidth, mode->pixelHeight}),
              (std::vector<std::int64_t>{1366, 1024, 2732, 2048}));
    EXPECT_NEAR(mode->refreshRate, 60, 0.01);
    EXPECT_FALSE(observer->snapshot().isBuiltin(display.displayID));

    // Overwriting the result drops the pointer it held, which removes the display. The reference
    // taken from it above must not be used from here on.
    created = failure(VirtualDisplayError::notReady);
    EXPECT_TRUE(eventually([&] { return observer->snapshot().onlineDisplays().size() == 1; }));
}

// The dummy driver takes the pixel clocks of fast modes too (3840x2160 at 120 Hz needs over 1 GHz).
TEST_F(VirtualDisplayX11Test, ADisplayRunsAtTheRateItIsAskedFor) {
    std::string whyNot;
    const auto observer = x11::X11DisplayServices::open("", whyNot);
    ASSERT_TRUE(observer) << whyNot;
    const struct {
        std::int64_t width, height;
        double hz;
    } cases[] = {{1920, 1080, 120}, {3840, 2160, 120}, {1280, 720, 30}, {1920, 1080, 144}};
    // Each round ends with its display gone, so the next one starts from the main display alone
    // and the same viewer name can be used again.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " +
                     std::to_string(c.hz));
        auto created = create(c.width, c.height, false, false, "viewer-1", c.hz);
        ASSERT_TRUE(created.ok()) << describe(created.error());
        const auto& display = **created;
        EXPECT_TRUE(display.selectRequestedMode());
        const auto mode = observer->snapshot().currentMode(display.displayID);
        ASSERT_TRUE(mode);
        EXPECT_EQ(mode->pixelWidth, c.width);
        // A small tolerance is needed because a mode's rate is computed from a pixel clock and
        // whole-numbered timings, which rarely give the exact figure.
        EXPECT_NEAR(mode->refreshRate, c.hz, 0.01);
        created = failure(VirtualDisplayError::notReady);
        EXPECT_TRUE(eventually([&] { return observer->snapshot().onlineDisplays().size() == 1; }));
    }
}

// The scale is a whole number of pixels per point, with 96 dpi as one. 144 dpi is 1.5 and becomes
// 2, 288 dpi gives 3 and so 3072x2304 pixels for 1024x768 points, and a desktop without the
// setting counts as 1.
TEST_F(VirtualDisplayX11Test, AHiDPIDisplayRunsAtTheDesktopsWholeScale) {
    const struct {
        std::optional<int> dpi;
        std::int64_t pixelsPerPoint;
    } cases[] = {{std::nullopt, 1}, {96, 1}, {144, 2}, {192, 2}, {288, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dpi.value_or(0));
        // Declared before the display, so it is destroyed after it: the scale stays in force for
        // the display's whole life and is cleared before the next round.
        const DesktopDpi dpi(c.dpi);
        auto created = create(1024, 768, true);
        ASSERT_TRUE(created.ok()) << describe(created.error());
        const auto& display = **created;
        EXPECT_EQ(display.pixelsPerPoint, c.pixelsPerPoint);
        EXPECT_TRUE(display.selectRequestedMode());
        EXPECT_EQ(display.pixelSize(), (Size{1024.0 * c.pixelsPerPoint, 768.0 * c.pixelsPerPoint}));
        const auto mode = platform.services->snapshot().currentMode(display.displayID);
        ASSERT_TRUE(mode);
        EXPECT_EQ((std::vector<std::int64_t>{mode->width, mode->height, mode->pixelWidth}),
                  (std::vector<std::int64_t>{1024, 768, 1024 * c.pixelsPerPoint}));
    }
    // Without HiDPI a display runs one pixel per point at any scale.
    const DesktopDpi dpi(192);
    auto plain = create(1024, 768, false);
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ((*plain)->pixelSize(), (Size{1024, 768}));
}

// The first display is not HiDPI and keeps 800x600 even at 192 dpi; the second becomes 2048x1536.
// They line up at 2048 and 2048 + 800 = 2848, which makes the screen 2848 + 2048 = 4896 wide.
TEST_F(VirtualDisplayX11Test, TwoDisplaysAtOnceSitSideBySide) {
    const DesktopDpi dpi(192);
    auto first = create(800, 600, false, false, "viewer-1");
    auto second = create(1024, 768, true, false, "viewer-2");
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(second.ok());
    EXPECT_NE((*first)->displayID, (*second)->displayID);
    EXPECT_EQ((*first)->bounds(), (Rect{{2048, 0}, {800, 600}}));
    EXPECT_EQ((*second)->bounds(), (Rect{{2848, 0}, {2048, 1536}}));
    EXPECT_TRUE((*first)->selectRequestedMode());
    EXPECT_TRUE((*second)->selectRequestedMode());
    EXPECT_NE(xrandrOutput(false).find("current 4896 x 1536"), std::string::npos);
    EXPECT_EQ(MirrorSources::key(platform.services->snapshot(), (*second)->displayID),
              MirrorSources::virtualKey("viewer-2"));

    // Released in the order they came: the second moves next to the main display, which stays, and the
    // screen shrinks to what remains.
    const DisplayID main = platform.services->snapshot().mainDisplay();
    const Rect mainBefore = platform.services->snapshot().bounds(main);
    first = failure(VirtualDisplayError::notReady);
    EXPECT_EQ((*second)->bounds(), (Rect{{2048, 0}, {2048, 1536}}));
    EXPECT_EQ(platform.services->snapshot().bounds(main), mainBefore);
    // With the first display gone the width is 2048 + 2048 = 4096, which shows that the screen
    // itself was shrunk and not just the display moved.
    EXPECT_NE(xrandrOutput(false).find("current 4096 x 1536"), std::string::npos);
    EXPECT_TRUE(xrandrShows("2048x1536\\+2048\\+0"));
}

TEST_F(VirtualDisplayX11Test, LeftOfMainMovesTheMainDisplayByTheDisplaysWidthOnlyAndTheRestPacks) {
    const DisplayID main = platform.services->snapshot().mainDisplay();
    const Rect mainBefore = platform.services->snapshot().bounds(main);
    // The fixture's create() takes no placement, so this one passes it along, with the height
    // fixed at 768 and no HiDPI.
    auto make = [&](const char* viewer, std::int64_t width, DisplayPlacement placement) {
        return VirtualDisplay::create(runtime, platform, guard, std::string("OrvaneExtender – ") + viewer,
                                      width, 768, false, 60, VirtualDisplay::serial(viewer), false,
                                      placement);
    };
    auto right = make("right", 800, DisplayPlacement::right);
    auto left = make("left", 1024, DisplayPlacement::left);
    ASSERT_TRUE(right.ok());
    ASSERT_TRUE(left.ok());
    EXPECT_TRUE((*left)->selectRequestedMode());
    EXPECT_EQ((*left)->bounds(), (Rect{{0, 0}, {1024, 768}}));
    // The main display gives way by 1024, the new display's width, and keeps its height on the
    // screen and its size. The display on the right moves by the same amount, to 1024 + 2048 =
    // 3072.
    EXPECT_EQ(platform.services->snapshot().bounds(main), (Rect{{1024, 0}, mainBefore.size}));
    EXPECT_EQ((*right)->bounds(), (Rect{{1024 + mainBefore.width(), 0}, {800, 768}}));

    left = failure(VirtualDisplayError::notReady);
    // Once the left display is gone, the others close up: the main display returns to x = 0 and
    // the right one to 2048, on a screen 2848 wide.
    EXPECT_TRUE(eventually([&] { return platform.services->snapshot().bounds(main) == mainBefore; }));
    EXPECT_EQ((*right)->bounds(), (Rect{{mainBefore.width(), 0}, {800, 768}}));
    EXPECT_NE(xrandrOutput(false).find("current " + std::to_string(int(mainBefore.width()) + 800) + " x " +
                                       std::to_string(int(mainBefore.height()))),
              std::string::npos);
}

TEST_F(VirtualDisplayX11Test, ADisplayAskedForAboveLandsAboveTheMainDisplayWhichMovesBackAfterwards) {
    const DisplayID main = platform.services->snapshot().mainDisplay();
    const Rect mainBefore = platform.services->snapshot().bounds(main);
    // The positions expected below are counted from the origin, so the test stops here if the main
    // display starts elsewhere.
    ASSERT_EQ(mainBefore.origin, (Point{0, 0}));
    auto created =
        VirtualDisplay::create(runtime, platform, guard, "OrvaneExtender – above", 1024, 768, false, 60,
                               VirtualDisplay::serial("above"), false, DisplayPlacement::above);
    ASSERT_TRUE(created.ok()) << describe(created.error());
    EXPECT_TRUE((*created)->selectRequestedMode());
    EXPECT_EQ((*created)->bounds(), (Rect{{0, 0}, {1024, 768}}));
    EXPECT_EQ(platform.services->snapshot().bounds(main), (Rect{{0, 768}, mainBefore.size}));
    // The main display keeps its role although it now begins at y = 768 and another display holds
    // the origin.
    EXPECT_EQ(platform.services->snapshot().mainDisplay(), main);
    EXPECT_TRUE(xrandrShows("1024x768\\+0\\+0"));

    created = failure(VirtualDisplayError::notReady);
    EXPECT_TRUE(eventually([&] { return platform.services->snapshot().bounds(main) == mainBefore; }));
}

TEST_F(VirtualDisplayX11Test, WithoutAFreeOutputCreationFails) {
    // Keeps the displays alive. Without it each would be released at the end of its round, and the
    // outputs would never run out.
    std::vector<std::shared_ptr<VirtualDisplay>> displays;
    for (int i = 1; i <= 15; ++i) {  // DUMMY1..15
        auto display = create(160, 120, false, false, "viewer-" + std::to_string(i));
        ASSERT_TRUE(display.ok()) << i;
        displays.push_back(*display);
    }
    const auto refused = create(160, 120, false);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), VirtualDisplayError::creationFailed);
    // The 15 virtual displays and the main one, all untouched by the refused creation.
    EXPECT_EQ(platform.services->snapshot().activeDisplays().size(), 16u);
}

TEST_F(VirtualDisplayX11Test, TheGuardBreaksMirroringThatAnotherClientSetsUp) {
    CapturedLog log;
    // Has to exist before create(), which hands it to the display; the keepExtended argument of
    // true then asks for the display to be guarded.
    guard = ExtendedOnlyGuard::make(platform.services, mainQueue);
    auto created = create(1024, 768, false, true);
    ASSERT_TRUE(created.ok());
    const DisplayID id = (*created)->displayID;
    // The predicate never holds, so this runs the main queue for the full 100 ms and lets work
    // left from the creation finish before the mirroring begins.
    mainQueue->runUntil([] { return false; }, std::chrono::milliseconds(100));

    // Another client makes the virtual display show the main display's region.
    std::string whyNot;
    const auto other = x11::X11DisplayServices::open("", whyNot);
    ASSERT_TRUE(other) << whyNot;
    const DisplayID main = other->snapshot().mainDisplay();
    auto configuration = other->beginConfiguration();
    ASSERT_TRUE(configuration);
    ASSERT_EQ(configuration->configureMirror(id, main), ConfigurationResult::success());
    ASSERT_EQ(configuration->complete(ConfigureOption::forSession), ConfigurationResult::success());
    // The main queue has not run since the mirroring was set up, so the guard can't have undone it
    // yet.
    EXPECT_EQ(other->snapshot().mirrorsDisplay(id), main);

    const std::string expected = "broke mirroring for displays [" + std::to_string(id) + "]: 0";
    // The guard was made with the main queue, so the test has to keep that queue running for it to
    // act; merely sleeping would wait in vain.
    EXPECT_TRUE(
        mainQueue->runUntil([&] { return !log.matching(expected).empty(); }, std::chrono::seconds(5)));
    EXPECT_EQ(other->snapshot().mirrorsDisplay(id), nullDisplayID);
    EXPECT_EQ(other->snapshot().bounds(id),
              (Rect{{2048, 0}, {1024, 768}}));  // back at the right, in its own mode
    // Once only: the change the guard itself makes must not set it off again.
    EXPECT_EQ(log.matching("broke mirroring").size(), 1u);
}

// Returns the id of a process that has already ended. The child leaves through _exit, which skips
// the exit handlers and buffered output it inherited from the test. Waiting for it matters,
// because an ended child that has not been waited for still holds its id and would look alive.
pid_t deadPid() {
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    waitpid(child, nullptr, 0);
    return child;
}

TEST_F(VirtualDisplayX11Test, ALaterStartRemovesLeftoversOfDeadOwnersOnlyAndKeepsLiveOnes) {
    // Each case differs from this process's own tag in one part: a dead process in the current
    // boot, or this live process id with another boot. The second shows that a matching process id
    // alone does not make an owner live.
    const struct {
        const char* name;
        x11::OwnerTag owner;
    } cases[] = {
        {"the owner's process ended", {deadPid(), x11::OwnerTag::current().bootID}},
        {"the owner ran before a restart", {x11::OwnerTag::current().pid, "an-earlier-boot"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto live = create(640, 480, false, false, "live");
        const DesktopDpi dpi(192);
        auto leftover = create(800, 600, true, false, "leftover");
        ASSERT_TRUE(live.ok());
        ASSERT_TRUE(leftover.ok());
        const DisplayID gone = (*leftover)->displayID;
        // The mode's name ends in its pixel size, 800x600 doubled at 192 dpi. The live display is
        // 640x480, so this finds the leftover's mode only.
        const std::regex leftoverMode("orvane-[0-9]+-[0-9]+-1600x1200");
        ASSERT_TRUE(std::regex_search(xrandrOutput(true), leftoverMode));
        {
            // The owner tag is rewritten on the server because the real owner, this process, is
            // still running. The connection is shared, so its mutex is held for the write, and the
            // block ends the lock before the next platform is opened.
            auto& shared =
                *std::dynamic_pointer_cast<x11::X11DisplayServices>(platform.services)->connection();
            std::lock_guard lock(shared.mutex);
            shared.connection->writeText(gone, shared.connection->ownerAtom, c.owner.text(), true);
        }

        std::string whyNot;
        // Opening the platform is the later start: it removes the leftovers as part of opening,
        // with no further call.
        auto later = x11::openDisplayPlatform("", whyNot);
        ASSERT_TRUE(later) << whyNot;
        EXPECT_TRUE(later->services->snapshot().bounds(gone).size == (Size{}));
        EXPECT_EQ(later->services->snapshot().vendorNumber(gone), 0u);
        // The live display carries this process's real tag and must keep its place, size and
        // identity while its neighbour is removed.
        EXPECT_EQ(later->services->snapshot().bounds((*live)->displayID), (Rect{{2048, 0}, {640, 480}}));
        EXPECT_EQ(MirrorSources::key(later->services->snapshot(), (*live)->displayID),
                  MirrorSources::virtualKey("live"));
        EXPECT_FALSE(std::regex_search(xrandrOutput(true), leftoverMode))
            << "the leftover's mode is still there";
        // The freed output can be taken again.
        auto again = create(320, 240, false, false, "again");
        ASSERT_TRUE(again.ok());
        // The same id comes back because it belongs to the output and not to the display that used
        // it, so an id kept from a removed display may later name a different one.
        EXPECT_EQ((*again)->displayID, gone);
    }
}

}  // namespace

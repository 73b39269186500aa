// Capture of a virtual display on a private headless X server: what is drawn arrives, an idle screen sends
// nothing, the pointer counts as a change, small changes and a moving cursor give the pictures a whole
// grab would, and a display or server that goes away stops the stream
// (and, with it, ends neither the process nor the monitor's hold on the screen saver).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "OrvaneKit/Media/DisplayCapture.hpp"
#include "OrvaneKit/Platform/Linux/Pixels/PixelConverter.hpp"
#include "OrvaneKit/Platform/Linux/System/LinuxSystem.hpp"
#include "OrvaneKit/Platform/Linux/X11Capture/CursorOverlay.hpp"
#include "OrvaneKit/Platform/Linux/X11Capture/ScreenGrabber.hpp"
#include "OrvaneKit/Platform/Linux/X11Capture/X11CaptureSource.hpp"
#include "OrvaneKit/Platform/Linux/XClient/XClientConnection.hpp"
#include "OrvaneKit/Platform/Linux/XClient/XResources.hpp"
#include "OrvaneKit/Platform/PixelBuffer.hpp"
#include "OrvaneKit/Runtime/Clock.hpp"
#include "OrvaneKit/Runtime/HeadlessMainQueue.hpp"
#include "OrvaneKit/Runtime/SystemRuntime.hpp"
#include "tests/integration/Capture/HeadlessScreen.hpp"
#include "tests/support/PictureDifference.hpp"

namespace orvane {
namespace {

using namespace std::chrono_literals;
using test::HeadlessScreen;
using test::ScreenRect;

constexpr int width = 640;
constexpr int height = 480;

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 3000ms) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

int expectedLuma(double r, double g, double b) {
    return static_cast<int>(16 + 219 * (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255 + 0.5);
}

int lumaAt(const PixelBuffer& picture, int x, int y) {
    return picture.luma()[static_cast<std::ptrdiff_t>(y) * picture.lumaStride() + x];
}

std::pair<int, int> chromaAt(const PixelBuffer& picture, int x, int y) {
    const std::uint8_t* pair =
        picture.chroma() + static_cast<std::ptrdiff_t>(y / 2) * picture.chromaStride() + (x / 2) * 2;
    return {pair[0], pair[1]};
}

// A capture of one display with everything it delivered and reported.
class CaptureRun {
  public:
    explicit CaptureRun(std::size_t keep = 1) : keep_(keep) {
        capture = DisplayCapture::create(runtime, source);
        capture->onFrame = [this](const CapturedPicture& captured) {
            std::lock_guard lock(mutex_);
            kept_.push_back(captured);
            while (kept_.size() > keep_) {
                kept_.erase(kept_.begin());
            }
        };
        capture->onStop = [this](const CaptureSourceError& error) {
            std::lock_guard lock(mutex_);
            stopped_ = error;
        };
    }
    ~CaptureRun() {
        std::atomic<bool> done{false};
        capture->stop([&] { done = true; });
        eventually([&] { return done.load(); });
    }

    Result<void, CaptureFailure> start(std::uint32_t displayID, int pixelWidth, int pixelHeight,
                                       StreamSettings settings = {}) {
        std::mutex mutex;
        std::condition_variable finished;
        std::optional<Result<void, CaptureFailure>> result;
        capture->start(displayID, pixelWidth, pixelHeight, settings, [&](Result<void, CaptureFailure> r) {
            std::lock_guard lock(mutex);
            result = std::move(r);
            finished.notify_all();
        });
        std::unique_lock lock(mutex);
        finished.wait_for(lock, 10s, [&] { return result.has_value(); });
        return result.value_or(failure(CaptureFailure(CaptureError::displayNotFound)));
    }

    std::shared_ptr<PixelBuffer> latest() { return latestCaptured().picture; }
    CapturedPicture latestCaptured() {
        std::lock_guard lock(mutex_);
        return kept_.empty() ? CapturedPicture{} : kept_.back();
    }
    std::optional<CaptureSourceError> stopped() {
        std::lock_guard lock(mutex_);
        return stopped_;
    }
    void release() {
        std::lock_guard lock(mutex_);
        kept_.clear();
    }
    // Waits for a picture beyond `count` pictures.
    bool pictureAfter(std::uint64_t count, std::chrono::milliseconds limit = 3000ms) {
        return eventually([&] { return capture->frameCount() > count; }, limit);
    }

    std::shared_ptr<HeadlessMainQueue> mainQueue = std::make_shared<HeadlessMainQueue>();
    SystemRuntime runtime{mainQueue};
    std::shared_ptr<CaptureSource> source = x11capture::makeX11CaptureSource();
    std::shared_ptr<DisplayCapture> capture;

  private:
    std::size_t keep_;
    std::mutex mutex_;
    std::vector<CapturedPicture> kept_;
    std::optional<CaptureSourceError> stopped_;
};

class X11CaptureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        virtualDisplay = std::make_unique<test::TestVirtualDisplay>(runtime, width, height);
        ASSERT_TRUE(virtualDisplay->exists());
        area = virtualDisplay->area();
        ASSERT_EQ(area.width, width);
        displayID = virtualDisplay->id();
        screen.warpPointer(5, 5);  // on the main display, away from what is captured
        screen.fill(area, 0x808080);
    }
    void TearDown() override { virtualDisplay.reset(); }

    // Bars of grey on the top half, red, green, blue and white on the bottom half.
    static constexpr std::uint32_t greys[4] = {0x000000, 0x555555, 0xaaaaaa, 0xffffff};
    static constexpr std::uint32_t colours[4] = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff};
    void drawPattern() {
        const int bar = area.width / 4;
        for (int i = 0; i < 4; ++i) {
            screen.fill({area.x + i * bar, area.y, bar, area.height / 2}, greys[i]);
            screen.fill({area.x + i * bar, area.y + area.height / 2, bar, area.height / 2}, colours[i]);
        }
    }

    std::shared_ptr<HeadlessMainQueue> mainQueue = std::make_shared<HeadlessMainQueue>();
    SystemRuntime runtime{mainQueue};
    HeadlessScreen screen;
    std::unique_ptr<test::TestVirtualDisplay> virtualDisplay;
    ScreenRect area;
    std::uint32_t displayID = 0;
};

TEST_F(X11CaptureTest, ListsTheOutputsThatShowSomethingVirtualDisplaysTooWithTheirBounds) {
    x11capture::X11CaptureSource source;
    auto listed = source.displays();
    ASSERT_TRUE(listed.ok()) << listed.error().message;
    const auto main = screen.outputBounds("DUMMY0");
    const std::vector<CaptureDisplay> expected{
        {screen.outputID("DUMMY0"), {{0, 0}, {double(main.width), double(main.height)}}},
        {displayID, {{double(area.x), double(area.y)}, {double(width), double(height)}}}};
    EXPECT_EQ(listed.value(), expected);

    virtualDisplay->remove();
    listed = source.displays();
    ASSERT_TRUE(listed.ok());
    EXPECT_EQ(listed.value(), std::vector<CaptureDisplay>{expected[0]});
}

TEST_F(X11CaptureTest, PicturesShowWhatWasDrawnAtTheRequestedSize) {
    drawPattern();
    for (const auto& [pictureWidth, pictureHeight] : {std::pair{width, height}, std::pair{320, 240}}) {
        SCOPED_TRACE(std::to_string(pictureWidth) + "x" + std::to_string(pictureHeight));
        CaptureRun run;
        ASSERT_TRUE(run.start(displayID, pictureWidth, pictureHeight).ok());
        ASSERT_TRUE(run.pictureAfter(0));
        auto picture = run.latest();
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(picture->width(), pictureWidth);
        EXPECT_EQ(picture->height(), pictureHeight);
        const int bar = pictureWidth / 4;
        for (int i = 0; i < 4; ++i) {
            const int x = i * bar + bar / 2;
            const double grey = greys[i] & 0xff;
            EXPECT_NEAR(lumaAt(*picture, x, pictureHeight / 4), expectedLuma(grey, grey, grey), 2)
                << "bar " << i;
            const double r = colours[i] >> 16, g = (colours[i] >> 8) & 0xff, b = colours[i] & 0xff;
            EXPECT_NEAR(lumaAt(*picture, x, pictureHeight * 3 / 4), expectedLuma(r, g, b), 2) << "bar " << i;
        }
        // BT.709 video-range chroma of red, green and blue.
        const int lower = pictureHeight * 3 / 4;
        const std::pair<int, int> expectedChroma[3] = {{102, 240}, {42, 26}, {240, 118}};
        for (int i = 0; i < 3; ++i) {
            const auto [cb, cr] = chromaAt(*picture, i * bar + bar / 2, lower);
            EXPECT_NEAR(cb, expectedChroma[i].first, 2) << "bar " << i;
            EXPECT_NEAR(cr, expectedChroma[i].second, 2) << "bar " << i;
        }
    }
}

TEST_F(X11CaptureTest, SharedMemoryAndPlainGetImageGrabTheSamePixels) {
    drawPattern();
    std::string whyNot;
    auto connection = xclient::XClientConnection::open("", whyNot);
    ASSERT_NE(connection, nullptr) << whyNot;
    auto shared = x11capture::ScreenGrabber::create(*connection, width, height, whyNot);
    auto plain = x11capture::ScreenGrabber::create(*connection, width, height, whyNot, false);
    ASSERT_TRUE(shared && plain) << whyNot;
    EXPECT_TRUE(shared->usesSharedMemory());
    EXPECT_FALSE(plain->usesSharedMemory());
    const auto pixel = [&](const x11capture::ScreenGrabber& g, int x, int y) {
        const std::uint8_t* p = g.pixels() + static_cast<std::ptrdiff_t>(y) * g.stride() + 4 * x;
        return std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
    };
    const auto samePixels = [&](int step) {
        for (int y = 0; y < height; y += step) {
            for (int x = 0; x < width; x += step) {
                ASSERT_EQ(pixel(*shared, x, y), pixel(*plain, x, y)) << "at " << x << ", " << y;
            }
        }
    };
    ASSERT_TRUE(shared->grab(area.x, area.y));
    ASSERT_TRUE(plain->grab(area.x, area.y));
    samePixels(5);
    EXPECT_EQ(pixel(*plain, 0, 0), greys[0]);
    // Grabbing a part changes that part of the kept picture only.
    screen.fill({area.x, area.y, width, height}, 0x123456);
    for (auto* grabber : {shared.get(), plain.get()}) {
        ASSERT_TRUE(grabber->grab(area.x, area.y, {31, 15, 15, 9}));
        ASSERT_TRUE(grabber->grab(area.x, area.y, {0, 400, width, 3}));
    }
    samePixels(1);
    EXPECT_EQ(pixel(*plain, 31, 15), 0x123456u);
    EXPECT_EQ(pixel(*plain, 45, 23), 0x123456u);
    EXPECT_EQ(pixel(*plain, width - 1, 402), 0x123456u);
    EXPECT_EQ(pixel(*plain, 30, 15), greys[0]);
    EXPECT_EQ(pixel(*plain, 46, 23), greys[0]);
    EXPECT_EQ(pixel(*plain, width - 1, 403), colours[3]);
    // A rectangle that leaves the screen is refused, not read past.
    EXPECT_FALSE(shared->grab(area.x + width / 2, area.y));
    EXPECT_FALSE(plain->grab(area.x + width / 2, area.y));
}

TEST_F(X11CaptureTest, AnIdleScreenGivesNoPicturesAndThePointerMovingOverItGivesOne) {
    CaptureRun run;
    ASSERT_TRUE(run.start(displayID, width, height).ok());
    ASSERT_TRUE(run.pictureAfter(0));
    std::this_thread::sleep_for(200ms);  // let the first burst settle
    const auto settled = run.capture->frameCount();
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(run.capture->frameCount(), settled) << "pictures while nothing changed";

    // Changes outside the display and pointer moves outside it do not count.
    screen.fill({0, 0, 200, 200}, 0x336699);
    screen.warpPointer(50, 60);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(run.capture->frameCount(), settled) << "pictures for changes on another display";

    const int pointerX = area.x + 300;
    const int pointerY = area.y + 200;
    screen.warpPointer(pointerX, pointerY);
    ASSERT_TRUE(run.pictureAfter(settled)) << "no picture for the pointer moving over an idle display";
    std::this_thread::sleep_for(200ms);
    EXPECT_LE(run.capture->frameCount(), settled + 2);

    // The cursor is drawn in at the pointer: something near the hot spot is not the background.
    auto picture = run.latest();
    ASSERT_NE(picture, nullptr);
    const int background = expectedLuma(128, 128, 128);
    int strongest = 0;
    for (int dy = -6; dy <= 6; ++dy) {
        for (int dx = -6; dx <= 6; ++dx) {
            strongest = std::max(strongest, std::abs(lumaAt(*picture, 300 + dx, 200 + dy) - background));
        }
    }
    EXPECT_GT(strongest, 60) << "no cursor in the picture";
    EXPECT_NEAR(lumaAt(*picture, 20, 20), background, 2);
}

// The capture grabs only what changed into the picture it keeps and converts only that into each of
// the pooled pictures, which take turns; every picture must still be what a whole grab of the display
// (with the cursor drawn once where the pointer is) converts to. Where the cursor was must not keep it.
TEST_F(X11CaptureTest, SmallChangesAndAMovingCursorGiveThePicturesOfAWholeGrab) {
    drawPattern();
    std::string whyNot;
    auto connection = xclient::XClientConnection::open("", whyNot);
    ASSERT_NE(connection, nullptr) << whyNot;
    auto grabber = x11capture::ScreenGrabber::create(*connection, width, height, whyNot);
    ASSERT_NE(grabber, nullptr) << whyNot;
    const auto wholeGrab = [&] {
        auto picture = std::make_shared<PixelBuffer>(width, height);
        EXPECT_TRUE(grabber->grab(area.x, area.y));
        int x = 0, y = 0;
        screen.pointer(x, y);
        x11capture::CursorOverlay cursor;
        cursor.refreshImage(*connection);
        cursor.setPosition(x, y);
        cursor.draw(grabber->pixels(), grabber->stride(), {area.x, area.y, width, height});
        pixels::bgrxToNv12(grabber->pixels(), grabber->stride(), width, height, *picture);
        return picture;
    };
    CaptureRun run(/*keep=*/2);  // two held, the rest of the pool taking turns
    StreamSettings settings;
    settings.captureQueueDepth = 4;
    ASSERT_TRUE(run.start(displayID, width, height, settings).ok());
    ASSERT_TRUE(run.pictureAfter(0));
    const auto settlesOnWholeGrab = [&](const char* step) {
        SCOPED_TRACE(step);
        const auto expected = wholeGrab();
        std::string difference;
        eventually([&] {
            auto latest = run.latest();
            difference = latest ? test::pictureDifference(*latest, *expected) : "no picture";
            return difference.empty();
        });
        EXPECT_EQ(difference, "");
    };
    settlesOnWholeGrab("first picture");
    const std::uint32_t shades[] = {0x204060, 0xe0c0a0, 0x10f010, 0x903090};
    for (int i = 0; i < 4; ++i) {  // odd places and sizes, one at the display's far corner
        const ScreenRect rect = i < 3 ? ScreenRect{area.x + 1 + 97 * i, area.y + 3 + 61 * i, 5 + 2 * i, 7}
                                      : ScreenRect{area.x + width - 3, area.y + height - 1, 3, 1};
        screen.fill(rect, shades[i]);
        settlesOnWholeGrab(("change " + std::to_string(i)).c_str());
    }
    screen.warpPointer(area.x + 101, area.y + 101);
    settlesOnWholeGrab("pointer moved onto the display");
    screen.fill({area.x + 96, area.y + 97, 9, 9}, 0x0000ff);  // under the cursor, which stays
    settlesOnWholeGrab("changed under the cursor");
    for (int i = 0; i < 6; ++i) {
        screen.warpPointer(area.x + 150 + 37 * i, area.y + 120 + 23 * i);
        std::this_thread::sleep_for(30ms);
    }
    settlesOnWholeGrab("pointer moved across the display");
    screen.warpPointer(5, 5);
    settlesOnWholeGrab("pointer moved off the display");
}

TEST_F(X11CaptureTest, APictureCarriesWhatChangedInItsOwnPixelsAndWhenItWasCaptured) {
    const auto covers = [](const std::vector<Rect>& region, const Rect& rect) {
        return std::any_of(region.begin(), region.end(), [&](const Rect& part) {
            return part.minX() <= rect.minX() && part.minY() <= rect.minY() && rect.maxX() <= part.maxX() &&
                   rect.maxY() <= part.maxY();
        });
    };
    const auto pixelsIn = [](const std::vector<Rect>& region) {
        double total = 0;
        for (const Rect& part : region) {
            total += part.width() * part.height();
        }
        return total;
    };
    // At the display's size and at half of it: the region is in the picture's pixels either way.
    for (const int scale : {1, 2}) {
        SCOPED_TRACE("1/" + std::to_string(scale));
        CaptureRun run;
        ASSERT_TRUE(run.start(displayID, width / scale, height / scale).ok());
        ASSERT_TRUE(run.pictureAfter(0));
        const Rect whole{{0, 0}, {double(width / scale), double(height / scale)}};
        EXPECT_EQ(run.latestCaptured().changed, std::vector<Rect>{whole});

        const std::uint64_t count = run.capture->frameCount();
        const std::uint64_t before = monotonicNanos();
        screen.fill({area.x + 100, area.y + 60, 20, 10}, 0x2040f0 + scale);
        ASSERT_TRUE(run.pictureAfter(count));
        ASSERT_TRUE(eventually([&] { return run.latestCaptured().captureNanos >= before; }));
        const CapturedPicture captured = run.latestCaptured();
        EXPECT_LE(captured.captureNanos, monotonicNanos());
        const Rect drawn{{100.0 / scale, 60.0 / scale}, {20.0 / scale, 10.0 / scale}};
        EXPECT_TRUE(covers(captured.changed, drawn));
        EXPECT_LT(pixelsIn(captured.changed), whole.width() * whole.height() / 10);
    }
}

TEST_F(X11CaptureTest, TheFrameRateIsCappedAndPicturesInFlightAreBounded) {
    CaptureRun run(/*keep=*/1000);  // the receiver holds on to every picture
    StreamSettings settings;
    settings.framesPerSecond = 10;
    settings.captureQueueDepth = 2;
    ASSERT_TRUE(run.start(displayID, width, height, settings).ok());
    const auto drawFor = [&](std::chrono::milliseconds duration) {
        const auto until = std::chrono::steady_clock::now() + duration;
        for (std::uint32_t shade = 0; std::chrono::steady_clock::now() < until; ++shade) {
            screen.fill({area.x, area.y, 64, 64}, (shade * 0x010203u) & 0xffffff);
            std::this_thread::sleep_for(5ms);
        }
    };
    drawFor(800ms);
    EXPECT_EQ(run.capture->frameCount(), 2u) << "more pictures than the pool holds were in flight";

    run.release();
    const auto before = run.capture->frameCount();
    run.capture->onFrame = nullptr;  // from now on pictures go straight back to the pool
    drawFor(1000ms);
    const auto during = run.capture->frameCount() - before;
    EXPECT_GE(during, 5u);
    EXPECT_LE(during, 12u) << "more than 10 pictures a second";
}

// Paints at 30 Hz on average that come in threes 16 ms apart: holding every picture one interval
// after the last one merges the third paint of each three into the second, a third of them lost;
// paced at the rate with some slack, each paint gets a picture of its own. (30 Hz leaves a slow,
// sanitized build 16 ms for each picture.)
TEST_F(X11CaptureTest, PaintsThatJitterAroundTheFrameIntervalAllGetAPicture) {
    CaptureRun run;
    StreamSettings settings;
    settings.framesPerSecond = 30;
    ASSERT_TRUE(run.start(displayID, width, height, settings).ok());
    ASSERT_TRUE(run.pictureAfter(0));
    std::this_thread::sleep_for(200ms);
    const auto before = run.capture->frameCount();
    constexpr int groups = 20;
    const auto start = std::chrono::steady_clock::now();
    for (int group = 0; group < groups; ++group) {
        for (int i = 0; i < 3; ++i) {
            std::this_thread::sleep_until(start + group * 100ms + i * 16ms);
            screen.fill({area.x, area.y, 64, 64}, (std::uint32_t(group * 3 + i) * 0x050709u) & 0xffffff);
        }
    }
    std::this_thread::sleep_for(150ms);
    const auto pictures = run.capture->frameCount() - before;
    EXPECT_GE(pictures, std::uint64_t(groups * 3 * 9 / 10)) << "paints merged into one picture";
    EXPECT_LE(pictures, std::uint64_t(groups * 3)) << "pictures without a paint";
}

// Damage drawn on another display is left with the server, which reports no more of it to this
// capture; when that display goes and ours moves into its place, drawing there is still seen.
TEST_F(X11CaptureTest, DrawingWhereAnotherDisplayWasIsSeenOnceOursMovesThere) {
    test::TestVirtualDisplay second(runtime, width, height);
    ASSERT_TRUE(second.exists());
    ASSERT_EQ(second.area().x, area.x + area.width);
    CaptureRun run;
    ASSERT_TRUE(run.start(second.id(), width, height).ok());
    ASSERT_TRUE(run.pictureAfter(0));
    std::this_thread::sleep_for(200ms);
    const auto settled = run.capture->frameCount();
    for (std::uint32_t i = 1; i <= 5; ++i) {
        screen.fill({area.x + 10 * int(i), area.y, 64, 64}, (i * 0x203040u) & 0xffffff);
        std::this_thread::sleep_for(20ms);
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(run.capture->frameCount(), settled) << "pictures for drawing on another display";

    virtualDisplay->remove();
    ASSERT_TRUE(screen.moveOutput(second.id(), area.x, area.y));
    ASSERT_TRUE(run.pictureAfter(settled)) << "no whole picture after the display moved";
    std::this_thread::sleep_for(200ms);
    const auto moved = run.capture->frameCount();
    screen.fill({area.x + 100, area.y + 100, 64, 64}, 0xffffff);
    ASSERT_TRUE(run.pictureAfter(moved)) << "drawing at the display's new place went unseen";
    EXPECT_TRUE(eventually([&] {
        const auto picture = run.latest();
        return picture && lumaAt(*picture, 120, 120) == expectedLuma(255, 255, 255);
    }));
}

TEST_F(X11CaptureTest, RemovingTheDisplayStopsTheStreamWithAReport) {
    CaptureRun run;
    ASSERT_TRUE(run.start(displayID, width, height).ok());
    ASSERT_TRUE(run.pictureAfter(0));
    virtualDisplay->remove();
    ASSERT_TRUE(eventually([&] { return run.stopped().has_value(); }));
    EXPECT_EQ(run.stopped()->code, CaptureSourceError::Code::displayGone);
}

TEST_F(X11CaptureTest, StartFailsForADisplayThatIsNotThere) {
    CaptureRun run;
    StreamSettings settings;
    settings.displayReadyTimeoutSeconds = 0.2;
    auto started = run.start(displayID + 1000, width, height, settings);
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error(), CaptureFailure(CaptureError::displayNotFound));
}

// A capture starting (its connection opening) while a virtual display is being made under a server
// grab: the opening holds Xlib's process-wide lock while it waits for the grabbed server, and the
// grabbing thread's next RandR request on another connection than the last one used needs that lock.
// Opening waits for our grab to end instead.
TEST(XClientGrabTest, AConnectionOpenedDuringOurGrabDoesNotStallTheGrab) {
    std::string whyNot;
    auto grabbing = xclient::XClientConnection::open("", whyNot);
    auto other = xclient::XClientConnection::open("", whyNot);
    ASSERT_TRUE(grabbing && other) << whyNot;
    const auto readOutputs = [](xclient::XClientConnection& connection) {
        return xclient::ScreenResourcesPtr(
                   XRRGetScreenResourcesCurrent(connection.display(), connection.root())) != nullptr;
    };
    ASSERT_TRUE(readOutputs(*other));  // the next RandR request on `grabbing` looks its display up again

    std::promise<void> grabbed;
    std::promise<bool> grabDone;
    auto done = grabDone.get_future();
    std::thread grabber([&] {
        xclient::ServerGrab grab(*grabbing);
        XSync(grabbing->display(), False);
        grabbed.set_value();
        std::this_thread::sleep_for(300ms);  // the other thread is now opening its connection
        grabDone.set_value(readOutputs(*grabbing));
    });
    grabbed.get_future().wait();
    std::thread opener([&] {
        std::string ignored;
        xclient::XClientConnection::open("", ignored);
    });
    if (done.wait_for(10s) != std::future_status::ready) {
        ADD_FAILURE() << "the grab never ended: a connection opened during it holds Xlib's lock";
        std::quick_exit(1);  // both threads wait for each other for good
    }
    EXPECT_TRUE(done.get());
    grabber.join();
    opener.join();
}

TEST(X11CaptureServerTest, AServerThatDiesStopsTheStreamWithAReportAndTheProcessLivesOn) {
    test::PrivateXServer server;
    ASSERT_TRUE(server.running());
    auto source = x11capture::makeX11CaptureSource(server.name());
    auto listed = source->displays();
    ASSERT_TRUE(listed.ok() && !listed.value().empty());

    auto mainQueue = std::make_shared<HeadlessMainQueue>();
    SystemRuntime runtime(mainQueue);
    auto capture = DisplayCapture::create(runtime, source);
    std::mutex mutex;
    std::optional<CaptureSourceError> stopped;
    capture->onStop = [&](const CaptureSourceError& error) {
        std::lock_guard lock(mutex);
        stopped = error;
    };
    std::atomic<int> started{-1};
    capture->start(listed.value()[0].displayID, 320, 240, {},
                   [&](auto result) { started = result.ok() ? 1 : 0; });
    ASSERT_TRUE(eventually([&] { return started.load() >= 0; }));
    ASSERT_EQ(started.load(), 1);
    ASSERT_TRUE(eventually([&] { return capture->frameCount() > 0; }));

    server.stop();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return stopped.has_value();
    }));
    EXPECT_EQ(stopped->code, CaptureSourceError::Code::connectionLost);
    auto after = source->displays();
    EXPECT_FALSE(after.ok());
    std::atomic<bool> done{false};
    capture->stop([&] { done = true; });
    EXPECT_TRUE(eventually([&] { return done.load(); }));
}

// The monitor keeps the display awake on a connection it holds for the whole session, and the source
// lists displays on one it keeps between queries: neither may take the process down with the server.
TEST(X11CaptureServerTest, AServerThatDiesUnderAHeldKeepAwakeAndASourceEndsNeitherTheProcessNorTheSource) {
    test::PrivateXServer server;
    ASSERT_TRUE(server.running());
    LinuxSystem system({"/etc/machine-info", "/sys/class/dmi/id/product_name", server.name()});
    ASSERT_TRUE(system.mainScreen());
    auto awake = system.keepDisplayAwake("Showing another computer's display");
    auto source = x11capture::makeX11CaptureSource(server.name());
    ASSERT_TRUE(source->displays().ok());

    server.stop();
    // Both meet the break on the connection they kept. (Answers on connections opened afterwards are
    // not asserted: another server may take the display's number at once.)
    const auto listed = source->displays();
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error().code, CaptureSourceError::Code::connectionLost);
    awake.reset();  // gives nothing back to a server that is gone, and lives on
}

}  // namespace
}  // namespace orvane

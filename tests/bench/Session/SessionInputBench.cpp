// The extend side under a stream of viewer input: a viewer session on the real platform of the X
// server named by $DISPLAY (RandR virtual display, XShm capture, x264, XTest) streams to the test
// viewer over loopback TCP while a separate X client repaints part of the display at 60 Hz, so that
// every capture tick has a new picture. Measured for 10 s each: the pictures the viewer receives per
// second without input, then with the viewer sending 1,000 pointer moves a second; the ratio of the
// two (the aim: within 5 %), the moves the session planned, and whether the link held.
//
// Run it from a release build on a server of its own:
//   scripts/headless-x run build/release/tests/bench/Session/orvane_bench_session_input
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "OrvaneKit/Extend/ViewerSession.hpp"
#include "OrvaneKit/Platform/Linux/Asio/AsioTransport.hpp"
#include "OrvaneKit/Platform/Linux/FFmpeg/FFmpegH264Compressor.hpp"
#include "OrvaneKit/Platform/Linux/X11/X11Backend.hpp"
#include "OrvaneKit/Platform/Linux/X11Capture/X11CaptureSource.hpp"
#include "OrvaneKit/Platform/Linux/XTest/XTestEventPoster.hpp"
#include "tests/integration/Network/NetworkTestSupport.hpp"
#include "tests/support/TestViewer.hpp"

// Last: Xlib defines macros (None, Status, ...) that other headers use as names.
#include <X11/Xlib.h>

namespace {

using namespace orvane;
using namespace orvane::test;
using Clock = std::chrono::steady_clock;

constexpr auto warmUp = std::chrono::seconds(2);
constexpr auto measured = std::chrono::seconds(10);
constexpr int movesPerSecond = 1000;

// Repaints a square of the display in a new shade every 1/60 s, from a connection of its own.
class Animator {
  public:
    explicit Animator(Rect area) {
        thread_ = std::thread([this, area] { run(area); });
    }
    ~Animator() {
        stop_ = true;
        thread_.join();
    }

  private:
    void run(Rect area) {
        Display* display = XOpenDisplay(nullptr);
        if (display == nullptr) {
            return;
        }
        GC gc = XCreateGC(display, DefaultRootWindow(display), 0, nullptr);
        auto next = Clock::now();
        for (unsigned shade = 0; !stop_; ++shade) {
            XSetForeground(display, gc, (shade * 0x050301u) & 0xFFFFFFu);
            XFillRectangle(display, DefaultRootWindow(display), gc, static_cast<int>(area.minX()) + 100,
                           static_cast<int>(area.minY()) + 100, 400, 300);
            XSync(display, False);
            next += std::chrono::microseconds(16'667);
            std::this_thread::sleep_until(next);
        }
        XFreeGC(display, gc);
        XCloseDisplay(display);
    }

    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Run {
    double picturesPerSecond = 0;
    long movesPlanned = 0;
    std::string state;
};

Run measure(RealRuntime& real, const SessionPlatform& platform, Transport& transport, bool withInput) {
    Run result;
    TestViewer::Options options;
    options.hello = TestViewer::defaultHello();
    options.hello.pixelWidth = 1600;
    options.hello.pixelHeight = 1200;
    auto made = TestViewer::start(real.runtime(), transport, options);
    if (!made) {
        result.state = "viewer failed: " + made.error().message;
        return result;
    }
    auto viewer = std::move(made).value();
    StreamSettings settings;
    auto session = ViewerSession::create(real.runtime(), platform, viewer->loopbackEndpoint(), settings);
    auto planned = std::make_shared<std::atomic<long>>(0);
    session->onInputPlanned = [planned](const std::vector<PlannedEvent>&) { ++*planned; };
    session->start();
    if (!real.mainQueue()->runUntil([&] { return session->state() == SessionState::streaming(); },
                                    std::chrono::seconds(60))) {
        result.state = describe(session->state());
        return result;
    }
    {
        Animator animator(session->inputBounds());
        real.mainQueue()->runUntil([] { return false; }, warmUp);

        std::atomic<bool> sending{withInput};
        std::thread input([&] {
            InputEvent move;
            move.kind = InputKind::pointerMove;
            auto next = Clock::now();
            for (long i = 0; sending; ++i) {
                // A slow circle over the display, so every move goes somewhere new.
                move.x = static_cast<float>(0.5 + 0.4 * std::cos(static_cast<double>(i) / 200));
                move.y = static_cast<float>(0.5 + 0.4 * std::sin(static_cast<double>(i) / 200));
                viewer->sendInput(move);
                next += std::chrono::microseconds(1'000'000 / movesPerSecond);
                std::this_thread::sleep_until(next);
            }
        });
        const std::size_t before = viewer->packetCount();
        const long plannedBefore = planned->load();
        const auto start = Clock::now();
        real.mainQueue()->runUntil([&] { return session->state().isEnded(); }, measured);
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        sending = false;
        input.join();
        result.picturesPerSecond = static_cast<double>(viewer->packetCount() - before) / elapsed;
        result.movesPlanned = planned->load() - plannedBefore;
    }
    result.state = describe(session->state());
    session->stop();
    real.mainQueue()->runUntil([&] { return session->state().isEnded(); }, std::chrono::seconds(30));
    return result;
}

}  // namespace

int main() {
    if (std::getenv("DISPLAY") == nullptr) {
        std::fprintf(stderr, "needs an X server: run it through scripts/headless-x run\n");
        return 77;
    }
    RealRuntime real;
    std::shared_ptr<Transport> transport = makeAsioTransport(real.runtime(), nullptr);
    std::string whyNot;
    auto displays = x11::openDisplayPlatform("", whyNot);
    if (!displays) {
        std::fprintf(stderr, "no display platform: %s\n", whyNot.c_str());
        return 1;
    }
    SessionPlatform platform;
    platform.transport = transport;
    platform.displays = *displays;
    platform.captureSource = x11capture::makeX11CaptureSource();
    platform.compressorFactory = ffmpegH264CompressorFactory();
    platform.eventPoster = xtest::XTestEventPoster::create();

    const Run quiet = measure(real, platform, *transport, false);
    const Run busy = measure(real, platform, *transport, true);
    std::printf("%-28s %12s %14s  %s\n", "run (10 s each)", "pictures/s", "moves planned", "session after");
    std::printf("%-28s %12.1f %14ld  %s\n", "without input", quiet.picturesPerSecond, quiet.movesPlanned,
                quiet.state.c_str());
    std::printf("%-28s %12.1f %14ld  %s\n", "1,000 pointer moves a second", busy.picturesPerSecond,
                busy.movesPlanned, busy.state.c_str());
    const double ratio = quiet.picturesPerSecond > 0 ? busy.picturesPerSecond / quiet.picturesPerSecond : 0;
    std::printf("picture rate with input: %.1f %% of the rate without\n", 100 * ratio);
    const bool held = busy.state == describe(SessionState::streaming());
    return ratio >= 0.95 && held ? 0 : 2;
}

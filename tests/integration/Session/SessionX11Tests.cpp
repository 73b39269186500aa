// A viewer session on the real platform of a private headless X server (scripts/headless-x run): a
// RandR virtual display, XShm capture, x264 and XTest, streaming over loopback TCP to the test viewer,
// which decodes the stream with the kit's decoder. Also back-pressure against a viewer that stops reading.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "OrvaneKit/Displays/VirtualDisplay.hpp"
#include "OrvaneKit/Extend/ViewerSession.hpp"
#include "OrvaneKit/Platform/Linux/Asio/AsioTransport.hpp"
#include "OrvaneKit/Platform/Linux/FFmpeg/FFmpegH264Decompressor.hpp"
#include "OrvaneKit/Platform/Linux/X11/X11Backend.hpp"
#include "OrvaneKit/Platform/Linux/X11Capture/X11CaptureSource.hpp"
#include "OrvaneKit/Platform/Linux/X264/X264H264Compressor.hpp"
#include "OrvaneKit/Platform/Linux/XTest/XTestEventPoster.hpp"
#include "OrvaneKit/Platform/PixelBuffer.hpp"
#include "tests/integration/Capture/HeadlessScreen.hpp"
#include "tests/integration/Network/NetworkTestSupport.hpp"
#include "tests/support/CapturedLog.hpp"
#include "tests/support/TestViewer.hpp"

// Last: Xlib defines macros (None, Status, ...) that other headers use as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

namespace orvane::test {
namespace {

// Sends in flight on every connection it made: handed to the connection and not completed yet.
class CountingTransport final : public Transport {
  public:
    // The inner transport does the real work; this wrapper adds only the bookkeeping, kept in
    // atomics because sends and completions may come from different threads.
    explicit CountingTransport(std::shared_ptr<Transport> inner) : inner_(std::move(inner)) {}

    std::shared_ptr<Connection> makeConnection(NetworkEndpoint endpoint) override {
        // Each connection keeps a plain reference to this transport, so the transport has to
        // outlive every connection it made and every completion still due on one.
        return std::make_shared<Counted>(inner_->makeConnection(std::move(endpoint)), *this);
    }
    Result<std::shared_ptr<Listener>, NetworkError> makeListener(ListenerOptions options) override {
        // Listeners are handed through unwrapped, so connections they accept count neither as
        // sends in flight nor as cancelled. Only connections from makeConnection do.
        return inner_->makeListener(std::move(options));
    }

    int inFlight() const { return inFlight_.load(); }
    int mostInFlight() const { return most_.load(); }
    bool cancelled() const { return cancelled_.load(); }

  private:
    class Counted final : public Connection {
      public:
        Counted(std::shared_ptr<Connection> inner, CountingTransport& owner)
            : inner_(std::move(inner)), owner_(owner) {}
        void setStateHandler(StateHandler handler) override { inner_->setStateHandler(std::move(handler)); }
        void start(std::shared_ptr<Queue> queue) override { inner_->start(std::move(queue)); }
        void receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) override {
            inner_->receive(minimum, maximum, std::move(completion));
        }
        void send(Bytes content, SendCompletion completion) override {
            // Counted before the inner send, so that a completion that runs at once cannot take
            // the count below zero.
            const int now = ++owner_.inFlight_;
            int most = owner_.most_.load();
            // Raises the maximum without a lock. A failed exchange reloads `most`, so a thread
            // with 5 that loses to one storing 6 sees 6 and stops instead of overwriting it.
            while (now > most && !owner_.most_.compare_exchange_weak(most, now)) {
            }
            inner_->send(std::move(content),
                         [owner = &owner_, completion = std::move(completion)](auto error) {
                             // Taken off before the completion runs: a completion that sends the
                             // next packet would otherwise count it on top of the one just
                             // finished, and the maximum would be one too high.
                             --owner->inFlight_;
                             completion(std::move(error));
                         });
        }
        void cancel() override {
            // One flag for all connections, never cleared: it says that some connection was
            // cancelled at some time, not which one.
            owner_.cancelled_ = true;
            inner_->cancel();
        }
        const NetworkEndpoint& endpoint() const override { return inner_->endpoint(); }
        std::optional<std::string> remoteEndpointText() const override {
            return inner_->remoteEndpointText();
        }

      private:
        std::shared_ptr<Connection> inner_;
        CountingTransport& owner_;
    };

    std::shared_ptr<Transport> inner_;
    std::atomic<int> inFlight_{0};
    std::atomic<int> most_{0};
    std::atomic<bool> cancelled_{false};
};

// Size and position in pixels on the root window, taken from the geometry part of an xrandr line.
struct XrandrOutput {
    std::string name;
    int width = 0, height = 0, x = 0, y = 0;
};

// The outputs that show something, as `xrandr` lists them to any X client.
std::vector<XrandrOutput> activeOutputs() {
    std::vector<XrandrOutput> outputs;
    // The shell inherits DISPLAY, so this asks the same server as the tests. Without an xrandr
    // program there is no output to read and the list stays empty.
    FILE* pipe = ::popen("xrandr 2>/dev/null", "r");
    if (pipe == nullptr) {
        return outputs;
    }
    // For example "OUT-1 connected primary 800x600+1280+0" gives OUT-1, 800, 600, 1280 and 0. An
    // output that is connected but switched off has no geometry and does not match, nor does a
    // "disconnected" one.
    const std::regex head(R"(^(\S+) connected (?:primary )?(\d+)x(\d+)\+(\d+)\+(\d+))");
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        std::smatch match;
        if (std::regex_search(line, match, head)) {
            outputs.push_back({match[1].str(), std::stoi(match[2].str()), std::stoi(match[3].str()),
                               std::stoi(match[4].str()), std::stoi(match[5].str())});
        }
    }
    ::pclose(pipe);
    return outputs;
}

// The UTF-8 text of an output property, as another X client reads it.
std::string outputText(Display* display, RROutput output, const char* property) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string text;
    // The length is in units of 32 bits, so up to 16 KiB are read. Any property type is accepted;
    // the format check below decides whether it is text.
    if (XRRGetOutputProperty(display, output, XInternAtom(display, property, False), 0, 4096, False, False,
                             AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
        // With format 8 the item count is the number of bytes. Other formats have wider items, and
        // the answer stays empty, as it does for a missing property.
        if (format == 8) {
            text.assign(reinterpret_cast<const char*>(data), count);
        }
        XFree(data);
    }
    return text;
}

// Random pixels over a rectangle of the root window: pictures that do not compress, fast.
class NoisePainter {
  public:
    NoisePainter(Display* display, ScreenRect area) : display_(display), area_(area) {
        // One 32-bit value per pixel, the layout the image in paint() declares: 800 x 600 takes
        // 480,000 values.
        pixels_.resize(static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height));
    }
    void paint() {
        for (auto& pixel : pixels_) {
            pixel = random_();
        }
        // Wraps the vector's memory without copying it. The padding of 32 with a line length of 0
        // lets Xlib derive the stride from the width. Depth 24 has to match the root window, or
        // the server refuses the put.
        XImage* image =
            XCreateImage(display_, DefaultVisual(display_, DefaultScreen(display_)), 24, ZPixmap, 0,
                         reinterpret_cast<char*>(pixels_.data()), static_cast<unsigned>(area_.width),
                         static_cast<unsigned>(area_.height), 32, 0);
        ASSERT_NE(image, nullptr);
        XPutImage(display_, DefaultRootWindow(display_), DefaultGC(display_, DefaultScreen(display_)), image,
                  0, 0, area_.x, area_.y, static_cast<unsigned>(area_.width),
                  static_cast<unsigned>(area_.height));
        // XDestroyImage would free the data along with the image, but the vector owns it.
        image->data = nullptr;  // ours
        XDestroyImage(image);
        // Waits until the server has drawn the picture, so that a loop of paints cannot pile up
        // requests. False keeps the queued events.
        XSync(display_, False);
    }

  private:
    Display* display_;
    ScreenRect area_;
    std::vector<std::uint32_t> pixels_;
    // The fixed seed repeats the same noise on each run, while the generator carries on between
    // paints, so successive pictures differ.
    std::minstd_rand random_{42};
};

ViewerHello smallHello() {
    auto hello = TestViewer::defaultHello();
    hello.pixelWidth = 1600;  // offered by default at 800 x 600 points, HiDPI: 1600 x 1200 pixels
    hello.pixelHeight = 1200;
    hello.scale = 2;
    return hello;
}

class SessionX11Test : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) {
            GTEST_SKIP() << "needs an X server: run it through scripts/headless-x run";
        }
        std::string whyNot;
        auto opened = x11::openDisplayPlatform("", whyNot);
        ASSERT_TRUE(opened) << whyNot;
        platform.transport = transport;
        platform.displays = *opened;
        platform.captureSource = x11capture::makeX11CaptureSource();
        platform.compressorFactory = x264H264CompressorFactory();
        platform.eventPoster = xtest::XTestEventPoster::create();
        screen = std::make_unique<HeadlessScreen>();
    }

    void TearDown() override {
        // TearDown also runs after a skipped or failed SetUp, when there is no session. A running
        // one is stopped and waited for, so that it does not outlast the members it uses.
        if (session && !session->state().isEnded()) {
            session->stop();
            real.waitUntil([&] { return session->state().isEnded(); });
        }
    }

    void startViewer(bool decodes) {
        TestViewer::Options options;
        options.hello = smallHello();
        if (decodes) {
            options.decompressorFactory = ffmpegH264DecompressorFactory();
        }
        auto made = TestViewer::start(real.runtime(), *transport, options);
        ASSERT_TRUE(made) << made.error().message;
        viewer = std::move(made).value();
    }

    // Needs startViewer() first, for the endpoint, and any changes to `settings` before it,
    // because the session is created with them here.
    void connect() {
        session = ViewerSession::create(real.runtime(), platform, viewer->loopbackEndpoint(), settings);
        session->start();
    }

    // The session's input rectangle serves as the place of its display on the root window, for
    // painting as well as for pointer checks.
    ScreenRect area() const {
        const Rect bounds = session->inputBounds();
        return {static_cast<int>(bounds.minX()), static_cast<int>(bounds.minY()),
                static_cast<int>(bounds.width()), static_cast<int>(bounds.height())};
    }

    // Generous: x264 and the X server share the machine with other work.
    bool waitFor(const std::function<bool()>& predicate,
                 std::chrono::seconds limit = std::chrono::seconds(60)) {
        // Runs the main queue while it waits, so work posted there goes on. Predicates are asked
        // repeatedly, and some tests paint from inside them.
        return real.mainQueue()->runUntil(predicate, limit);
    }

    // Declared before the transport, whose initializer uses its runtime, and therefore destroyed
    // after the transport, viewer and session.
    RealRuntime real;
    std::shared_ptr<CountingTransport> transport =
        std::make_shared<CountingTransport>(makeAsioTransport(real.runtime(), nullptr));
    SessionPlatform platform;
    std::unique_ptr<HeadlessScreen> screen;
    CapturedLog log;
    StreamSettings settings;
    std::shared_ptr<TestViewer> viewer;
    std::shared_ptr<ViewerSession> session;
};

TEST_F(SessionX11Test, StreamsItsVirtualDisplayDecodablyAndPostsViewerInputThere) {
    startViewer(true);
    connect();
    ASSERT_TRUE(waitFor([&] { return session->state() == SessionState::streaming(); }))
        << describe(session->state());
    const ScreenRect shown = area();
    // The viewer asks for HiDPI; the private server has no Xft.dpi, so its scale is 1.
    EXPECT_EQ(shown.width, 800);
    EXPECT_EQ(shown.height, 600);

    const auto outputs = activeOutputs();
    // The output is looked up by its position, since that is what the session tells. The iterator
    // is used again after the stop, so `outputs` has to stay unchanged.
    const auto ours = std::find_if(outputs.begin(), outputs.end(), [&](const XrandrOutput& output) {
        return output.x == shown.x && output.y == shown.y;
    });
    ASSERT_NE(ours, outputs.end());
    EXPECT_EQ(ours->width, 800);
    EXPECT_EQ(ours->height, 600);
    EXPECT_EQ(outputText(screen->display(), screen->outputID(ours->name), "ORVANE_NAME"),
              "OrvaneExtender \xE2\x80\x93 Test Viewer");

    // Red over the whole display until the viewer shows it.
    const auto centreIsRed = [&] {
        // Scaled to 16 x 12 with three bytes a pixel, the pixel in column 8 of row 6 starts at
        // byte 312 of 576. The size check covers a surface with no picture yet, and the loose
        // thresholds allow for colour shifts from lossy coding.
        const auto rgb = viewer->surface()->renderRGB(16, 12);
        const std::size_t centre = (6 * 16 + 8) * 3;
        return rgb.size() > centre + 2 && rgb[centre] > 200 && rgb[centre + 1] < 60 && rgb[centre + 2] < 60;
    };
    ASSERT_TRUE(waitFor([&] {
        // Filled again at each poll, so the test does not depend on a single change being
        // captured.
        screen->fill(shown, 0xFF0000);
        return centreIsRed();
    }));
    EXPECT_GE(viewer->decodedFrameCount(), 1);
    EXPECT_FALSE(viewer->videoBeforeConfig());
    ASSERT_FALSE(viewer->configs().empty());
    // The size really streamed, not the 1600 x 1200 of the hello.
    EXPECT_EQ(viewer->configs().front().width, 800);
    EXPECT_EQ(viewer->configs().front().height, 600);
    EXPECT_GE(viewer->keyPacketCount(), 1u);
    const auto stats = session->stats();
    EXPECT_GE(stats.framesSent, 1);
    EXPECT_GT(stats.bytesSent, stats.framesSent * 5);

    InputEvent down;
    down.kind = InputKind::pointerDown;
    // Positions are fractions of the display: 0.5 of 800 x 600 is 400 right of and 300 below its
    // origin. One pixel of tolerance below allows for rounding.
    down.x = 0.5f;
    down.y = 0.5f;
    InputEvent up = down;
    up.kind = InputKind::pointerUp;
    viewer->sendInput(down);
    viewer->sendInput(up);
    const int centreX = shown.x + shown.width / 2;
    const int centreY = shown.y + shown.height / 2;
    int x = 0, y = 0;
    EXPECT_TRUE(waitFor(
        [&] {
            // Asks the X server itself, which shows that the event was really posted. Only the
            // position is checked, not the button.
            screen->pointer(x, y);
            return std::abs(x - centreX) <= 1 && std::abs(y - centreY) <= 1;
        },
        std::chrono::seconds(10)))
        << x << "," << y;

    session->stop();
    ASSERT_TRUE(waitFor([&] { return session->state().isEnded(); }));
    EXPECT_EQ(session->endReason(), "disconnected");
    const auto after = activeOutputs();
    // An output that is gone and one that is merely switched off both pass, since the list holds
    // active outputs only.
    EXPECT_TRUE(std::none_of(after.begin(), after.end(),
                             [&](const XrandrOutput& output) { return output.name == ours->name; }));
    // Waiting for the close first means no further bye can arrive; the comparison then also proves
    // there was exactly one.
    EXPECT_TRUE(waitFor([&] { return viewer->peerClosed(); }));
    EXPECT_EQ(viewer->byes(), std::vector<std::string>{"disconnected"});
}

TEST_F(SessionX11Test, AViewerThatStopsReadingGetsPicturesDroppedAndIsDroppedByTheLinkTimeout) {
    // These have to be set before connect(). At a ping each half second, about eight fit into the
    // 4 second timeout.
    settings.maxPendingFrames = 3;
    settings.bitrateMbps = 200;  // large packets, so that the socket buffers fill soon
    settings.pingIntervalSeconds = 0.5;
    settings.linkTimeoutSeconds = 4;
    startViewer(false);
    connect();
    ASSERT_TRUE(waitFor([&] { return session->state() == SessionState::streaming(); }))
        << describe(session->state());
    // Only once streaming, so that it is the pictures that stall and not the setting up of the
    // session.
    viewer->setReading(false);

    NoisePainter noise(screen->display(), area());
    std::int64_t mostPending = 0;
    // Sampled between paints, so short peaks can be missed; the transport's maximum is updated on
    // every send.
    const auto sample = [&] { mostPending = std::max(mostPending, session->pendingSends()); };
    ASSERT_TRUE(waitFor([&] {
        noise.paint();
        sample();
        // Also ends when the session finishes, so that a link timeout without any drop fails the
        // check below at once instead of using up the whole limit.
        return session->stats().framesDropped > 0 || session->isFinished();
    })) << session->stats().framesSent;
    EXPECT_GT(session->stats().framesDropped, 0);

    ASSERT_TRUE(waitFor([&] {
        if (!session->isFinished()) {
            noise.paint();
        }
        sample();
        return session->state().isEnded();
    }));
    EXPECT_EQ(session->endReason(), "link timeout");

    // Counted sends stay within the limit plus the pictures the capture can have inside the encoder;
    // the connection holds those and the few pings, configs and the bye besides.
    const std::int64_t pictureBound = settings.maxPendingFrames + settings.captureQueueDepth + 1;
    EXPECT_LE(mostPending, pictureBound);
    // The 16 leaves room for the sends that are not pictures, among them the eight or so pings.
    EXPECT_LE(transport->mostInFlight(), pictureBound + 16);
    const auto stats = session->stats();
    // No picture may be counted twice. It is not an equality, because some may still be on their
    // way when the session ends.
    EXPECT_LE(stats.framesSent + stats.framesDropped, stats.framesCaptured + stats.framesRefined);

    // The stalled bye does not hold the socket: it is cancelled, and the viewer sees it closed once it
    // reads again.
    EXPECT_TRUE(waitFor([&] { return transport->cancelled(); }, std::chrono::seconds(5)));
    // Cancelled sends have to complete too, or the count would never return to zero.
    EXPECT_TRUE(waitFor([&] { return session->pendingSends() == 0; }, std::chrono::seconds(5)));
    viewer->setReading(true);
    EXPECT_TRUE(waitFor([&] { return viewer->peerClosed(); }));
}

}  // namespace
}  // namespace orvane::test

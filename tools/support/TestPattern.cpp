/*
 * Draws the moving picture from a thread of its own and, separately, checks an RGB picture for the
 * same layout. Both sides rely on the same colours and proportions, bars a quarter of the width
 * over three quarters of the height, so a change to one must be made in the other. start() hands
 * the X connection to the thread, and the destructor sets stop_ and joins it.
 */
#include "tools/support/TestPattern.hpp"

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "OrvaneKit/Platform/Linux/XClient/XClientConnection.hpp"

namespace orvane::tools {

namespace {

// The screen's pixel value of a 24-bit colour on a TrueColor visual, from its channel masks.
unsigned long pixelOf(const Visual* visual, std::uint32_t rgb) {
    // Finds the mask's lowest bit and its run of ones, then scales the 8-bit value to that width.
    // For a red mask of 0xF800 the shift is 11 and the width 5, so 0xFF becomes 31 and then
    // 0xF800. A zero mask must return early, because the search for its lowest bit would not end.
    const auto channel = [](unsigned long mask, std::uint32_t value) {
        if (mask == 0) {
            return 0ul;
        }
        int shift = 0;
        while (!((mask >> shift) & 1)) {
            ++shift;
        }
        int bits = 0;
        while ((mask >> (shift + bits)) & 1) {
            ++bits;
        }
        const unsigned long scaled = bits >= 8 ? value << (bits - 8) : value >> (8 - bits);
        return (scaled << shift) & mask;
    };
    return channel(visual->red_mask, (rgb >> 16) & 0xFF) | channel(visual->green_mask, (rgb >> 8) & 0xFF) |
           channel(visual->blue_mask, rgb & 0xFF);
}

// The mean colour of a small square of the picture around (x, y).
std::uint32_t meanColour(const std::vector<std::uint8_t>& rgb, int width, int height, int x, int y) {
    // One percent of the shorter side, at least 1: at 1920 x 1080 the radius is 10, a square of 21
    // x 21 pixels. The mean evens out compression noise.
    const int radius = std::max(1, std::min(width, height) / 100);
    long sum[3] = {0, 0, 0};
    long count = 0;
    // The square is clipped to the picture, so points near an edge average fewer pixels.
    for (int row = std::max(0, y - radius); row <= std::min(height - 1, y + radius); ++row) {
        for (int column = std::max(0, x - radius); column <= std::min(width - 1, x + radius); ++column) {
            const std::size_t at = (static_cast<std::size_t>(row) * width + column) * 3;
            for (int channel = 0; channel < 3; ++channel) {
                sum[channel] += rgb[at + channel];
            }
            ++count;
        }
    }
    const auto mean = [&](int channel) {
        return static_cast<std::uint32_t>(sum[channel] / std::max(1l, count));
    };
    return (mean(0) << 16) | (mean(1) << 8) | mean(2);
}

// Each channel is compared by itself. Against 0xFF0000, red must be at least 207 and green and
// blue at most 48.
bool near(std::uint32_t colour, std::uint32_t expected) {
    constexpr int tolerance = 48;
    for (int shift : {16, 8, 0}) {
        const int a = static_cast<int>((colour >> shift) & 0xFF);
        const int b = static_cast<int>((expected >> shift) & 0xFF);
        if (std::abs(a - b) > tolerance) {
            return false;
        }
    }
    return true;
}

std::string hex(std::uint32_t colour) {
    // Exactly "#", six digits and the terminating NUL, so the colour must fit in 24 bits to print
    // whole.
    char text[8];
    std::snprintf(text, sizeof text, "#%06X", static_cast<unsigned>(colour));
    return text;
}

}  // namespace

// Returns the first difference found, checking the bars from left to right, then the band, then
// the square.
std::optional<std::string> TestPattern::mismatch(const std::vector<std::uint8_t>& rgb, int width,
                                                 int height) {
    // meanColour() indexes without checking, so this size test must come first.
    if (width < 8 || height < 8 || rgb.size() < static_cast<std::size_t>(width) * height * 3) {
        return "the picture is empty";
    }
    const int barsHeight = height * 3 / 4;
    for (int bar = 0; bar < 4; ++bar) {
        // Two points per bar, clear of its edges (and of a pointer drawn at one of them).
        for (int y : {barsHeight / 4, barsHeight * 3 / 4}) {
            // The middle of the bar: at width 1920 the points are 240, 720, 1200 and 1680.
            const int x = width * bar / 4 + width / 8;
            const std::uint32_t seen = meanColour(rgb, width, height, x, y);
            if (!near(seen, barColours[bar])) {
                return "bar " + std::to_string(bar + 1) + " is " + hex(seen) + " at " + std::to_string(x) +
                       "," + std::to_string(y) + ", not " + hex(barColours[bar]);
            }
        }
    }
    const int bandY = barsHeight + (height - barsHeight) / 2;
    int band = 0;
    int square = 0;
    constexpr int samples = 64;
    for (int i = 0; i < samples; ++i) {
        // Samples the middle of 64 equal columns: at width 1920 that is 15, 45 and so on up to
        // 1905.
        const std::uint32_t seen = meanColour(rgb, width, height, width * (2 * i + 1) / (2 * samples), bandY);
        band += near(seen, bandColour);
        square += near(seen, squareColour);
    }
    // Half is enough because the square hides part of the band: at 1920 x 1080 it is 216 wide and
    // covers about 7 of the 64 points.
    if (band < samples / 2) {
        return "the band is not " + hex(bandColour) + " (" + std::to_string(band) + " of " +
               std::to_string(samples) + " points)";
    }
    if (square == 0) {
        return "no " + hex(squareColour) + " square on the band";
    }
    return std::nullopt;
}

// `where` and the overlay's functions are called on the drawing thread, so what they use must
// allow that.
std::unique_ptr<TestPattern> TestPattern::start(std::function<Rect()> where, std::string displayName,
                                                int picturesPerSecond, Overlay overlay) {
    std::string whyNot;
    std::unique_ptr<xclient::XClientConnection> connection =
        xclient::XClientConnection::open(displayName, whyNot);
    if (!connection) {
        return nullptr;
    }
    std::unique_ptr<TestPattern> pattern(new TestPattern());
    // The connection lives and dies on the drawing thread, which is also the one that meets a break.
    const auto period = std::chrono::nanoseconds(1'000'000'000 / std::max(1, picturesPerSecond));
    // The raw pointer stays valid because the destructor joins the thread before the object goes.
    pattern->thread_ = std::thread([connection = std::move(connection), where = std::move(where),
                                    self = pattern.get(), period, overlay = std::move(overlay)]() mutable {
        Display* display = connection->display();
        const int screen = DefaultScreen(display);
        const Window root = RootWindow(display, screen);
        const Visual* visual = DefaultVisual(display, screen);
        GC gc = XCreateGC(display, root, 0, nullptr);
        // Without this, windows lying over the root window would clip the drawing.
        XSetSubwindowMode(display, gc, IncludeInferiors);
        const auto fill = [&](std::uint32_t rgb, int x, int y, int width, int height) {
            XSetForeground(display, gc, pixelOf(visual, rgb));
            XFillRectangle(display, root, gc, x, y, static_cast<unsigned>(width),
                           static_cast<unsigned>(height));
        };
        auto next = std::chrono::steady_clock::now();
        for (int frame = 0; !self->stop_.load() && !connection->isLost(); ++frame) {
            const Rect area = where();
            const int x = static_cast<int>(area.minX());
            const int y = static_cast<int>(area.minY());
            const int width = static_cast<int>(area.width());
            const int height = static_cast<int>(area.height());
            // A smaller area is neither drawn nor counted, but the loop keeps its pace and the
            // frame number goes on.
            if (width >= 8 && height >= 8) {
                const int barsHeight = height * 3 / 4;
                for (int bar = 0; bar < 4; ++bar) {
                    // Both edges come from the full width, so rounding leaves no gaps: a width of
                    // 10 gives bars of 2, 3, 2 and 3.
                    const int left = width * bar / 4;
                    fill(barColours[bar], x + left, y, width * (bar + 1) / 4 - left, barsHeight);
                }
                const int band = height - barsHeight;
                const int side = std::max(2, band * 4 / 5);
                const int travel = std::max(1, width - side);
                // With a width of 1920 and a side of 216 the travel is 1704: frame 142 reaches the
                // right end, and frame 143 is back at 1692.
                const int offset = (frame * 12) % (2 * travel);
                const int squareX = offset < travel ? offset : 2 * travel - offset;  // back and forth
                fill(bandColour, x, y + barsHeight, width, band);
                fill(squareColour, x + squareX, y + barsHeight + (band - side) / 2, side, side);
                if (overlay.over) {
                    overlay.over(frame, width, height,
                                 [&](std::uint32_t rgb, int left, int top, int w, int h) {
                                     fill(rgb, x + left, y + top, w, h);
                                 });
                }
                // Waits until the server has handled the drawing, so `shown` and the count follow
                // a finished picture.
                XSync(display, False);
                if (overlay.shown) {
                    overlay.shown(frame);
                }
                self->drawn_.fetch_add(1);
            }
            // Counted from the schedule, not from now, so drawing time does not add up to drift; a
            // late picture is followed at once by the next.
            next += period;
            std::this_thread::sleep_until(next);
        }
        // On a lost connection the GC is left alone, since freeing it would be another request to
        // a server that is gone.
        if (!connection->isLost()) {
            XFreeGC(display, gc);
        }
        connection.reset();
    });
    return pattern;
}

// May wait for the current picture and its pause, so destruction can take about a period or longer
// if a callback is slow.
TestPattern::~TestPattern() {
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace orvane::tools

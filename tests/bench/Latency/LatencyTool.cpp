// Glass-to-glass latency, measured from outside the system under test:
//   paint      an X client that shows numbered pictures over a rectangle of the screen at a set rate,
//              each drawn off screen and shown with one XShm copy, and logs when each was on screen;
//   paint-wayland  the same as a Wayland client, full screen on one output (WaylandPainter.cpp);
//   read-gray  reads raw 8-bit grey pictures from standard input (a decoder's output) and logs the
//              number each shows and when it arrived;
//   report     pairs a paint log with an arrival log and prints latency percentiles, missed,
//              duplicated and unreadable pictures as one JSON object.
// Times are CLOCK_MONOTONIC_RAW nanoseconds, the clock the monitor's arrival log uses too.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/bench/Latency/Painting.hpp"
#include "tests/bench/Latency/WaylandPainter.hpp"
#include "tools/support/FrameCode.hpp"

namespace {

using namespace orvane::latency;

int paint(const Arguments& arguments) {
    const int x = static_cast<int>(arguments.number("x", 0));
    const int y = static_cast<int>(arguments.number("y", 0));
    const int width = static_cast<int>(arguments.number("width", 1920));
    const int height = static_cast<int>(arguments.number("height", 1080));
    const double fps = arguments.number("fps", 60);
    const double seconds = arguments.number("seconds", 20);
    const std::string logPath = arguments.text("log");

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr || !XShmQueryExtension(display)) {
        std::cerr << "latency paint: no X display with XShm\n";
        return 1;
    }
    const int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixmap = None;
    const Window window = XCreateWindow(display, RootWindow(display, screen), x, y, unsigned(width),
                                        unsigned(height), 0, DefaultDepth(display, screen), InputOutput,
                                        visual, CWOverrideRedirect | CWBackPixmap, &attributes);
    XMapRaised(display, window);
    const GC gc = XCreateGC(display, window, 0, nullptr);

    XShmSegmentInfo segment{};
    XImage* image = XShmCreateImage(display, visual, unsigned(DefaultDepth(display, screen)), ZPixmap,
                                    nullptr, &segment, unsigned(width), unsigned(height));
    if (image == nullptr || image->bits_per_pixel != 32) {
        std::cerr << "latency paint: needs a 32-bit XShm image\n";
        return 1;
    }
    segment.shmid =
        shmget(IPC_PRIVATE, std::size_t(image->bytes_per_line) * std::size_t(height), IPC_CREAT | 0600);
    segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    segment.readOnly = False;
    XShmAttach(display, &segment);
    XSync(display, False);
    shmctl(segment.shmid, IPC_RMID, nullptr);

    const MovingNoise noise(width);
    const auto pictures = static_cast<std::uint32_t>(seconds * fps);
    std::vector<Entry> log;
    log.reserve(pictures);
    PaintClock clock(fps);
    for (std::uint32_t number = 1; number <= pictures; ++number) {
        drawPicture(reinterpret_cast<std::uint8_t*>(image->data), image->bytes_per_line, width, height,
                    number, noise);
        // Shown when the server has done the copy: the sync returns after it.
        XShmPutImage(display, window, gc, image, 0, 0, 0, 0, unsigned(width), unsigned(height), False);
        XSync(display, False);
        log.push_back({number, now()});
        clock.sleep();
    }
    XShmDetach(display, &segment);
    XDestroyImage(image);
    shmdt(segment.shmaddr);
    XFreeGC(display, gc);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    writeLog(logPath, log);
    return 0;
}

int readGray(const Arguments& arguments) {
    const int width = static_cast<int>(arguments.number("width", 1920));
    const int height = static_cast<int>(arguments.number("height", 1080));
    const std::string logPath = arguments.text("log");
    std::vector<std::uint8_t> picture(std::size_t(width) * std::size_t(height));
    std::vector<Entry> log;
    for (;;) {
        std::size_t filled = 0;
        while (filled < picture.size()) {
            const ssize_t got = ::read(0, picture.data() + filled, picture.size() - filled);
            if (got <= 0) {
                writeLog(logPath, log);
                return 0;
            }
            filled += std::size_t(got);
        }
        const std::uint64_t arrived = now();
        const auto number = orvane::tools::FrameCode::read(picture.data(), width, width, height);
        log.push_back({number ? std::int64_t(*number) : -1, arrived});
    }
}

double percentile(const std::vector<double>& sorted, double p) {
    if (sorted.empty()) {
        return 0;
    }
    const auto index = static_cast<std::size_t>(std::ceil(p / 100.0 * double(sorted.size()))) - 1;
    return sorted[std::min(index, sorted.size() - 1)];
}

// Pictures painted in the window [first paint + warm-up, last paint - tail] count; a picture counts
// as arrived at its first arrival, later ones of the same number are duplicates.
int report(const Arguments& arguments) {
    const auto paints = readLog(arguments.text("paints"));
    const auto arrivals = readLog(arguments.text("arrivals"));
    const double warmup = arguments.number("warmup", 2);
    const double tail = arguments.number("tail", 1);
    if (paints.empty()) {
        std::cout << "{\"error\":\"no paints\"}\n";
        return 1;
    }
    const std::uint64_t from = paints.front().time + static_cast<std::uint64_t>(warmup * 1e9);
    const std::uint64_t to = paints.back().time - static_cast<std::uint64_t>(tail * 1e9);
    std::map<std::int64_t, std::uint64_t> painted;
    for (const auto& paint : paints) {
        if (paint.time >= from && paint.time <= to) {
            painted[paint.number] = paint.time;
        }
    }
    std::map<std::int64_t, int> seen;
    std::vector<double> latencies;
    int unreadable = 0;
    int duplicated = 0;
    for (const auto& arrival : arrivals) {
        if (arrival.time < from || arrival.time > to + 500'000'000ull) {
            continue;
        }
        if (arrival.number < 0) {
            ++unreadable;
            continue;
        }
        const auto paint = painted.find(arrival.number);
        if (paint == painted.end()) {
            continue;
        }
        if (seen[arrival.number]++ > 0) {
            ++duplicated;
            continue;
        }
        latencies.push_back(double(std::int64_t(arrival.time - paint->second)) / 1e6);
    }
    std::sort(latencies.begin(), latencies.end());
    const std::size_t missed = painted.size() - latencies.size();
    std::printf(
        "{\"painted\":%zu,\"arrived\":%zu,\"missed\":%zu,\"missedPercent\":%.2f,\"duplicated\":%d,"
        "\"unreadable\":%d,\"p50\":%.2f,\"p90\":%.2f,\"p99\":%.2f,\"seconds\":%.2f}\n",
        painted.size(), latencies.size(), missed,
        painted.empty() ? 0.0 : 100.0 * double(missed) / double(painted.size()), duplicated, unreadable,
        percentile(latencies, 50), percentile(latencies, 90), percentile(latencies, 99),
        double(to - from) / 1e9);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string verb = argc > 1 ? argv[1] : "";
    const Arguments arguments(argc, argv);
    if (verb == "paint") {
        return paint(arguments);
    }
#if ORVANE_LATENCY_WAYLAND
    if (verb == "paint-wayland") {
        return paintWayland(arguments);
    }
#endif
    if (verb == "read-gray") {
        return readGray(arguments);
    }
    if (verb == "report") {
        return report(arguments);
    }
    std::cerr
        << "usage: orvane-latency paint --x X --y Y --width W --height H [--fps F] [--seconds S] --log FILE\n"
           "       orvane-latency paint-wayland [--output NAME] [--fps F] [--seconds S] [--pace "
           "frames|clock]\n"
           "                                    --log FILE\n"
           "       orvane-latency read-gray --width W --height H --log FILE  (grey pictures on stdin)\n"
           "       orvane-latency report --paints FILE --arrivals FILE [--warmup S] [--tail S]\n";
    return 2;
}

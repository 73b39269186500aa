// Glass-to-glass latency, measured from outside the system under test:
//   paint      an X client that shows numbered pictures over a rectangle of the screen at a set rate,
//              each drawn off screen and shown with one XShm copy, and logs when each was on screen
//              (--content small: a still background, only a 160 x 96 numbered area changing);
//   paint-wayland  the same as a Wayland client, full screen on one output (WaylandPainter.cpp);
//   read-gray  reads raw 8-bit grey pictures from standard input (a decoder's output) and logs the
//              number each shows and when it arrived;
//   read-window grabs the picture in a window (the monitor application's) through XShm, one grab after
//              the other, and logs each number the first time a grab shows it;
//   report     pairs a paint log with an arrival log and prints latency percentiles, missed,
//              duplicated and unreadable pictures as one JSON object.
// Times are CLOCK_MONOTONIC_RAW nanoseconds, the clock the monitor's arrival log uses too.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <signal.h>
#include <strings.h>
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
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "FrontEnd/FrameLog/FrameCode.hpp"
#include "tests/bench/Latency/Painting.hpp"
#include "tests/bench/Latency/WaylandPainter.hpp"

namespace {

using namespace orvane::latency;

using DisplayHandle = std::unique_ptr<Display, decltype(&XCloseDisplay)>;

// The display of $DISPLAY when it has XShm; none (and a line on standard error) otherwise.
DisplayHandle openDisplay(const char* verb) {
    DisplayHandle display(XOpenDisplay(nullptr), &XCloseDisplay);
    if (!display || !XShmQueryExtension(display.get())) {
        std::cerr << "latency " << verb << ": no X display with XShm\n";
        return {nullptr, &XCloseDisplay};
    }
    return display;
}

// A 32-bit image in shared memory, attached to the server, for XShmPutImage and XShmGetImage.
class SharedImage {
  public:
    SharedImage(Display* display, int width, int height) : display_(display) {
        const int screen = DefaultScreen(display);
        image_ =
            XShmCreateImage(display, DefaultVisual(display, screen), unsigned(DefaultDepth(display, screen)),
                            ZPixmap, nullptr, &segment_, unsigned(width), unsigned(height));
        if (image_ == nullptr || image_->bits_per_pixel != 32) {
            return;
        }
        segment_.shmid =
            shmget(IPC_PRIVATE, std::size_t(image_->bytes_per_line) * std::size_t(height), IPC_CREAT | 0600);
        segment_.shmaddr = image_->data = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
        segment_.readOnly = False;
        attached_ = XShmAttach(display, &segment_) != 0;
        XSync(display, False);
        shmctl(segment_.shmid, IPC_RMID, nullptr);
    }
    ~SharedImage() {
        if (attached_) {
            XShmDetach(display_, &segment_);
        }
        if (image_ != nullptr) {
            XDestroyImage(image_);  // leaves the shared memory alone
        }
        if (segment_.shmaddr != nullptr) {
            shmdt(segment_.shmaddr);
        }
    }
    SharedImage(const SharedImage&) = delete;
    SharedImage& operator=(const SharedImage&) = delete;

    // Null when the server could not make a 32-bit shared image.
    XImage* get() const { return attached_ ? image_ : nullptr; }

  private:
    Display* display_;
    XShmSegmentInfo segment_{};
    XImage* image_ = nullptr;
    bool attached_ = false;
};

int paint(const Arguments& arguments) {
    const int x = static_cast<int>(arguments.number("x", 0));
    const int y = static_cast<int>(arguments.number("y", 0));
    const int width = static_cast<int>(arguments.number("width", 1920));
    const int height = static_cast<int>(arguments.number("height", 1080));
    const double fps = arguments.number("fps", 60);
    const double seconds = arguments.number("seconds", 20);
    const std::string logPath = arguments.text("log");
    PaintContent content;
    if (!PaintContent::parse(arguments.text("content", "noise"), content)) {
        std::cerr << "latency paint: --content is noise or small\n";
        return 2;
    }

    const DisplayHandle connection = openDisplay("paint");
    if (!connection) {
        return 1;
    }
    Display* display = connection.get();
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

    const SharedImage shared(display, width, height);
    XImage* image = shared.get();
    if (image == nullptr) {
        std::cerr << "latency paint: needs a 32-bit XShm image\n";
        return 1;
    }

    const MovingNoise noise(width);
    const auto pictures = static_cast<std::uint32_t>(seconds * fps);
    std::vector<Entry> log;
    log.reserve(pictures);
    PaintClock clock(fps);
    for (std::uint32_t number = 1; number <= pictures; ++number) {
        drawContent(reinterpret_cast<std::uint8_t*>(image->data), image->bytes_per_line, width, height,
                    number, noise, content);
        // Shown when the server has done the copy (of what changed): the sync returns after it.
        const PaintContent::Area area = content.changed(width, height, number);
        XShmPutImage(display, window, gc, image, area.x, area.y, area.x, area.y, unsigned(area.width),
                     unsigned(area.height), False);
        XSync(display, False);
        log.push_back({number, now()});
        clock.sleep();
    }
    XFreeGC(display, gc);
    XDestroyWindow(display, window);
    writeLog(logPath, log);
    return 0;
}

// Moves the pointer round an ellipse inside the rectangle, one step per slot of the rate, and nothing
// else: what a sender costs while only the pointer moves.
int movePointer(const Arguments& arguments) {
    const double x = arguments.number("x", 0);
    const double y = arguments.number("y", 0);
    const double width = arguments.number("width", 1920);
    const double height = arguments.number("height", 1080);
    const double fps = arguments.number("fps", 60);
    const double seconds = arguments.number("seconds", 20);
    const DisplayHandle connection = openDisplay("move-pointer");
    if (!connection) {
        return 1;
    }
    Display* display = connection.get();
    const Window root = DefaultRootWindow(display);
    PaintClock clock(fps);
    const auto steps = static_cast<long>(seconds * fps);
    for (long step = 0; step < steps; ++step) {
        const double angle = 2 * M_PI * static_cast<double>(step) / (2 * fps);  // a turn in two seconds
        XWarpPointer(display, None, root, 0, 0, 0, 0,
                     static_cast<int>(x + width / 2 + width / 3 * std::cos(angle)),
                     static_cast<int>(y + height / 2 + height / 3 * std::sin(angle)));
        XSync(display, False);
        clock.sleep();
    }
    return 0;
}

int readGray(const Arguments& arguments) {
    const int width = static_cast<int>(arguments.number("width", 1920));
    const int height = static_cast<int>(arguments.number("height", 1080));
    const std::string logPath = arguments.text("log");
    // The code is read in the top-left area-width x area-height pixels (a painter's small content).
    const int areaWidth = std::clamp(static_cast<int>(arguments.number("area-width", width)), 1, width);
    const int areaHeight = std::clamp(static_cast<int>(arguments.number("area-height", height)), 1, height);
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
        const auto number = orvane::frontend::FrameCode::read(picture.data(), width, areaWidth, areaHeight);
        log.push_back({number ? std::int64_t(*number) : -1, arrived});
    }
}

volatile sig_atomic_t stopRequested = 0;

// Where a picture of `width` x `height` is drawn aspect-fit in an area: centred, as large as fits.
struct Area {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Area&) const = default;
};

Area fittedPicture(Area area, int width, int height) {
    if (area.width <= 0 || area.height <= 0 || width <= 0 || height <= 0) {
        return {};
    }
    Area fit = area;
    if (std::int64_t(area.width) * height > std::int64_t(area.height) * width) {
        fit.width = int(std::int64_t(area.height) * width / height);
        fit.x += (area.width - fit.width) / 2;
    } else {
        fit.height = int(std::int64_t(area.width) * height / width);
        fit.y += (area.height - fit.height) / 2;
    }
    return fit;
}

bool hasClass(Display* display, Window window, const std::string& name) {
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint) == 0) {
        return false;
    }
    const bool matches = (hint.res_name && strcasecmp(hint.res_name, name.c_str()) == 0) ||
                         (hint.res_class && strcasecmp(hint.res_class, name.c_str()) == 0);
    XFree(hint.res_name);
    XFree(hint.res_class);
    return matches;
}

// The largest viewable top-level window of that class, in root coordinates; none when there is none.
std::optional<Area> findWindow(Display* display, const std::string& name) {
    const Window root = DefaultRootWindow(display);
    Window rootReturn = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, root, &rootReturn, &parent, &children, &count) == 0) {
        return std::nullopt;
    }
    std::optional<Area> found;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) == 0 ||
            attributes.map_state != IsViewable) {
            continue;
        }
        // A window manager's frame holds the client one level down.
        bool matches = hasClass(display, children[i], name);
        if (!matches) {
            Window* inner = nullptr;
            unsigned innerCount = 0;
            if (XQueryTree(display, children[i], &rootReturn, &parent, &inner, &innerCount) != 0) {
                for (unsigned j = 0; j < innerCount && !matches; ++j) {
                    matches = hasClass(display, inner[j], name);
                }
                XFree(inner);
            }
        }
        const Area area{attributes.x + attributes.border_width, attributes.y + attributes.border_width,
                        attributes.width, attributes.height};
        if (matches &&
            (!found || std::int64_t(area.width) * area.height > std::int64_t(found->width) * found->height)) {
            found = area;
        }
    }
    XFree(children);
    return found;
}

// Rows of each strip that read-window grabs across the middle of a row of blocks.
constexpr int stripRows = 16;

// Grabs the picture's two strips (the middle rows of each row of blocks) one below the other into
// `image`; false when the window is off the screen or gone.
bool grabStrips(Display* display, XImage& image, const Area& picture) {
    for (int row = 0; row < orvane::frontend::FrameCode::rows; ++row) {
        const auto cell = orvane::frontend::FrameCode::cell(row * orvane::frontend::FrameCode::columns,
                                                            picture.width, picture.height);
        XImage strip = image;
        strip.height = stripRows;
        strip.data = image.data + std::ptrdiff_t(row) * stripRows * image.bytes_per_line;
        if (XShmGetImage(display, DefaultRootWindow(display), &strip, picture.x,
                         picture.y + cell.y + (cell.height - stripRows) / 2, AllPlanes) == 0) {
            return false;
        }
    }
    return true;
}

// Grabs the window's picture over and over and notes each number at the first grab that shows it, and
// a run of grabs that show none once. A grab takes only a strip across the middle of each row of
// blocks: read as a picture whose blocks are that high, they give the number at a small part of the
// cost of the whole picture, so the grabs take little of the X server that the window draws through
// (back to back grabs of the top quarter of a 1080p window kept its requests waiting some 3 ms a
// picture). Between grabs the reader pauses (--pause, in ms). Each grab is timed when it has returned.
int readWindow(const Arguments& arguments) {
    using orvane::frontend::FrameCode::rows;
    const int width = static_cast<int>(arguments.number("width", 1920));
    const int height = static_cast<int>(arguments.number("height", 1080));
    const std::string name = arguments.text("class");
    const double seconds = arguments.number("seconds", 60);
    const std::string logPath = arguments.text("log");
    const auto pause = static_cast<std::uint64_t>(arguments.number("pause", 0.5) * 1e6);
    const DisplayHandle connection = openDisplay("read-window");
    if (!connection) {
        return 1;
    }
    Display* display = connection.get();
    ::signal(SIGINT, [](int) { stopRequested = 1; });
    ::signal(SIGTERM, [](int) { stopRequested = 1; });

    std::vector<Entry> log;
    std::unordered_set<std::int64_t> seen;
    std::unique_ptr<SharedImage> shared;
    Area picture;
    int unreadable = 0;
    std::uint64_t looked = 0;
    const std::uint64_t end = now() + static_cast<std::uint64_t>(seconds * 1e9);
    while (!stopRequested && now() < end) {
        // The window moves and resizes when it goes full screen: look for it again four times a second.
        if (now() - looked > 250'000'000ull) {
            looked = now();
            const auto window = findWindow(display, name);
            const Area fit = window ? fittedPicture(*window, width, height) : Area{};
            if (!(fit == picture)) {
                picture = fit;
                // Blocks at least twice as high as a strip, so that it stays inside them.
                shared = picture.width > 0 && picture.height / 4 / rows >= 2 * stripRows
                             ? std::make_unique<SharedImage>(display, picture.width, rows * stripRows)
                             : nullptr;
            }
        }
        XImage* image = shared ? shared->get() : nullptr;
        if (image == nullptr) {
            usleep(10'000);
            continue;
        }
        // Spun, not slept: a sleeping reader may wake milliseconds late on a loaded machine. A grab
        // that read nothing is taken again at once: the window may have drawn between its strips.
        for (const std::uint64_t resume = now() + (unreadable == 1 ? 0 : pause); now() < resume;) {
        }
        if (!grabStrips(display, *image, picture)) {
            looked = 0;
            continue;
        }
        const std::uint64_t grabbed = now();
        // The green bytes of BGRX pixels stand for the luma; the strips are the blocks of a picture
        // four rows of blocks high.
        const auto number =
            orvane::frontend::FrameCode::read(reinterpret_cast<const std::uint8_t*>(image->data) + 1,
                                              image->bytes_per_line, picture.width, 4 * rows * stripRows, 4);
        if (!number) {
            if (++unreadable == 2) {
                log.push_back({-1, grabbed});
            }
            continue;
        }
        unreadable = 0;
        if (seen.insert(*number).second) {
            log.push_back({std::int64_t(*number), grabbed});
        }
    }
    writeLog(logPath, log);
    return 0;
}

// Nearest rank on an ascending list, with no interpolation: for 15 values and p = 90, 13.5 rounds
// up to 14, which is index 13. An empty list gives 0, and p has to be above 0.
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
    auto paints = readLog(arguments.text("paints"));
    // A decoder's log stands in for paints too (how long a window takes to show what was decoded): its
    // unreadable pictures are none painted.
    std::erase_if(paints, [](const Entry& paint) { return paint.number < 0; });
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
    if (verb == "move-pointer") {
        return movePointer(arguments);
    }
    if (verb == "read-window") {
        return readWindow(arguments);
    }
    if (verb == "report") {
        return report(arguments);
    }
    std::cerr
        << "usage: orvane-latency paint --x X --y Y --width W --height H [--fps F] [--seconds S] [--content "
           "noise|small] --log FILE\n"
           "       orvane-latency paint-wayland [--output NAME] [--fps F] [--seconds S] [--pace "
           "frames|clock]\n"
           "                                    --log FILE\n"
           "       orvane-latency move-pointer --x X --y Y --width W --height H [--fps F] [--seconds S]\n"
           "       orvane-latency read-gray --width W --height H [--area-width AW --area-height AH] --log "
           "FILE\n"
           "                      (grey pictures on stdin; the code read in their top-left AW x AH)\n"
           "       orvane-latency read-window --class WM_CLASS --width W --height H [--seconds S] [--pause "
           "MS]\n"
           "                      --log FILE  (W x H: the picture's size; ends after S s or at "
           "SIGINT/SIGTERM)\n"
           "       orvane-latency report --paints FILE --arrivals FILE [--warmup S] [--tail S]\n";
    return 2;
}

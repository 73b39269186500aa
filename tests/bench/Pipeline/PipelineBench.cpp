// The extend side's picture pipeline on a virtual display of the X server named by $DISPLAY, at
// 1920x1080 and 3840x2160, with a second process scrolling a desktop-like picture across the display
// at 60 Hz: the time of one grab (XShm; the whole display and a 64x64 part of it) and of one
// conversion to NV12, then five seconds of the whole pipeline (DisplayCapture into the engine's
// VideoEncoder on libx264) with the encode time of each picture, the decode time of its packet, and
// our CPU time per picture; then the ffmpeg command line (x11grab into libx264 with the same preset,
// x264 options, rate control and thread count) over the same display for the same time, as CPU time
// per picture, and the ratio of the two.
//
// Run it from a release build on a server of its own:
//   scripts/headless-x run build/release/tests/bench/Pipeline/orvane_bench_pipeline
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "OrvaneKit/Displays/VirtualDisplay.hpp"
#include "OrvaneKit/Media/DisplayCapture.hpp"
#include "OrvaneKit/Media/VideoEncoder.hpp"
#include "OrvaneKit/Platform/Linux/FFmpeg/FFmpegH264Compressor.hpp"
#include "OrvaneKit/Platform/Linux/FFmpeg/FFmpegH264Decompressor.hpp"
#include "OrvaneKit/Platform/Linux/Pixels/PixelConverter.hpp"
#include "OrvaneKit/Platform/Linux/X11/X11Backend.hpp"
#include "OrvaneKit/Platform/Linux/X11Capture/ScreenGrabber.hpp"
#include "OrvaneKit/Platform/Linux/X11Capture/X11CaptureSource.hpp"
#include "OrvaneKit/Platform/Linux/XClient/XClientConnection.hpp"
#include "OrvaneKit/Platform/PixelBuffer.hpp"
#include "OrvaneKit/Runtime/HeadlessMainQueue.hpp"
#include "OrvaneKit/Runtime/SystemRuntime.hpp"

// Measures capture, conversion and encoding against a moving picture, with one executable playing
// two roles. main either becomes the animator, when started with --animate, or stores its own path
// in setup() and runs the benchmarks; that path has to be there first, because Animator starts the
// same executable again. Each benchmark gets its scene from animatedDisplay, which takes a display
// from the shared Setup and keeps an Animator drawing on it until the scene is destroyed. grab and
// convert time single steps on a connection of their own, while pipeline joins capture and encoder
// through callbacks that meet in a PipelineRun, then decodes the packets and runs ffmpeg over the
// same area.
extern char** environ;

namespace {

using namespace orvane;
using namespace std::chrono_literals;

// Used twice: as the length of the measured sleep, and to tell ffmpeg how many pictures to take, 5
// s * 60 = 300.
constexpr auto pipelineDuration = 5s;
constexpr int framesPerSecond = 60;

// CPU time of all threads of this process together. Child processes are not in it, so the animator
// does not count, and ffmpeg's time has to come from wait4 instead. Only the difference of two
// readings is used.
double processSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// ---- The animator: a process of its own, so that its drawing is in neither pipeline's CPU time.

// A desktop twice the display's width: a gradient, windows with lines of "text"; shown scrolled a
// little further every 1/60 s, so every picture changes everywhere, as in full-motion content.
int animate(int x, int y, int width, int height) {
    // A null name makes Xlib take the server from $DISPLAY, which the animator inherits through
    // environ.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    // The scroll offset stays below width, so a copy of width columns always lies inside the
    // pixmap: at 1920 the largest offset is 1919 and the last column read is 3838 of 3840.
    const int wide = 2 * width;
    // XCopyArea needs source and destination of the same depth, so this 24 has to match the root
    // window's depth.
    const Pixmap desktop =
        XCreatePixmap(display, root, static_cast<unsigned>(wide), static_cast<unsigned>(height), 24);
    GC gc = XCreateGC(display, desktop, 0, nullptr);
    // Holds one strip of 64 rows, reused for the whole desktop. At height 1080 there are 16 full
    // strips and a last one of 1080 - 1024 = 56 rows.
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(wide) * 64);
    for (int top = 0; top < height; top += 64) {
        const int rows = std::min(64, height - top);
        for (int row = 0; row < rows; ++row) {
            const int py = top + row;
            for (int px = 0; px < wide; ++px) {
                // Windows repeat every half display width. At 1920x1080 the period is 960 columns,
                // a window covers columns 121 to 839 of each, and only the even bands of 270 rows
                // have windows.
                const int windowX = px % (width / 2);
                const bool window =
                    windowX > width / 16 && windowX < width * 7 / 16 && (py / (height / 4)) % 2 == 0;
                const bool text = window && py % 24 < 12 && (px * 7 + py * 3) % 11 < 4;
                // px + py stays below wide + height, so grey runs from 60 to at most 179. The blue
                // byte adds 40 and reaches at most 219, so it never carries into green.
                const std::uint32_t grey = static_cast<std::uint32_t>(60 + (px + py) * 120 / (wide + height));
                pixels[static_cast<std::size_t>(row) * wide + px] =
                    text     ? 0x202020u
                    : window ? 0xf0f0e8u
                             : (grey << 16 | grey << 8 | (grey + 40));
            }
        }
        // XCreateImage does not copy the pixels; the image points into the vector. With 32-bit
        // padding and 0 bytes per line, Xlib works out the stride from the width, which matches
        // the tightly packed rows written above.
        XImage* image = XCreateImage(display, DefaultVisual(display, DefaultScreen(display)), 24, ZPixmap, 0,
                                     reinterpret_cast<char*>(pixels.data()), static_cast<unsigned>(wide),
                                     static_cast<unsigned>(rows), 32, 0);
        XPutImage(display, desktop, gc, image, 0, 0, 0, top, static_cast<unsigned>(wide),
                  static_cast<unsigned>(rows));
        // XDestroyImage would free the data along with the image, but the vector owns that memory,
        // so the pointer is taken out first.
        image->data = nullptr;
        XDestroyImage(image);
    }
    // Waits until the server has drawn the whole desktop, so the first copy and the frame clock
    // start from a finished pixmap.
    XSync(display, False);
    auto next = std::chrono::steady_clock::now();
    // Has no exit of its own: the process runs until ~Animator sends SIGTERM. The offset wraps
    // within the first display width, for example from 1918 to 1925 % 1920 = 5.
    for (int offset = 0;; offset = (offset + 7) % width) {
        XCopyArea(display, desktop, root, gc, offset, 0, static_cast<unsigned>(width),
                  static_cast<unsigned>(height), x, y);
        // Waits for the server to carry out the copy, so that requests cannot pile up when it is
        // slower than 60 Hz.
        XSync(display, False);
        // The deadline advances from the previous deadline, not from the current time, so one late
        // picture does not shift all later ones. A step is 1'000'000 / 60 = 16666 microseconds.
        next += std::chrono::microseconds(1'000'000 / framesPerSecond);
        std::this_thread::sleep_until(next);
    }
}

// Owns the drawing process: the constructor starts it and blocks for 1.5 s, and the destructor
// ends it. The scene holds it through a unique_ptr, so moving the scene neither stops nor
// duplicates it.
class Animator {
  public:
    Animator(const char* self, const Rect& area) {
        const std::vector<std::string> args{self,
                                            "--animate",
                                            std::to_string(static_cast<int>(area.minX())),
                                            std::to_string(static_cast<int>(area.minY())),
                                            std::to_string(static_cast<int>(area.width())),
                                            std::to_string(static_cast<int>(area.height()))};
        // These pointers refer to the strings in args, which therefore must stay alive and
        // unchanged until the spawn returns. The closing null pointer marks the end of the list.
        std::vector<char*> argv;
        for (const auto& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        // posix_spawn does not search PATH, so self has to be a usable path. On failure the pid is
        // set back to 0, which tells the destructor that there is nothing to end.
        if (posix_spawn(&pid_, self, nullptr, nullptr, argv.data(), environ) != 0) {
            pid_ = 0;
        }
        std::this_thread::sleep_for(1500ms);  // the desktop is drawn before the pictures are measured
    }
    ~Animator() {
        // The test matters because kill with pid 0 would signal this process's whole group.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // Reaps the child, and so also makes sure that its drawing is over before the next
            // benchmark starts an animator.
            waitpid(pid_, nullptr, 0);
        }
    }

  private:
    pid_t pid_ = 0;
};

// ---- The displays measured, made once.

struct Setup {
    // Declaration order counts: runtime is built from mainQueue, and members are destroyed in
    // reverse, so the displays map goes before the platform and runtime its displays were made
    // with.
    std::shared_ptr<HeadlessMainQueue> mainQueue = std::make_shared<HeadlessMainQueue>();
    SystemRuntime runtime{mainQueue};
    DisplayPlatform platform;
    std::map<int, std::shared_ptr<VirtualDisplay>> displays;  // by width
    std::string self;
    std::string whyNot;

    // Opens the platform on first use and makes each display once; later benchmarks get the same
    // one. The key is the width alone, so two sizes of equal width would share the first display
    // made. After a failure nothing is stored, the reason is in whyNot, and the next call tries
    // again.
    std::shared_ptr<VirtualDisplay> display(int width, int height) {
        if (!platform.services) {
            auto opened = x11::openDisplayPlatform("", whyNot);
            if (!opened) {
                return nullptr;
            }
            platform = *opened;
        }
        auto& display = displays[width];
        if (!display) {
            auto created = VirtualDisplay::create(runtime, platform, nullptr, "OrvaneExtender bench", width,
                                                  height, false, framesPerSecond, 1, false);
            if (!created.ok()) {
                whyNot = "no virtual display: " + std::string(describe(created.error()));
                return nullptr;
            }
            display = created.value();
            // Asks again every 5 ms until the call returns true, before the display is handed out
            // and animatedDisplay reads its bounds.
            while (!display->selectRequestedMode()) {
                std::this_thread::sleep_for(5ms);
            }
        }
        return display;
    }
};

// Built on the first call, which main makes after the --animate branch, so the animator process
// never constructs it.
Setup& setup() {
    static Setup instance;
    return instance;
}

// SkipWithError only marks the benchmark and does not leave the function, so callers must return
// when they get null.
std::shared_ptr<VirtualDisplay> displayFor(benchmark::State& state) {
    auto display = setup().display(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    if (!display) {
        state.SkipWithError(setup().whyNot.c_str());
    }
    return display;
}

// The display of the benchmark's size, with the animator running over it while this lives.
struct AnimatedDisplay {
    std::shared_ptr<VirtualDisplay> display;
    Rect area;
    int width = 0;
    int height = 0;
    // Declared last and so destroyed first: the drawing stops before the scene lets go of its
    // display.
    std::unique_ptr<Animator> animator;
};

std::optional<AnimatedDisplay> animatedDisplay(benchmark::State& state) {
    auto display = displayFor(state);
    if (!display) {
        return std::nullopt;
    }
    // The size comes from the display's actual bounds rather than from the benchmark's arguments,
    // so grabbing, encoding and drawing all agree with what is on the screen.
    AnimatedDisplay scene{display, display->bounds(), 0, 0, nullptr};
    scene.width = static_cast<int>(scene.area.width());
    scene.height = static_cast<int>(scene.area.height());
    scene.animator = std::make_unique<Animator>(setup().self.c_str(), scene.area);
    return scene;
}

// ---- Capture and conversion of one picture.

void grab(benchmark::State& state) {
    auto scene = animatedDisplay(state);
    if (!scene) {
        return;
    }
    const Rect area = scene->area;
    std::string whyNot;
    // Declared before the grabber, so the connection is closed only after the grabber made on it
    // is gone.
    auto connection = xclient::XClientConnection::open("", whyNot);
    auto grabber = x11capture::ScreenGrabber::create(*connection, scene->width, scene->height, whyNot);
    if (!grabber) {
        state.SkipWithError(whyNot.c_str());
        return;
    }
    // The whole display, or a square of `part` pixels a side inside it (what a small change grabs).
    const int part = static_cast<int>(state.range(2));
    // The rectangle counts from the display's own corner, and the corner is passed to grab
    // separately. At 1920x1080 a part of 64 is the square at (640, 360).
    const pixels::PixelRect rect = part > 0
                                       ? pixels::PixelRect{scene->width / 3, scene->height / 3, part, part}
                                       : pixels::PixelRect{0, 0, scene->width, scene->height};
    const double cpuBefore = processSeconds();
    for (auto _ : state) {
        if (!grabber->grab(static_cast<int>(area.minX()), static_cast<int>(area.minY()), rect)) {
            state.SkipWithError("grab failed");
            return;
        }
    }
    // Covers only this process's share of a grab; what the X server spends on it is not included.
    state.counters["cpu_ms"] =
        (processSeconds() - cpuBefore) * 1000 / static_cast<double>(state.iterations());
    state.SetLabel(grabber->usesSharedMemory() ? "XShm" : "GetImage");
}

// Grabs one picture up front and converts that same picture in every iteration, so the timing
// holds no capture work.
void convert(benchmark::State& state) {
    auto scene = animatedDisplay(state);
    if (!scene) {
        return;
    }
    const Rect area = scene->area;
    const int width = scene->width;
    const int height = scene->height;
    std::string whyNot;
    auto connection = xclient::XClientConnection::open("", whyNot);
    auto grabber = x11capture::ScreenGrabber::create(*connection, width, height, whyNot);
    if (!grabber || !grabber->grab(static_cast<int>(area.minX()), static_cast<int>(area.minY()))) {
        state.SkipWithError("no picture to convert");
        return;
    }
    PixelBuffer picture(width, height);
    pixels::PixelConverter converter;
    for (auto _ : state) {
        converter.convert(grabber->pixels(), grabber->stride(), width, height, picture);
        // Makes the result count as used, so the compiler cannot drop the conversion.
        benchmark::DoNotOptimize(picture.luma());
    }
}

// ---- The whole pipeline, and the ffmpeg command line over the same display.

struct PipelineRun {
    // Guards the fields below while capture and encoder callbacks are running. After the capture
    // is stopped and the encoder invalidated, pipeline reads them without the lock.
    std::mutex mutex;
    // An entry is made just before a picture goes to the encoder and removed when the packet with
    // the same pts arrives, so each is timed at most once.
    std::map<std::uint64_t, std::chrono::steady_clock::time_point> handedIn;  // by pts
    std::vector<double> encodeMilliseconds;
    std::vector<VideoPacket> packets;
    StreamConfig config;
};

// CPU seconds of the ffmpeg command line and the pictures it encoded.
std::pair<double, int> runFfmpeg(const Rect& area, int pictures) {
    const std::string size = std::to_string(static_cast<int>(area.width())) + "x" +
                             std::to_string(static_cast<int>(area.height()));
    const char* displayName = std::getenv("DISPLAY");
    // Forms x11grab's screen and offset: with DISPLAY set to ":7" and the display at x 1920, the
    // input is ":7.0+1920,0". The ".0" is added here, so DISPLAY is expected without a screen
    // number.
    const std::string input = std::string(displayName != nullptr ? displayName : ":0") + ".0+" +
                              std::to_string(static_cast<int>(area.minX())) + "," +
                              std::to_string(static_cast<int>(area.minY()));
    // x11grab's time stamps make the null muxer complain of every repeated one: only fatal errors show.
    // The engine's encoder settings for the default stream settings: 20 Mb/s average, a one-second
    // window of at most 40 Mb (30 Mb/s maximum rate over a 10 Mb buffer), a key picture every 2 s.
    const std::vector<std::string> args{"ffmpeg",
                                        "-hide_banner",
                                        "-loglevel",
                                        "fatal",
                                        "-nostdin",
                                        "-f",
                                        "x11grab",
                                        "-framerate",
                                        std::to_string(framesPerSecond),
                                        "-video_size",
                                        size,
                                        "-draw_mouse",
                                        "1",
                                        "-i",
                                        input,
                                        "-frames:v",
                                        std::to_string(pictures),
                                        "-c:v",
                                        "libx264",
                                        "-preset",
                                        "ultrafast",
                                        "-x264-params",
                                        "8x8dct=1",
                                        "-tune",
                                        "zerolatency",
                                        "-bf",
                                        "0",
                                        "-threads",
                                        std::to_string(FFmpegH264Compressor::defaultThreadCount()),
                                        "-b:v",
                                        "20M",
                                        "-maxrate",
                                        "30M",
                                        "-bufsize",
                                        "10M",
                                        "-g",
                                        "120",
                                        "-f",
                                        "null",
                                        "-"};
    std::vector<char*> argv;
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Unlike the animator's start, this one searches PATH for ffmpeg.
    if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) {
        return {0, 0};
    }
    int status = 0;
    rusage usage{};
    // wait4 reports the resources of exactly this child, so the animator's CPU time cannot mix
    // into the figure.
    wait4(pid, &status, 0, &usage);
    // Zero pictures stands for failure; pipeline then reports 0 for ffmpeg and sets a label
    // instead of dividing by zero.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return {0, 0};
    }
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
    // User and system time together. The count is the number asked for with -frames:v, not one
    // read back from ffmpeg.
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), pictures};
}

void pipeline(benchmark::State& state) {
    auto scene = animatedDisplay(state);
    if (!scene) {
        return;
    }
    const Rect area = scene->area;
    const int width = scene->width;
    const int height = scene->height;
    for (auto _ : state) {
        // Declared before encoder and capture, whose callbacks refer to it, so it outlives both on
        // every way out of the iteration.
        PipelineRun run;
        StreamSettings settings;  // 60 Hz, 20 Mb/s, key pictures every 2 s, 4 pictures in flight
        auto encoder = VideoEncoder::create(width, height, settings, ffmpegH264CompressorFactory()).value();
        encoder->onConfig = [&](const StreamConfig& config) {
            std::lock_guard lock(run.mutex);
            run.config = config;
        };
        encoder->onPacket = [&](const VideoPacket& packet) {
            // Read before taking the lock, so that waiting for the mutex does not count as encode
            // time.
            const auto now = std::chrono::steady_clock::now();
            std::lock_guard lock(run.mutex);
            if (auto found = run.handedIn.find(packet.pts); found != run.handedIn.end()) {
                run.encodeMilliseconds.push_back(
                    std::chrono::duration<double, std::milli>(now - found->second).count());
                run.handedIn.erase(found);
            }
            run.packets.push_back(packet);
        };
        auto capture = DisplayCapture::create(setup().runtime, x11capture::makeX11CaptureSource());
        capture->onFrame = [&](const CapturedPicture& captured) {
            {
                // The time is stored before encode is called, so the entry exists however soon the
                // packet comes. The lock is released first because onPacket takes the same mutex.
                std::lock_guard lock(run.mutex);
                run.handedIn[captured.captureNanos] = std::chrono::steady_clock::now();
            }
            encoder->encode(captured.picture, captured.captureNanos);
        };
        // Turns the start callback into a blocking wait; the promise stays alive because this
        // thread waits for the result before going on.
        std::promise<bool> started;
        capture->start(scene->display->displayID, width, height, settings,
                       [&](Result<void, CaptureFailure> result) { started.set_value(result.ok()); });
        if (!started.get_future().get()) {
            state.SkipWithError("capture did not start");
            return;
        }
        // Keeps the start out of the CPU time and picture count only. The encode times and packets
        // are collected from the first picture on, which also gives the decoder below the stream
        // from its beginning.
        std::this_thread::sleep_for(500ms);  // past the first pictures and the encoder's start
        const auto countBefore = capture->frameCount();
        const double cpuBefore = processSeconds();
        std::this_thread::sleep_for(pipelineDuration);
        const double cpu = processSeconds() - cpuBefore;
        // Taken over the same span as the CPU time, so their quotient is the cost per picture.
        const auto pictures = capture->frameCount() - countBefore;
        std::promise<void> stopped;
        // The order matters: waiting for the capture to finish stopping comes first, so that no
        // picture is on its way to the encoder when it is invalidated.
        capture->stop([&] { stopped.set_value(); });
        stopped.get_future().wait();
        encoder->invalidate();

        // Decoding our own packets, one at a time as the monitor side does.
        double decodeCpu = 0;
        std::size_t decoded = 0;
        if (auto decompressor = FFmpegH264Decompressor::create(run.config.sps, run.config.pps)) {
            // Capture and encoder have ended by now, so the process's CPU time in this span goes
            // to decoding.
            const double before = processSeconds();
            for (const auto& packet : run.packets) {
                (void)decompressor->decode(packet.data,
                                           [&](std::shared_ptr<const PixelBuffer>) { ++decoded; });
            }
            decodeCpu = processSeconds() - before;
        }

        const auto [ffmpegCpu, ffmpegPictures] = runFfmpeg(
            area, static_cast<int>(std::chrono::seconds(pipelineDuration).count() * framesPerSecond));
        // CPU seconds to milliseconds per picture: 1.5 s over 300 pictures is 5 ms. With no
        // pictures the figure is 0.
        const double ours = pictures > 0 ? cpu * 1000 / static_cast<double>(pictures) : 0;
        const double theirs = ffmpegPictures > 0 ? ffmpegCpu * 1000 / ffmpegPictures : 0;
        double encodeMean = 0;
        for (double ms : run.encodeMilliseconds) {
            // Dividing inside the loop means an empty list leaves the mean at 0 without a division
            // by zero.
            encodeMean += ms / static_cast<double>(run.encodeMilliseconds.size());
        }
        state.counters["pictures_per_s"] =
            static_cast<double>(pictures) / std::chrono::duration<double>(pipelineDuration).count();
        state.counters["encode_ms"] = encodeMean;
        state.counters["decode_cpu_ms"] = decoded > 0 ? decodeCpu * 1000 / static_cast<double>(decoded) : 0;
        state.counters["ours_cpu_ms"] = ours;
        state.counters["ffmpeg_cpu_ms"] = theirs;
        // Below 1 means that the pipeline used less CPU time per picture than ffmpeg: 4 ms against
        // 5 ms gives 0.8.
        state.counters["ours_per_ffmpeg"] = theirs > 0 ? ours / theirs : 0;
        if (theirs == 0) {
            state.SetLabel("ffmpeg command line failed");
        }
    }
}

void sizes(benchmark::internal::Benchmark* bench) {
    bench->Args({1920, 1080})->Args({3840, 2160})->ArgNames({"w", "h"});
}

BENCHMARK(grab)
    ->Apply([](benchmark::internal::Benchmark* bench) {
        // A part of 0 selects the whole display in grab, so this makes four runs: two sizes, each
        // whole and as a 64x64 square.
        for (const int part : {0, 64}) {
            bench->Args({1920, 1080, part})->Args({3840, 2160, part});
        }
        bench->ArgNames({"w", "h", "part"});
    })
    ->Unit(benchmark::kMillisecond);
BENCHMARK(convert)->Apply(sizes)->Unit(benchmark::kMillisecond);
// One iteration already lasts many seconds and averages over its own pictures, so it is not
// repeated. The reported time spans the whole iteration, waits and ffmpeg included; the results
// are in the counters.
BENCHMARK(pipeline)->Apply(sizes)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Checked before the benchmark library sees the arguments. The six are the program, the flag,
    // and x, y, width and height in the order Animator passes them.
    if (argc == 6 && std::strcmp(argv[1], "--animate") == 0) {
        return animate(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
    }
    setup().self = argv[0];
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

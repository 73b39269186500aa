// paint-wayland: an xdg-toplevel full screen on one output (named as wl_output names it: sway's
// HEADLESS-2, Mutter's Meta-0; without --output the compositor picks), that paints the numbered
// pictures at the size the compositor gives it, at a set rate, and logs the moment of each
// wl_surface_commit. Two wl_shm buffers are taken in turn and each picture is drawn straight into the
// free one, so that showing it costs the compositor's one copy. With --pace frames (the default) a
// picture waits for the frame callback of the last, as Wayland clients paint: the rate is then at most
// the output's; --pace clock paints on the clock alone, and a compositor that draws less often never
// shows some pictures. Prints "ready W H" once the window has its full-screen size, before the first
// numbered picture.
#include "tests/bench/Latency/WaylandPainter.hpp"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xdg-output-unstable-v1-client-protocol.h>
#include <xdg-shell-client-protocol.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

namespace orvane::latency {

namespace {

struct Buffer {
    wl_buffer* buffer = nullptr;
    std::uint8_t* pixels = nullptr;
    std::size_t size = 0;
    bool busy = false;
};

struct Output {
    wl_output* output = nullptr;
    zxdg_output_v1* description = nullptr;
    std::string name;
    std::int32_t scale = 1;
};

struct Painter {
    wl_display* display = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* wmBase = nullptr;
    zxdg_output_manager_v1* outputManager = nullptr;
    std::vector<Output> outputs;
    wl_surface* surface = nullptr;
    xdg_surface* xdgSurface = nullptr;
    xdg_toplevel* toplevel = nullptr;
    std::int32_t offeredWidth = 0, offeredHeight = 0;  // the toplevel's last configure, in points
    std::int32_t scale = 1;                            // pixels a point: the output's scale
    std::int32_t width = 0, height = 0;                // the buffers' size in pixels
    bool configured = false;
    bool closed = false;
    wl_callback* frame = nullptr;  // until the compositor has drawn the last picture
    std::array<Buffer, 2> buffers;
};

void frameDone(void* data, wl_callback* callback, std::uint32_t) {
    static_cast<Painter*>(data)->frame = nullptr;
    wl_callback_destroy(callback);
}
const wl_callback_listener frameListener{frameDone};

void bufferRelease(void* data, wl_buffer*) {
    static_cast<Buffer*>(data)->busy = false;
}
const wl_buffer_listener bufferListener{bufferRelease};

void releaseBuffers(Painter& p) {
    for (auto& b : p.buffers) {
        if (b.buffer) {
            wl_buffer_destroy(b.buffer);
            munmap(b.pixels, b.size);
        }
        b = Buffer{};
    }
}

// Both buffers of width x height in one pool.
bool makeBuffers(Painter& p, std::int32_t width, std::int32_t height) {
    releaseBuffers(p);
    const std::size_t size = std::size_t(width) * std::size_t(height) * 4;
    const int fd = memfd_create("orvane-latency-paint", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, off_t(size * p.buffers.size())) != 0) {
        std::perror("latency paint-wayland: memfd");
        return false;
    }
    void* mapped = mmap(nullptr, size * p.buffers.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        close(fd);
        std::perror("latency paint-wayland: mmap");
        return false;
    }
    munmap(mapped, size * p.buffers.size());
    wl_shm_pool* pool = wl_shm_create_pool(p.shm, fd, std::int32_t(size * p.buffers.size()));
    for (std::size_t i = 0; i < p.buffers.size(); ++i) {
        auto& b = p.buffers[i];
        b.size = size;
        b.pixels = static_cast<std::uint8_t*>(
            mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, off_t(i * size)));
        b.buffer = wl_shm_pool_create_buffer(pool, std::int32_t(i * size), width, height, width * 4,
                                             WL_SHM_FORMAT_XRGB8888);
        wl_buffer_add_listener(b.buffer, &bufferListener, &b);
    }
    wl_shm_pool_destroy(pool);
    close(fd);
    p.width = width;
    p.height = height;
    return true;
}

void outputGeometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                    const char*, const char*, std::int32_t) {}
void outputMode(void*, wl_output*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {}
void outputDone(void*, wl_output*) {}
void outputScale(void* data, wl_output*, std::int32_t scale) {
    static_cast<Output*>(data)->scale = scale;
}
// Bound at version 2: the name and description events of version 4 never come.
const wl_output_listener outputListener{outputGeometry, outputMode, outputDone,
                                        outputScale,    nullptr,    nullptr};

// Output names come from xdg-output, which both sway and Mutter offer (Mutter's wl_output has none).
void describedPosition(void*, zxdg_output_v1*, std::int32_t, std::int32_t) {}
void describedSize(void*, zxdg_output_v1*, std::int32_t, std::int32_t) {}
void describedDone(void*, zxdg_output_v1*) {}
void describedName(void* data, zxdg_output_v1*, const char* name) {
    static_cast<Output*>(data)->name = name;
}
void describedDescription(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener describedListener{describedPosition, describedSize, describedDone,
                                                describedName, describedDescription};

void wmPing(void*, xdg_wm_base* base, std::uint32_t serial) {
    xdg_wm_base_pong(base, serial);
}
const xdg_wm_base_listener wmListener{wmPing};

void surfaceConfigure(void* data, xdg_surface* surface, std::uint32_t serial) {
    auto& p = *static_cast<Painter*>(data);
    xdg_surface_ack_configure(surface, serial);
    p.configured = true;
}
const xdg_surface_listener surfaceListener{surfaceConfigure};

void toplevelConfigure(void* data, xdg_toplevel*, std::int32_t width, std::int32_t height, wl_array*) {
    auto& p = *static_cast<Painter*>(data);
    p.offeredWidth = width;
    p.offeredHeight = height;
}
void toplevelClose(void* data, xdg_toplevel*) {
    static_cast<Painter*>(data)->closed = true;
}
void toplevelBounds(void*, xdg_toplevel*, std::int32_t, std::int32_t) {}
void toplevelCapabilities(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener toplevelListener{toplevelConfigure, toplevelClose, toplevelBounds,
                                             toplevelCapabilities};

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t version) {
    auto& p = *static_cast<Painter*>(data);
    if (std::strcmp(interface, wl_compositor_interface.name) == 0 && version >= 4) {
        p.compositor =
            static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
        p.shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
        p.wmBase = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
        xdg_wm_base_add_listener(p.wmBase, &wmListener, &p);
    } else if (std::strcmp(interface, wl_output_interface.name) == 0 && version >= 2) {
        Output output;
        output.output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 2));
        p.outputs.push_back(output);
    } else if (std::strcmp(interface, zxdg_output_manager_v1_interface.name) == 0 && version >= 2) {
        p.outputManager = static_cast<zxdg_output_manager_v1*>(
            wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, 2));
    }
}
void globalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener registryListener{global, globalRemove};

// Handles what the compositor sent, waiting for it until `until` (CLOCK_MONOTONIC) at the latest;
// false once the connection broke.
bool pump(wl_display* display, const timespec& until) {
    while (wl_display_prepare_read(display) != 0) {
        if (wl_display_dispatch_pending(display) < 0) {
            return false;
        }
    }
    wl_display_flush(display);
    timespec current{};
    clock_gettime(CLOCK_MONOTONIC, &current);
    std::int64_t left = (until.tv_sec - current.tv_sec) * 1'000'000'000ll + (until.tv_nsec - current.tv_nsec);
    left = std::max<std::int64_t>(left, 0);
    const timespec timeout{time_t(left / 1'000'000'000), long(left % 1'000'000'000)};
    pollfd descriptor{wl_display_get_fd(display), POLLIN, 0};
    if (ppoll(&descriptor, 1, &timeout, nullptr) > 0) {
        if (wl_display_read_events(display) < 0) {
            return false;
        }
    } else {
        wl_display_cancel_read(display);
    }
    return wl_display_dispatch_pending(display) >= 0;
}

timespec after(double seconds) {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    const auto nanos = static_cast<std::int64_t>(seconds * 1e9) + t.tv_nsec;
    t.tv_sec += time_t(nanos / 1'000'000'000);
    t.tv_nsec = long(nanos % 1'000'000'000);
    return t;
}

bool passed(const timespec& moment) {
    timespec current{};
    clock_gettime(CLOCK_MONOTONIC, &current);
    return current.tv_sec > moment.tv_sec ||
           (current.tv_sec == moment.tv_sec && current.tv_nsec >= moment.tv_nsec);
}

// Takes the newest configure: remakes the buffers at its size. sway sizes a window only once it is
// mapped, so before any size is offered a small picture maps it.
bool takeConfigure(Painter& p) {
    if (!p.configured) {
        return true;
    }
    p.configured = false;
    const std::int32_t width = p.offeredWidth > 0 ? p.offeredWidth * p.scale : (p.width > 0 ? p.width : 64);
    const std::int32_t height =
        p.offeredHeight > 0 ? p.offeredHeight * p.scale : (p.height > 0 ? p.height : 64);
    if (width == p.width && height == p.height) {
        return true;
    }
    return makeBuffers(p, width, height);
}

}  // namespace

int paintWayland(const Arguments& arguments) {
    const std::string outputName = arguments.text("output", "");
    const double fps = arguments.number("fps", 60);
    const double seconds = arguments.number("seconds", 20);
    const std::string logPath = arguments.text("log");
    const std::string pace = arguments.text("pace", "frames");
    if (pace != "frames" && pace != "clock") {
        std::fprintf(stderr, "latency paint-wayland: --pace is frames or clock, not %s\n", pace.c_str());
        return 2;
    }

    Painter p;
    p.display = wl_display_connect(nullptr);
    if (!p.display) {
        std::fprintf(stderr, "latency paint-wayland: no Wayland compositor\n");
        return 1;
    }
    wl_registry* registry = wl_display_get_registry(p.display);
    wl_registry_add_listener(registry, &registryListener, &p);
    wl_display_roundtrip(p.display);
    if (!p.compositor || !p.shm || !p.wmBase) {
        std::fprintf(stderr,
                     "latency paint-wayland: the compositor lacks wl_compositor 4, wl_shm or xdg_wm_base\n");
        return 1;
    }
    for (auto& output : p.outputs) {
        wl_output_add_listener(output.output, &outputListener, &output);
        if (p.outputManager) {
            output.description = zxdg_output_manager_v1_get_xdg_output(p.outputManager, output.output);
            zxdg_output_v1_add_listener(output.description, &describedListener, &output);
        }
    }
    wl_display_roundtrip(p.display);
    wl_output* target = nullptr;
    std::string seen;
    for (const auto& output : p.outputs) {
        seen += (seen.empty() ? "" : ", ") + output.name;
        if (output.name == outputName) {
            target = output.output;
            p.scale = output.scale;
        }
    }
    if (!outputName.empty() && !target) {
        std::fprintf(stderr, "latency paint-wayland: no output %s (the compositor names: %s)\n",
                     outputName.c_str(), seen.c_str());
        return 1;
    }

    p.surface = wl_compositor_create_surface(p.compositor);
    p.xdgSurface = xdg_wm_base_get_xdg_surface(p.wmBase, p.surface);
    xdg_surface_add_listener(p.xdgSurface, &surfaceListener, &p);
    p.toplevel = xdg_surface_get_toplevel(p.xdgSurface);
    xdg_toplevel_add_listener(p.toplevel, &toplevelListener, &p);
    xdg_toplevel_set_title(p.toplevel, "orvane latency");
    xdg_toplevel_set_fullscreen(p.toplevel, target);
    // Drawn at the output's own pixels: a scaled output shows a buffer of that scale as it is.
    wl_surface_set_buffer_scale(p.surface, p.scale);
    wl_surface_commit(p.surface);

    // Until the compositor offers a size: a small black picture maps the window.
    const timespec giveUp = after(10);
    while (p.offeredWidth <= 0 || p.offeredHeight <= 0 || p.configured) {
        if (passed(giveUp) || p.closed || !pump(p.display, after(0.05))) {
            std::fprintf(stderr, "latency paint-wayland: the compositor gave the window no size\n");
            return 1;
        }
        const bool mapped = p.width > 0;
        if (!takeConfigure(p)) {
            return 1;
        }
        if (!mapped && p.width > 0) {
            std::memset(p.buffers[0].pixels, 0, p.buffers[0].size);
            wl_surface_attach(p.surface, p.buffers[0].buffer, 0, 0);
            wl_surface_damage_buffer(p.surface, 0, 0, p.width, p.height);
            wl_surface_commit(p.surface);
        }
    }
    std::printf("ready %d %d\n", p.width, p.height);
    std::fflush(stdout);

    const MovingNoise noise(p.width);
    const auto pictures = static_cast<std::uint32_t>(seconds * fps);
    std::vector<Entry> log;
    log.reserve(pictures);
    // For `seconds`, however many pictures the compositor lets it paint in that time.
    const timespec end = after(seconds);
    std::uint32_t waited = 0;  // slots lost because the compositor held both buffers
    std::uint32_t late = 0;    // slots painted late because the compositor had not drawn the last picture
    PaintClock clock(fps);
    std::uint32_t number = 1;
    for (; number <= pictures && !p.closed && !passed(end); ++number) {
        // As a Wayland client paints: not before the compositor drew the last picture, so that no
        // picture is replaced before it was on the output (a second in vain, and it paints anyway).
        if (p.frame && pace == "frames") {
            ++late;
            const timespec limit = after(1);
            while (p.frame && !passed(limit)) {
                if (!pump(p.display, limit)) {
                    std::fprintf(stderr, "latency paint-wayland: the compositor went away\n");
                    writeLog(logPath, log);
                    return 1;
                }
            }
        }
        if (!takeConfigure(p)) {
            return 1;
        }
        Buffer* free = nullptr;
        for (auto& b : p.buffers) {
            free = free ? free : (b.busy ? nullptr : &b);
        }
        if (free) {
            drawPicture(free->pixels, p.width * 4, p.width, p.height, number, noise);
            if (!p.frame) {
                p.frame = wl_surface_frame(p.surface);
                wl_callback_add_listener(p.frame, &frameListener, &p);
            }
            wl_surface_attach(p.surface, free->buffer, 0, 0);
            wl_surface_damage_buffer(p.surface, 0, 0, p.width, p.height);
            wl_surface_commit(p.surface);
            free->busy = true;
            wl_display_flush(p.display);
            log.push_back({number, now()});
        } else {
            ++waited;
        }
        const timespec slot = clock.next();
        while (!passed(slot)) {
            if (!pump(p.display, slot)) {
                std::fprintf(stderr, "latency paint-wayland: the compositor went away\n");
                writeLog(logPath, log);
                return 1;
            }
        }
    }
    writeLog(logPath, log);
    if (late > 0) {
        std::fprintf(stderr, "latency paint-wayland: %u of %u pictures late: the last was not drawn yet\n",
                     late, number - 1);
    }
    if (waited > 0) {
        std::fprintf(stderr, "latency paint-wayland: %u of %u pictures not painted: both buffers were held\n",
                     waited, number - 1);
    }
    releaseBuffers(p);
    if (p.frame) {
        wl_callback_destroy(p.frame);
    }
    xdg_toplevel_destroy(p.toplevel);
    xdg_surface_destroy(p.xdgSurface);
    wl_surface_destroy(p.surface);
    for (auto& output : p.outputs) {
        if (output.description) {
            zxdg_output_v1_destroy(output.description);
        }
        wl_output_destroy(output.output);
    }
    if (p.outputManager) {
        zxdg_output_manager_v1_destroy(p.outputManager);
    }
    xdg_wm_base_destroy(p.wmBase);
    wl_shm_destroy(p.shm);
    wl_compositor_destroy(p.compositor);
    wl_registry_destroy(registry);
    wl_display_disconnect(p.display);
    return 0;
}

}  // namespace orvane::latency

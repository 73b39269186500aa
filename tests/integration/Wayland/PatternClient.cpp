// A small Wayland client for the tests: a full-screen window on the focused output (or on the output
// its one argument names) that shows a test pattern (left half red, right half blue) and prints, on standard
// output, "ready W H" once its first picture is committed at its size W x H, "click X Y" for every press of
// the left button at surface coordinates X, Y, and "vertical V" or "horizontal V" for every scroll amount. It
// runs until it is killed or the compositor goes away.
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xdg-shell-client-protocol.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The state that all callbacks share: each listener gets the address of the one Client in main,
// which lives as long as the event loop.
struct Client {
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* wmBase = nullptr;
    wl_seat* seat = nullptr;
    wl_pointer* pointer = nullptr;
    wl_surface* surface = nullptr;
    xdg_surface* xdgSurface = nullptr;
    xdg_toplevel* toplevel = nullptr;
    // The size the compositor last asked for. Zero means that it hasn't named one yet.
    std::int32_t width = 0, height = 0;
    bool configured = false;
    bool drawn = false;
    double pointerX = 0, pointerY = 0;
    struct Output {
        wl_output* proxy = nullptr;
        std::string name;
    };
    std::vector<Output> outputs;
};

// Paints the pattern at the current size into a new shared memory buffer and commits it. Width and
// height must be above zero, which surfaceConfigure sees to.
void draw(Client& c) {
    const std::int32_t stride = c.width * 4;
    const std::size_t size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(c.height);
    // The compositor reads the pixels through this descriptor, so they have to be in a file that
    // can be shared, not in ordinary memory.
    const int fd = memfd_create("pattern", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
        std::perror("memfd");
        _exit(1);
    }
    auto* pixels =
        static_cast<std::uint32_t*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    for (std::int32_t y = 0; y < c.height; ++y) {
        for (std::int32_t x = 0; x < c.width; ++x) {
            // An odd width gives the extra column to blue: at width 5, columns 0 and 1 are red and
            // 2 to 4 are blue.
            pixels[y * c.width + x] = x < c.width / 2 ? 0xFFFF0000u : 0xFF0000FFu;
        }
    }
    munmap(pixels, size);
    wl_shm_pool* pool = wl_shm_create_pool(c.shm, fd, static_cast<std::int32_t>(size));
    wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, c.width, c.height, stride, WL_SHM_FORMAT_XRGB8888);
    // The buffer keeps the pool's memory alive, and libwayland has made its own duplicate of the
    // descriptor to send, so both can go before the compositor has read a pixel.
    wl_shm_pool_destroy(pool);
    close(fd);
    // Attach and damage only set pending state. The commit applies both at once, so it has to come
    // last.
    wl_surface_attach(c.surface, buffer, 0, 0);
    wl_surface_damage(c.surface, 0, 0, c.width, c.height);
    wl_surface_commit(c.surface);
    c.drawn = true;
}

void wmPing(void*, xdg_wm_base* base, std::uint32_t serial) {
    // A client that doesn't answer pings may be treated as hanging.
    xdg_wm_base_pong(base, serial);
}
const xdg_wm_base_listener wmListener{wmPing};

// Ends a configure sequence. The toplevel's event with the size comes before it, so width and
// height are already up to date here.
void surfaceConfigure(void* data, xdg_surface* surface, std::uint32_t serial) {
    auto& c = *static_cast<Client*>(data);
    // The acknowledgement must come before the commit that draw makes, as that commit is the
    // answer to this configure.
    xdg_surface_ack_configure(surface, serial);
    if (c.width > 0 && c.height > 0) {
        draw(c);
        // A later configure with a known size draws again and prints another line, so a reader may
        // see more than one.
        std::printf("ready %d %d\n", c.width, c.height);
        // Standard output is fully buffered when it goes to a pipe, so without the flush a waiting
        // test wouldn't see the line.
        std::fflush(stdout);
    } else if (!c.drawn) {
        // sway sizes a window only once it is mapped: show a small picture first.
        c.width = c.height = 64;
        draw(c);
        // The 64 x 64 picture isn't a size from the compositor. Back at zero, another configure
        // without a size can't report it as ready, and the drawn flag keeps the small picture from
        // being shown twice.
        c.width = c.height = 0;
    }
}
const xdg_surface_listener surfaceListener{surfaceConfigure};

void toplevelConfigure(void* data, xdg_toplevel*, std::int32_t width, std::int32_t height, wl_array*) {
    auto& c = *static_cast<Client*>(data);
    // Zero leaves the size to the client, so the last known one is kept.
    if (width > 0 && height > 0) {
        c.width = width;
        c.height = height;
    }
}
void toplevelClose(void*, xdg_toplevel*) {}
void toplevelBounds(void*, xdg_toplevel*, std::int32_t, std::int32_t) {}
void toplevelCapabilities(void*, xdg_toplevel*, wl_array*) {}
// The last two events belong to later versions of the protocol than version 1, which global binds,
// so they don't arrive. Their entries only complete the table.
const xdg_toplevel_listener toplevelListener{toplevelConfigure, toplevelClose, toplevelBounds,
                                             toplevelCapabilities};

// Entering sets the position too, because a press can follow without any motion in between.
void pointerEnter(void* data, wl_pointer*, std::uint32_t, wl_surface*, wl_fixed_t x, wl_fixed_t y) {
    auto& c = *static_cast<Client*>(data);
    c.pointerX = wl_fixed_to_double(x);
    c.pointerY = wl_fixed_to_double(y);
}
void pointerLeave(void*, wl_pointer*, std::uint32_t, wl_surface*) {}
void pointerMotion(void* data, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
    auto& c = *static_cast<Client*>(data);
    c.pointerX = wl_fixed_to_double(x);
    c.pointerY = wl_fixed_to_double(y);
}
void pointerButton(void* data, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t button,
                   std::uint32_t state) {
    auto& c = *static_cast<Client*>(data);
    // The button event has no coordinates, so the click is reported where the last enter or motion
    // event put the pointer. Releases and other buttons print nothing.
    if (button == BTN_LEFT && state == WL_POINTER_BUTTON_STATE_PRESSED) {
        std::printf("click %.2f %.2f\n", c.pointerX, c.pointerY);
        std::fflush(stdout);
    }
}
void pointerAxis(void*, wl_pointer*, std::uint32_t, std::uint32_t axis, wl_fixed_t value) {
    std::printf("%s %.2f\n", axis == WL_POINTER_AXIS_VERTICAL_SCROLL ? "vertical" : "horizontal",
                wl_fixed_to_double(value));
    std::fflush(stdout);
}
void pointerFrame(void*, wl_pointer*) {}
void pointerAxisSource(void*, wl_pointer*, std::uint32_t) {}
void pointerAxisStop(void*, wl_pointer*, std::uint32_t, std::uint32_t) {}
void pointerAxisDiscrete(void*, wl_pointer*, std::uint32_t, std::int32_t) {}
void pointerAxisValue120(void*, wl_pointer*, std::uint32_t, std::int32_t) {}
// The entries must stand in the protocol's order. Events without use here still need a function,
// since libwayland aborts when an event arrives for a null entry.
const wl_pointer_listener pointerListener{
    pointerEnter, pointerLeave,      pointerMotion,   pointerButton,       pointerAxis,
    pointerFrame, pointerAxisSource, pointerAxisStop, pointerAxisDiscrete, pointerAxisValue120};

void seatCapabilities(void* data, wl_seat* seat, std::uint32_t capabilities) {
    auto& c = *static_cast<Client*>(data);
    // Capabilities can be announced again, for example when a keyboard appears. A second pointer
    // object would print each click twice.
    if ((capabilities & WL_SEAT_CAPABILITY_POINTER) && !c.pointer) {
        c.pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(c.pointer, &pointerListener, &c);
    }
}
void seatName(void*, wl_seat*, const char*) {}
const wl_seat_listener seatListener{seatCapabilities, seatName};

void outputGeometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                    const char*, const char*, std::int32_t) {}
void outputMode(void*, wl_output*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {}
void outputDone(void*, wl_output*) {}
void outputScale(void*, wl_output*, std::int32_t) {}
void outputName(void* data, wl_output* output, const char* name) {
    // The listener's data is the whole client, so the output is found by its proxy. An address
    // into the vector wouldn't hold, because it moves its elements as it grows.
    for (auto& known : static_cast<Client*>(data)->outputs) {
        if (known.proxy == output) {
            known.name = name;
        }
    }
}
void outputDescription(void*, wl_output*, const char*) {}
const wl_output_listener outputListener{outputGeometry, outputMode, outputDone,
                                        outputScale,    outputName, outputDescription};

void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
            std::uint32_t version) {
    auto& c = *static_cast<Client*>(data);
    if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
        c.compositor =
            static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
        c.shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
        c.wmBase = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
        xdg_wm_base_add_listener(c.wmBase, &wmListener, &c);
    } else if (std::strcmp(interface, wl_seat_interface.name) == 0) {
        c.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 5));
        wl_seat_add_listener(c.seat, &seatListener, &c);
    } else if (std::strcmp(interface, wl_output_interface.name) == 0 && version >= 4) {
        auto* output = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 4));
        wl_output_add_listener(output, &outputListener, &c);
        c.outputs.push_back({output, {}});
    }
}
void globalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener registryListener{global, globalRemove};

}  // namespace

int main(int argc, char** argv) {
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "pattern client: no Wayland compositor\n");
        return 1;
    }
    Client c;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &c);
    // The first roundtrip announces the globals and binds them. The events of the new objects come
    // with the next one.
    wl_display_roundtrip(display);
    wl_display_roundtrip(display);  // the outputs' names
    // A seat isn't required: without one the pattern still shows, but no clicks or scrolls are
    // printed.
    if (!c.compositor || !c.shm || !c.wmBase) {
        std::fprintf(stderr, "pattern client: the compositor lacks wl_compositor, wl_shm or xdg_wm_base\n");
        return 1;
    }
    c.surface = wl_compositor_create_surface(c.compositor);
    c.xdgSurface = xdg_wm_base_get_xdg_surface(c.wmBase, c.surface);
    xdg_surface_add_listener(c.xdgSurface, &surfaceListener, &c);
    c.toplevel = xdg_surface_get_toplevel(c.xdgSurface);
    xdg_toplevel_add_listener(c.toplevel, &toplevelListener, &c);
    xdg_toplevel_set_title(c.toplevel, "orvane pattern");
    // Stays null without an argument, which leaves the choice of output to the compositor.
    wl_output* on = nullptr;
    for (const auto& output : c.outputs) {
        if (argc > 1 && output.name == argv[1]) {
            on = output.proxy;
        }
    }
    // A wrong name ends the program, so a test can't go on with the window on another output.
    if (argc > 1 && !on) {
        std::fprintf(stderr, "pattern client: no output named %s\n", argv[1]);
        return 1;
    }
    xdg_toplevel_set_fullscreen(c.toplevel, on);
    // This commit has no buffer on purpose: it asks for the first configure, and xdg-shell forbids
    // attaching a picture before that has been acknowledged.
    wl_surface_commit(c.surface);
    // From here on, the callbacks do all the drawing and printing. Dispatch waits for events and
    // returns -1 once the connection fails, which ends the loop.
    while (wl_display_dispatch(display) >= 0) {
    }
    return 0;
}

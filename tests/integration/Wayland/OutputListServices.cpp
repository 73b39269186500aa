/*
 * Takes a picture of the compositor's outputs by opening a connection, collecting what the output
 * events say and closing it again. The registry callback makes one record for each usable output
 * and hands its address to the output listener, whose callbacks fill it in during a later
 * roundtrip. The snapshot then turns the records into display descriptions, and outputs named in
 * the session's record take their identity from there. The first output that isn't in that record
 * becomes the main display. Requests to configure displays get an object that refuses them.
 */
#include "tests/integration/Wayland/OutputListServices.hpp"

#include <wayland-client.h>

#include <cstring>
#include <vector>

#include "OrvaneKit/Platform/Linux/Wlroots/SwayOutputs.hpp"

namespace orvane::test {

namespace {

struct Output {
    wl_output* proxy = nullptr;
    std::string name;
    std::int32_t x = 0, y = 0, width = 0, height = 0, refresh = 0, scale = 1;
};

void geometry(void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t,
              std::int32_t, const char*, const char*, std::int32_t) {
    auto& output = *static_cast<Output*>(data);
    output.x = x;
    output.y = y;
}
void mode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height,
          std::int32_t refresh) {
    // An output may announce several modes, and only the current one gives the size and the
    // refresh rate, which comes in thousandths of a hertz.
    if (flags & WL_OUTPUT_MODE_CURRENT) {
        auto& output = *static_cast<Output*>(data);
        output.width = width;
        output.height = height;
        output.refresh = refresh;
    }
}
void done(void*, wl_output*) {}
void scale(void* data, wl_output*, std::int32_t factor) {
    static_cast<Output*>(data)->scale = factor;
}
void name(void* data, wl_output*, const char* text) {
    static_cast<Output*>(data)->name = text;
}
void description(void*, wl_output*, const char*) {}
const wl_output_listener outputListener{geometry, mode, done, scale, name, description};

void global(void* data, wl_registry* registry, std::uint32_t id, const char* interface,
            std::uint32_t version) {
    // The name event exists from version 4 on. An older output is left out, since both its display
    // ID and the match with the session's record depend on the name.
    if (std::strcmp(interface, wl_output_interface.name) == 0 && version >= 4) {
        auto& outputs = *static_cast<std::vector<std::unique_ptr<Output>>*>(data);
        // Each record has its own allocation because the listener keeps its address, which must
        // hold when the vector grows.
        outputs.push_back(std::make_unique<Output>());
        outputs.back()->proxy =
            static_cast<wl_output*>(wl_registry_bind(registry, id, &wl_output_interface, 4));
        wl_output_add_listener(outputs.back()->proxy, &outputListener, outputs.back().get());
    }
}
void globalRemove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener registryListener{global, globalRemove};

class RefusedConfiguration final : public DisplayConfiguration {
  public:
    ConfigurationResult configureMirror(DisplayID, DisplayID) override {
        return ConfigurationResult::failed();
    }
    ConfigurationResult configureMode(DisplayID, const DisplayModeInfo&) override {
        return ConfigurationResult::failed();
    }

  protected:
    ConfigurationResult apply(ConfigureOption) override { return ConfigurationResult::failed(); }
};

}  // namespace

DisplaySnapshot OutputListServices::snapshot() const {
    DisplaySnapshot snapshot;
    wl_display* display =
        wl_display_connect(session_->socket().empty() ? nullptr : session_->socket().c_str());
    // Without a connection the caller gets an empty snapshot, with no displays and no main
    // display.
    if (!display) {
        return snapshot;
    }
    std::vector<std::unique_ptr<Output>> outputs;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &outputs);
    // The first roundtrip announces the globals, and the callback binds the outputs. Only the
    // second brings the events of those outputs; without it the names and sizes would still be
    // empty.
    wl_display_roundtrip(display);
    wl_display_roundtrip(display);
    const auto owned = session_->record().entries();
    for (const auto& output : outputs) {
        DisplayDescription d;
        d.id = wlroots::outputDisplayID(output->name);
        d.connector = output->name;
        d.name = output->name;
        d.online = true;
        // At least 1, so that the divisions below hold. A mode of 3840 x 2160 at scale 2 gives
        // 1920 x 1080 points beside its pixel size, and a refresh of 59940 becomes 59.94.
        const std::int32_t factor = std::max(output->scale, 1);
        DisplayModeInfo current{1,
                                output->width / factor,
                                output->height / factor,
                                output->width,
                                output->height,
                                output->refresh / 1000.0};
        // The size is in points, to go with the position, which the compositor gives in its own
        // logical space.
        d.bounds = {{double(output->x), double(output->y)}, {double(current.width), double(current.height)}};
        d.currentMode = current;
        d.modes = {current};
        bool ours = false;
        for (const auto& entry : owned) {
            if (entry.name == output->name) {
                ours = true;
                d.vendor = entry.vendor;
                d.model = entry.product;
                d.serial = entry.serial;
                d.name = entry.displayName;
            }
        }
        // The main display goes to the front and the others keep their order behind it: ours A,
        // then foreign B and C, become B, A, C. If all outputs are ours, main stays null.
        if (!ours && snapshot.main == nullDisplayID) {
            snapshot.main = d.id;
            snapshot.displays.insert(snapshot.displays.begin(), d);
        } else {
            snapshot.displays.push_back(d);
        }
        // Proxies belong to the connection, so they are destroyed before it is closed.
        wl_output_destroy(output->proxy);
    }
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return snapshot;
}

std::unique_ptr<DisplayConfiguration> OutputListServices::beginConfiguration() {
    return std::make_unique<RefusedConfiguration>();
}

}  // namespace orvane::test

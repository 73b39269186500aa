/*
 * Unpacks Mutter's GetCurrentState reply into a MonitorState and works out what differs between
 * two such states. The reply can only be read front to back: the monitors, then the logical
 * monitors that place them, then the properties with the layout mode. Sizes are therefore computed
 * last, as they need all three. The element readers follow sd-bus's convention, where a negative
 * result is an error, 0 the end of the array and a positive one an element read. Display numbers
 * are hashes of connector names, which lets monitorChanges match monitors across states.
 */
#include "OrvaneKit/Platform/Linux/Mutter/MonitorState.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>

#include "OrvaneKit/Platform/Linux/Mutter/MutterBus.hpp"

namespace orvane::mutter {

namespace {

// Reads one a{sv}, handing each value to `onEntry(key, type, message)`, which reads it or answers false
// to have it skipped.
int readProperties(sd_bus_message* m,
                   const std::function<bool(std::string_view, std::string_view, sd_bus_message*)>& onEntry) {
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0) {
        return r;
    }
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read(m, "s", &key)) < 0) {
            return r;
        }
        char type = 0;
        const char* contents = nullptr;
        if ((r = sd_bus_message_peek_type(m, &type, &contents)) < 0) {
            return r;
        }
        bool read = false;
        // The variant is opened with the signature just peeked, so a property of any type can be
        // entered and, if nobody wants it, skipped whole.
        if (contents && (r = sd_bus_message_enter_container(m, 'v', contents)) >= 0) {
            read = onEntry(key, contents, m);
            if (!read) {
                // An unread value must still be consumed, as sd-bus refuses to leave a container
                // that has contents left.
                sd_bus_message_skip(m, contents);
            }
            r = sd_bus_message_exit_container(m);
        }
        if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) {
            return r;
        }
    }
    if (r < 0) {
        return r;
    }
    return sd_bus_message_exit_container(m);
}

// sd-bus stores a D-Bus boolean in an int, so it is read into one and then converted. A value of
// another type is left unread for readProperties to skip.
bool readBool(std::string_view type, sd_bus_message* m, bool& value) {
    int flag = 0;
    if (type != "b" || sd_bus_message_read(m, "b", &flag) < 0) {
        return false;
    }
    value = flag != 0;
    return true;
}

int readIdentity(sd_bus_message* m, std::string& connector, std::string& vendor, std::string& product,
                 std::string& serial) {
    // sd-bus hands out pointers into the message, which die with it, so the strings are copied. At
    // the end of an array r is 0 and the outputs keep their previous values.
    const char *c = nullptr, *v = nullptr, *p = nullptr, *s = nullptr;
    const int r = sd_bus_message_read(m, "(ssss)", &c, &v, &p, &s);
    if (r > 0) {
        connector = c;
        vendor = v;
        product = p;
        serial = s;
    }
    return r;
}

int readMonitor(sd_bus_message* m, Monitor& monitor) {
    int r = sd_bus_message_enter_container(m, 'r', "(ssss)a(siiddada{sv})a{sv}");
    if (r <= 0 ||
        (r = readIdentity(m, monitor.connector, monitor.vendor, monitor.product, monitor.serial)) < 0) {
        return r;
    }
    if ((r = sd_bus_message_enter_container(m, 'a', "(siiddada{sv})")) < 0) {
        return r;
    }
    while ((r = sd_bus_message_enter_container(m, 'r', "siiddada{sv}")) > 0) {
        MonitorMode mode;
        const char* id = nullptr;
        if ((r = sd_bus_message_read(m, "siidd", &id, &mode.width, &mode.height, &mode.refreshRate,
                                     &mode.preferredScale)) < 0 ||
            (r = sd_bus_message_enter_container(m, 'a', "d")) < 0) {
            return r;
        }
        mode.id = id;
        double scale = 0;
        // The scales have no count in front; the read returns 0 once the array is used up.
        while ((r = sd_bus_message_read(m, "d", &scale)) > 0) {
            mode.supportedScales.push_back(scale);
        }
        if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) {
            return r;
        }
        r = readProperties(m, [&](std::string_view key, std::string_view type, sd_bus_message* msg) {
            if (key == "is-current") {
                return readBool(type, msg, mode.current);
            }
            if (key == "is-preferred") {
                return readBool(type, msg, mode.preferred);
            }
            return false;
        });
        if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) {
            return r;
        }
        monitor.modes.push_back(std::move(mode));
    }
    if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) {
        return r;
    }
    r = readProperties(m, [&](std::string_view key, std::string_view type, sd_bus_message* msg) {
        if (key == "is-builtin") {
            return readBool(type, msg, monitor.builtin);
        }
        const char* name = nullptr;
        if (key == "display-name" && type == "s" && sd_bus_message_read(msg, "s", &name) >= 0) {
            monitor.displayName = name;
            return true;
        }
        return false;
    });
    if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) {
        return r;
    }
    // A plain 1 tells parseMonitorState that a monitor was read, since its loop takes 0 for the
    // end of the list.
    return 1;
}

int readLogicalMonitor(sd_bus_message* m, MonitorState& state) {
    int r = sd_bus_message_enter_container(m, 'r', "iiduba(ssss)a{sv}");
    if (r <= 0) {
        return r;
    }
    int x = 0, y = 0, primary = 0;
    double scale = 1;
    std::uint32_t transform = 0;
    if ((r = sd_bus_message_read(m, "iidub", &x, &y, &scale, &transform, &primary)) < 0 ||
        (r = sd_bus_message_enter_container(m, 'a', "(ssss)")) < 0) {
        return r;
    }
    std::string connector, vendor, product, serial;
    while ((r = readIdentity(m, connector, vendor, product, serial)) > 0) {
        // A logical monitor may list several connectors when they mirror each other, and each gets
        // the same place, scale and transform. A connector missing from the monitor list is passed
        // over.
        for (auto& monitor : state.monitors) {
            if (monitor.connector != connector) {
                continue;
            }
            // Its size follows once the layout mode is known.
            monitor.placed = true;
            monitor.bounds = Rect{Point{double(x), double(y)}, Size{}};
            monitor.scale = scale;
            monitor.transform = transform;
            monitor.primary = primary != 0;
        }
    }
    // The logical monitor's own properties are not used, but they must be passed before the struct
    // can be left.
    if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0 || (r = sd_bus_message_skip(m, "a{sv}")) < 0) {
        return r;
    }
    r = sd_bus_message_exit_container(m);
    return r < 0 ? r : 1;
}

}  // namespace

// Odd transforms are the quarter turns, with or without a flip, and swap the sides. A 3840x2160
// mode at scale 2 and transform 1 covers 1080x1920 in a logical layout and 2160x3840 in a physical
// one, where the scale does not count. The lower bound of 0.01 keeps a zero scale from dividing by
// zero.
Size layoutSize(const MonitorMode& mode, double scale, std::uint32_t transform, bool logicalLayout) {
    const double factor = logicalLayout ? std::max(scale, 0.01) : 1;
    const double w = std::round(mode.width / factor);
    const double h = std::round(mode.height / factor);
    return transform % 2 == 1 ? Size{h, w} : Size{w, h};
}

// The pointer leads into modes and holds only until that vector changes or the monitor is moved or
// destroyed. Null when no mode is marked current.
const MonitorMode* Monitor::currentMode() const {
    auto it = std::find_if(modes.begin(), modes.end(), [](const MonitorMode& m) { return m.current; });
    return it == modes.end() ? nullptr : &*it;
}

const Monitor* MonitorState::find(DisplayID display) const {
    auto it = std::find_if(monitors.begin(), monitors.end(),
                           [&](const Monitor& m) { return monitorDisplayID(m.connector) == display; });
    return it == monitors.end() ? nullptr : &*it;
}

DisplayID monitorDisplayID(std::string_view connector) {
    // FNV-1a: stable across runs and processes, unlike std::hash.
    std::uint32_t hash = 2166136261u;
    for (const char c : connector) {
        // The cast makes bytes above 127 hash alike whether char is signed or not.
        hash = (hash ^ static_cast<std::uint8_t>(c)) * 16777619u;
    }
    // nullDisplayID is reserved for no display, so a name that hashes to it gets 1 instead.
    return hash == nullDisplayID ? 1 : hash;
}

std::optional<MonitorState> parseMonitorState(sd_bus_message* m, std::string& error) {
    MonitorState state;
    int r = sd_bus_message_read(m, "u", &state.serial);
    if (r >= 0) {
        r = sd_bus_message_enter_container(m, 'a', "((ssss)a(siiddada{sv})a{sv})");
    }
    if (r >= 0) {
        while (true) {
            Monitor monitor;
            r = readMonitor(m, monitor);
            if (r <= 0) {
                break;
            }
            state.monitors.push_back(std::move(monitor));
        }
    }
    // Each step runs only if the one before succeeded, so r keeps the first error for the message
    // at the end.
    if (r >= 0 && (r = sd_bus_message_exit_container(m)) >= 0 &&
        (r = sd_bus_message_enter_container(m, 'a', "(iiduba(ssss)a{sv})")) >= 0) {
        while ((r = readLogicalMonitor(m, state)) > 0) {
        }
        if (r >= 0) {
            r = sd_bus_message_exit_container(m);
        }
    }
    if (r >= 0) {
        r = readProperties(m, [&](std::string_view key, std::string_view type, sd_bus_message* msg) {
            std::uint32_t mode = 0;
            if (key != "layout-mode" || type != "u" || sd_bus_message_read(msg, "u", &mode) < 0) {
                return false;
            }
            // Without a usable layout-mode property the state keeps its default, the physical
            // layout.
            state.logicalLayout = mode == 1;
            return true;
        });
    }
    for (auto& monitor : state.monitors) {
        const MonitorMode* mode = monitor.currentMode();
        // Monitors that are not shown, or have no current mode, keep an empty size.
        if (monitor.placed && mode) {
            monitor.bounds.size = layoutSize(*mode, monitor.scale, monitor.transform, state.logicalLayout);
        }
    }
    if (r < 0) {
        error = std::string("unexpected GetCurrentState reply: ") + std::strerror(-r);
        return std::nullopt;
    }
    return state;
}

std::optional<MonitorState> readMonitorState(sd_bus* bus, std::string& error) {
    BusError failure;
    BusMessage reply;
    // This call blocks until Mutter answers or the bus call times out; the empty signature means
    // that it takes no arguments.
    const int r = sd_bus_call_method(bus, "org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                                     "org.gnome.Mutter.DisplayConfig", "GetCurrentState", &failure.error,
                                     &reply.message, "");
    if (r < 0) {
        error = "GetCurrentState failed: " + failure.text(r);
        return std::nullopt;
    }
    return parseMonitorState(reply.message, error);
}

// Only displays with at least one flag get an entry, so an empty map means that no change was
// found. Flags add up: a monitor that moved and became primary carries both moved and setMain.
std::map<DisplayID, std::uint32_t> monitorChanges(const MonitorState& before, const MonitorState& after) {
    std::map<DisplayID, std::uint32_t> changes;
    for (const auto& old : before.monitors) {
        const DisplayID id = monitorDisplayID(old.connector);
        const Monitor* now = after.find(id);
        // A monitor that is still connected but no longer shown counts as removed, just like one
        // that is gone. One that was not shown before either yields nothing.
        if (!now || !now->placed) {
            if (old.placed) {
                changes[id] |= DisplayChange::removed;
            }
            continue;
        }
        if (!old.placed) {
            changes[id] |= DisplayChange::added;
            continue;
        }
        if (old.bounds.origin != now->bounds.origin) {
            changes[id] |= DisplayChange::moved;
        }
        const MonitorMode* a = old.currentMode();
        const MonitorMode* b = now->currentMode();
        // The first test settles the case where just one mode is null, so *b is valid whenever a
        // is set. Modes are compared in all their fields, so a changed list of supported scales
        // also counts as setMode.
        if ((a == nullptr) != (b == nullptr) || (a && *a != *b) || old.scale != now->scale) {
            changes[id] |= DisplayChange::setMode;
        }
        if (old.primary != now->primary) {
            changes[id] |= DisplayChange::setMain;
        }
        // The number depends on the connector alone, so another monitor plugged into the same port
        // keeps it and shows up only here.
        if (old.vendor != now->vendor || old.product != now->product || old.serial != now->serial ||
            old.displayName != now->displayName) {
            changes[id] |= DisplayChange::identity;
        }
    }
    for (const auto& monitor : after.monitors) {
        // Monitors that the earlier state knew, shown or not, were dealt with in the loop above;
        // this one adds those that are new to the list.
        if (monitor.placed && !before.find(monitorDisplayID(monitor.connector))) {
            changes[monitorDisplayID(monitor.connector)] |= DisplayChange::added;
        }
    }
    return changes;
}

std::uint32_t vendorNumberOf(std::string_view vendor) {
    if (vendor.size() != 3 ||
        !std::all_of(vendor.begin(), vendor.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
        return 0;
    }
    std::uint32_t code = 0;
    for (const char c : vendor) {
        // Five bits per letter with A as 1: "GSM" is 7, 19, 13, which gives 7 * 1024 + 19 * 32 +
        // 13 = 7789, or 0x1e6d. Lower case never gets here, as the check above answers it with 0.
        code = (code << 5) | static_cast<std::uint32_t>(c - 'A' + 1);
    }
    return code;
}

std::uint32_t numberOf(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The whole text has to be a number that fits: "0x1a2b" gives 6699, while "12ab" stops early,
    // "4294967296" overflows and an empty string has no digits, so these give 0. A caller cannot
    // tell them from a real 0.
    return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

}  // namespace orvane::mutter

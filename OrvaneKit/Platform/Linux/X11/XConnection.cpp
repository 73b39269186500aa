/*
 * Opens an X display, checks its RandR version, and reads and changes the server's output
 * configuration and output properties. open() is the only way to an instance, since it fills in
 * the root window, atoms and pixel size that the other methods rely on. The RandR reads and writes
 * run under an error trap, whose sync() turns an asynchronous X error into a return value.
 * applyLayout() computes steps from two layouts, runSteps() carries them out, and readLayout()
 * supplies the real state for the way back after a failure.
 */
#include "OrvaneKit/Platform/Linux/X11/XConnection.hpp"

#include <X11/Xatom.h>

#include <algorithm>
#include <cmath>

namespace orvane::x11 {

namespace {

// Refresh rate in Hz: the pixel clock divided by the pixels of one whole frame, blanking included.
// Double scan draws the lines twice and interlace sends half of them per field, so a 74250000 Hz
// clock with totals of 2200 x 1125, interlaced, gives 74250000 / (2200 x 562.5) = 60. Zero totals
// give 0 instead of a division by zero.
double refreshOf(const XRRModeInfo& mode) {
    double lines = mode.vTotal;
    if (mode.modeFlags & RR_DoubleScan) {
        lines *= 2;
    }
    if (mode.modeFlags & RR_Interlace) {
        lines /= 2;
    }
    return mode.hTotal && lines > 0 ? static_cast<double>(mode.dotClock) / (mode.hTotal * lines) : 0;
}

}  // namespace

ServerGrab::ServerGrab(XConnection& connection) : connection_(connection) {
    if (!connection_.isLost()) {
        XGrabServer(connection_.display());
    }
}

ServerGrab::~ServerGrab() {
    if (!connection_.isLost()) {
        XUngrabServer(connection_.display());
        // An ungrab left in Xlib's output buffer would keep the other clients frozen, so it is
        // pushed out and awaited here.
        XSync(connection_.display(), False);
    }
}

std::unique_ptr<XConnection> XConnection::open(const std::string& displayName, std::string& whyNot) {
    std::string notOpened;
    auto client = xclient::XClientConnection::open(displayName, notOpened);
    if (!client) {
        whyNot = "cannot open the X display " + (displayName.empty() ? std::string("$DISPLAY") : displayName);
        return nullptr;
    }
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // 1.2 is refused, 1.3 and 2.0 pass. The current-resources and primary-output requests in
    // readLayout() came with 1.3.
    if (!XRRQueryExtension(client->display(), &eventBase, &errorBase) ||
        !XRRQueryVersion(client->display(), &major, &minor) || major < 1 || (major == 1 && minor < 3)) {
        whyNot = "the X server has no RandR 1.3";
        return nullptr;
    }
    std::unique_ptr<XConnection> conn(new XConnection());
    Display* d = client->display();
    conn->root_ = DefaultRootWindow(d);
    conn->name_ = DisplayString(d);
    conn->eventBase_ = eventBase;
    conn->errorBase_ = errorBase;
    const int screen = DefaultScreen(d);
    // Derived once from the size at opening and then kept, so later screen sizes keep the same
    // dots per inch. A server that reports a zero size leaves the 96 dpi default.
    if (DisplayWidth(d, screen) > 0 && DisplayWidthMM(d, screen) > 0) {
        conn->millimetresPerPixelX_ =
            static_cast<double>(DisplayWidthMM(d, screen)) / DisplayWidth(d, screen);
    }
    if (DisplayHeight(d, screen) > 0 && DisplayHeightMM(d, screen) > 0) {
        conn->millimetresPerPixelY_ =
            static_cast<double>(DisplayHeightMM(d, screen)) / DisplayHeight(d, screen);
    }
    conn->edidAtom = XInternAtom(d, RR_PROPERTY_RANDR_EDID, False);
    conn->ownerAtom = XInternAtom(d, "ORVANE_OWNER", False);
    conn->nameAtom = XInternAtom(d, "ORVANE_NAME", False);
    conn->scaleAtom = XInternAtom(d, "ORVANE_SCALE", False);
    conn->utf8Atom = XInternAtom(d, "UTF8_STRING", False);
    // Moved last: display() goes through client_, which is null until here, so the lines above use
    // d.
    conn->client_ = std::move(client);
    return conn;
}

std::optional<RandrLayout> XConnection::readLayout() {
    if (isLost()) {
        return std::nullopt;
    }
    Display* d = display();
    auto trap = this->trap();
    // Asks for what the server already knows, without the slow probing of the outputs that
    // XRRGetScreenResources may start.
    ScreenResourcesPtr res(XRRGetScreenResourcesCurrent(d, root_));
    if (!res) {
        return std::nullopt;
    }
    RandrLayout layout;
    Window rootReturn = None;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    // Asked of the server, because DisplayWidth() keeps the size from opening unless Xlib is told
    // of a change.
    if (XGetGeometry(d, root_, &rootReturn, &x, &y, &width, &height, &border, &depth)) {
        layout.screenWidth = static_cast<int>(width);
        layout.screenHeight = static_cast<int>(height);
    }
    XRRGetScreenSizeRange(d, root_, &layout.minWidth, &layout.minHeight, &layout.maxWidth, &layout.maxHeight);
    layout.primary = static_cast<XId>(XRRGetOutputPrimary(d, root_));

    for (int i = 0; i < res->nmode; ++i) {
        const XRRModeInfo& m = res->modes[i];
        layout.modes.push_back(
            {static_cast<XId>(m.id), std::string(m.name, m.nameLength), m.width, m.height, refreshOf(m)});
    }
    for (int i = 0; i < res->ncrtc; ++i) {
        CrtcInfoPtr info(XRRGetCrtcInfo(d, res.get(), res->crtcs[i]));
        // A CRTC that cannot be described is left out, so entries must be found by ID, not by
        // their position in the server's list.
        if (!info) {
            continue;
        }
        CrtcState c;
        c.id = static_cast<XId>(res->crtcs[i]);
        c.x = info->x;
        c.y = info->y;
        c.mode = static_cast<XId>(info->mode);
        c.rotation = info->rotation;
        for (int k = 0; k < info->noutput; ++k) {
            c.outputs.push_back(static_cast<XId>(info->outputs[k]));
        }
        layout.crtcs.push_back(std::move(c));
    }
    for (int i = 0; i < res->noutput; ++i) {
        OutputInfoPtr info(XRRGetOutputInfo(d, res.get(), res->outputs[i]));
        if (!info) {
            continue;
        }
        OutputState out;
        out.id = static_cast<XId>(res->outputs[i]);
        out.name.assign(info->name, info->nameLen);
        out.connection = info->connection == RR_Connected      ? Connection::connected
                         : info->connection == RR_Disconnected ? Connection::disconnected
                                                               : Connection::unknown;
        out.crtc = static_cast<XId>(info->crtc);
        for (int k = 0; k < info->ncrtc; ++k) {
            out.crtcs.push_back(static_cast<XId>(info->crtcs[k]));
        }
        for (int k = 0; k < info->nmode; ++k) {
            out.modes.push_back(static_cast<XId>(info->modes[k]));
        }
        // RandR lists the preferred modes first, so this counts from the front of modes.
        out.preferredCount = info->npreferred;
        layout.outputs.push_back(std::move(out));
    }
    trap.sync();  // an output that went away in between is simply missing
    if (isLost()) {
        return std::nullopt;  // what was read before the break is not the server's whole answer
    }
    return layout;
}

namespace {

struct RawProperty {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    std::unique_ptr<unsigned char, XFreeDeleter> data;
};

// Shared by readBytes() and readLongs(). The length counts 32-bit units, so one read covers at
// most 4096 x 4 = 16384 bytes. An absent property is no X error: it comes back as Success with
// type None, hence the separate test.
std::optional<RawProperty> readRaw(XConnection& conn, XId output, Atom property) {
    if (conn.isLost()) {
        return std::nullopt;
    }
    Display* d = conn.display();
    auto trap = conn.trap();
    RawProperty raw;
    unsigned long bytesAfter = 0;
    unsigned char* data = nullptr;
    const int status = XRRGetOutputProperty(d, output, property, 0, 4096, False, False, AnyPropertyType,
                                            &raw.type, &raw.format, &raw.items, &bytesAfter, &data);
    // Taken over before the checks, so that the early return frees it too.
    raw.data.reset(data);
    if (trap.sync() != 0 || status != Success || raw.type == None || !raw.data) {
        return std::nullopt;
    }
    return raw;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> XConnection::readBytes(XId output, Atom property) {
    auto raw = readRaw(*this, output, property);
    if (!raw || raw->format != 8) {
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(raw->data.get(), raw->data.get() + raw->items);
}

std::optional<std::vector<long>> XConnection::readLongs(XId output, Atom property) {
    auto raw = readRaw(*this, output, property);
    if (!raw || raw->format != 32) {
        return std::nullopt;
    }
    // Xlib stores 32-bit items as C longs, so with 8-byte longs two items fill 16 bytes; stepping
    // by 4 bytes would split the values.
    const auto* values = reinterpret_cast<const long*>(raw->data.get());
    return std::vector<long>(values, values + raw->items);
}

std::optional<std::string> XConnection::readText(XId output, Atom property) {
    auto bytes = readBytes(output, property);
    if (!bytes) {
        return std::nullopt;
    }
    return std::string(bytes->begin(), bytes->end());
}

bool XConnection::writeBytes(XId output, Atom property, Atom type, const std::uint8_t* data, int length) {
    if (isLost()) {
        return false;
    }
    auto trap = this->trap();
    XRRChangeOutputProperty(display(), output, property, type, 8, PropModeReplace, data, length);
    return trap.sync() == 0;
}

bool XConnection::writeText(XId output, Atom property, const std::string& text, bool latin1) {
    return writeBytes(output, property, latin1 ? XA_STRING : utf8Atom,
                      reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<int>(text.size()));
}

bool XConnection::writeLong(XId output, Atom property, long value) {
    if (isLost()) {
        return false;
    }
    auto trap = this->trap();
    // Format 32 data is passed as a long whatever its size, and the count is in items, not bytes.
    XRRChangeOutputProperty(display(), output, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&value), 1);
    return trap.sync() == 0;
}

void XConnection::deleteProperty(XId output, Atom property) {
    if (isLost()) {
        return;
    }
    auto trap = this->trap();
    XRRDeleteOutputProperty(display(), output, property);
}

// Stops at the first failing step and leaves the earlier ones in force; undoing them is
// applyLayout()'s work. An empty list answers 0 even on a lost connection.
int XConnection::runSteps(const std::vector<LayoutStep>& steps) {
    if (steps.empty()) {
        return 0;
    }
    if (isLost()) {
        return planRefused;
    }
    Display* d = display();
    auto trap = this->trap();
    ScreenResourcesPtr res(XRRGetScreenResourcesCurrent(d, root_));
    if (!res) {
        return planRefused;
    }
    for (const LayoutStep& step : steps) {
        Status status = RRSetConfigSuccess;
        switch (step.kind) {
            case LayoutStep::Kind::disableCrtc:
                status = XRRSetCrtcConfig(d, res.get(), step.crtc.id, CurrentTime, 0, 0, None, RR_Rotate_0,
                                          nullptr, 0);
                break;
            case LayoutStep::Kind::setScreenSize:
                // This request has no reply and so no status: a failure shows only in the trap.
                // The millimetres follow the pixels, 3840 at 25.4 / 96 giving 1016.
                XRRSetScreenSize(d, root_, step.width, step.height,
                                 static_cast<int>(std::lround(step.width * millimetresPerPixelX_)),
                                 static_cast<int>(std::lround(step.height * millimetresPerPixelY_)));
                break;
            case LayoutStep::Kind::setCrtc: {
                std::vector<RROutput> outputs(step.crtc.outputs.begin(), step.crtc.outputs.end());
                status = XRRSetCrtcConfig(d, res.get(), step.crtc.id, CurrentTime, step.crtc.x, step.crtc.y,
                                          step.crtc.mode, step.crtc.rotation, outputs.data(),
                                          static_cast<int>(outputs.size()));
                break;
            }
        }
        // Synced per step, so that nothing more is sent after a failed step and the error code
        // belongs to this one.
        if (const int error = trap.sync()) {
            return error;
        }
        // The server can also turn a CRTC change down in its reply, without raising an error.
        if (status != RRSetConfigSuccess) {
            return planRefused;
        }
    }
    return 0;
}

int XConnection::applyLayout(const RandrLayout& before, RandrLayout after) {
    auto steps = layoutSteps(before, after);
    if (!steps) {
        return planTooLarge;
    }
    const int error = runSteps(*steps);
    if (error != 0) {
        // Some steps may have taken effect, so the way back starts from what the server shows now,
        // not from either argument. A lost connection gives no layout, and nothing is undone.
        if (auto now = readLayout()) {
            RandrLayout back = before;
            if (auto undo = layoutSteps(*now, back)) {
                (void)runSteps(*undo);
            }
        }
    }
    // The first failure is reported, whatever became of the undo.
    return error;
}

}  // namespace orvane::x11

/*
 * Copies the RandR state of a screen into a RandrLayout and reads single output properties. A full
 * read checks for the extension, takes the resource list, then asks for each listed CRTC and
 * output and copies the answers out of Xlib's memory. EDIDs come last, because whether an output
 * is online is worked out from the CRTCs already copied. The property readers share one raw fetch
 * and differ in the format they accept.
 */
#include "OrvaneKit/Platform/Linux/XClient/RandrReader.hpp"

#include <X11/extensions/Xrandr.h>

#include "OrvaneKit/Platform/Linux/XClient/XClientConnection.hpp"
#include "OrvaneKit/Platform/Linux/XClient/XResources.hpp"

namespace orvane::xclient {

namespace {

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

// `items` counts elements of `format` bits each, not bytes. `data` is Xlib's buffer, released with
// XFree when the struct goes.
struct RawProperty {
    int format = 0;
    unsigned long items = 0;
    XPtr<unsigned char> data;
};

// Asks for any property type and hands the format on unchecked, so each caller must test `format`
// before it reads `data`.
std::optional<RawProperty> readRaw(XClientConnection& connection, XId output, Atom property) {
    if (connection.isLost()) {
        return std::nullopt;
    }
    XClientConnection::ErrorTrap trap(connection, XClientConnection::Scope::ownRequests);
    RawProperty raw;
    Atom type = None;
    unsigned long bytesAfter = 0;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units, so 4096 asks for at most 16384 bytes.
    const int status =
        XRRGetOutputProperty(connection.display(), output, property, 0, 4096, False, False, AnyPropertyType,
                             &type, &raw.format, &raw.items, &bytesAfter, &data);
    // Owned before the checks, so the failure return below frees the buffer too.
    raw.data.reset(data);
    // An absent property is not an X error: the call succeeds with type None, which is why the
    // type is tested as well.
    if (trap.sync() != 0 || status != Success || type == None || !raw.data) {
        return std::nullopt;
    }
    return raw;
}

}  // namespace

std::optional<RandrExtension> queryRandr(XClientConnection& connection) {
    RandrExtension randr;
    if (connection.isLost() || !XRRQueryExtension(connection.display(), &randr.eventBase, &randr.errorBase) ||
        !XRRQueryVersion(connection.display(), &randr.major, &randr.minor)) {
        return std::nullopt;
    }
    return randr;
}

std::optional<RandrLayout> readRandrLayout(XClientConnection& connection, RandrRead what) {
    if (!queryRandr(connection)) {
        return std::nullopt;
    }
    Display* d = connection.display();
    const Window root = connection.root();
    XClientConnection::ErrorTrap trap(connection, XClientConnection::Scope::ownRequests);
    // The "Current" request returns what the server already knows; XRRGetScreenResources could
    // make it probe the hardware, which is slow.
    ScreenResourcesPtr res(XRRGetScreenResourcesCurrent(d, root));
    if (!res) {
        return std::nullopt;
    }
    RandrLayout layout;
    Window rootReturn = None;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (XGetGeometry(d, root, &rootReturn, &x, &y, &width, &height, &border, &depth)) {
        layout.screenWidth = static_cast<int>(width);
        layout.screenHeight = static_cast<int>(height);
    }
    XRRGetScreenSizeRange(d, root, &layout.minWidth, &layout.minHeight, &layout.maxWidth, &layout.maxHeight);
    layout.primary = static_cast<XId>(XRRGetOutputPrimary(d, root));

    for (int i = 0; i < res->nmode; ++i) {
        const XRRModeInfo& m = res->modes[i];
        layout.modes.push_back(
            {static_cast<XId>(m.id), std::string(m.name, m.nameLength), m.width, m.height, refreshOf(m)});
    }
    for (int i = 0; i < res->ncrtc; ++i) {
        // A CRTC may vanish after the list was taken. Its answer is then null and the entry is
        // skipped, while the error code stays in the trap for the check after both loops.
        CrtcInfoPtr info(XRRGetCrtcInfo(d, res.get(), res->crtcs[i]));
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
        // Whatever is neither connected nor disconnected counts as unknown.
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
        out.preferredCount = info->npreferred;
        layout.outputs.push_back(std::move(out));
    }
    // Has to come before the EDID reads: each of them sets up a nested trap, which clears the
    // connection's single error slot, and a failed CRTC or output request would be forgotten.
    const int error = trap.sync();
    if (connection.isLost() || (error != 0 && what.wholeOrNothing)) {
        return std::nullopt;
    }
    if (what.edid) {
        const Atom edid = XInternAtom(d, RR_PROPERTY_RANDR_EDID, False);
        for (const auto& out : layout.outputs) {
            // Looks the output up in the copied CRTCs, so both loops above must have run.
            if (!layout.isOnline(out.id)) {
                continue;
            }
            if (auto bytes = readOutputBytes(connection, out.id, edid)) {
                layout.edid.emplace(out.id, std::move(*bytes));
            }
        }
        if (connection.isLost()) {
            return std::nullopt;
        }
    }
    return layout;
}

std::optional<std::vector<std::uint8_t>> readOutputBytes(XClientConnection& connection, XId output,
                                                         Atom property) {
    auto raw = readRaw(connection, output, property);
    if (!raw || raw->format != 8) {
        return std::nullopt;
    }
    return std::vector<std::uint8_t>(raw->data.get(), raw->data.get() + raw->items);
}

std::optional<std::vector<long>> readOutputLongs(XClientConnection& connection, XId output, Atom property) {
    auto raw = readRaw(connection, output, property);
    if (!raw || raw->format != 32) {
        return std::nullopt;
    }
    // Xlib delivers 32-bit properties as an array of long, even where long has 64 bits. Reading
    // them as 32-bit integers would split each value in two there.
    const auto* values = reinterpret_cast<const long*>(raw->data.get());
    return std::vector<long>(values, values + raw->items);
}

// Copies the bytes as they are: no character set conversion, and a NUL inside stays part of the
// text.
std::optional<std::string> readOutputText(XClientConnection& connection, XId output, Atom property) {
    auto bytes = readOutputBytes(connection, output, property);
    if (!bytes) {
        return std::nullopt;
    }
    return std::string(bytes->begin(), bytes->end());
}

}  // namespace orvane::xclient

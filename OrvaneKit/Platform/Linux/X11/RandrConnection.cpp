/*
 * Opens the X connection, checks its RandR version, and carries out writes to outputs and layouts.
 * Each request that can fail runs under an error trap, and the sync that follows waits for the
 * server, so an error is matched to the request that caused it. applyLayout() asks layoutSteps()
 * for an ordered list, runSteps() sends it one step at a time, and a failure leads to a second
 * list that goes back. A lost connection is checked for before requests are made.
 */
#include "OrvaneKit/Platform/Linux/X11/RandrConnection.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>

namespace orvane::x11 {

std::unique_ptr<RandrConnection> RandrConnection::open(const std::string& displayName, std::string& whyNot) {
    std::string notOpened;
    auto client = xclient::XClientConnection::open(displayName, notOpened);
    if (!client) {
        whyNot = "cannot open the X display " + (displayName.empty() ? std::string("$DISPLAY") : displayName);
        return nullptr;
    }
    const auto randr = xclient::queryRandr(*client);
    if (!randr || randr->major < 1 || (randr->major == 1 && randr->minor < 3)) {
        whyNot = "the X server has no RandR 1.3";
        return nullptr;
    }
    std::unique_ptr<RandrConnection> conn(new RandrConnection());
    Display* d = client->display();
    conn->name_ = DisplayString(d);
    conn->eventBase_ = randr->eventBase;
    const int screen = DefaultScreen(d);
    // The ratio at opening is kept so that a later resize leaves the dots per inch as they were. A
    // screen of 1920 pixels and 508 mm gives about 0.2646, so 3840 pixels are announced as 1016
    // mm. A server that reports no size leaves the default of 96 dpi.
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
    conn->client_ = std::move(client);
    return conn;
}

bool RandrConnection::writeBytes(XId output, Atom property, Atom type, const std::uint8_t* data, int length) {
    if (isLost()) {
        return false;
    }
    auto trap = this->trap();
    XRRChangeOutputProperty(display(), output, property, type, 8, PropModeReplace, data, length);
    return trap.sync() == 0;
}

bool RandrConnection::writeText(XId output, Atom property, const std::string& text, bool latin1) {
    return writeBytes(output, property, latin1 ? XA_STRING : utf8Atom,
                      reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<int>(text.size()));
}

bool RandrConnection::writeLong(XId output, Atom property, long value) {
    if (isLost()) {
        return false;
    }
    auto trap = this->trap();
    // For format 32 Xlib reads an array of long, even where long has 64 bits, so the address of a
    // long is right here and that of a 32-bit integer would not be.
    XRRChangeOutputProperty(display(), output, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&value), 1);
    return trap.sync() == 0;
}

void RandrConnection::deleteProperty(XId output, Atom property) {
    if (isLost()) {
        return;
    }
    auto trap = this->trap();
    XRRDeleteOutputProperty(display(), output, property);
}

int RandrConnection::runSteps(const std::vector<LayoutStep>& steps) {
    if (steps.empty()) {
        return 0;
    }
    if (isLost()) {
        return planRefused;
    }
    Display* d = display();
    auto trap = this->trap();
    // One set of resources serves the whole run: its configuration timestamp goes with each CRTC
    // request, and the server refuses a request whose timestamp is out of date.
    xclient::ScreenResourcesPtr res(XRRGetScreenResourcesCurrent(d, root()));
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
                XRRSetScreenSize(d, root(), step.width, step.height,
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
        // Syncing after each step stops the run at the first failure, before later steps build on
        // a state that was not reached. An X error is answered ahead of a failure status.
        if (const int error = trap.sync()) {
            return error;
        }
        if (status != RRSetConfigSuccess) {
            return planRefused;
        }
    }
    return 0;
}

// `after` is a copy because layoutSteps() writes the new screen size into it; the caller's layout
// stays as it was.
int RandrConnection::applyLayout(const RandrLayout& before, RandrLayout after) {
    auto steps = layoutSteps(before, after);
    if (!steps) {
        return planTooLarge;
    }
    const int error = runSteps(*steps);
    if (error != 0) {
        // Some steps may have been carried out before the failure, so the way back is planned from
        // what the server has now, not from `after`. The first error is still the answer, whatever
        // comes of the undo.
        if (auto now = readLayout()) {
            RandrLayout back = before;
            if (auto undo = layoutSteps(*now, back)) {
                (void)runSteps(*undo);
            }
        }
    }
    return error;
}

}  // namespace orvane::x11

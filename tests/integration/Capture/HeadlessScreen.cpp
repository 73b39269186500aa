// GoogleTest first: Xlib's macros (None, Bool, Status) break its headers.
#include <gtest/gtest.h>

#include "tests/integration/Capture/HeadlessScreen.hpp"

#include <X11/extensions/Xrandr.h>

#include <chrono>
#include <thread>

#include "OrvaneKit/Displays/VirtualDisplay.hpp"
#include "OrvaneKit/Platform/Linux/X11/X11Backend.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace orvane::test {

namespace {

// The command goes through the shell, and this returns once it has ended: true only for exit
// status 0. Both output streams are dropped, so a failure shows in the result alone.
bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

HeadlessScreen::HeadlessScreen() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) {
        // ADD_FAILURE only records the failure, so the throw is what keeps a test from going on
        // with a null connection. As the constructor did not finish, the destructor does not run
        // and XCloseDisplay never gets that null.
        ADD_FAILURE() << "no X display: run the test under scripts/headless-x run";
        throw std::runtime_error("no X display");
    }
}

HeadlessScreen::~HeadlessScreen() {
    XCloseDisplay(display_);
}

std::uint32_t HeadlessScreen::outputID(const std::string& output) const {
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display_, root());
    std::uint32_t id = 0;
    // The search ends at the first match because id is then non-zero: X gives no resource the ID
    // 0, which leaves 0 free to mean not found.
    for (int i = 0; resources != nullptr && i < resources->noutput && id == 0; ++i) {
        XRROutputInfo* info = XRRGetOutputInfo(display_, resources, resources->outputs[i]);
        if (info != nullptr && output == info->name) {
            id = static_cast<std::uint32_t>(resources->outputs[i]);
        }
        XRRFreeOutputInfo(info);
    }
    XRRFreeScreenResources(resources);
    return id;
}

ScreenRect HeadlessScreen::outputBounds(const std::string& output) const {
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display_, root());
    ScreenRect bounds;
    for (int i = 0; resources != nullptr && i < resources->noutput; ++i) {
        XRROutputInfo* info = XRRGetOutputInfo(display_, resources, resources->outputs[i]);
        // An output that is off has no CRTC, and position and size belong to the CRTC, so bounds
        // then keeps its zeros.
        if (info != nullptr && output == info->name && info->crtc != None) {
            XRRCrtcInfo* crtc = XRRGetCrtcInfo(display_, resources, info->crtc);
            if (crtc != nullptr && crtc->mode != None) {
                bounds = {crtc->x, crtc->y, static_cast<int>(crtc->width), static_cast<int>(crtc->height)};
            }
            XRRFreeCrtcInfo(crtc);
        }
        XRRFreeOutputInfo(info);
    }
    XRRFreeScreenResources(resources);
    return bounds;
}

// RandR sets a CRTC's whole configuration at once, so the present mode and rotation are read first
// and handed back with only the position changed. An output that is off has no CRTC to read and
// gives false.
bool HeadlessScreen::moveOutput(std::uint32_t outputID, int x, int y) {
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display_, root());
    XRROutputInfo* info = resources ? XRRGetOutputInfo(display_, resources, outputID) : nullptr;
    XRRCrtcInfo* crtc =
        info && info->crtc != None ? XRRGetCrtcInfo(display_, resources, info->crtc) : nullptr;
    bool moved = false;
    if (crtc != nullptr) {
        // The call takes an array of RROutput, a wider type than the 32-bit parameter on 64-bit
        // Linux, so it needs the address of a converted copy.
        RROutput output = outputID;
        moved = XRRSetCrtcConfig(display_, resources, info->crtc, CurrentTime, x, y, crtc->mode,
                                 crtc->rotation, &output, 1) == RRSetConfigSuccess;
    }
    XRRFreeCrtcInfo(crtc);
    XRRFreeOutputInfo(info);
    XRRFreeScreenResources(resources);
    XSync(display_, False);
    return moved;
}

void HeadlessScreen::fill(const ScreenRect& rect, std::uint32_t rgb) {
    GC gc = XCreateGC(display_, root(), 0, nullptr);
    XSetForeground(display_, gc, rgb);
    // With a default GC, windows mapped over the root clip this drawing. Negative sizes would turn
    // into huge unsigned ones.
    XFillRectangle(display_, root(), gc, rect.x, rect.y, static_cast<unsigned>(rect.width),
                   static_cast<unsigned>(rect.height));
    XFreeGC(display_, gc);
    // Xlib buffers requests; without this round trip a capture on another connection could look
    // before the rectangle is drawn.
    XSync(display_, False);
}

void HeadlessScreen::warpPointer(int x, int y) {
    // With no source window the move is unconditional, and (x, y) counts from the root's origin,
    // not from where the pointer was.
    XWarpPointer(display_, None, root(), 0, 0, 0, 0, x, y);
    XSync(display_, False);
}

void HeadlessScreen::pointer(int& x, int& y) const {
    Window rootReturn = None;
    Window child = None;
    int windowX = 0;
    int windowY = 0;
    unsigned mask = 0;
    XQueryPointer(display_, root(), &rootReturn, &child, &x, &y, &windowX, &windowY, &mask);
}

// A failure here does not throw: the object is left without a display, so a test has to check
// exists() before it uses id() or area().
TestVirtualDisplay::TestVirtualDisplay(orvane::Runtime& runtime, int width, int height) {
    std::string whyNot;
    auto opened = x11::openDisplayPlatform("", whyNot);
    if (!opened) {
        ADD_FAILURE() << "no display platform: " << whyNot;
        return;
    }
    platform_ = *opened;
    auto created = VirtualDisplay::create(runtime, platform_, nullptr, "OrvaneExtender test", width, height,
                                          false, 60, 1, false);
    if (!created.ok()) {
        ADD_FAILURE() << "no virtual display: " << describe(created.error());
        return;
    }
    std::shared_ptr<VirtualDisplay> display = created.value();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Tries every 5 ms for at most 5 seconds. Running out of time is not reported, and the bounds
    // are read either way, so a caller should compare area() with the size it asked for.
    while (!display->selectRequestedMode() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const Rect bounds = display->bounds();
    // ID and area are copied out because display_ is a shared_ptr<void>, through which they can't
    // be read; the copies also outlast remove().
    id_ = display->displayID;
    area_ = {static_cast<int>(bounds.minX()), static_cast<int>(bounds.minY()),
             static_cast<int>(bounds.width()), static_cast<int>(bounds.height())};
    display_ = std::move(display);
}

TestVirtualDisplay::~TestVirtualDisplay() {
    remove();
}

void TestVirtualDisplay::remove() {
    // Resetting an empty pointer does nothing, so the destructor may follow an explicit remove().
    display_.reset();
}

PrivateXServer::PrivateXServer() {
    FILE* output = popen(ORVANE_SOURCE_DIR "/scripts/headless-x start", "r");
    if (output == nullptr) {
        return;
    }
    char line[512] = {};
    if (fgets(line, sizeof line, output) != nullptr) {
        const std::string text(line);
        const auto displayAt = text.find("DISPLAY=");
        const auto pidAt = text.find("PID=");
        if (displayAt != std::string::npos && pidAt != std::string::npos) {
            // For "DISPLAY=:7 PID=1234" the space is at 10, so 10 - 0 - 8 = 2 characters give
            // ":7"; the number starts 4 past "PID=", and stoi stops at the line's end.
            name_ = text.substr(displayAt + 8, text.find(' ', displayAt) - displayAt - 8);
            pid_ = std::stoi(text.substr(pidAt + 4));
        }
    }
    // Waits for the script to exit, so the server it starts has to live on in the background.
    pclose(output);
}

void PrivateXServer::stop() {
    if (pid_ > 0) {
        run(ORVANE_SOURCE_DIR "/scripts/headless-x stop " + std::to_string(pid_));
        // Zeroed so that the destructor, after an explicit stop(), does not stop a process ID that
        // may by then belong to another process.
        pid_ = 0;
    }
}

}  // namespace orvane::test

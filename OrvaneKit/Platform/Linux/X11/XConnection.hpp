// One connection to the X server with RandR, owned by the display services or their event thread: every
// X resource behind an RAII owner, X errors trapped around each request, and the reads and writes of the
// RandR configuration that the backends share. Not thread-safe: the owner serialises its use. Once the
// server is gone the connection is lost: it makes no more requests, and every read and write fails.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneKit/Platform/Linux/X11/RandrLayout.hpp"
#include "OrvaneKit/Platform/Linux/XClient/XClientConnection.hpp"

namespace orvane::x11 {

struct ScreenResourcesFree {
    void operator()(XRRScreenResources* resources) const { XRRFreeScreenResources(resources); }
};
struct OutputInfoFree {
    void operator()(XRROutputInfo* info) const { XRRFreeOutputInfo(info); }
};
struct CrtcInfoFree {
    void operator()(XRRCrtcInfo* info) const { XRRFreeCrtcInfo(info); }
};
struct XFreeDeleter {
    void operator()(void* data) const { XFree(data); }
};
using ScreenResourcesPtr = std::unique_ptr<XRRScreenResources, ScreenResourcesFree>;
using OutputInfoPtr = std::unique_ptr<XRROutputInfo, OutputInfoFree>;
using CrtcInfoPtr = std::unique_ptr<XRRCrtcInfo, CrtcInfoFree>;

// Holds the server grabbed, so that other clients see a configuration change whole. Nothing on a lost
// connection.
class XConnection;
class ServerGrab {
  public:
    explicit ServerGrab(XConnection& connection);
    ~ServerGrab();
    ServerGrab(const ServerGrab&) = delete;
    ServerGrab& operator=(const ServerGrab&) = delete;

  private:
    XConnection& connection_;
};

using ErrorTrap = xclient::XClientConnection::ErrorTrap;

class XConnection {
  public:
    // None when the display cannot be opened or has no RandR 1.3; `whyNot` then says why. An empty name
    // means $DISPLAY.
    static std::unique_ptr<XConnection> open(const std::string& displayName, std::string& whyNot);

    Display* display() const { return client_->display(); }
    xclient::XClientConnection& client() const { return *client_; }
    // True once the server is gone: callers make no request of their own on it from then on.
    bool isLost() const { return client_->isLost(); }
    // Collects the errors of the requests made while it lives, and only of those.
    ErrorTrap trap() const { return ErrorTrap(*client_, xclient::XClientConnection::Scope::ownRequests); }
    Window root() const { return root_; }
    const std::string& name() const { return name_; }
    int randrEventBase() const { return eventBase_; }

    // The current configuration; none when the server refuses to describe it.
    std::optional<RandrLayout> readLayout();

    // The raw bytes of an 8-bit output property, or of a 32-bit one as its values; none when absent.
    std::optional<std::vector<std::uint8_t>> readBytes(XId output, Atom property);
    std::optional<std::vector<long>> readLongs(XId output, Atom property);
    std::optional<std::string> readText(XId output, Atom property);
    // The writes answer whether the server took them.
    bool writeBytes(XId output, Atom property, Atom type, const std::uint8_t* data, int length);
    // UTF8_STRING, or STRING for `latin1` text (which xrandr shows as it is).
    bool writeText(XId output, Atom property, const std::string& text, bool latin1 = false);
    bool writeLong(XId output, Atom property, long value);
    void deleteProperty(XId output, Atom property);

    // Carries out the steps; answers 0, the first X error code, or planRefused.
    int runSteps(const std::vector<LayoutStep>& steps);
    // Takes the server from `before` to `after`; on failure puts back `before` as far as it can.
    // Answers 0, planTooLarge or the X error code that stopped it.
    int applyLayout(const RandrLayout& before, RandrLayout after);

    Atom edidAtom = None;
    Atom ownerAtom = None;  // ORVANE_OWNER: "pid=<pid> boot=<boot id>" of the process that claimed it
    Atom nameAtom = None;   // ORVANE_NAME: the whole name of a virtual display
    Atom scaleAtom = None;  // ORVANE_SCALE: 2 on a HiDPI virtual display
    Atom utf8Atom = None;

  private:
    XConnection() = default;

    std::unique_ptr<xclient::XClientConnection> client_;
    Window root_ = None;
    std::string name_;
    int eventBase_ = 0;
    int errorBase_ = 0;
    double millimetresPerPixelX_ = 25.4 / 96;
    double millimetresPerPixelY_ = 25.4 / 96;
};

}  // namespace orvane::x11

// RAII owners for what Xlib and RandR hand out, and the server grab, for every user of an
// XClientConnection: nothing X allocates is freed by hand.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <memory>
#include <mutex>
#include <shared_mutex>

namespace orvane::xclient {

class XClientConnection;

struct XFreeDeleter {
    void operator()(void* data) const { XFree(data); }
};
struct XImageFree {
    void operator()(XImage* image) const { XDestroyImage(image); }
};
struct ScreenResourcesFree {
    void operator()(XRRScreenResources* resources) const { XRRFreeScreenResources(resources); }
};
struct OutputInfoFree {
    void operator()(XRROutputInfo* info) const { XRRFreeOutputInfo(info); }
};
struct CrtcInfoFree {
    void operator()(XRRCrtcInfo* info) const { XRRFreeCrtcInfo(info); }
};

template <class T>
using XPtr = std::unique_ptr<T, XFreeDeleter>;
using XImagePtr = std::unique_ptr<XImage, XImageFree>;
using ScreenResourcesPtr = std::unique_ptr<XRRScreenResources, ScreenResourcesFree>;
using OutputInfoPtr = std::unique_ptr<XRROutputInfo, OutputInfoFree>;
using CrtcInfoPtr = std::unique_ptr<XRRCrtcInfo, CrtcInfoFree>;

// Holds the server grabbed, so that other clients see a configuration change whole; meanwhile no
// connection of this process opens or closes (XClientConnection::grabGate). Does nothing on a lost
// connection.
class ServerGrab {
  public:
    explicit ServerGrab(XClientConnection& connection);
    ~ServerGrab();
    ServerGrab(const ServerGrab&) = delete;
    ServerGrab& operator=(const ServerGrab&) = delete;

  private:
    XClientConnection& connection_;
    std::unique_lock<std::shared_mutex> gate_;
};

}  // namespace orvane::xclient

// Copies a rectangle of the root window into client memory as 32-bit BGRX: through a shared-memory
// segment (MIT-SHM) when the server can attach it, else with a plain GetImage, which costs about ten
// times as much.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "OrvaneKit/Platform/Linux/XClient/XResources.hpp"

namespace orvane::xclient {
class XClientConnection;
}

namespace orvane::x11capture {

using xclient::XClientConnection;

class ScreenGrabber {
  public:
    // None, with the reason, when the server's root visual is not 24-bit TrueColor in 32-bit pixels.
    // Without `trySharedMemory` it grabs with plain GetImage from the start.
    static std::unique_ptr<ScreenGrabber> create(XClientConnection& connection, int width, int height,
                                                 std::string& whyNot, bool trySharedMemory = true);
    ~ScreenGrabber();
    ScreenGrabber(const ScreenGrabber&) = delete;
    ScreenGrabber& operator=(const ScreenGrabber&) = delete;

    // Grabs width x height pixels at (x, y) of the root window; false when the server refused (the
    // rectangle no longer lies inside the screen) or the connection is gone.
    bool grab(int x, int y);

    // The last grab: BGRX, `stride` bytes per row. Valid until the next grab.
    std::uint8_t* pixels() const;
    int stride() const;
    int width() const { return width_; }
    int height() const { return height_; }
    bool usesSharedMemory() const { return shared_ != nullptr; }

  private:
    ScreenGrabber(XClientConnection& connection, int width, int height);
    bool attachSharedMemory();

    struct SharedImage;

    XClientConnection& connection_;
    int width_;
    int height_;
    std::unique_ptr<SharedImage> shared_;
    xclient::XImagePtr plain_;  // the last plain GetImage
};

}  // namespace orvane::x11capture

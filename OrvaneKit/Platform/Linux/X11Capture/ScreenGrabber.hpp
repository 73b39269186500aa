// Keeps a picture of a rectangle of the root window in client memory as 32-bit BGRX and brings all or
// parts of it up to date: through a shared-memory segment (MIT-SHM) when the server can attach it, else
// with a plain GetImage, which costs about ten times as much.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneKit/Platform/Linux/Pixels/ChangedRegion.hpp"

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
    // Grabs only `part` of them (in the kept picture's coordinates; false when it does not lie inside),
    // leaving the rest of the kept picture as it was.
    bool grab(int x, int y, const pixels::PixelRect& part);
    // Whether the last grab that failed was refused with BadAccess: the server (its SECURITY extension
    // or another access-control module) does not let this client read the root window.
    bool refused() const { return refused_; }
    // Whether the server lets this client read the root window at all: false when a one-pixel GetImage
    // is answered BadAccess.
    static bool mayRead(XClientConnection& connection);

    // The kept picture: BGRX, `stride` bytes per row, width x height, what the grabs put there (and
    // whatever the caller drew over it since).
    std::uint8_t* pixels();
    const std::uint8_t* pixels() const { return const_cast<ScreenGrabber*>(this)->pixels(); }
    int stride() const;
    int width() const { return width_; }
    int height() const { return height_; }
    bool usesSharedMemory() const { return shared_ != nullptr; }

  private:
    ScreenGrabber(XClientConnection& connection, int width, int height);
    struct SharedImage;
    // A segment of width x height attached to the server, or none.
    std::unique_ptr<SharedImage> makeSharedImage();

    XClientConnection& connection_;
    int width_;
    int height_;
    std::unique_ptr<SharedImage> shared_;   // the kept picture, when the server shares memory
    std::unique_ptr<SharedImage> scratch_;  // where narrower rectangles land first, if it could be made
    std::vector<std::uint32_t> plain_;      // the kept picture otherwise
    bool refused_ = false;
};

}  // namespace orvane::x11capture

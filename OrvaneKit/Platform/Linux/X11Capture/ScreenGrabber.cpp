#include "OrvaneKit/Platform/Linux/X11Capture/ScreenGrabber.hpp"

#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>

#include "OrvaneKit/Platform/Linux/XClient/XClientConnection.hpp"
#include "OrvaneKit/Platform/Linux/XClient/XResources.hpp"

namespace orvane::x11capture {

// The segment, its image and its attachment to the server, released in the reverse order.
struct ScreenGrabber::SharedImage {
    explicit SharedImage(XClientConnection& connection) : connection(connection) { info.shmid = -1; }
    ~SharedImage() {
        // A lost connection takes no more requests (Xlib would block on it); the server that
        // attached the segment is gone anyway.
        if (attached && !connection.isLost()) {
            XShmDetach(connection.display(), &info);
            XSync(connection.display(), False);
        }
        if (image != nullptr) {
            image->data = nullptr;  // the segment is not XImage's to free
            XDestroyImage(image);
        }
        if (info.shmaddr != nullptr && info.shmaddr != reinterpret_cast<char*>(-1)) {
            shmdt(info.shmaddr);
        }
        if (info.shmid >= 0) {
            shmctl(info.shmid, IPC_RMID, nullptr);
        }
    }
    XClientConnection& connection;
    XShmSegmentInfo info{};
    XImage* image = nullptr;
    bool attached = false;
};

std::unique_ptr<ScreenGrabber> ScreenGrabber::create(XClientConnection& connection, int width, int height,
                                                     std::string& whyNot, bool trySharedMemory) {
    Display* display = connection.display();
    const int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    if (DefaultDepth(display, screen) != 24 || visual->c_class != TrueColor || visual->red_mask != 0xff0000 ||
        visual->green_mask != 0xff00 || visual->blue_mask != 0xff) {
        whyNot = "the X screen is not 24-bit TrueColor RGB";
        return nullptr;
    }
    auto grabber = std::unique_ptr<ScreenGrabber>(new ScreenGrabber(connection, width, height));
    if (trySharedMemory && XShmQueryExtension(display)) {
        grabber->shared_ = grabber->makeSharedImage();  // without it, plain GetImage
        if (grabber->shared_) {
            grabber->scratch_ = grabber->makeSharedImage();  // without it, whole rows
        }
    }
    if (!grabber->shared_) {
        grabber->plain_.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    }
    return grabber;
}

ScreenGrabber::ScreenGrabber(XClientConnection& connection, int width, int height)
    : connection_(connection), width_(width), height_(height) {}

ScreenGrabber::~ScreenGrabber() = default;

std::unique_ptr<ScreenGrabber::SharedImage> ScreenGrabber::makeSharedImage() {
    Display* display = connection_.display();
    auto shared = std::make_unique<SharedImage>(connection_);
    const int screen = DefaultScreen(display);
    shared->image =
        XShmCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, nullptr, &shared->info,
                        static_cast<unsigned>(width_), static_cast<unsigned>(height_));
    // Rows of exactly width pixels: the server writes a grab of any width with rows that long.
    if (shared->image == nullptr || shared->image->bits_per_pixel != 32 ||
        shared->image->byte_order != LSBFirst || shared->image->bytes_per_line != 4 * width_) {
        return nullptr;
    }
    const auto bytes =
        static_cast<std::size_t>(shared->image->bytes_per_line) * static_cast<std::size_t>(height_);
    shared->info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shared->info.shmid < 0) {
        return nullptr;
    }
    shared->info.shmaddr = static_cast<char*>(shmat(shared->info.shmid, nullptr, 0));
    if (shared->info.shmaddr == reinterpret_cast<char*>(-1)) {
        return nullptr;
    }
    shared->image->data = shared->info.shmaddr;
    shared->info.readOnly = False;
    {
        // A server that cannot reach our segment (another host, another IPC namespace) answers
        // BadAccess here; then we grab without shared memory.
        XClientConnection::ErrorTrap trap(connection_);
        const bool sent = XShmAttach(display, &shared->info) != 0;
        if (!sent || trap.sync() != 0) {
            return nullptr;
        }
    }
    shared->attached = true;
    // Both sides are attached: the segment goes away once both let go, even if we crash.
    shmctl(shared->info.shmid, IPC_RMID, nullptr);
    shared->info.shmid = -1;
    return shared;
}

bool ScreenGrabber::grab(int x, int y) {
    return grab(x, y, {0, 0, width_, height_});
}

bool ScreenGrabber::grab(int x, int y, const pixels::PixelRect& part) {
    if (connection_.isLost()) {
        return false;
    }
    if (part.empty() || part.x < 0 || part.y < 0 || part.right() > width_ || part.bottom() > height_) {
        return part.empty();
    }
    Display* display = connection_.display();
    const int rootX = x + part.x;
    const int rootY = y + part.y;
    const auto copyRows = [&](const std::uint8_t* from, int fromStride) {
        for (int row = 0; row < part.height; ++row) {
            std::memcpy(pixels() + static_cast<std::ptrdiff_t>(part.y + row) * stride() + 4 * part.x,
                        from + static_cast<std::ptrdiff_t>(row) * fromStride,
                        static_cast<std::size_t>(part.width) * 4);
        }
    };
    XClientConnection::ErrorTrap trap(connection_);
    if (shared_) {
        // The server writes the grab at the image's data in rows of the grab's width: whole rows go
        // straight into the kept picture, narrower rectangles through the scratch segment.
        const bool wholeRows = part.width == width_ || !scratch_;
        XImage* image = (wholeRows ? shared_ : scratch_)->image;
        char* const data = image->data;
        image->width = wholeRows ? width_ : part.width;
        image->height = part.height;
        if (wholeRows) {
            image->data += static_cast<std::ptrdiff_t>(part.y) * image->bytes_per_line;
        }
        // The call waits for its reply, so an error has arrived by the time it returns.
        const bool grabbed =
            XShmGetImage(display, connection_.root(), image, wholeRows ? x : rootX, rootY, AllPlanes) != 0 &&
            trap.firstError() == 0;
        refused_ = trap.firstError() == BadAccess;
        image->width = width_;
        image->height = height_;
        image->data = data;
        if (grabbed && !wholeRows) {
            copyRows(reinterpret_cast<const std::uint8_t*>(data), 4 * part.width);
        }
        return grabbed;
    }
    xclient::XImagePtr image(XGetImage(display, connection_.root(), rootX, rootY,
                                       static_cast<unsigned>(part.width), static_cast<unsigned>(part.height),
                                       AllPlanes, ZPixmap));
    refused_ = trap.firstError() == BadAccess;
    if (!image || trap.firstError() != 0 || image->bits_per_pixel != 32 || image->byte_order != LSBFirst) {
        return false;
    }
    copyRows(reinterpret_cast<const std::uint8_t*>(image->data), image->bytes_per_line);
    return true;
}

bool ScreenGrabber::mayRead(XClientConnection& connection) {
    XClientConnection::ErrorTrap trap(connection, XClientConnection::Scope::ownRequests);
    const xclient::XImagePtr image(
        XGetImage(connection.display(), connection.root(), 0, 0, 1, 1, AllPlanes, ZPixmap));
    return trap.firstError() != BadAccess;
}

std::uint8_t* ScreenGrabber::pixels() {
    return shared_ ? reinterpret_cast<std::uint8_t*>(shared_->image->data)
                   : reinterpret_cast<std::uint8_t*>(plain_.data());
}

int ScreenGrabber::stride() const {
    return shared_ ? shared_->image->bytes_per_line : 4 * width_;
}

}  // namespace orvane::x11capture

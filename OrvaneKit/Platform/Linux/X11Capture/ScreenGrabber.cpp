#include "OrvaneKit/Platform/Linux/X11Capture/ScreenGrabber.hpp"

#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "OrvaneKit/Platform/Linux/XClient/XClientConnection.hpp"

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
    if (trySharedMemory) {
        grabber->attachSharedMemory();  // without it, plain GetImage
    }
    return grabber;
}

ScreenGrabber::ScreenGrabber(XClientConnection& connection, int width, int height)
    : connection_(connection), width_(width), height_(height) {}

ScreenGrabber::~ScreenGrabber() = default;

bool ScreenGrabber::attachSharedMemory() {
    Display* display = connection_.display();
    if (!XShmQueryExtension(display)) {
        return false;
    }
    auto shared = std::make_unique<SharedImage>(connection_);
    const int screen = DefaultScreen(display);
    shared->image =
        XShmCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, nullptr, &shared->info,
                        static_cast<unsigned>(width_), static_cast<unsigned>(height_));
    if (shared->image == nullptr || shared->image->bits_per_pixel != 32 ||
        shared->image->byte_order != LSBFirst) {
        return false;
    }
    const auto bytes =
        static_cast<std::size_t>(shared->image->bytes_per_line) * static_cast<std::size_t>(height_);
    shared->info.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shared->info.shmid < 0) {
        return false;
    }
    shared->info.shmaddr = static_cast<char*>(shmat(shared->info.shmid, nullptr, 0));
    if (shared->info.shmaddr == reinterpret_cast<char*>(-1)) {
        return false;
    }
    shared->image->data = shared->info.shmaddr;
    shared->info.readOnly = False;
    {
        // A server that cannot reach our segment (another host, another IPC namespace) answers
        // BadAccess here; then we grab without shared memory.
        XClientConnection::ErrorTrap trap(connection_);
        const bool sent = XShmAttach(display, &shared->info) != 0;
        if (!sent || trap.sync() != 0) {
            return false;
        }
    }
    shared->attached = true;
    // Both sides are attached: the segment goes away once both let go, even if we crash.
    shmctl(shared->info.shmid, IPC_RMID, nullptr);
    shared->info.shmid = -1;
    shared_ = std::move(shared);
    return true;
}

bool ScreenGrabber::grab(int x, int y) {
    if (connection_.isLost()) {
        return false;
    }
    Display* display = connection_.display();
    XClientConnection::ErrorTrap trap(connection_);
    if (shared_) {
        // The call waits for its reply, so an error has arrived by the time it returns.
        return XShmGetImage(display, connection_.root(), shared_->image, x, y, AllPlanes) != 0 &&
               trap.firstError() == 0;
    }
    xclient::XImagePtr image(XGetImage(display, connection_.root(), x, y, static_cast<unsigned>(width_),
                                       static_cast<unsigned>(height_), AllPlanes, ZPixmap));
    if (!image || trap.firstError() != 0 || image->bits_per_pixel != 32 || image->byte_order != LSBFirst) {
        return false;
    }
    plain_ = std::move(image);
    return true;
}

std::uint8_t* ScreenGrabber::pixels() const {
    XImage* image = shared_ ? shared_->image : plain_.get();
    return image == nullptr ? nullptr : reinterpret_cast<std::uint8_t*>(image->data);
}

int ScreenGrabber::stride() const {
    XImage* image = shared_ ? shared_->image : plain_.get();
    return image == nullptr ? 0 : image->bytes_per_line;
}

}  // namespace orvane::x11capture

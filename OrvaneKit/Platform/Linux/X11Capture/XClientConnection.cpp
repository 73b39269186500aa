#include "OrvaneKit/Platform/Linux/X11Capture/XClientConnection.hpp"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

// Last: Xlib's internal header (for the per-connection error hook) defines min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace orvane::x11capture {

// Xlib has one process-wide handler for a broken connection, whose default ends the process. Ours
// marks our own connections lost and passes everyone else's to the handler that was there before.
// Errors of requests go through a per-connection extension hook instead, which the process-wide
// error handler (possibly another backend's) never sees.
struct XClientConnection::Registry {
    static Registry& shared() {
        static Registry registry;
        return registry;
    }

    void add(XClientConnection* connection) {
        std::call_once(installed, [] { previousIOHandler = XSetIOErrorHandler(ioErrorHandler); });
        std::lock_guard lock(mutex);
        connections.push_back(connection);
    }
    void remove(XClientConnection* connection) {
        std::lock_guard lock(mutex);
        std::erase(connections, connection);
    }
    XClientConnection* find(Display* display) {
        std::lock_guard lock(mutex);
        const auto found = std::find_if(connections.begin(), connections.end(),
                                        [&](XClientConnection* c) { return c->display_ == display; });
        return found == connections.end() ? nullptr : *found;
    }

    static int ioErrorHandler(Display* display) {
        if (auto* connection = shared().find(display)) {
            connection->lost_.store(true);
            return 0;  // Xlib then calls the connection's exit handler, which returns too
        }
        return previousIOHandler ? previousIOHandler(display) : 0;
    }
    static void ioErrorExit(Display*, void* data) {
        static_cast<XClientConnection*>(data)->lost_.store(true);
    }
    static int requestError(Display* display, xError* error, XExtCodes*, int* returnCode) {
        if (auto* connection = shared().find(display)) {
            connection->recordError(error->errorCode);
        }
        *returnCode = 0;
        return 1;  // handled: nothing else sees it
    }

    std::once_flag installed;
    static inline XIOErrorHandler previousIOHandler = nullptr;
    std::mutex mutex;
    std::vector<XClientConnection*> connections;
};

std::unique_ptr<XClientConnection> XClientConnection::open(const std::string& displayName,
                                                           std::string& whyNot) {
    Display* display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    if (display == nullptr) {
        whyNot = "cannot open X display \"" + std::string(XDisplayName(displayName.c_str())) + "\"";
        return nullptr;
    }
    return std::unique_ptr<XClientConnection>(new XClientConnection(display));
}

XClientConnection::XClientConnection(Display* display) : display_(display) {
    Registry::shared().add(this);
    XSetIOErrorExitHandler(display_, Registry::ioErrorExit, this);
    if (XExtCodes* codes = XAddExtension(display_)) {
        XESetError(display_, codes->extension, Registry::requestError);
    }
}

XClientConnection::~XClientConnection() {
    XCloseDisplay(display_);
    Registry::shared().remove(this);
}

void XClientConnection::recordError(int code) {
    if (trap_ != nullptr && trappedError_ == 0) {
        trappedError_ = code;
    }
}

XClientConnection::ErrorTrap::ErrorTrap(XClientConnection& connection)
    : connection_(connection), outer_(std::exchange(connection.trap_, this)) {
    connection_.trappedError_ = 0;
}

XClientConnection::ErrorTrap::~ErrorTrap() {
    connection_.trap_ = outer_;
    connection_.trappedError_ = 0;
}

int XClientConnection::ErrorTrap::firstError() const {
    return connection_.isLost() ? BadImplementation : connection_.trappedError_;
}

int XClientConnection::ErrorTrap::sync() {
    XSync(connection_.display_, False);
    if (connection_.isLost()) {
        return BadImplementation;
    }
    return std::exchange(connection_.trappedError_, 0);
}

}  // namespace orvane::x11capture

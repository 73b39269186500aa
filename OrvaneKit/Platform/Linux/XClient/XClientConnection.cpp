/*
 * Opens, watches and closes X connections so that neither a failed request nor a lost server ends
 * the process. A process-wide registry maps the Display that Xlib hands to a callback back to its
 * connection object, which then notes the error code or marks itself lost. Error traps are nested
 * scopes over one error slot on the connection: a request's error is kept when it arrives while a
 * trap is set. The lost flag is checked before the code here waits for the server.
 */
#include "OrvaneKit/Platform/Linux/XClient/XClientConnection.hpp"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

// Last: Xlib's internal header (for the per-connection error hook) defines min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace orvane::xclient {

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
        // Installed once for the process. A second installation would get ioErrorHandler itself
        // back as the previous handler, and passing on a foreign display's break would then
        // recurse without end.
        std::call_once(installed, [] { previousIOHandler = XSetIOErrorHandler(ioErrorHandler); });
        std::lock_guard lock(mutex);
        connections.push_back(connection);
    }
    void remove(XClientConnection* connection) {
        std::lock_guard lock(mutex);
        std::erase(connections, connection);
    }
    // Null for a display that is not ours, which the callbacks take as the sign to leave it alone.
    XClientConnection* find(Display* display) {
        std::lock_guard lock(mutex);
        const auto found = std::find_if(connections.begin(), connections.end(),
                                        [&](XClientConnection* c) { return c->display_ == display; });
        return found == connections.end() ? nullptr : *found;
    }

    static int ioErrorHandler(Display* display) {
        if (auto* connection = shared().find(display)) {
            connection->markLost();
            return 0;  // Xlib then calls the connection's exit handler, which returns too
        }
        return previousIOHandler ? previousIOHandler(display) : 0;
    }
    // Replaces Xlib's default exit handler, which ends the process. Since this one returns, the
    // Xlib call that met the break returns to its caller as well.
    static void ioErrorExit(Display*, void* data) { static_cast<XClientConnection*>(data)->markLost(); }
    // Runs inside Xlib while it reads the server's answers. The 0 in returnCode becomes the result
    // of a call waiting for a reply, so that call reports failure to its caller.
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

std::shared_mutex& XClientConnection::grabGate() {
    static std::shared_mutex gate;
    return gate;
}

std::unique_ptr<XClientConnection> XClientConnection::open(const std::string& displayName,
                                                           std::string& whyNot) {
    Display* display = nullptr;
    {
        // Shared, so several connections can open at once; only a ServerGrab, which takes the gate
        // exclusively, keeps them waiting.
        std::shared_lock gate(grabGate());
        display = XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str());
    }
    if (display == nullptr) {
        whyNot = "cannot open X display \"" + std::string(XDisplayName(displayName.c_str())) + "\"";
        return nullptr;
    }
    return std::unique_ptr<XClientConnection>(new XClientConnection(display));
}

XClientConnection::XClientConnection(Display* display) : display_(display) {
    // Registered before the hooks are set, so a callback can already find this connection.
    Registry::shared().add(this);
    XSetIOErrorExitHandler(display_, Registry::ioErrorExit, this);
    // Reserves an extension number private to this display, which gives the error hook a slot that
    // no real extension uses.
    if (XExtCodes* codes = XAddExtension(display_)) {
        XESetError(display_, codes->extension, Registry::requestError);
    }
}

XClientConnection::~XClientConnection() {
    if (!isLost() || lostOn_ == std::this_thread::get_id()) {
        std::shared_lock gate(grabGate());
        XCloseDisplay(display_);
    } else {
        close(ConnectionNumber(display_));
    }
    // Unregistered last: XCloseDisplay still talks to the server, and a break met there must find
    // this connection, or it would go to the previous handler.
    Registry::shared().remove(this);
}

// Both the I/O error handler and the exit handler come here for one break; only the first call
// records the thread.
void XClientConnection::markLost() {
    if (!lost_.load()) {
        lostOn_ = std::this_thread::get_id();
        lost_.store(true);
    }
}

void XClientConnection::syncIfPending() {
    // NextRequest - 1 is the last request sent. With NextRequest 43 and 42 processed nothing is
    // owed; one more request without a reply makes it 43 > 42 and costs a round trip.
    if (!isLost() && NextRequest(display_) - 1 > LastKnownRequestProcessed(display_)) {
        XSync(display_, False);
    }
}

// Keeps the first code, as later errors are often its consequences. Without a trap the error is
// dropped.
void XClientConnection::recordError(int code) {
    if (trap_ != nullptr && trappedError_ == 0) {
        trappedError_ = code;
    }
}

namespace {

// Called from the initializer of connection_, the first member, so the wait is over before outer_
// is initialized and the new trap takes its place.
XClientConnection& settledFor(XClientConnection& connection, XClientConnection::Scope scope) {
    if (scope == XClientConnection::Scope::ownRequests) {
        connection.syncIfPending();
    }
    return connection;
}

}  // namespace

XClientConnection::ErrorTrap::ErrorTrap(XClientConnection& connection, Scope scope)
    : connection_(settledFor(connection, scope)),
      outer_(std::exchange(connection.trap_, this)),
      scope_(scope) {
    connection_.trappedError_ = 0;
}

// Waits while this trap is still set, so late errors of its requests do not reach the outer one.
// Traps must end in the reverse order of their creation, because outer_ is put back unchecked.
XClientConnection::ErrorTrap::~ErrorTrap() {
    if (scope_ == Scope::ownRequests) {
        connection_.syncIfPending();
    }
    connection_.trap_ = outer_;
    connection_.trappedError_ = 0;
}

int XClientConnection::ErrorTrap::firstError() const {
    return connection_.isLost() ? BadImplementation : connection_.trappedError_;
}

// Reading empties the slot, so a second call reports only errors that arrived after the first;
// firstError leaves it as it is.
int XClientConnection::ErrorTrap::sync() {
    if (scope_ == Scope::ownRequests) {
        connection_.syncIfPending();
    } else if (!connection_.isLost()) {
        XSync(connection_.display_, False);
    }
    // Checked again because the wait itself can meet the break.
    if (connection_.isLost()) {
        return BadImplementation;
    }
    return std::exchange(connection_.trappedError_, 0);
}

}  // namespace orvane::xclient

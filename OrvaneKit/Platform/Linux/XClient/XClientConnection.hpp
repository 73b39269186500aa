// A connection to the X server owned by one backend object: errors of its requests are kept on the
// connection (never handed to the process-wide Xlib handler, whose default ends the process), and a
// lost server marks it lost instead of ending the process. Used from one thread at a time (the X11
// backends' own locks serialise it).
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <string>
#include <thread>

namespace orvane::xclient {

class XClientConnection {
  public:
    // Opening and closing a connection hold Xlib's process-wide lock while they wait for the server,
    // and a thread of ours that holds the server grabbed needs that lock for its next RandR request:
    // a connection opened or closed during our own grab would never finish, nor would the grab. So
    // opening and closing share this gate, and a grab (ServerGrab) holds it alone.
    static std::shared_mutex& grabGate();

    // None when the display cannot be opened; `whyNot` then says why. An empty name means $DISPLAY.
    static std::unique_ptr<XClientConnection> open(const std::string& displayName, std::string& whyNot);
    ~XClientConnection();
    XClientConnection(const XClientConnection&) = delete;
    XClientConnection& operator=(const XClientConnection&) = delete;

    Display* display() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }
    int fd() const { return ConnectionNumber(display_); }
    // True once the connection to the server broke; every later request does nothing. Xlib leaves a
    // broken connection locked for any thread but the one that met the break: once it is lost, other
    // threads make no request on it. Destroying it on another thread releases its socket but not
    // Xlib's memory for it (closing it there would wait forever).
    bool isLost() const { return lost_.load(); }

    // Waits for the server only when it may still owe an answer to a request sent: a reply already
    // read means every error before it has been handled. Does nothing once the connection is lost.
    void syncIfPending();

    // Which requests an error trap answers for.
    enum class Scope {
        // Those made while it lives, and any earlier request still unanswered when it began.
        unanswered,
        // Only those made while it lives: it begins and ends by waiting for the server to answer what
        // is pending, so earlier errors go to the trap around them (if any) and later ones never here.
        ownRequests,
    };

    // Collects the errors that arrive while it lives; `scope` says of which requests.
    class ErrorTrap {
      public:
        explicit ErrorTrap(XClientConnection& connection, Scope scope = Scope::unanswered);
        ~ErrorTrap();
        ErrorTrap(const ErrorTrap&) = delete;
        ErrorTrap& operator=(const ErrorTrap&) = delete;
        // Waits for the server to answer everything sent so far; answers the first error code met
        // since the trap began (0: none), or BadImplementation when the connection is lost.
        int sync();
        // The first error code met so far, without waiting (for requests that wait for a reply).
        int firstError() const;

      private:
        XClientConnection& connection_;
        ErrorTrap* outer_;
        Scope scope_;
    };

  private:
    struct Registry;
    friend struct Registry;

    explicit XClientConnection(Display* display);
    void recordError(int code);

    Display* display_;
    void markLost();

    std::atomic<bool> lost_{false};
    std::thread::id lostOn_;  // written before lost_ is set
    ErrorTrap* trap_ = nullptr;
    int trappedError_ = 0;
};

}  // namespace orvane::xclient

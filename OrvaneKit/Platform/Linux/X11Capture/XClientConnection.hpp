// A connection to the X server owned by one backend object: errors of its requests are kept on the
// connection (never handed to the process-wide Xlib handler, whose default ends the process), and a
// lost server marks it lost instead of ending the process. Used from one thread at a time.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <memory>
#include <string>

namespace orvane::x11capture {

class XClientConnection {
  public:
    // None when the display cannot be opened; `whyNot` then says why. An empty name means $DISPLAY.
    static std::unique_ptr<XClientConnection> open(const std::string& displayName, std::string& whyNot);
    ~XClientConnection();
    XClientConnection(const XClientConnection&) = delete;
    XClientConnection& operator=(const XClientConnection&) = delete;

    Display* display() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }
    int fd() const { return ConnectionNumber(display_); }
    // True once the connection to the server broke; every later request does nothing. Xlib leaves a
    // broken connection fit to be closed only by the thread that met the break: destroy it there.
    bool isLost() const { return lost_.load(); }

    // Collects the errors that arrive while it lives: those of the requests made meanwhile, and of any
    // earlier request still unanswered when it began.
    class ErrorTrap {
      public:
        explicit ErrorTrap(XClientConnection& connection);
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
    };

  private:
    struct Registry;
    friend struct Registry;

    explicit XClientConnection(Display* display);
    void recordError(int code);

    Display* display_;
    std::atomic<bool> lost_{false};
    ErrorTrap* trap_ = nullptr;
    int trappedError_ = 0;
};

}  // namespace orvane::x11capture

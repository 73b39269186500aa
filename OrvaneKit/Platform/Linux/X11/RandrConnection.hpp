// The display services' connection to the X server: an XClientConnection with RandR 1.3, the atoms of
// the properties this program writes on outputs, and the writes of the RandR configuration (output
// properties, layout changes with their undo). Not thread-safe: its owner (SharedRandrConnection)
// serialises its use. Once the server is gone every read and write fails without a request.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneKit/Platform/Linux/X11/RandrPlan.hpp"
#include "OrvaneKit/Platform/Linux/XClient/RandrReader.hpp"
#include "OrvaneKit/Platform/Linux/XClient/XClientConnection.hpp"
#include "OrvaneKit/Platform/Linux/XClient/XResources.hpp"

namespace orvane::x11 {

using xclient::ServerGrab;
using ErrorTrap = xclient::XClientConnection::ErrorTrap;

class RandrConnection {
  public:
    // None when the display cannot be opened or has no RandR 1.3; `whyNot` then says why. An empty name
    // means $DISPLAY.
    static std::unique_ptr<RandrConnection> open(const std::string& displayName, std::string& whyNot);

    Display* display() const { return client_->display(); }
    xclient::XClientConnection& client() const { return *client_; }
    // True once the server is gone: callers make no request of their own on it from then on.
    bool isLost() const { return client_->isLost(); }
    // Collects the errors of the requests made while it lives, and only of those.
    ErrorTrap trap() const { return ErrorTrap(*client_, xclient::XClientConnection::Scope::ownRequests); }
    Window root() const { return client_->root(); }
    const std::string& name() const { return name_; }
    int randrEventBase() const { return eventBase_; }

    // The current configuration; none when the server refuses to describe it.
    std::optional<RandrLayout> readLayout(xclient::RandrRead what = {}) {
        return xclient::readRandrLayout(*client_, what);
    }

    std::optional<std::vector<std::uint8_t>> readBytes(XId output, Atom property) {
        return xclient::readOutputBytes(*client_, output, property);
    }
    std::optional<std::vector<long>> readLongs(XId output, Atom property) {
        return xclient::readOutputLongs(*client_, output, property);
    }
    std::optional<std::string> readText(XId output, Atom property) {
        return xclient::readOutputText(*client_, output, property);
    }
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
    Atom scaleAtom = None;  // ORVANE_SCALE: pixels per point of a HiDPI virtual display
    Atom utf8Atom = None;

  private:
    RandrConnection() = default;

    std::unique_ptr<xclient::XClientConnection> client_;
    std::string name_;
    int eventBase_ = 0;
    double millimetresPerPixelX_ = 25.4 / 96;
    double millimetresPerPixelY_ = 25.4 / 96;
};

// The RandR connection that the display services and their virtual displays share, with the lock that
// serialises it and a count of the changes it has seen: whoever changes the configuration (through it,
// or the event thread on a notify from the server) counts one, and a layout read before the count
// moved is stale.
struct SharedRandrConnection {
    explicit SharedRandrConnection(std::unique_ptr<RandrConnection> connection)
        : connection(std::move(connection)) {}

    void changed() { changes.fetch_add(1); }

    // Holds the lock while the configuration may change, and counts a change when it ends.
    class Change {
      public:
        explicit Change(SharedRandrConnection& shared) : shared_(shared), lock_(shared.mutex) {}
        ~Change() { shared_.changed(); }
        Change(const Change&) = delete;
        Change& operator=(const Change&) = delete;
        RandrConnection& connection() const { return *shared_.connection; }

      private:
        SharedRandrConnection& shared_;
        std::lock_guard<std::mutex> lock_;
    };

    std::mutex mutex;
    const std::unique_ptr<RandrConnection> connection;
    std::atomic<std::uint64_t> changes{0};
};

}  // namespace orvane::x11

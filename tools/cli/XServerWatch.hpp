// The front end's own connection to the X server ($DISPLAY): where the pointer is, and whether the
// server is still there, asked on the main thread only. A server that goes away marks the connection
// lost instead of ending the process, so the command can say so and end in order.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "OrvaneKit/Platform/Geometry.hpp"

namespace orvane::xclient {
class XClientConnection;
}

namespace orvane::cli {

class XServerWatch {
  public:
    // None when the display cannot be opened; `whyNot` then says why.
    static std::unique_ptr<XServerWatch> open(std::string& whyNot);
    ~XServerWatch();

    // The display's name, as Xlib writes it (":91").
    const std::string& name() const { return name_; }
    // Where the pointer is on the screen; none once the server is gone.
    std::optional<Point> pointer();
    // Asks the server (a round trip) unless it is known to be gone: true once it is.
    bool isGone();

  private:
    explicit XServerWatch(std::unique_ptr<xclient::XClientConnection> connection);

    std::unique_ptr<xclient::XClientConnection> connection_;
    std::string name_;
};

}  // namespace orvane::cli

// Viewer input posted on X11: pointer moves, the left button and the scroll wheel through XTest;
// stylus events through a uinput pen tablet (proximity, pressure, tilt) when /dev/uinput can be
// written, else as pointer events through XTest. Its own X connection.
//
// Scrolling: X knows only wheel clicks (buttons 4 and 5 up and down, 6 and 7 left and right), so
// pixel amounts are added up per axis and each whole pixelsPerWheelStep pixels post one click; what
// is left over stays for the next scroll event. At most maxWheelStepsPerEvent clicks go out for
// one event on one axis; more than that (a fling, or a huge number from the network) is dropped.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "OrvaneKit/Platform/EventPoster.hpp"

namespace orvane::xclient {
class XClientConnection;
}
namespace orvane::uinput {
class UInputPenDevice;
}

namespace orvane::xtest {

class XTestEventPoster final : public EventPoster {
  public:
    static constexpr std::int32_t pixelsPerWheelStep = 50;
    static constexpr std::int32_t maxWheelStepsPerEvent = 10;

    // An empty display name means $DISPLAY. Untrusted (posting nothing) when the display cannot be
    // opened or lacks XTest.
    static std::shared_ptr<XTestEventPoster> create(std::string displayName = {},
                                                    std::string uinputPath = "/dev/uinput");
    ~XTestEventPoster() override;

    bool isTrusted() const override;
    bool post(const PointerEvent& event) override;
    bool post(const ScrollEvent& event) override;
    bool post(const ProximityEvent& event) override;

    bool hasPen() const { return pen_ != nullptr; }

  private:
    XTestEventPoster() = default;
    bool usable();
    bool moveTo(const Point& position);
    bool click(unsigned button, int count);
    bool flushed();
    bool postPen(const PointerEvent& event);

    // Posting runs on the session's queue, trust may be asked from anywhere.
    mutable std::mutex mutex_;
    std::unique_ptr<xclient::XClientConnection> connection_;
    std::unique_ptr<uinput::UInputPenDevice> pen_;
    bool hasXTest_ = false;
    bool buttonHeld_ = false;
    std::int32_t verticalPixels_ = 0;
    std::int32_t horizontalPixels_ = 0;
};

}  // namespace orvane::xtest

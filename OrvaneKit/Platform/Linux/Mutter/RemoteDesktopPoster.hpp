// Viewer input on GNOME through Mutter's remote-desktop sessions: each virtual monitor's own session
// (or that of a recording of Mutter's own monitor, when it is mirrored) takes absolute motion on its
// stream, the left button and scroll axes, so a point is posted to the monitor that contains it. The stylus
// goes through a uinput pen where /dev/uinput can be written, else as pointer events (said once in the log).
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "OrvaneKit/Platform/EventPoster.hpp"

namespace orvane::uinput {
class UInputPenDevice;
}

namespace orvane::mutter {

class MutterSession;
class VirtualMonitor;

class RemoteDesktopPoster final : public EventPoster {
  public:
    static constexpr std::int32_t maxScrollPixels = 500;
    // How long a press waits after the motion that brought the pointer there: two frames at 60 Hz.
    static constexpr std::chrono::milliseconds pressDelay{35};

    static std::shared_ptr<RemoteDesktopPoster> create(std::shared_ptr<MutterSession> session,
                                                       std::string uinputPath = "/dev/uinput");
    ~RemoteDesktopPoster() override;

    bool isTrusted() const override;
    bool post(const PointerEvent& event) override;
    bool post(const ScrollEvent& event) override;
    bool post(const ProximityEvent& event) override;

  private:
    RemoteDesktopPoster() = default;
    // Moves to `position` on the monitor that contains it; that monitor, or null.
    std::shared_ptr<VirtualMonitor> moveTo(const Point& position);
    bool button(VirtualMonitor& monitor, bool pressed);

    mutable std::mutex mutex_;
    std::shared_ptr<MutterSession> session_;
    std::unique_ptr<uinput::UInputPenDevice> pen_;
    std::weak_ptr<VirtualMonitor> held_;  // where the button went down
    std::optional<Point> lastPosition_;   // where the last event left the pointer
};

}  // namespace orvane::mutter

// Viewer input on wlroots compositors: the pointer through wlr-virtual-pointer (absolute motion over
// the whole layout, the left button, scroll axes), the stylus through a uinput pen where /dev/uinput
// can be written, else as pointer events (said once in the log). Its own Wayland connection.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "OrvaneKit/Platform/EventPoster.hpp"

struct zwlr_virtual_pointer_manager_v1;
struct zwlr_virtual_pointer_v1;

namespace orvane::uinput {
class UInputPenDevice;
}

namespace orvane::wlroots {

class SwaySession;
class WaylandClient;

class VirtualPointerPoster final : public EventPoster {
  public:
    // Scroll amounts beyond this many pixels for one event (a fling, or a huge number from the
    // network) are cut to it.
    static constexpr std::int32_t maxScrollPixels = 500;

    static std::shared_ptr<VirtualPointerPoster> create(std::shared_ptr<SwaySession> session,
                                                        std::string socket = {},
                                                        std::string uinputPath = "/dev/uinput");
    ~VirtualPointerPoster() override;

    bool isTrusted() const override;
    bool post(const PointerEvent& event) override;
    bool post(const ScrollEvent& event) override;
    bool post(const ProximityEvent& event) override;

  private:
    VirtualPointerPoster() = default;
    bool moveTo(const Point& position);
    bool flushed();
    bool postPen(const PointerEvent& event);

    mutable std::mutex mutex_;
    std::shared_ptr<SwaySession> session_;
    std::unique_ptr<WaylandClient> client_;
    zwlr_virtual_pointer_manager_v1* manager_ = nullptr;
    zwlr_virtual_pointer_v1* pointer_ = nullptr;
    std::unique_ptr<uinput::UInputPenDevice> pen_;
    bool buttonHeld_ = false;
    bool lost_ = false;
};

}  // namespace orvane::wlroots

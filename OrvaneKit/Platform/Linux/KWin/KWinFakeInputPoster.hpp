// Viewer input on KDE Plasma: the pointer through KWin's fake input (absolute motion in the layout's
// coordinates, the left button, scroll axes), which KWin grants only to programs whose .desktop file lists
// org_kde_kwin_fake_input in X-KDE-Wayland-Interfaces; the stylus through a uinput pen where /dev/uinput
// can be written, else as pointer events. Without the grant nothing else can post the pointer here: a
// headless KWin runs no remote-desktop portal, so the poster says why and answers false. Its own Wayland
// connection.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "OrvaneKit/Platform/EventPoster.hpp"

struct org_kde_kwin_fake_input;

namespace orvane::uinput {
class UInputPenDevice;
}

namespace orvane::wlroots {
class WaylandClient;
}

namespace orvane::kwin {

class KWinOutputDevices;

class KWinFakeInputPoster final : public EventPoster {
  public:
    // Scroll amounts beyond this many pixels for one event are cut to it.
    static constexpr std::int32_t maxScrollPixels = 500;

    // `devices` gives the layout the pen's positions are fractions of (null: devices of its own are opened).
    // An empty socket: $WAYLAND_DISPLAY.
    static std::shared_ptr<KWinFakeInputPoster> create(std::shared_ptr<KWinOutputDevices> devices,
                                                       std::string socket = {},
                                                       std::string uinputPath = "/dev/uinput");
    ~KWinFakeInputPoster() override;

    bool isTrusted() const override;
    bool post(const PointerEvent& event) override;
    bool post(const ScrollEvent& event) override;
    bool post(const ProximityEvent& event) override;

    // Why the pointer cannot be posted; empty while it can.
    std::string refusal() const;

  private:
    KWinFakeInputPoster() = default;
    bool moveTo(const Point& position);
    bool flushed();

    mutable std::mutex mutex_;
    std::shared_ptr<KWinOutputDevices> devices_;
    std::unique_ptr<wlroots::WaylandClient> client_;
    org_kde_kwin_fake_input* fakeInput_ = nullptr;
    std::unique_ptr<uinput::UInputPenDevice> pen_;
    std::string refusal_;
    bool buttonHeld_ = false;
};

// The poster the desktop's opener makes for a KWin session.
std::shared_ptr<KWinFakeInputPoster> makeFakeInputPoster(std::shared_ptr<KWinOutputDevices> devices,
                                                         std::string socket = {},
                                                         std::string uinputPath = "/dev/uinput");

}  // namespace orvane::kwin

// Input from the monitor window to the computer that extends to it: pointer, wheel and pen events
// of the window become the kit's input events, normalised to where the picture lies in the window
// (aspect-fit, so the black bars map to nothing). The computer on the other side posts them as its own
// input.
#pragma once

#include <QPointF>
#include <QSizeF>
#include <functional>
#include <optional>

#include "OrvaneKit/Protocol/InputEvent.hpp"
#include "OrvaneKit/Runtime/Observable.hpp"
#include "OrvaneKit/Settings/UserDefaults.hpp"

class QMouseEvent;
class QTabletEvent;
class QWheelEvent;

namespace orvane::app {

// The monitor window's switch for sending input, stored as "on" or "off" (on when missing).
inline constexpr std::string_view monitorInputKey = "Orvane.monitorSendsInput";
bool monitorSendsInput(const UserDefaults& defaults);
void setMonitorSendsInput(UserDefaults& defaults, bool on);

// Whether a pen tablet is attached: the hello then offers pencil and hover.
bool hasTabletDevice();

class MonitorInput {
  public:
    // How many pixels one notch of a mouse wheel scrolls on the other side.
    static constexpr double pixelsPerNotch = 50;

    using Sink = std::function<void(const InputEvent&)>;

    explicit MonitorInput(Sink sink) : sink_(std::move(sink)) {}

    // Each answers whether the event was turned into input (and so is taken). `view` is the size of the
    // window's picture area, `picture` the size of the stream's picture.
    bool mouse(const QMouseEvent& event, QSizeF view, QSizeF picture);
    bool wheel(const QWheelEvent& event, QSizeF view, QSizeF picture);
    bool tablet(const QTabletEvent& event, QSizeF view, QSizeF picture);
    // The pen left the tablet's range.
    void penLeft();

  private:
    std::optional<QPointF> place(QPointF point, QSizeF view, QSizeF picture, bool clamp) const;
    void send(InputKind kind, QPointF at);

    Sink sink_;
    bool buttonDown_ = false;
    bool penDown_ = false;
    bool penNear_ = false;
    std::optional<QPointF> lastPen_;
};

}  // namespace orvane::app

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

    // Where the picture is shown: the size of the window's picture area (in Qt's device-independent
    // pixels), how many screen pixels one of those holds, and the size of the stream's picture.
    struct Placement {
        QSizeF view;
        QSizeF picture;
        double pixelRatio = 1;
    };

    // Each answers whether the event was turned into input (and so is taken). A point stands for the
    // centre of the screen pixel under it.
    bool mouse(const QMouseEvent& event, const Placement& placement);
    bool wheel(const QWheelEvent& event, const Placement& placement);
    bool tablet(const QTabletEvent& event, const Placement& placement);
    // The pen left the tablet's range.
    void penLeft();

  private:
    static std::optional<QPointF> place(QPointF point, const Placement& placement, bool clamp);
    void send(InputKind kind, QPointF at);

    Sink sink_;
    bool buttonDown_ = false;
    bool penDown_ = false;
    bool penNear_ = false;
    std::optional<QPointF> lastPen_;
};

}  // namespace orvane::app

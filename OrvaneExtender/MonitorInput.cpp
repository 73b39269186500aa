/*
 * Turns Qt pointer, wheel and pen events into input events and hands them to the sink. Each
 * handler first asks place() for the position within the picture, then picks the kind of event and
 * returns whether it took it. The button and pen flags carry over between calls: they let a drag
 * or stroke that began on the picture go on outside it, and tie a release to its press.
 */
#include "OrvaneExtender/MonitorInput.hpp"

#include <QInputDevice>
#include <QMouseEvent>
#include <QTabletEvent>
#include <QWheelEvent>
#include <cmath>
#include <numbers>

#include "OrvaneKit/Input/CoordinateMapper.hpp"

namespace orvane::app {

// A missing value and anything other than "off" count as on.
bool monitorSendsInput(const UserDefaults& defaults) {
    return defaults.string(monitorInputKey).value_or("on") != "off";
}

void setMonitorSendsInput(UserDefaults& defaults, bool on) {
    defaults.setString(monitorInputKey, on ? "on" : "off");
}

bool hasTabletDevice() {
    for (const QInputDevice* device : QInputDevice::devices()) {
        const auto type = device->type();
        if (type == QInputDevice::DeviceType::Stylus || type == QInputDevice::DeviceType::Airbrush ||
            type == QInputDevice::DeviceType::Puck) {
            return true;
        }
    }
    return false;
}

std::optional<QPointF> MonitorInput::place(QPointF point, const Placement& placement, bool clamp) {
    // The pixel's centre, not its top-left corner: scaled to the other display and cut to whole
    // pixels there, a corner lands on the pixel before whenever rounding leaves it a hair short, while
    // the centre lands on the matching pixel, the first and the last one too.
    const double ratio = placement.pixelRatio > 0 ? placement.pixelRatio : 1;
    // With a ratio of 1.5, a point at 10 lies in screen pixel 15, whose centre 15.5 goes back to
    // 10.33 in Qt's units.
    const auto centre = [ratio](double at) { return (std::floor(at * ratio) + 0.5) / ratio; };
    const QSizeF& view = placement.view;
    const QSizeF& picture = placement.picture;
    const auto normalized = CoordinateMapper::normalized(Point{centre(point.x()), centre(point.y())},
                                                         Size{view.width(), view.height()},
                                                         Size{picture.width(), picture.height()}, clamp);
    if (!normalized) {
        return std::nullopt;
    }
    return QPointF(normalized->x, normalized->y);
}

void MonitorInput::send(InputKind kind, QPointF at) {
    InputEvent event;
    event.kind = kind;
    event.x = float(at.x());
    event.y = float(at.y());
    sink_(event);
}

bool MonitorInput::mouse(const QMouseEvent& event, const Placement& placement) {
    // A drag that leaves the picture keeps going along its edge; anything else there is not ours.
    const auto at = place(event.position(), placement, buttonDown_);
    switch (event.type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            if (event.button() != Qt::LeftButton || !at) {
                return false;
            }
            // Qt reports the second press of a double click as its own type; it goes out as
            // another pointerDown, so two clicks make two pairs of down and up. The flag turns the
            // moves that follow into drags, placed with clamping.
            buttonDown_ = true;
            send(InputKind::pointerDown, *at);
            return true;
        case QEvent::MouseMove:
            if (!at) {
                return false;
            }
            send(buttonDown_ ? InputKind::pointerDrag : InputKind::pointerMove, *at);
            return true;
        case QEvent::MouseButtonRelease: {
            // A release counts when its press was taken. The flag is cleared before the position
            // is worked out again, so the drag ends here even if no position comes back.
            if (event.button() != Qt::LeftButton || !buttonDown_) {
                return false;
            }
            buttonDown_ = false;
            const auto clamped = place(event.position(), placement, true);
            if (clamped) {
                send(InputKind::pointerUp, *clamped);
            }
            return true;
        }
        default:
            return false;
    }
}

// The position is not clamped, so scrolling over the black bars is not taken, even in a drag. An
// angleDelta of 240 is two notches and gives 100 pixels.
bool MonitorInput::wheel(const QWheelEvent& event, const Placement& placement) {
    const auto at = place(event.position(), placement, false);
    if (!at) {
        return false;
    }
    // Touchpads give pixels; wheels give eighths of a degree, 120 to a notch.
    const QPointF amount = !event.pixelDelta().isNull()
                               ? QPointF(event.pixelDelta())
                               : QPointF(event.angleDelta()) / 120.0 * pixelsPerNotch;
    InputEvent input;
    input.kind = InputKind::scroll;
    input.x = float(at->x());
    input.y = float(at->y());
    input.dx = float(amount.x());
    input.dy = float(amount.y());
    sink_(input);
    return true;
}

bool MonitorInput::tablet(const QTabletEvent& event, const Placement& placement) {
    const auto at = place(event.position(), placement, penDown_);
    // A release goes on without a position, so that the pen flag can still be cleared; it then
    // uses the last place sent.
    if (!at && event.type() != QEvent::TabletRelease) {
        return false;
    }
    InputEvent input;
    // Qt gives the pen's lean towards x and y in degrees; the kit wants the angle above the surface
    // and its direction.
    const double tanX = std::tan(event.xTilt() * std::numbers::pi / 180);
    const double tanY = std::tan(event.yTilt() * std::numbers::pi / 180);
    const double altitude = std::numbers::pi / 2 - std::atan(std::hypot(tanX, tanY));
    const double azimuth = std::atan2(tanY, tanX);
    const auto tilt = CoordinateMapper::tilt(altitude, azimuth);
    input.pressure = float(event.pressure());
    input.tiltX = float(tilt.x);
    input.tiltY = float(tilt.y);
    const QPointF point = at ? *at : lastPen_.value_or(QPointF());
    input.x = float(point.x());
    input.y = float(point.y());
    switch (event.type()) {
        case QEvent::TabletPress:
            penDown_ = true;
            input.kind = InputKind::stylusDown;
            break;
        case QEvent::TabletMove:
            input.kind = penDown_ ? InputKind::stylusMove : InputKind::stylusHover;
            break;
        case QEvent::TabletRelease:
            if (!penDown_) {
                return false;
            }
            penDown_ = false;
            input.kind = InputKind::stylusUp;
            break;
        default:
            return false;
    }
    // Reached by taken events alone; penLeft() relies on these two for whether to report a leave
    // and where.
    penNear_ = true;
    lastPen_ = point;
    sink_(input);
    return true;
}

// Reports one leave per approach, at the last place sent; a second call before another pen event
// does nothing. The pen flag is reset as well, so later moves count as hovers until the next
// press.
void MonitorInput::penLeft() {
    if (!penNear_) {
        return;
    }
    penNear_ = false;
    penDown_ = false;
    InputEvent input;
    input.kind = InputKind::stylusLeave;
    const QPointF point = lastPen_.value_or(QPointF());
    input.x = float(point.x());
    input.y = float(point.y());
    sink_(input);
}

}  // namespace orvane::app

/*
 * Brings windows back when the screens change. Screen signals lead to schedule, which gathers a
 * burst of them into one placeAll; that asks keptOnScreen about each visible window and moves
 * those whose frame comes back different.
 */
#include "OrvaneExtender/KeepOnScreen.hpp"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "OrvaneKit/Runtime/KitLog.hpp"

namespace orvane::app {

// The overlap is measured per screen, not summed. An 800x600 frame has 480000 pixels: a 200x600
// overlap times 4 equals that and the frame stays, while 199x600 falls short and it moves. The
// 64-bit products keep large sizes from overflowing.
QRect keptOnScreen(const QRect& frame, const QList<QRect>& screens, const QRect& primaryArea) {
    const qint64 area = qint64(frame.width()) * frame.height();
    for (const QRect& screen : screens) {
        const QRect shared = frame.intersected(screen);
        if (!shared.isEmpty() && qint64(shared.width()) * shared.height() * 4 >= area) {
            return frame;
        }
    }
    // With no area to move to, the window is left alone.
    if (primaryArea.isEmpty()) {
        return frame;
    }
    QRect moved(QPoint(0, 0), frame.size().boundedTo(primaryArea.size()));
    moved.moveCenter(primaryArea.center());
    return moved;
}

KeepOnScreen::KeepOnScreen(QObject* parent) : QObject(parent) {
    for (QScreen* screen : QGuiApplication::screens()) {
        watch(screen);
    }
    connect(qApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        watch(screen);
        schedule();
    });
    connect(qApp, &QGuiApplication::screenRemoved, this, [this] { schedule(); });
    connect(qApp, &QGuiApplication::primaryScreenChanged, this, [this] { schedule(); });
}

void KeepOnScreen::watch(QScreen* screen) {
    connect(screen, &QScreen::geometryChanged, this, [this] { schedule(); });
}

// A layout change arrives as several events (outputs off, moved, the screen resized): act once after.
void KeepOnScreen::schedule() {
    // Later events do not restart the timer: placing runs about 250 ms after the first one.
    if (scheduled_) {
        return;
    }
    scheduled_ = true;
    QTimer::singleShot(250, this, [this] {
        // Cleared first, so a change that comes during placing schedules another round.
        scheduled_ = false;
        placeAll();
    });
}

void KeepOnScreen::placeAll() {
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary) {
        return;
    }
    QList<QRect> screens;
    for (QScreen* screen : QGuiApplication::screens()) {
        screens << screen->geometry();
    }
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible() || window->isFullScreen()) {
            continue;
        }
        const QRect frame = window->frameGeometry();
        // Visibility is judged by whole screens, but the target is the available area, which
        // leaves out panels and docks.
        const QRect kept = keptOnScreen(frame, screens, primary->availableGeometry());
        if (kept != frame) {
            kitLog(LogLevel::info, "moving window \"%s\" onto the primary display: its display went",
                   window->windowTitle().toUtf8().constData());
            window->move(kept.topLeft());  // a top-level window's position is its frame's
        }
    }
}

}  // namespace orvane::app

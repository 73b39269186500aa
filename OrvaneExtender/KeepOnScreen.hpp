// Keeps the application's windows where a person can see them: when a display goes or changes (a
// viewer's virtual display removed, the layout packed again), every visible top-level window that no
// longer lies on any display is moved onto the primary one. Where the windowing system places windows
// itself (Wayland), moving asks nothing of it and changes nothing.
#pragma once

#include <QList>
#include <QObject>
#include <QRect>

class QScreen;

namespace orvane::app {

// Where a window of `frame` goes: `frame` itself while a quarter of it or more lies on one of
// `screens`, else the same size (cut to the area) at the middle of `primaryArea`.
QRect keptOnScreen(const QRect& frame, const QList<QRect>& screens, const QRect& primaryArea);

class KeepOnScreen final : public QObject {
    Q_OBJECT
  public:
    // Watches the screens from now on; moves windows after each change, once the change has settled.
    explicit KeepOnScreen(QObject* parent = nullptr);

  private:
    // Moves every visible top-level window that needs it, now.
    static void placeAll();
    void watch(QScreen* screen);
    void schedule();
    bool scheduled_ = false;
};

}  // namespace orvane::app

// The monitor role's window content: the other computer's picture over black, full screen while it
// streams, with a waiting view in front while it does not. Pointer, wheel and pen input on the
// picture goes back to that computer unless switched off. While it shows a stream it keeps a Wayland
// screen awake (the system keeps an X11 one awake while a computer is connected). Keys stay here (the
// protocol carries none): Escape and F11 leave full screen, F11 enters it again, and Alt+F4 closes the window
// where no window manager takes it first.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <memory>

#include "OrvaneExtender/AppContext.hpp"
#include "OrvaneExtender/IdleInhibitor.hpp"
#include "OrvaneExtender/MonitorInput.hpp"
#include "OrvaneExtender/QtVideoSurface.hpp"
#include "OrvaneExtender/Style.hpp"
#include "OrvaneKit/Monitor/ViewerModel.hpp"

class QKeyEvent;
class QScreen;

namespace orvane::app {

// A window with this property set to true is not closed when a stream it showed ends (the main window
// where there is no tray: the way in).
inline constexpr const char* staysOpenProperty = "orvaneStaysOpen";

// This computer's hello for a screen (the main screen when none): the kit's hello with the screen's
// pixels, and pencil and hover on when a pen tablet is attached.
ViewerHello monitorHello(const System& system, UserDefaults& defaults, const QScreen* screen);

// "On the other Mac, open OrvaneExtender, choose Extend, then click Connect next to <name>."
QString connectInstruction(const std::string& deviceName);

class MonitorView final : public QWidget {
    Q_OBJECT
  public:
    MonitorView(std::shared_ptr<AppContext> context, std::shared_ptr<ViewerModel> model,
                QWidget* parent = nullptr);
    ~MonitorView() override;

    const std::shared_ptr<ViewerModel>& model() const { return model_; }
    QWidget* waitingView() const { return waiting_; }
    QCheckBox* inputSwitch() const { return sendInput_; }
    // "Press Esc or F11 to leave full screen", shown for `hintDuration` each time the window goes full
    // screen.
    QLabel* fullScreenHint() const { return hint_; }
    static constexpr std::chrono::milliseconds hintDuration{4000};
    // Whether the window keeps a Wayland screen awake now, and how.
    const IdleInhibitor* idleInhibitor() const { return idle_.get(); }

  protected:
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void tabletEvent(QTabletEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void refresh();
    void streamingChanged();
    void synchroniseFullScreen();
    void enterFullScreen();
    void closeAfterFullScreen();
    void windowStateChanged();
    void keepAwake();
    bool windowKey(const QKeyEvent& event);
    bool takesInput() const;
    MonitorInput::Placement placement() const;
    void mouse(QMouseEvent* event);

    const std::shared_ptr<AppContext> context_;
    const std::shared_ptr<ViewerModel> model_;
    QWidget* video_ = nullptr;
    QWidget* waiting_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* endReason_ = nullptr;
    QLabel* instruction_ = nullptr;
    QCheckBox* sendInput_ = nullptr;
    QLabel* hint_ = nullptr;
    QTimer hintTimer_;
    std::unique_ptr<IdleInhibitor> idle_;
    MonitorInput input_;
    QPointer<QWidget> window_;
    bool wasStreaming_ = false;
    bool closeWhenNormal_ = false;
    bool wasFullScreen_ = false;
    bool cursorHidden_ = false;
    Watches watches_;
};

}  // namespace orvane::app

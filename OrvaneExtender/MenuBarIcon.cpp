/*
 * Puts the program in the tray: a click on the icon toggles a frameless panel, which is placed
 * against the icon's rectangle and hides once another window becomes active. The icon object also
 * follows the current monitor model. When the role publishes another model, the watch on the old
 * one is dropped and the new one's streaming state decides whether the main window comes up.
 */
#include "OrvaneExtender/MenuBarIcon.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace orvane::app {

QIcon applicationIcon() {
    // Rendered sizes, which draw without Qt's SVG plugin (a QIcon of the SVG alone is empty without it).
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        icon.addFile(QString(":/icons/orvane-extender-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

TrayPanel::TrayPanel(std::shared_ptr<AppContext> context, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint),
      content_(new MenuBarContent(std::move(context), this)) {
    setWindowTitle("OrvaneExtender");
    setObjectName("trayPanel");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content_);
    connect(content_, &RoleSwitchedView::contentChanged, this, [this] { adjustSize(); });
}

void TrayPanel::showBeside(const QRect& icon) {
    adjustSize();
    QScreen* screen = icon.isValid() ? QGuiApplication::screenAt(icon.center()) : nullptr;
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    const QSize panel = sizeHint().expandedTo(size());
    QPoint at = icon.isValid() ? QPoint(icon.center().x() - panel.width() / 2, icon.bottom() + 4)
                               : QPoint(area.right() - panel.width(), area.top());
    // Above the icon when the tray is at the bottom of the screen.
    if (icon.isValid() && icon.center().y() > area.center().y()) {
        at.setY(icon.top() - panel.height() - 4);
    }
    // Keeps the panel in the usable area. With an area from 0 to 1919 and a panel 300 wide, an
    // icon centred at 1900 asks for 1750 and gets 1619. The inner max keeps the upper bound from
    // falling below the lower one when the panel is wider than the area, as std::clamp requires.
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - panel.width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() - panel.height())));
    move(at);
    show();
    raise();
    activateWindow();
}

void TrayPanel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && !isActiveWindow() && isVisible()) {
        hide();
    }
}

// The parameter is moved into context_, so the panel is built from the member, which is declared
// ahead of panel_ and therefore ready.
MenuBarIcon::MenuBarIcon(std::shared_ptr<AppContext> context, QObject* parent)
    : QObject(parent),
      context_(std::move(context)),
      tray_(new QSystemTrayIcon(applicationIcon(), this)),
      panel_(new TrayPanel(context_)) {
    tray_->setToolTip("OrvaneExtender");
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) {
            togglePanel();
        }
    });
    // The panel has no parent to delete it, so its end is tied to this object's.
    connect(this, &QObject::destroyed, panel_, &QObject::deleteLater);
    roleWatches_.on(context_->roles->monitor, [this] { watchMonitor(); });
    watchMonitor();
    tray_->show();
}

void MenuBarIcon::togglePanel() {
    if (panel_->isVisible()) {
        panel_->hide();
    } else {
        panel_->showBeside(tray_->geometry());
    }
}

void MenuBarIcon::watchMonitor() {
    modelWatches_.clear();
    streaming_ = false;
    auto model = context_->roles->monitor.get();
    if (!model) {
        return;
    }
    // Held weakly, so the watch does not keep a replaced model alive.
    std::weak_ptr<ViewerModel> weak = model;
    const auto follow = [this, weak] {
        auto current = weak.lock();
        const bool streaming = current && current->isStreaming.get();
        // Acts on the change from idle to streaming, not on further reports while streaming. The
        // direct call of follow() below catches a model that streams already.
        if (streaming && !streaming_ && context_->showMainWindow) {
            context_->showMainWindow();
        }
        streaming_ = streaming;
    };
    modelWatches_.on(model->isStreaming, follow);
    follow();
}

}  // namespace orvane::app

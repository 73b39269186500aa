// The tray icon (StatusNotifierItem or the XEmbed tray, whichever the desktop has) and the panel a
// click on it opens beside it. The panel closes when it loses focus. A computer that starts streaming
// to this monitor brings the main window up by itself.
#pragma once

#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>
#include <functional>
#include <memory>

#include "OrvaneExtender/AppContext.hpp"
#include "OrvaneExtender/RoleContent.hpp"
#include "OrvaneExtender/Style.hpp"

namespace orvane::app {

class TrayPanel final : public QWidget {
    Q_OBJECT
  public:
    explicit TrayPanel(std::shared_ptr<AppContext> context, QWidget* parent = nullptr);

    MenuBarContent* content() const { return content_; }
    // Opens the panel next to the icon's rectangle (on the screen edge the icon sits on).
    void showBeside(const QRect& icon);

  protected:
    void changeEvent(QEvent* event) override;

  private:
    MenuBarContent* content_;
};

class MenuBarIcon final : public QObject {
    Q_OBJECT
  public:
    MenuBarIcon(std::shared_ptr<AppContext> context, QObject* parent = nullptr);

    QSystemTrayIcon* tray() const { return tray_; }
    TrayPanel* panel() const { return panel_; }
    void togglePanel();

  private:
    void watchMonitor();

    const std::shared_ptr<AppContext> context_;
    QSystemTrayIcon* tray_;
    TrayPanel* panel_;
    Watches roleWatches_;
    Watches modelWatches_;
    bool streaming_ = false;
};

// The application's icon: two displays, drawn for the tray at any size.
QIcon applicationIcon();

}  // namespace orvane::app

// The windows' top-level content, which follows the role: the monitor's view while the monitor role
// has its model, the extender window otherwise. `RootView` fills the main window, `MenuBarContent` the
// tray panel (with the version line and the quit button under it).
#pragma once

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <memory>

#include "OrvaneExtender/AppContext.hpp"
#include "OrvaneExtender/Style.hpp"

class QScreen;

namespace orvane::app {

// Hosts one child made for the current role, made again (after the current event) when the role or
// the monitor model changes, so a role picker inside it may switch roles.
class RoleSwitchedView : public QWidget {
    Q_OBJECT
  public:
    using Maker = std::function<QWidget*(QWidget* parent)>;
    RoleSwitchedView(std::shared_ptr<AppContext> context, QWidget* parent);

    QWidget* content() const { return content_; }
    // Rebuilds the content now (tests call it instead of waiting for the queued rebuild).
    void rebuild();

  signals:
    void contentChanged();

  protected:
    // The content for the current state of the role controller.
    virtual QWidget* makeContent() = 0;
    void scheduleRebuild();

    const std::shared_ptr<AppContext> context_;
    QVBoxLayout* layout_;

  private:
    QPointer<QWidget> content_;
    bool scheduled_ = false;
    Watches watches_;
};

class RootView final : public RoleSwitchedView {
    Q_OBJECT
  public:
    explicit RootView(std::shared_ptr<AppContext> context, QWidget* parent = nullptr);

  protected:
    QWidget* makeContent() override;
};

class MenuBarContent final : public RoleSwitchedView {
    Q_OBJECT
  public:
    static constexpr int width = 560;

    explicit MenuBarContent(std::shared_ptr<AppContext> context, QWidget* parent = nullptr);

    // The extender content's height: the screen's available height less 80, at most 900; 720 without
    // a screen.
    static int extendHeight(const QScreen* screen);

  protected:
    QWidget* makeContent() override;
};

// The main window: "OrvaneExtender", the root view, at least 640 x 640.
class MainWindow final : public QWidget {
    Q_OBJECT
  public:
    explicit MainWindow(std::shared_ptr<AppContext> context, QWidget* parent = nullptr);
    RootView* root() const { return root_; }
    // Where there is no tray, the window is the way in and out: it shows the version and "Quit
    // OrvaneExtender" below the root view, and the user's closing it quits.
    void offerQuit();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    std::shared_ptr<AppContext> context_;
    RootView* root_;
    bool offersQuit_ = false;
    QWidget* quitBar_ = nullptr;
};

}  // namespace orvane::app

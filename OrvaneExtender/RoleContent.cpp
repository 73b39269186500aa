/*
 * Fills the main window and the tray panel with a child widget chosen from the role controller's
 * state, and swaps that child when the state changes. A change of role or monitor model does not
 * swap at once: it queues one rebuild, which discards the old child and lays in whatever the
 * subclass's makeContent returns. Each subclass runs the first rebuild in its own constructor. The
 * quit bar sits outside the swapped child, so it survives role changes.
 */
#include "OrvaneExtender/RoleContent.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>

#include "OrvaneExtender/AppVersion.hpp"
#include "OrvaneExtender/ContentView.hpp"
#include "OrvaneExtender/MonitorStatus.hpp"
#include "OrvaneExtender/MonitorView.hpp"

namespace orvane::app {

RoleSwitchedView::RoleSwitchedView(std::shared_ptr<AppContext> context, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    watches_.add(context_->roles->observeRole([this](ChangePhase phase) {
        // The rebuild reads the role back from the controller, so it waits for the notice that
        // comes after the change.
        if (phase == ChangePhase::didChange) {
            scheduleRebuild();
        }
    }));
    watches_.on(context_->roles->monitor, [this] { scheduleRebuild(); });
}

void RoleSwitchedView::scheduleRebuild() {
    // One switch can report both a new role and a new model; the flag folds such notices into a
    // single rebuild.
    if (scheduled_) {
        return;
    }
    scheduled_ = true;
    QMetaObject::invokeMethod(this, &RoleSwitchedView::rebuild, Qt::QueuedConnection);
}

void RoleSwitchedView::rebuild() {
    // Cleared before makeContent runs, so a change reported while the new child is being built
    // queues another rebuild.
    scheduled_ = false;
    if (content_) {
        layout_->removeWidget(content_);
        // The old child lives on until its deferred deletion, so it is hidden and out of the
        // layout before the new one appears.
        content_->hide();
        // Later: the click that switched the role may still be running inside it.
        content_->deleteLater();
    }
    content_ = makeContent();
    // Index 0 keeps the content above a quit bar already in the layout, and stretch 1 gives it the
    // spare height.
    layout_->insertWidget(0, content_, 1);
    content_->show();
    emit contentChanged();
}

RootView::RootView(std::shared_ptr<AppContext> context, QWidget* parent)
    : RoleSwitchedView(std::move(context), parent) {
    // Not in the base constructor: makeContent is still pure virtual there.
    rebuild();
}

QWidget* RootView::makeContent() {
    const auto& roles = context_->roles;
    // Role and model are separate observables, so the role can be monitor while the model is null.
    // The extender view stands in until the model's own notice brings a rebuild.
    if (roles->role() == AppRole::monitor && roles->monitor.get()) {
        return new MonitorView(context_, roles->monitor.get(), this);
    }
    return new ContentView(context_, false, 4, this);
}

namespace {

// A divider, then the version and "Quit OrvaneExtender", at the bottom of `layout`.
QWidget* addQuitBar(QVBoxLayout* layout, QWidget* owner, const std::shared_ptr<AppContext>& context) {
    auto* bar = new QWidget(owner);
    auto* column = new QVBoxLayout(bar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* divider = new QFrame(bar);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setStyleSheet("color: rgba(127, 127, 127, 90);");
    column->addWidget(divider);
    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(12, 12, 12, 12);
    auto* version = style::secondary(versionText(appVersion(), appBuild()), bar);
    version->setWordWrap(false);
    bottom->addWidget(version);
    bottom->addStretch(1);
    auto* quit = new QPushButton("Quit OrvaneExtender", bar);
    quit->setObjectName("quit");
    // The connection holds the context weakly and so does not prolong its life; a click without a
    // context or a quit handler does nothing.
    QObject::connect(quit, &QPushButton::clicked, owner, [weak = std::weak_ptr<AppContext>(context)] {
        if (auto context = weak.lock(); context && context->quit) {
            context->quit();
        }
    });
    bottom->addWidget(quit);
    column->addLayout(bottom);
    layout->addWidget(bar);
    return bar;
}

}  // namespace

MenuBarContent::MenuBarContent(std::shared_ptr<AppContext> context, QWidget* parent)
    : RoleSwitchedView(std::move(context), parent) {
    setFixedWidth(width);
    addQuitBar(layout_, this, context_);
    rebuild();
}

int MenuBarContent::extendHeight(const QScreen* screen) {
    // An available height of 800 gives 720, and 1080 gives min(1000, 900) = 900.
    return screen ? std::min(screen->availableGeometry().height() - 80, 900) : 720;
}

QWidget* MenuBarContent::makeContent() {
    const auto& roles = context_->roles;
    if (roles->role() == AppRole::monitor && roles->monitor.get()) {
        return new MonitorStatus(context_, roles->monitor.get(), this);
    }
    auto* view = new ContentView(context_, true, 4, this);
    view->setFixedHeight(extendHeight(QGuiApplication::primaryScreen()));
    return view;
}

MainWindow::MainWindow(std::shared_ptr<AppContext> context, QWidget* parent)
    : QWidget(parent, Qt::Window), context_(std::move(context)), root_(new RootView(context_, this)) {
    setWindowTitle("OrvaneExtender");
    setObjectName("main");
    setMinimumSize(640, 640);
    resize(760, 860);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(root_);
}

void MainWindow::offerQuit() {
    // A second call would add a second bar.
    if (offersQuit_) {
        return;
    }
    offersQuit_ = true;
    // The monitor role closes its window after a stream it showed full screen: not this one, which is the
    // way in without a tray.
    setProperty(staysOpenProperty, true);
    // The cast relies on the constructor having installed a QVBoxLayout.
    quitBar_ = addQuitBar(static_cast<QVBoxLayout*>(layout()), this, context_);
    // The window may be full screen already, and then no state change follows to hide the bar.
    quitBar_->setVisible(!isFullScreen());
}

void MainWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Nothing but the picture while a stream is shown full screen.
    if (event->type() == QEvent::WindowStateChange && quitBar_) {
        quitBar_->setVisible(!isFullScreen());
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // The user's closing (the window manager's, spontaneous) quits; the program's own closing (Quit
    // closes every window first) does not ask again.
    if (offersQuit_ && event->spontaneous() && context_->quit) {
        context_->quit();
    }
}

}  // namespace orvane::app

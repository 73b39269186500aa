/*
 * Builds the content of the main window and the tray panel from the current role and swaps it when
 * the role or the monitor model changes. A change only queues a rebuild; rebuild then retires the
 * old child, asks makeContent for a new one and emits contentChanged.
 */
#include "OrvaneExtender/RoleContent.hpp"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QScreen>

#include "OrvaneExtender/AppVersion.hpp"
#include "OrvaneExtender/ContentView.hpp"
#include "OrvaneExtender/MonitorStatus.hpp"
#include "OrvaneExtender/MonitorView.hpp"

namespace orvane::app {

// Makes no content yet: makeContent is pure virtual here, so each derived constructor calls
// rebuild itself.
RoleSwitchedView::RoleSwitchedView(std::shared_ptr<AppContext> context, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    watches_.add(context_->roles->observeRole([this](ChangePhase phase) {
        // Waits for the phase after the change, when the controller already reports the new role.
        if (phase == ChangePhase::didChange) {
            scheduleRebuild();
        }
    }));
    watches_.on(context_->roles->monitor, [this] { scheduleRebuild(); });
}

// Several changes within one event, such as a new role followed by its model, lead to a single
// rebuild.
void RoleSwitchedView::scheduleRebuild() {
    if (scheduled_) {
        return;
    }
    scheduled_ = true;
    QMetaObject::invokeMethod(this, &RoleSwitchedView::rebuild, Qt::QueuedConnection);
}

void RoleSwitchedView::rebuild() {
    scheduled_ = false;
    if (content_) {
        layout_->removeWidget(content_);
        content_->hide();
        // Later: the click that switched the role may still be running inside it.
        content_->deleteLater();
    }
    content_ = makeContent();
    // Index 0 keeps new content above the divider and bottom row of the tray panel, and stretch 1
    // gives it the spare height.
    layout_->insertWidget(0, content_, 1);
    content_->show();
    emit contentChanged();
}

RootView::RootView(std::shared_ptr<AppContext> context, QWidget* parent)
    : RoleSwitchedView(std::move(context), parent) {
    rebuild();
}

// The role can be monitor while there is no model, before it is made or when the factory gives
// none; the extender content is shown then.
QWidget* RootView::makeContent() {
    const auto& roles = context_->roles;
    if (roles->role() == AppRole::monitor && roles->monitor.get()) {
        return new MonitorView(context_, roles->monitor.get(), this);
    }
    return new ContentView(context_, false, 4, this);
}

MenuBarContent::MenuBarContent(std::shared_ptr<AppContext> context, QWidget* parent)
    : RoleSwitchedView(std::move(context), parent) {
    setFixedWidth(width);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setStyleSheet("color: rgba(127, 127, 127, 90);");
    layout_->addWidget(divider);
    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(12, 12, 12, 12);
    auto* version = style::secondary(versionText(appVersion(), appBuild()), this);
    version->setWordWrap(false);
    bottom->addWidget(version);
    bottom->addStretch(1);
    auto* quit = new QPushButton("Quit OrvaneExtender", this);
    connect(quit, &QPushButton::clicked, this, [this] {
        if (context_->quit) {
            context_->quit();
        }
    });
    bottom->addWidget(quit);
    layout_->addLayout(bottom);
    rebuild();
}

// An available height of 768 gives 688; 1040 would give 960 and is held to 900.
int MenuBarContent::extendHeight(const QScreen* screen) {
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
    : QWidget(parent, Qt::Window), root_(new RootView(std::move(context), this)) {
    setWindowTitle("OrvaneExtender");
    setObjectName("main");
    setMinimumSize(640, 640);
    resize(760, 860);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(root_);
}

}  // namespace orvane::app

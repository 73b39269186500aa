#include "OrvaneExtender/MonitorView.hpp"

#include <QScreen>
#include <QTimer>

#include <QApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include "OrvaneExtender/RolePicker.hpp"
#include "OrvaneExtender/Style.hpp"
#include "OrvaneKit/Platform/Linux/System/LinuxSystem.hpp"

namespace orvane::app {

ViewerHello monitorHello(const System& system, UserDefaults& defaults, const QScreen* screen) {
    std::optional<ScreenInfo> info;
    if (screen) {
        // X11 has one scale for the whole desktop: the one the system reports for its main screen.
        const auto main = system.mainScreen();
        const double scale = main ? main->scale : 1.0;
        const QSize pixels = screen->geometry().size() * screen->devicePixelRatio();
        info = screenOfPixels(pixels.width(), pixels.height(), scale);
    }
    ViewerHello hello = ViewerModel::currentDeviceHello(system, defaults, info);
    hello.pencil = hello.hover = hasTabletDevice();
    return hello;
}

QString connectInstruction(const std::string& deviceName) {
    return "On the other computer, open OrvaneExtender, choose Extend, then click Connect next to " +
           QString::fromStdString(deviceName) + ".";
}

namespace {

QLabel* whiteLabel(const QString& text, double points, bool bold, int alpha, QWidget* parent) {
    auto* label = style::label(text, parent);
    style::setPointSize(label, points, bold);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(255, 255, 255, alpha));
    label->setPalette(palette);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

}  // namespace

MonitorView::MonitorView(std::shared_ptr<AppContext> context, std::shared_ptr<ViewerModel> model,
                         QWidget* parent)
    : QWidget(parent),
      context_(std::move(context)),
      model_(std::move(model)),
      input_([this](const InputEvent& event) { model_->send(event); }) {
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setMouseTracking(true);
    setTabletTracking(true);

    auto* layers = new QGridLayout(this);
    layers->setContentsMargins(0, 0, 0, 0);
    if (auto surface = std::dynamic_pointer_cast<QtVideoSurface>(model_->decoder()->displayLayer())) {
        video_ = makeVideoView(surface, chooseVideoPath(), this);
        video_->setMouseTracking(true);
        video_->setTabletTracking(true);
        layers->addWidget(video_, 0, 0);
    }

    waiting_ = new QWidget(this);
    waiting_->setObjectName("waiting");
    auto* column = new QVBoxLayout(waiting_);
    column->setSpacing(24);
    column->setAlignment(Qt::AlignCenter);
    auto* picker = new RolePicker(context_->roles, waiting_);
    column->addWidget(picker, 0, Qt::AlignHCenter);
    auto* symbol = style::label(waiting_);
    symbol->setPixmap(style::symbol("desktopcomputer", 72, QColor(255, 255, 255, 217)));
    symbol->setAlignment(Qt::AlignCenter);
    column->addWidget(symbol);
    column->addWidget(whiteLabel("Monitor", 26, true, 255, waiting_));
    status_ = whiteLabel({}, 16, false, 217, waiting_);
    column->addWidget(status_);
    endReason_ = whiteLabel({}, 12, false, 255, waiting_);
    QPalette warm = endReason_->palette();
    warm.setColor(QPalette::WindowText, QColor(0xff, 0xb3, 0x40));
    endReason_->setPalette(warm);
    endReason_->setWordWrap(true);
    column->addWidget(endReason_);
    instruction_ = whiteLabel(connectInstruction(model_->deviceName()), 12, false, 217, waiting_);
    instruction_->setWordWrap(true);
    // A fixed width gives the wrapped text the height of all its lines.
    instruction_->setFixedWidth(460);
    column->addWidget(instruction_, 0, Qt::AlignHCenter);
    sendInput_ = new QCheckBox("Send pointer and pen input to the other computer", waiting_);
    sendInput_->setStyleSheet("QCheckBox { color: rgba(255, 255, 255, 217); }");
    sendInput_->setChecked(monitorSendsInput(*context_->defaults));
    connect(sendInput_, &QCheckBox::toggled, this,
            [this](bool on) { setMonitorSendsInput(*context_->defaults, on); });
    column->addWidget(sendInput_, 0, Qt::AlignHCenter);
    layers->addWidget(waiting_, 0, 0);

    watches_.on(model_->statusText, [this] { refresh(); });
    watches_.on(model_->lastEndReason, [this] { refresh(); });
    watches_.on(model_->isStreaming, [this] { streamingChanged(); });
    qApp->installEventFilter(this);
    refresh();
}

MonitorView::~MonitorView() {
    if (cursorHidden_) {
        unsetCursor();
    }
}

void MonitorView::refresh() {
    status_->setText(QString::fromStdString(model_->statusText.get()));
    endReason_->setText(QString::fromStdString(model_->lastEndReason.get()));
    endReason_->setVisible(!model_->lastEndReason.get().empty());
    waiting_->setVisible(!model_->isStreaming.get());
}

void MonitorView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (window_ == window()) {
        return;
    }
    window_ = window();
    // The hello describes the screen this window is on, as it is now.
    if (context_->system) {
        const ViewerHello hello = monitorHello(*context_->system, *context_->defaults, window_->screen());
        model_->server()->helloProvider = [hello] { return hello; };
    }
    window_->installEventFilter(this);
    wasStreaming_ = model_->isStreaming.get();
    synchroniseFullScreen();
}

void MonitorView::streamingChanged() {
    refresh();
    const bool streaming = model_->isStreaming.get();
    synchroniseFullScreen();
    if (wasStreaming_ && !streaming) {
        closeAfterFullScreen();
    }
    wasStreaming_ = streaming;
}

void MonitorView::synchroniseFullScreen() {
    if (!window_) {
        return;
    }
    const bool streaming = model_->isStreaming.get();
    if (streaming != window_->isFullScreen()) {
        if (streaming) {
            window_->showFullScreen();
            // Without a window manager (or with one that ignores the request) nothing resizes the window:
            // cover the screen ourselves.
            QTimer::singleShot(500, window_, [window = window_] {
                if (window && window->isFullScreen() && window->screen() &&
                    window->geometry() != window->screen()->geometry()) {
                    window->setGeometry(window->screen()->geometry());
                }
            });
        } else {
            window_->showNormal();
        }
    }
    if (streaming && !cursorHidden_) {
        // Hidden until the pointer moves, so it does not sit on the picture.
        setCursor(Qt::BlankCursor);
        cursorHidden_ = true;
    }
}

void MonitorView::closeAfterFullScreen() {
    if (!window_) {
        return;
    }
    if (!window_->isFullScreen()) {
        window_->close();
    } else {
        closeWhenNormal_ = true;
    }
}

bool MonitorView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::WindowStateChange && closeWhenNormal_ &&
        !window_->isFullScreen()) {
        closeWhenNormal_ = false;
        QMetaObject::invokeMethod(window_, &QWidget::close, Qt::QueuedConnection);
    }
    if (event->type() == QEvent::TabletLeaveProximity && takesInput()) {
        input_.penLeft();
    }
    return QWidget::eventFilter(watched, event);
}

bool MonitorView::takesInput() const {
    return model_->isStreaming.get() && monitorSendsInput(*context_->defaults);
}

QSizeF MonitorView::pictureSize() const {
    const Size content = model_->decoder()->contentSize();
    return QSizeF(content.width, content.height);
}

void MonitorView::mouse(QMouseEvent* event) {
    if (event->type() == QEvent::MouseMove && cursorHidden_) {
        unsetCursor();
        cursorHidden_ = false;
    }
    if (!takesInput() || !input_.mouse(*event, QSizeF(size()), pictureSize())) {
        event->ignore();
    }
}

void MonitorView::mousePressEvent(QMouseEvent* event) {
    mouse(event);
}
void MonitorView::mouseMoveEvent(QMouseEvent* event) {
    mouse(event);
}
void MonitorView::mouseReleaseEvent(QMouseEvent* event) {
    mouse(event);
}
void MonitorView::mouseDoubleClickEvent(QMouseEvent* event) {
    mouse(event);
}

void MonitorView::wheelEvent(QWheelEvent* event) {
    if (!takesInput() || !input_.wheel(*event, QSizeF(size()), pictureSize())) {
        event->ignore();
    }
}

void MonitorView::tabletEvent(QTabletEvent* event) {
    // Taken pen events are not repeated as mouse events.
    if (takesInput() && input_.tablet(*event, QSizeF(size()), pictureSize())) {
        event->accept();
    } else {
        event->ignore();
    }
}

}  // namespace orvane::app

/*
 * Shows a computer's stream in a window and sends the input made there back through the model. The
 * video, the waiting page and the full-screen hint share one grid cell. The model's streaming flag
 * drives the rest: a start hides the waiting page, goes full screen, blanks the cursor and holds
 * off idling, and an end leaves full screen and closes the window unless a property keeps it open.
 * The window is known from the first show event on, so the steps that need it check for it or run
 * after that. An event filter catches window changes, keys and the pen's leaving.
 */
#include "OrvaneExtender/MonitorView.hpp"

#include <QApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QScreen>
#include <QStyleOption>
#include <QTimer>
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
        // Geometry is in device-independent pixels: 1280 x 720 at a ratio of 1.5 is a screen of
        // 1920 x 1080 pixels. Without a screen, info stays empty.
        const QSize pixels = screen->geometry().size() * screen->devicePixelRatio();
        info = screenOfPixels(pixels.width(), pixels.height(), scale);
    }
    ViewerHello hello = ViewerModel::currentDeviceHello(system, defaults, info);
    hello.pencil = hello.hover = hasTabletDevice();
    return hello;
}

QString connectInstruction(const std::string& deviceName) {
    return "On the other Mac, open OrvaneExtender, choose Extend, then click Connect next to " +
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

// The input switch's box, drawn to be seen on the black window: a light outline when off, filled with
// the accent colour and a white tick when on.
class SwitchOnBlackStyle final : public QProxyStyle {
  public:
    static constexpr int boxSize = 18;

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element != PE_IndicatorCheckBox) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        const bool on = option->state & State_On;
        // The pen is 2 wide and centred on the outline, so the box is inset by 1: for an 18-pixel
        // square the outline runs from 1 to 17 and its stroke covers 0 to 18.
        const QRectF box = QRectF(option->rect).adjusted(1, 1, -1, -1);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(QPen(on ? style::accent() : QColor(255, 255, 255, 230), 2));
        painter->setBrush(on ? style::accent() : QColor(255, 255, 255, 30));
        painter->drawRoundedRect(box, 4, 4);
        if (on) {
            QPainterPath tick;
            tick.moveTo(box.left() + box.width() * 0.24, box.top() + box.height() * 0.52);
            tick.lineTo(box.left() + box.width() * 0.43, box.top() + box.height() * 0.72);
            tick.lineTo(box.left() + box.width() * 0.77, box.top() + box.height() * 0.30);
            painter->setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter->setBrush(Qt::NoBrush);
            painter->drawPath(tick);
        }
        painter->restore();
    }

    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        if (metric == PM_IndicatorWidth || metric == PM_IndicatorHeight) {
            return boxSize;
        }
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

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
    // Without tracking, Qt reports moves while a button or the pen is down and no others, so
    // neither hovering nor the cursor's return would work.
    setMouseTracking(true);
    setTabletTracking(true);

    auto* layers = new QGridLayout(this);
    layers->setContentsMargins(0, 0, 0, 0);
    if (auto surface = std::dynamic_pointer_cast<QtVideoSurface>(model_->decoder()->displayLayer())) {
        video_ = makeVideoView(surface, chooseVideoPath(), this);
        // The video widget covers this one, and tracking is set per widget, so it needs its own
        // for such moves to pass on to this view.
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
    auto* switchStyle = new SwitchOnBlackStyle;
    // setStyle() does not take ownership, so the check box is made the style's parent and deletes
    // it.
    switchStyle->setParent(sendInput_);
    sendInput_->setStyle(switchStyle);
    QPalette light = sendInput_->palette();
    light.setColor(QPalette::WindowText, QColor(255, 255, 255, 217));
    sendInput_->setPalette(light);
    sendInput_->setChecked(monitorSendsInput(*context_->defaults));
    connect(sendInput_, &QCheckBox::toggled, this,
            [this](bool on) { setMonitorSendsInput(*context_->defaults, on); });
    column->addWidget(sendInput_, 0, Qt::AlignHCenter);
    layers->addWidget(waiting_, 0, 0);

    hint_ = style::label("Press Esc or F11 to leave full screen", this);
    hint_->setObjectName("fullScreenHint");
    style::setPointSize(hint_, 14);
    // The margin keeps it off the screen's top edge, over the picture.
    hint_->setStyleSheet(
        "QLabel { color: white; background: rgba(0, 0, 0, 200); margin-top: 40px;"
        " border: 1px solid rgba(255, 255, 255, 110); border-radius: 10px;"
        " padding: 10px 20px; }");
    hint_->setAttribute(Qt::WA_TransparentForMouseEvents);
    hint_->hide();
    layers->addWidget(hint_, 0, 0, Qt::AlignTop | Qt::AlignHCenter);
    hintTimer_.setSingleShot(true);
    hintTimer_.setInterval(hintDuration);
    connect(&hintTimer_, &QTimer::timeout, hint_, &QWidget::hide);

    watches_.on(model_->statusText, [this] { refresh(); });
    watches_.on(model_->lastEndReason, [this] { refresh(); });
    watches_.on(model_->isStreaming, [this] { streamingChanged(); });
    // On the whole application, since keys go to whichever widget has the focus and Qt sends the
    // pen's leaving to the application object.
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
    // Set up once per window: later shows of the same window stop here, and a move to another
    // window does it again.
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
    wasFullScreen_ = window_->isFullScreen();
    synchroniseFullScreen();
    keepAwake();
}

// Brings the inhibition in line with the present state, so it can be called after any change: it
// is held while the window is visible and a stream runs, and dropped otherwise. One already held
// is left alone.
void MonitorView::keepAwake() {
    if (!window_ || !window_->isVisible() || !model_->isStreaming.get()) {
        idle_.reset();
    } else if (!idle_) {
        idle_ = IdleInhibitor::forWindow(
            window_->windowHandle(),
            QString::fromUtf8(ViewerModel::awakeReason.data(), ViewerModel::awakeReason.size()));
    }
}

void MonitorView::streamingChanged() {
    refresh();
    keepAwake();
    const bool streaming = model_->isStreaming.get();
    // Leaving full screen is asked for first, so closeAfterFullScreen() can see whether the window
    // has left it yet. wasStreaming_ is updated last because the test needs the old value; a
    // repeated report of no stream closes nothing.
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
    // Acts when the two differ: a stream in a normal window enters full screen, no stream in a
    // full-screen one leaves it, and a match changes nothing.
    if (streaming != window_->isFullScreen()) {
        if (streaming) {
            enterFullScreen();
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

// The check half a second later looks at the state again, so a window that has left full screen by
// then is not resized. The window is the timer's context, so the check is dropped if it is
// destroyed.
void MonitorView::enterFullScreen() {
    window_->showFullScreen();
    // Without a window manager (or with one that ignores the request) nothing resizes the window: cover
    // the screen ourselves.
    QTimer::singleShot(500, window_, [window = window_] {
        if (window && window->isFullScreen() && window->screen() &&
            window->geometry() != window->screen()->geometry()) {
            window->setGeometry(window->screen()->geometry());
        }
    });
}

void MonitorView::windowStateChanged() {
    const bool fullScreen = window_->isFullScreen();
    // The hint appears on the change into full screen; further state events while there do not
    // restart its timer. Leaving hides it early.
    if (fullScreen && !wasFullScreen_) {
        hint_->show();
        hint_->raise();
        hintTimer_.start();
    } else if (!fullScreen) {
        hint_->hide();
        hintTimer_.stop();
    }
    wasFullScreen_ = fullScreen;
}

// Needs window_ to be set, which eventFilter() checks before calling. Leaving is tested first, so
// F11 toggles: out when full screen, in when normal and streaming. Escape in a normal window is
// not taken and goes on to the focused widget.
bool MonitorView::windowKey(const QKeyEvent& event) {
    const int key = event.key();
    if ((key == Qt::Key_Escape || key == Qt::Key_F11) && window_->isFullScreen()) {
        window_->showNormal();
        return true;
    }
    if (key == Qt::Key_F11 && model_->isStreaming.get()) {
        enterFullScreen();
        return true;
    }
    // A window manager takes this key itself; without one, it is ours.
    if (key == Qt::Key_F4 && event.modifiers() == Qt::AltModifier) {
        window_->close();
        return true;
    }
    return false;
}

// Closes now or notes the wish in closeWhenNormal_, which eventFilter() carries out at the state
// change that ends full screen. A window with staysOpenProperty set is left open.
void MonitorView::closeAfterFullScreen() {
    if (!window_ || window_->property(staysOpenProperty).toBool()) {
        return;
    }
    if (!window_->isFullScreen()) {
        window_->close();
    } else {
        closeWhenNormal_ = true;
    }
}

bool MonitorView::eventFilter(QObject* watched, QEvent* event) {
    // A window shown again has a new surface: the inhibition goes with the old one.
    if (watched == window_ && event->type() == QEvent::Hide) {
        idle_.reset();
    }
    if (watched == window_ && event->type() == QEvent::Show) {
        // A filter runs before the window handles the event; queued, keepAwake() runs after the
        // showing is done.
        QMetaObject::invokeMethod(this, &MonitorView::keepAwake, Qt::QueuedConnection);
    }
    if (watched == window_ && event->type() == QEvent::WindowStateChange) {
        windowStateChanged();
        if (closeWhenNormal_ && !window_->isFullScreen()) {
            // Cleared before the close is queued, so one wish gives one close. The queue lets the
            // state change reach the window first.
            closeWhenNormal_ = false;
            QMetaObject::invokeMethod(window_, &QWidget::close, Qt::QueuedConnection);
        }
    }
    // Keys for any widget of the window, whichever has the focus.
    if (event->type() == QEvent::KeyPress && window_) {
        // Key presses also pass through objects that are not widgets, such as the native window;
        // the cast leaves those out, and the key is handled at the widget.
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->window() == window_ && windowKey(static_cast<const QKeyEvent&>(*event))) {
            return true;
        }
    }
    if (event->type() == QEvent::TabletLeaveProximity && takesInput()) {
        input_.penLeft();
    }
    return QWidget::eventFilter(watched, event);
}

// The setting is read at each event, so a toggle of the check box counts from the next one.
bool MonitorView::takesInput() const {
    return model_->isStreaming.get() && monitorSendsInput(*context_->defaults);
}

// The layout has no margins, so the video fills this view and positions in one match the other.
MonitorInput::Placement MonitorView::placement() const {
    const Size content = model_->decoder()->contentSize();
    return {QSizeF(size()), QSizeF(content.width, content.height), devicePixelRatioF()};
}

void MonitorView::mouse(QMouseEvent* event) {
    // Brings the cursor back at the first move, whether or not input is sent to the other side.
    if (event->type() == QEvent::MouseMove && cursorHidden_) {
        unsetCursor();
        cursorHidden_ = false;
    }
    // takesInput() comes first, so without a stream or with the switch off input_ sees nothing. An
    // ignored event goes on to the parent widget.
    if (!takesInput() || !input_.mouse(*event, placement())) {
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
    if (!takesInput() || !input_.wheel(*event, placement())) {
        event->ignore();
    }
}

void MonitorView::tabletEvent(QTabletEvent* event) {
    // Taken pen events are not repeated as mouse events.
    if (takesInput() && input_.tablet(*event, placement())) {
        event->accept();
    } else {
        // Qt repeats refused pen events as mouse events, which mouse() then gets to judge.
        event->ignore();
    }
}

}  // namespace orvane::app

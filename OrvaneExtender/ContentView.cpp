#include "OrvaneExtender/ContentView.hpp"

#include <QHBoxLayout>
#include <QPainter>

#include "OrvaneExtender/AirPlaySection.hpp"
#include "OrvaneExtender/BrowserViewersSection.hpp"
#include "OrvaneExtender/LoginItem.hpp"
#include "OrvaneExtender/RolePicker.hpp"
#include "OrvaneExtender/Style.hpp"
#include "OrvaneKit/Input/InputInjector.hpp"

namespace orvane::app {

namespace {

// The rounded page the blocks stand on, with the accent edge along its outline.
class RoundedPage final : public QWidget {
  public:
    RoundedPage(double edgeStroke, QWidget* parent) : QWidget(parent), edgeStroke_(edgeStroke) {}

  protected:
    void paintEvent(QPaintEvent*) override {
        constexpr double cornerRadius = 16;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double inset = edgeStroke_ / 2;
        const QRectF outline = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
        painter.setBrush(palette().color(QPalette::Window));
        painter.setPen(edgeStroke_ > 0 ? QPen(style::accent(), edgeStroke_) : Qt::NoPen);
        painter.drawRoundedRect(outline, cornerRadius, cornerRadius);
    }

  private:
    double edgeStroke_;
};

QLabel* stateLabel(QWidget* parent) {
    auto* label = style::label(parent);
    style::setPointSize(label, label->font().pointSizeF(), true);
    return label;
}

}  // namespace

ContentView::ContentView(std::shared_ptr<AppContext> context, bool inMenu, double edgeStroke, QWidget* parent)
    : QScrollArea(parent), context_(std::move(context)), server_(context_->roles->server()), inMenu_(inMenu) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new RoundedPage(edgeStroke, this);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(24, 20, 24, 24);
    layout->setSpacing(26);
    layout->addWidget(viewersBlock());
    if (context_->browserViewers) {
        layout->addWidget(new BrowserViewersSection(context_->browserViewers, page));
    }
    layout->addWidget(new AirPlaySection(context_->roles->airPlay(), context_->displays, page));
    layout->addWidget(permissionsBlock());
    layout->addWidget(streamBlock());
    layout->addStretch(1);
    setWidget(page);

    watches_.on(server_->viewers, [this] { rebuildCards(); });
    for (auto* value : {&server_->remembered}) {
        watches_.on(*value, [this] { refreshCards(); });
    }
    watches_.on(server_->revision, [this] { refreshCards(); });
    watches_.on(server_->lastFailure, [this] { refreshCards(); });
    watches_.on(server_->displayOptions, [this] { refreshCards(); });
    watches_.on(server_->sessions, [this] { refreshCards(); });
    watches_.add(context_->settings->observe([this] { refreshCards(); }));
    screenRecording_ = context_->displays && context_->displays->screenCaptureAllowed();
    accessibility_ = context_->poster && InputInjector::isTrusted(*context_->poster);
    rebuildCards();
    refreshPermissions();
}

ViewerCard* ContentView::card(const std::string& viewerID) const {
    const auto found = cardsByID_.find(viewerID);
    return found != cardsByID_.end() ? found->second : nullptr;
}

QWidget* ContentView::viewersBlock() {
    auto* block = new QWidget;
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    layout->addWidget(new RolePicker(context_->roles, block));
    layout->addWidget(style::heading("Viewers", "iPads, Apple TVs and Macs with OrvaneExtender open", block));

    empty_ = new QWidget(block);
    auto* emptyLayout = new QVBoxLayout(empty_);
    emptyLayout->setContentsMargins(0, 12, 0, 12);
    auto* picture = style::label(empty_);
    picture->setPixmap(style::symbol("ipad.landscape.and.iphone", 56, style::secondaryText()));
    picture->setAlignment(Qt::AlignCenter);
    auto* none = style::label("No iPad, Apple TV or Mac found", empty_);
    none->setAlignment(Qt::AlignCenter);
    style::setPointSize(none, 13, true);
    auto* hint =
        style::secondary("Open OrvaneExtender on the device, on the same network as this Mac.", empty_);
    hint->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(picture);
    emptyLayout->addWidget(none);
    emptyLayout->addWidget(hint);
    layout->addWidget(empty_);

    cards_ = new QVBoxLayout;
    cards_->setSpacing(14);
    layout->addLayout(cards_);
    return block;
}

void ContentView::rebuildCards() {
    const auto& viewers = server_->viewers.get();
    std::map<std::string, ViewerCard*> kept;
    for (const auto& viewer : viewers) {
        auto found = cardsByID_.find(viewer.id);
        ViewerCard* viewerCard = nullptr;
        if (found != cardsByID_.end()) {
            viewerCard = found->second;
            cardsByID_.erase(found);
        } else {
            viewerCard = new ViewerCard(server_, context_->displays, viewer, widget());
        }
        kept[viewer.id] = viewerCard;
    }
    for (auto& [id, gone] : cardsByID_) {
        cards_->removeWidget(gone);
        gone->deleteLater();
    }
    cardsByID_ = std::move(kept);
    // In the server's order.
    for (const auto& viewer : viewers) {
        ViewerCard* viewerCard = cardsByID_[viewer.id];
        cards_->removeWidget(viewerCard);
        cards_->addWidget(viewerCard);
    }
    empty_->setVisible(viewers.empty());
    refreshCards();
}

void ContentView::refreshCards() {
    for (const auto& viewer : server_->viewers.get()) {
        if (auto* viewerCard = card(viewer.id)) {
            viewerCard->refresh(viewer, context_->settings->get().reconnectAutomatically);
        }
    }
}

QWidget* ContentView::permissionsBlock() {
    auto* block = new QWidget;
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(style::heading("Permissions", {}, block));
    const auto row = [&](const QString& title, auto request) {
        auto* line = new QHBoxLayout;
        line->addWidget(style::label(title, block));
        line->addStretch(1);
        PermissionRow permission{stateLabel(block), new QPushButton("Request", block)};
        line->addWidget(permission.state);
        line->addWidget(permission.request);
        connect(permission.request, &QPushButton::clicked, this, request);
        layout->addLayout(line);
        return permission;
    };
    screenRow_ = row("Screen Recording", [this] {
        if (context_->displays) {
            context_->displays->requestScreenCaptureAccess();
        }
    });
    // Nobody here is asked for the input permission: the request only reads it, as Refresh does.
    accessibilityRow_ = row("Accessibility", [this] {
        if (context_->poster) {
            static_cast<void>(InputInjector::isTrusted(*context_->poster));
        }
    });
    auto* refresh = new QPushButton("Refresh", block);
    connect(refresh, &QPushButton::clicked, this, [this] {
        screenRecording_ = context_->displays && context_->displays->screenCaptureAllowed();
        accessibility_ = context_->poster && InputInjector::isTrusted(*context_->poster);
        refreshPermissions();
    });
    auto* refreshLine = new QHBoxLayout;
    refreshLine->addWidget(refresh);
    refreshLine->addStretch(1);
    layout->addLayout(refreshLine);
    return block;
}

void ContentView::refreshPermissions() {
    for (auto [row, allowed] :
         {std::pair{screenRow_, screenRecording_}, std::pair{accessibilityRow_, accessibility_}}) {
        row.state->setText(allowed ? "Allowed" : "Not allowed");
        QPalette palette = row.state->palette();
        palette.setColor(QPalette::WindowText, allowed ? style::green() : style::orange());
        row.state->setPalette(palette);
        row.request->setVisible(!allowed);
    }
}

QWidget* ContentView::streamBlock() {
    auto* block = new QWidget;
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(style::heading("Stream", {}, block));
    stream_ = new StreamSettingsForm(context_->settings, block);
    layout->addWidget(stream_);
    layout->addWidget(style::secondary("Applies to the next connection.", block));

    const LoginItem login(context_->autostartFolder, context_->executable);
    startAtLogin_ = new QCheckBox("Start at login", block);
    startAtLogin_->setChecked(login.isEnabled());
    loginError_ = style::warning(QString(), block);
    loginError_->hide();
    connect(startAtLogin_, &QCheckBox::toggled, this, [this](bool on) {
        const auto error = LoginItem(context_->autostartFolder, context_->executable).setEnabled(on);
        loginError_->setVisible(bool(error));
        if (error) {
            // The switch shows what holds: the entry as it is on disk.
            const QSignalBlocker quiet(startAtLogin_);
            startAtLogin_->setChecked(LoginItem(context_->autostartFolder, context_->executable).isEnabled());
            loginError_->setText("Start at login could not be changed: " + QString::fromStdString(*error));
        }
    });
    layout->addSpacing(8);
    layout->addWidget(startAtLogin_);
    layout->addWidget(loginError_);
    return block;
}

}  // namespace orvane::app

/*
 * Builds the scrolling page of viewer cards, permissions and stream settings, and keeps it in step
 * with the server and the settings. The constructor lays out the blocks first and subscribes
 * afterwards, because the update methods write into widgets the blocks create. A change in the
 * listed or remembered viewers goes through rebuildCards, which matches cards to viewers by ID;
 * the other watched changes go straight to refreshCards, which feeds the cards already there.
 * Permissions are not watched: readPermissions polls them at construction and when Refresh is
 * clicked.
 */
#include "OrvaneExtender/ContentView.hpp"

#include <unistd.h>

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
        // The pen is centred on the outline, so half its width would fall outside the widget and
        // be clipped. With a stroke of 3 the outline moves in by 1.5 on each side.
        const double inset = edgeStroke_ / 2;
        const QRectF outline = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
        painter.setBrush(palette().color(QPalette::Window));
        // A QPen of width 0 still draws a one-pixel line, so no edge at all needs NoPen.
        painter.setPen(edgeStroke_ > 0 ? QPen(style::accent(), edgeStroke_) : Qt::NoPen);
        painter.drawRoundedRect(outline, cornerRadius, cornerRadius);
    }

  private:
    double edgeStroke_;
};

// The udev rule that gives the desktop user write access to /dev/uinput, as the README gives it.
constexpr const char* penRule =
    "KERNEL==\"uinput\", SUBSYSTEM==\"misc\", TAG+=\"uaccess\", OPTIONS+=\"static_node=uinput\"";

QLabel* stateLabel(QWidget* parent) {
    auto* label = style::label(parent);
    style::setPointSize(label, label->font().pointSizeF(), true);
    return label;
}

}  // namespace

// The parameter has been moved from by the time server_ is set, so server_ reads the member
// context_. That relies on context_ being declared before server_ in the class.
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
    // The context may come without browser viewers; the page then has no such row.
    if (context_->browserViewers) {
        layout->addWidget(new BrowserViewersSection(context_->browserViewers, page));
    }
    layout->addWidget(new AirPlaySection(context_->roles->airPlay(), context_->displays, page));
    layout->addWidget(permissionsBlock());
    layout->addWidget(streamBlock());
    layout->addStretch(1);
    // The scroll area takes ownership of the page. This has to come before rebuildCards, which
    // uses widget() as the parent of new cards.
    setWidget(page);

    // A remembered viewer keeps its card after it leaves the browse result, until it is forgotten.
    watches_.on(server_->viewers, [this] { rebuildCards(); });
    watches_.on(server_->remembered, [this] { rebuildCards(); });
    // From here on the values change what a card says, not which cards there are, so the widgets
    // stay in place.
    watches_.on(server_->revision, [this] { refreshCards(); });
    watches_.on(server_->lastFailure, [this] { refreshCards(); });
    watches_.on(server_->failures, [this] { refreshCards(); });
    watches_.on(server_->displayOptions, [this] { refreshCards(); });
    watches_.on(server_->sessions, [this] { refreshCards(); });
    watches_.add(context_->settings->observe([this] { refreshCards(); }));
    // Fills the page once by hand, so the first view does not depend on a watched value changing.
    rebuildCards();
    readPermissions();
}

// The pointer belongs to the page and is good until a rebuild drops that viewer; null for an ID
// without a card.
ViewerCard* ContentView::card(const std::string& viewerID) const {
    const auto found = cardsByID_.find(viewerID);
    return found != cardsByID_.end() ? found->second : nullptr;
}

// Leaves two members for rebuildCards to fill: empty_, shown while there are no viewers, and
// cards_, the layout that receives the cards.
QWidget* ContentView::viewersBlock() {
    auto* block = new QWidget;
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    layout->addWidget(new RolePicker(context_->roles, block));
    layout->addWidget(style::heading(
        "Viewers",
        "Computers showing OrvaneExtender's monitor, and tablets or phones with its browser viewer", block));

    empty_ = new QWidget(block);
    auto* emptyLayout = new QVBoxLayout(empty_);
    emptyLayout->setContentsMargins(0, 12, 0, 12);
    auto* picture = style::label(empty_);
    picture->setPixmap(style::symbol("ipad.landscape.and.iphone", 56, style::secondaryText()));
    picture->setAlignment(Qt::AlignCenter);
    auto* none = style::label("No computer, tablet or phone found", empty_);
    none->setAlignment(Qt::AlignCenter);
    style::setPointSize(none, 13, true);
    auto* hint = style::secondary(
        "Open OrvaneExtender's monitor or its browser viewer on the device, on the same network "
        "as this computer.",
        empty_);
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

// Reuses the card of a viewer that stays, so its widget survives the update. With cards A and B
// and new viewers B and C, B moves to `kept`, C gets a new card, and A is left behind in
// cardsByID_ and removed.
void ContentView::rebuildCards() {
    // The listed viewers in the server's order, then the remembered ones that are not listed.
    std::vector<DiscoveredViewer> viewers = server_->viewers.get();
    // Taken before the remembered viewers are appended; it is the boundary by which refreshCards
    // tells listed from unlisted.
    const std::size_t listed = viewers.size();
    for (auto& unlisted : server_->unlistedRemembered()) {
        viewers.push_back(std::move(unlisted));
    }
    std::map<std::string, ViewerCard*> kept;
    for (const auto& viewer : viewers) {
        auto found = cardsByID_.find(viewer.id);
        ViewerCard* viewerCard = nullptr;
        if (found != cardsByID_.end()) {
            viewerCard = found->second;
            // Taking the reused card out means that what remains in the map after the loop is what
            // has to go.
            cardsByID_.erase(found);
        } else {
            // The page is only the first parent: adding the card to cards_ below hands it to the
            // viewers block, whose layout holds cards_.
            viewerCard = new ViewerCard(server_, context_->displays, viewer, widget());
        }
        kept[viewer.id] = viewerCard;
    }
    for (auto& [id, gone] : cardsByID_) {
        cards_->removeWidget(gone);
        // Deletion waits for the event loop, so a card whose own signal handler is still running
        // is not destroyed under it.
        gone->deleteLater();
    }
    cardsByID_ = std::move(kept);
    for (const auto& viewer : viewers) {
        ViewerCard* viewerCard = cardsByID_[viewer.id];
        // Taking each card out and adding it at the end, in viewer order, sorts the layout.
        // Removing a widget from a layout neither hides nor deletes it.
        cards_->removeWidget(viewerCard);
        cards_->addWidget(viewerCard);
    }
    // Has to be read before the move below empties the vector.
    empty_->setVisible(viewers.empty());
    shown_ = std::move(viewers);
    listedCount_ = listed;
    refreshCards();
}

// Works from the viewers stored by the last rebuild. With two listed viewers and one remembered,
// indexes 0 and 1 are passed as listed and index 2 as not listed.
void ContentView::refreshCards() {
    const bool automatically = context_->settings->get().reconnectAutomatically;
    for (std::size_t i = 0; i < shown_.size(); ++i) {
        if (auto* viewerCard = card(shown_[i].id)) {
            viewerCard->refresh(shown_[i], automatically, i < listedCount_);
        }
    }
}

QWidget* ContentView::permissionsBlock() {
    auto* block = new QWidget;
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(style::heading("Permissions", {}, block));
    // The handler parameter is `auto` because each lambda has a type of its own. The returned
    // struct holds plain pointers; the block owns the label and the button.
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
    // The click leaves the state label as it is; the label follows at the next readPermissions.
    screenRow_ = row("Screen capture on this desktop", [this] {
        if (context_->displays) {
            context_->displays->requestScreenCaptureAccess();
        }
    });
    // Nobody here is asked for the input permission: the request only reads it, as Refresh does.
    pointerRow_ = row("Pointer input", [this] {
        if (context_->poster) {
            static_cast<void>(InputInjector::isTrusted(*context_->poster));
        }
    });
    // Nothing to request: the device node's access is the system's, given by a udev rule.
    penRow_ = row("Pen input (/dev/uinput)", [] {});
    // Created empty: readPermissions chooses the text and whether it shows.
    penNote_ = style::warning({}, block);
    layout->addWidget(penNote_);
    auto* refresh = new QPushButton("Refresh", block);
    connect(refresh, &QPushButton::clicked, this, [this] { readPermissions(); });
    auto* refreshLine = new QHBoxLayout;
    refreshLine->addWidget(refresh);
    refreshLine->addStretch(1);
    layout->addLayout(refreshLine);
    return block;
}

// A context without displays or without a poster counts as not allowed, which also keeps the null
// pointers from being used.
void ContentView::readPermissions() {
    screenRecording_ = context_->displays && context_->displays->screenCaptureAllowed();
    accessibility_ = context_->poster && InputInjector::isTrusted(*context_->poster);
    const std::string node = context_->uinputPath.string();
    // Existence and write access are tested apart because they need different help: a missing node
    // wants the module loaded, an unwritable one wants the udev rule.
    const bool present = ::access(node.c_str(), F_OK) == 0;
    penInput_ = present && ::access(node.c_str(), W_OK) == 0;
    const QString path = QString::fromStdString(node);
    if (!present) {
        penNote_->setText(path +
                          " is missing: load its module with \"sudo modprobe uinput\". Until then pen "
                          "strokes arrive as pointer input.");
    } else if (!penInput_) {
        penNote_->setText(path +
                          " is not writable for you, so pen strokes arrive as pointer input. Allow it "
                          "with a udev rule in /etc/udev/rules.d/60-orvane-uinput.rules:\n" +
                          QString(penRule) +
                          "\nthen run \"sudo udevadm control --reload\" and log in again.");
    }
    // Once pen input works the note is hidden with its old text still in it, so its visibility is
    // what tells the state.
    penNote_->setVisible(!penInput_);
    refreshPermissions();
}

// Shows the three stored flags without asking the system again, so readPermissions has to set them
// first.
void ContentView::refreshPermissions() {
    // The rows are copied, but the copies point at the same labels and buttons.
    for (auto [row, allowed] : {std::pair{screenRow_, screenRecording_},
                                std::pair{pointerRow_, accessibility_}, std::pair{penRow_, penInput_}}) {
        row.state->setText(allowed ? "Allowed" : "Not allowed");
        QPalette palette = row.state->palette();
        palette.setColor(QPalette::WindowText, allowed ? style::green() : style::orange());
        row.state->setPalette(palette);
        // The pen row is recognised by its button's address; its button stays hidden even when
        // access is missing, since its handler does nothing.
        row.request->setVisible(!allowed && row.request != penRow_.request);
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

    // Serves only the first reading. The handler below makes its own LoginItem, as this one is
    // gone when the block has been built.
    const LoginItem login(context_->autostartFolder, context_->executable);
    startAtLogin_ = new QCheckBox("Start at login", block);
    // Set before the signal is connected, so showing the present state does not write the entry
    // again.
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

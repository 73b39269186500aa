/*
 * Shows one viewer's state from the display server as texts, a button and pickers, and turns
 * clicks and picks back into server calls. A refresh takes in the viewer, sets the texts and the
 * button, then reads the stored options into the pickers; a display change repeats only that last
 * step. A pick goes the other way: the options are read from the server, one field is changed and
 * the whole is stored. The card keeps no copy of the options. Display keys travel through the
 * pickers as item data, so packing and unpacking them must stay in step.
 */
#include "OrvaneExtender/ViewerCard.hpp"

#include <QAbstractItemView>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "OrvaneExtender/Style.hpp"

namespace orvane::app {

namespace {

// The length goes along because a string_view need not end in a null character.
QString text(std::string_view value) {
    return QString::fromUtf8(value.data(), qsizetype(value.size()));
}

// Packs a key as a list of three numbers, with the connector as a fourth item when there is one.
// The length alone tells keyFrom whether a connector was set, so an empty connector still comes
// back as present. No key gives an invalid QVariant.
QVariant keyData(const std::optional<DisplayKey>& key) {
    if (!key) {
        return {};
    }
    QVariantList list{key->vendor, key->model, key->serial};
    if (key->connector) {
        list.push_back(text(*key->connector));
    }
    return list;
}

// The reverse of keyData. An invalid QVariant reads as an empty list, which fails the length
// check, so the main display's row comes back as no key.
std::optional<DisplayKey> keyFrom(const QVariant& data) {
    const auto list = data.toList();
    if (list.size() != 3 && list.size() != 4) {
        return std::nullopt;
    }
    DisplayKey key{list[0].toUInt(), list[1].toUInt(), list[2].toUInt()};
    if (list.size() == 4) {
        key.connector = list[3].toString().toStdString();
    }
    return key;
}

}  // namespace

std::optional<DisplayKey> mirrorKey(const QVariant& data) {
    return keyFrom(data);
}

std::vector<MirrorRow> mirrorRows(const DisplaySnapshot& displays, const std::optional<DisplayKey>& excluding,
                                  const std::optional<DisplayKey>& stored) {
    const DisplayID main = displays.mainDisplay();
    std::vector<MirrorRow> rows{{"Main display (" + screenName(displays, main) + ")", std::nullopt}};
    // The display the stream mirrors for the stored source; its row carries the stored key as it is.
    const DisplayID mirrored = stored ? MirrorSources::find(displays, *stored) : main;
    for (DisplayID id : MirrorSources::available(displays, excluding)) {
        if (id == main) {
            continue;
        }
        // Reading *stored is sound here: without a stored source mirrored equals main, and main
        // was skipped above. The stored key is kept because showMirrorRows selects by equal key
        // data; a fresh key that differed in one field would not be found.
        rows.push_back(
            {screenName(displays, id), id == mirrored ? *stored : MirrorSources::key(displays, id)});
    }
    // An unplugged source stays visible and selected; the stream meanwhile mirrors the main display.
    if (mirrored == nullDisplayID) {
        rows.push_back({"Disconnected display (using main)", stored});
    }
    return rows;
}

void showMirrorRows(QComboBox& picker, QString& signature, const std::vector<MirrorRow>& rows,
                    const std::optional<DisplayKey>& stored) {
    QString shown;
    for (const auto& row : rows) {
        // Titles and keys both count, so a display that keeps its name but changes its key still
        // causes a rebuild. A row "Desk" with key 1, 2, 3 adds "Desk|1,2,3;", and a row without a
        // key adds nothing between the bar and the semicolon.
        shown += row.title + "|" + keyData(row.key).toStringList().join(",") + ";";
    }
    if (shown != signature) {
        signature = shown;
        // An open list keeps the size it was opened at: open it again at the new number of rows.
        const bool open = picker.view() && picker.view()->isVisible();
        if (open) {
            picker.hidePopup();
        }
        picker.clear();
        for (const auto& row : rows) {
            picker.addItem(row.title, keyData(row.key));
        }
        if (open) {
            picker.showPopup();
        }
    }
    // Runs even when the rows are unchanged, as the stored source may have changed alone. When no
    // row carries the key, findData gives -1, which is raised to 0, the main display. That happens
    // when the stored source is the main display itself, as mirrorRows gives it no row of its own.
    picker.setCurrentIndex(std::max(0, picker.findData(keyData(stored))));
}

QString viewerStatus(const DiscoveredViewer& viewer, const ViewerSession* session) {
    if (!session) {
        return text(viewer.model);
    }
    // Taken once, so that the kind and the reason below belong to the same state.
    const SessionState state = session->state();
    switch (state.kind) {
        case SessionState::Kind::connecting:
            return "Connecting";
        case SessionState::Kind::creatingDisplay:
            return "Creating display";
        case SessionState::Kind::streaming:
            return streamingStatus(session->stats().rttMillis);
        case SessionState::Kind::ended:
            return text(state.reason);
    }
    return {};
}

QString streamingStatus(std::optional<double> rttMillis) {
    if (!rttMillis) {
        return "Streaming, round trip not measured yet";
    }
    // Caught before the rounding below, which would show 0.4 as "0 ms". From 1 up the value is
    // rounded to the nearest whole number: 12.6 shows as "13 ms".
    if (*rttMillis < 1) {
        return "Streaming, < 1 ms round trip";
    }
    return QString::asprintf("Streaming, %.0f ms round trip", *rttMillis);
}

QString viewerSymbol(const DiscoveredViewer& viewer, bool browser) {
    if (viewer.model.starts_with("iPad")) {
        return "ipad.landscape";
    }
    if (viewer.model.starts_with("iPhone")) {
        return "iphone";
    }
    // The model has been tried first, and pencil counts for a browser viewer alone: any other
    // viewer with it set still gets the computer.
    if (browser && viewer.pencil) {
        return "ipad.landscape";
    }
    return "desktopcomputer";
}

QString clockTime(WallTime time) {
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
    // Whole seconds are cut, not rounded: 14:03:12.900 shows as "14:03:12".
    return QDateTime::fromMSecsSinceEpoch(millis.count()).time().toString("HH:mm:ss");
}

QString screenName(const DisplaySnapshot& displays, DisplayID display) {
    const std::string name = displays.displayName(display);
    return name.empty() ? "Display " + QString::number(display) : text(name);
}

ViewerCard::ViewerCard(std::shared_ptr<DisplayServer> server, std::shared_ptr<DisplayServices> displays,
                       DiscoveredViewer viewer, QWidget* parent)
    : QFrame(parent),
      server_(std::move(server)),
      displays_(std::move(displays)),
      viewer_(std::move(viewer)),
      icon_(style::label(this)),
      name_(style::label(this)),
      status_(style::secondaryLine({}, this)),
      reconnects_(style::secondaryLine("Reconnects automatically", this)),
      failure_(style::warningLine({}, this)),
      action_(new QPushButton(this)),
      mode_(new QComboBox(this)),
      display_(new QComboBox(this)),
      resolution_(new QComboBox(this)),
      placement_(new QComboBox(this)) {
    // The style sheet below selects by this name, so the background and the round corners stay on
    // the card and do not spread to the widgets in it.
    setObjectName("viewerCard");
    setStyleSheet("#viewerCard { background: rgba(127, 127, 127, 28); border-radius: 12px; }");
    // The controls run under the texts and the button, so that the card fits the tray panel's width.
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setHorizontalSpacing(12);
    layout->setVerticalSpacing(6);
    icon_->setFixedWidth(56);
    icon_->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon_, 0, 0, 2, 1, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    style::setPointSize(name_, 14, true);
    column->addWidget(name_);
    column->addWidget(status_);
    layout->addLayout(column, 0, 1);
    // Under the name and the button, as wide as both. The two lines keep their room while hidden, and
    // every line stays one line long: the card keeps its height while its viewer connects, fails and
    // retries, so nothing below it moves.
    auto* notes = new QVBoxLayout;
    notes->setSpacing(4);
    for (QLabel* line : {reconnects_, failure_}) {
        QSizePolicy policy = line->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        line->setSizePolicy(policy);
        notes->addWidget(line);
    }
    layout->addLayout(notes, 1, 1, 1, 2);
    auto* controls = new QHBoxLayout;
    controls->setSpacing(8);
    mode_->setAccessibleName("Mode");
    display_->setAccessibleName("Display");
    resolution_->setAccessibleName("Resolution");
    placement_->setAccessibleName("Placement");
    // The enum value goes along as an int. The handlers below cast it back and refreshControls
    // finds the row by it, so nothing depends on the order of the rows.
    for (DisplayMode mode : allDisplayModes) {
        mode_->addItem(text(title(mode)), int(mode));
    }
    for (DisplayPlacement placement : allDisplayPlacements) {
        placement_->addItem(text(title(placement)), int(placement));
    }
    controls->addWidget(mode_);
    controls->addWidget(display_);
    controls->addWidget(resolution_);
    controls->addWidget(placement_);
    controls->addStretch(1);
    layout->addLayout(controls, 2, 1, 1, 2);
    // Spare width goes to the middle column, so the icon and the button keep theirs.
    layout->setColumnStretch(1, 1);

    action_->setMinimumSize(120, 40);
    style::setPointSize(action_, 12, true);
    layout->addWidget(action_, 0, 2, Qt::AlignTop);

    // Decides in the same order as refresh does for the button's text; change both together. A
    // session comes first, so a viewer that is connected but no longer listed is disconnected, not
    // forgotten.
    connect(action_, &QPushButton::clicked, this, [this] {
        if (server_->session(viewer_)) {
            server_->disconnect(viewer_);
        } else if (!listed_) {
            server_->forget(viewer_.id);
        } else {
            server_->connect(viewer_);
        }
    });
    // Qt emits activated for a user's pick only, not for setCurrentIndex. Each handler starts from
    // the server's current options, so the fields it does not touch keep their values.
    connect(mode_, &QComboBox::activated, this, [this](int index) {
        auto options = server_->options(viewer_.id);
        options.mode = DisplayMode(mode_->itemData(index).toInt());
        store(options);
    });
    connect(display_, &QComboBox::activated, this, [this](int index) {
        auto options = server_->options(viewer_.id);
        // The main display's row has no key, so picking it clears the stored source.
        options.mirrorSource = keyFrom(display_->itemData(index));
        store(options);
    });
    connect(resolution_, &QComboBox::activated, this, [this](int index) {
        auto options = server_->options(viewer_.id);
        options.divisor = resolution_->itemData(index).toDouble();
        store(options);
    });
    connect(placement_, &QComboBox::activated, this, [this](int index) {
        auto options = server_->options(viewer_.id);
        options.placement = DisplayPlacement(placement_->itemData(index).toInt());
        store(options);
    });
    watchDisplays();
}

ViewerCard::~ViewerCard() {
    if (displays_ && displaysWatch_ != 0) {
        displays_->removeReconfigurationCallback(displaysWatch_);
    }
}

void ViewerCard::watchDisplays() {
    // Without display services the token stays 0, and refreshControls works from an empty
    // snapshot.
    if (!displays_) {
        return;
    }
    // On a platform thread: only a hop to this card's thread, where the pickers are read again. The
    // callback goes before the card does (the destructor), and Qt drops a queued call to a card gone.
    displaysWatch_ = displays_->addReconfigurationCallback([this](DisplayID, std::uint32_t flags) {
        // A call with this bit is dropped whatever else it carries; each other call queues a
        // refresh of its own.
        if (!(flags & DisplayChange::beginConfiguration)) {
            QMetaObject::invokeMethod(
                this, [this] { refreshControls(); }, Qt::QueuedConnection);
        }
    });
}

// Writes nothing while refreshControls is setting the pickers, so showing the options cannot store
// them again.
void ViewerCard::store(const ViewerDisplayOptions& options) {
    if (!updating_) {
        server_->setOptions(options, viewer_);
    }
}

void ViewerCard::refresh(const DiscoveredViewer& viewer, bool reconnectAutomatically, bool listed) {
    // Both are set first, as the button's handler and refreshControls read them from the card.
    viewer_ = viewer;
    listed_ = listed;
    icon_->setPixmap(style::symbol(viewerSymbol(viewer_, server_->isInward(viewer_.id)), 44,
                                   palette().color(QPalette::WindowText)));
    name_->setText(text(viewer_.name));
    const auto session = server_->session(viewer_);
    // A session outranks the listing: a viewer gone from the network but still connected shows
    // what its session is doing.
    status_->setText(listed_ || session ? viewerStatus(viewer_, session.get()) : "Not found on the network");

    const bool remembered = server_->remembered.get().contains(viewer_.id);
    reconnects_->setVisible(!session && remembered && reconnectAutomatically);
    // The text is set even while the line is hidden. A planned attempt outranks the viewer's
    // absence from the network.
    if (const auto next = server_->nextAttempt(viewer_.id)) {
        reconnects_->setText("Reconnects automatically, next attempt at " + clockTime(*next));
    } else if (!listed_) {
        reconnects_->setText("Reconnects automatically when it is back on the network");
    } else {
        reconnects_->setText("Reconnects automatically");
    }

    // The failure stays readable, with its time, while the viewer is tried again.
    const bool streaming = session && session->state().kind == SessionState::Kind::streaming;
    const auto& records = server_->failures.get();
    const auto& failures = server_->lastFailure.get();
    // The record with a time is preferred and gives way only to a streaming session, so it stays
    // through connecting. The plain reason below is hidden by any session.
    if (const auto record = records.find(viewer_.id); record != records.end() && !streaming) {
        failure_->setText("Last attempt failed at " + clockTime(record->second.at) + ": " +
                          text(record->second.reason));
        failure_->setVisible(true);
    } else if (const auto failure = failures.find(viewer_.id); failure != failures.end() && !session) {
        failure_->setText("Last attempt failed: " + text(failure->second));
        failure_->setVisible(true);
    } else {
        failure_->setVisible(false);
    }

    if (session) {
        action_->setText("Disconnect");
        // Takes off the blue that Connect may have left on the button.
        action_->setStyleSheet({});
    } else if (!listed_) {
        action_->setText("Forget");
        action_->setStyleSheet({});
    } else {
        action_->setText("Connect");
        action_->setStyleSheet(
            "QPushButton { background: #2f7df6; color: white; border-radius: 8px; padding: 6px 16px; }"
            "QPushButton:pressed { background: #1f63cf; }");
    }
    refreshControls();
}

void ViewerCard::refreshControls() {
    // Must be set back at the end on every path: an early return in between would make store drop
    // all later picks.
    updating_ = true;
    const ViewerDisplayOptions options = server_->options(viewer_.id);
    mode_->setCurrentIndex(mode_->findData(int(options.mode)));

    const bool mirror = options.mode == DisplayMode::mirror;
    display_->setVisible(mirror);
    if (mirror) {
        // The key made from the viewer's id is left out of the rows, so the viewer is not offered
        // its own virtual display as a source.
        showMirrorRows(*display_, displayRows_,
                       mirrorRows(displays_ ? displays_->snapshot() : DisplaySnapshot{},
                                  MirrorSources::virtualKey(viewer_.id), options.mirrorSource),
                       options.mirrorSource);
    }

    const auto choices = DisplayResolution::choices(viewer_.pixelWidth, viewer_.pixelHeight, viewer_.scale);
    resolution_->setVisible(!mirror && !choices.empty());
    if (!mirror && !choices.empty()) {
        QString signature;
        for (const auto& choice : choices) {
            signature += text(choice.title()) + ";";
        }
        if (signature != resolutionRows_) {
            resolutionRows_ = signature;
            resolution_->clear();
            for (const auto& choice : choices) {
                resolution_->addItem(text(choice.title()), choice.divisor);
            }
        }
        // The stored divisor need not be among this viewer's choices. The row is looked up by the
        // divisor of the resolved choice, and without one the first row is selected.
        const auto selected = DisplayResolution::resolve(options.divisor, viewer_.pixelWidth,
                                                         viewer_.pixelHeight, viewer_.scale);
        resolution_->setCurrentIndex(selected ? resolution_->findData(selected->divisor) : 0);
    }
    // Only a new virtual display takes a place; a mirrored one has its source's.
    placement_->setVisible(!mirror);
    // Set even while hidden, with right standing in when no placement is stored.
    placement_->setCurrentIndex(
        placement_->findData(int(options.placement.value_or(DisplayPlacement::right))));
    updating_ = false;
}

}  // namespace orvane::app

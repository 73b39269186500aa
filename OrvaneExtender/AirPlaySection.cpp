/*
 * Shows the manager's AirPlay receivers as widgets that are thrown away and made anew on each
 * change. The constructor watches five observables of the manager, and each of them leads to
 * rebuild, which replaces body_ and the pills_ index below a fixed heading. Clicks and choices go
 * to the manager, and the view changes only when an observable reports the result. The lasting
 * state is therefore the manager's, and a widget made by rebuild must not be kept past the next
 * one.
 */
#include "OrvaneExtender/AirPlaySection.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>

#include "OrvaneExtender/Style.hpp"
#include "OrvaneExtender/ViewerCard.hpp"

namespace orvane::app {

AirPlaySection::AirPlaySection(std::shared_ptr<AirPlayManager> airPlay,
                               std::shared_ptr<DisplayServices> displays, QWidget* parent)
    : QWidget(parent),
      airPlay_(std::move(airPlay)),
      displays_(std::move(displays)),
      layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(10);
    layout_->addWidget(style::heading(
        "AirPlay", "TVs and receivers that show AirPlay, which cannot run OrvaneExtender", this));
    watches_.on(airPlay_->receivers, [this] { rebuild(); });
    watches_.on(airPlay_->displays, [this] { rebuild(); });
    watches_.on(airPlay_->busy, [this] { rebuild(); });
    watches_.on(airPlay_->lastError, [this] { rebuild(); });
    watches_.on(airPlay_->displayOptions, [this] { rebuild(); });
    // Shows what the manager holds already, without waiting for a first change.
    rebuild();
}

// Looks the pill up in the index that makePill fills. Null for an unknown name, and for every name
// while mirroring is unavailable, since rebuild then makes no pills. The pointer is good until the
// next rebuild.
QPushButton* AirPlaySection::pill(const std::string& name) const {
    const auto found = pills_.find(name);
    return found != pills_.end() ? found->second : nullptr;
}

void AirPlaySection::rebuild() {
    // The old body may hold the very button or combo box whose signal led here, so it is deleted
    // only when control is back in the event loop. Hiding it keeps it off the window until then.
    if (body_) {
        layout_->removeWidget(body_);
        body_->hide();
        body_->deleteLater();
    }
    // The indexed buttons go with the old body, so none of them may stay reachable through pill.
    pills_.clear();
    body_ = new QWidget(this);
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    const auto& receivers = airPlay_->receivers.get();
    if (receivers.empty()) {
        column->addWidget(style::secondary("No AirPlay displays found on this network", body_));
    } else if (!airPlay_->mirroringAvailable()) {
        // Nothing here can start AirPlay mirroring: the receivers in one line, and no control.
        QStringList names;
        for (const auto& receiver : receivers) {
            names << QString::fromStdString(receiver.name);
        }
        auto* found = style::secondary("Found on this network: " + names.join(", ") + ". " +
                                           QString::fromUtf8(AirPlayManager::unavailableMessage.data()) +
                                           ", so they cannot be used here.",
                                       body_);
        found->setObjectName("airPlayReceivers");
        column->addWidget(found);
    } else {
        auto* pillsBox = new QWidget(body_);
        pillsBox->setMaximumWidth(640);
        auto* flow = new FlowLayout(10, pillsBox);
        for (const auto& receiver : receivers) {
            flow->addWidget(makePill(receiver));
        }
        column->addWidget(pillsBox);
        column->addWidget(
            style::secondary("One AirPlay display at a time: picking another ends the current one.", body_));
    }
    // Runs after each of the branches above, so a connected display keeps its options row even
    // where mirroring cannot be started. A display whose receiver has left the list gets no row.
    for (const auto& receiver : receivers) {
        if (airPlay_->display(receiver.name)) {
            column->addWidget(makeOptionsRow(receiver));
        }
    }
    const auto& errors = airPlay_->lastError.get();
    // Walking the receivers rather than the errors gives the warnings the order of the pills and
    // leaves out errors of receivers that are no longer listed.
    for (const auto& receiver : receivers) {
        if (const auto error = errors.find(receiver.name); error != errors.end()) {
            auto* label = style::warning(QString::fromStdString(error->second), body_);
            label->setMaximumWidth(560);
            column->addWidget(label);
        }
    }
    layout_->addWidget(body_);
}

// Builds one receiver's button from the manager's state at this moment. The button has no text of
// its own: a row layout inside it holds a spinner or symbol and the name. The pill is also entered
// in pills_ under the receiver's name, so of two receivers with one name the later pill is the one
// found.
QPushButton* AirPlaySection::makePill(const AirPlayReceiver& receiver) {
    const bool connected = airPlay_->display(receiver.name).has_value();
    const bool busy = airPlay_->busy.get().contains(receiver.name);
    const QString name = QString::fromStdString(receiver.name);
    auto* pill = new QPushButton(body_);
    pill->setFlat(true);
    // Where nothing can start mirroring, the pill says so instead of offering it.
    const bool available = airPlay_->mirroringAvailable();
    // A tool tip takes HTML where its text looks like HTML: the receiver's name is shown as it is.
    const QString tip = available ? (connected ? "Stop AirPlay to " : "AirPlay to ") + name
                                  : QString::fromUtf8(AirPlayManager::unavailableMessage.data());
    pill->setToolTip(Qt::mightBeRichText(tip) ? Qt::convertFromPlainText(tip) : tip);
    pill->setEnabled(available);
    pill->setStyleSheet(connected
                            ? "QPushButton { background: #2f7df6; border-radius: 14px; }"
                            : "QPushButton { background: rgba(127, 127, 127, 46); border-radius: 14px; }");
    auto* row = new QHBoxLayout(pill);
    row->setContentsMargins(12, 5, 14, 5);
    row->setSpacing(6);
    const QColor ink = connected ? QColor(Qt::white) : palette().color(QPalette::WindowText);
    // The spinner only takes the symbol's place. Being busy does not disable the pill, so a click
    // in that time still reaches toggle.
    if (busy) {
        auto* spinner = new QProgressBar(pill);
        // A range of 0 to 0 makes Qt show a moving bar without a known end.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(18, 8);
        spinner->setObjectName("busy");
        row->addWidget(spinner);
    } else {
        auto* symbol = style::label(pill);
        symbol->setPixmap(style::symbol(connected ? "checkmark.circle.fill" : "airplayvideo", 16,
                                        connected ? QColor(Qt::white) : ink));
        row->addWidget(symbol);
    }
    auto* label = style::label(name, pill);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, ink);
    label->setPalette(palette);
    row->addWidget(label);
    // A push button takes its size hint from its own text and icon and not from a layout placed
    // inside it, so without this the pill would be too small for its row.
    pill->setMinimumSize(row->sizeHint());
    // The handler holds a copy of the receiver, because the reference passed in belongs to a list
    // that can be replaced before the click.
    connect(pill, &QPushButton::clicked, this, [airPlay = airPlay_, receiver] { airPlay->toggle(receiver); });
    pills_[receiver.name] = pill;
    return pill;
}

// Builds the mode choice for one connected receiver, and the choice of display when the mode is
// mirror. Both handlers fetch the options again, change one field and hand the whole back, so a
// change made since the row was built is not overwritten with old values.
QWidget* AirPlaySection::makeOptionsRow(const AirPlayReceiver& receiver) {
    auto* row = new QWidget(body_);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(style::label(QString::fromStdString(receiver.name), row));
    const ViewerDisplayOptions options = airPlay_->options(receiver.name);
    auto* mode = new QComboBox(row);
    mode->setAccessibleName("Mode");
    for (DisplayMode each : allDisplayModes) {
        // The mode travels as item data, so selecting it and reading it back do not depend on its
        // position in the list.
        mode->addItem(QString::fromUtf8(title(each).data()), int(each));
    }
    mode->setCurrentIndex(mode->findData(int(options.mode)));
    line->addWidget(mode);
    const std::string name = receiver.name;
    // The activated signal comes only from a person's choice, so setting the index from code sends
    // nothing to the manager.
    connect(mode, &QComboBox::activated, this, [this, mode, name](int index) {
        auto changed = airPlay_->options(name);
        changed.mode = DisplayMode(mode->itemData(index).toInt());
        airPlay_->setOptions(changed, name);
    });
    if (options.mode == DisplayMode::mirror) {
        auto* source = new QComboBox(row);
        source->setAccessibleName("Display");
        QString signature;
        showMirrorRows(*source, signature,
                       mirrorRows(displays_ ? displays_->snapshot() : DisplaySnapshot{}, std::nullopt,
                                  options.mirrorSource),
                       options.mirrorSource);
        connect(source, &QComboBox::activated, this, [this, source, name](int index) {
            auto changed = airPlay_->options(name);
            changed.mirrorSource = mirrorKey(source->itemData(index));
            airPlay_->setOptions(changed, name);
        });
        line->addWidget(source);
    }
    line->addStretch(1);
    return row;
}

}  // namespace orvane::app

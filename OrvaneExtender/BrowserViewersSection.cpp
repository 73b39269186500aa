/*
 * Shows the switch for browser viewers, the pairing address with its QR code and fingerprint, and
 * the browsers already paired. Two methods redraw it: refresh handles the switch, the error and
 * the pairing details, while showPaired makes the rows of browsers anew. Changes of running and
 * error lead to the first, changes of the paired list and of the server's sessions to the second.
 * While the endpoint runs, a timer also polls, since the view watches nothing that announces a new
 * pairing code.
 */
#include "OrvaneExtender/BrowserViewersSection.hpp"

#include <qrencode.h>

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "OrvaneExtender/Style.hpp"

namespace orvane::app {

// Draws the text with `module` pixels to each dot and a white margin of four dots, the quiet zone
// scanners need around a QR code. A code 25 dots wide at 3 pixels becomes (25 + 8) * 3 = 99 pixels
// square. The pixmap is null when the text cannot be encoded, for instance because it is too long.
QPixmap qrPixmap(const std::string& text, int module) {
    // Version 0 lets the library choose the smallest code that fits, and the last argument keeps
    // upper and lower case apart.
    QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (!code) {
        return {};
    }
    const int margin = 4;
    const int size = (code->width + 2 * margin) * module;
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::white);
    QPainter painter(&pixmap);
    for (int y = 0; y < code->width; ++y) {
        for (int x = 0; x < code->width; ++x) {
            // The library stores one byte per dot, row after row, and only the lowest bit says
            // whether the dot is black.
            if (code->data[y * code->width + x] & 1) {
                painter.fillRect((x + margin) * module, (y + margin) * module, module, module, Qt::black);
            }
        }
    }
    QRcode_free(code);
    return pixmap;
}

BrowserViewersSection::BrowserViewersSection(std::shared_ptr<BrowserViewers> viewers, QWidget* parent)
    : QWidget(parent), viewers_(std::move(viewers)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(
        style::heading("Browser viewers", "A tablet or phone becomes a display by opening a page", this));
    toggle_ = new QCheckBox("Let browsers on the network pair with this computer", this);
    layout->addWidget(toggle_);
    error_ = style::warning({}, this);
    layout->addWidget(error_);

    // All that is of use only while the endpoint runs sits in this one widget, so refresh can show
    // or hide it in one step.
    details_ = new QWidget(this);
    auto* line = new QHBoxLayout(details_);
    line->setContentsMargins(0, 0, 0, 0);
    code_ = style::label(details_);
    line->addWidget(code_);
    auto* texts = new QVBoxLayout;
    address_ = style::label(details_);
    address_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    address_->setWordWrap(true);
    texts->addWidget(style::secondary("Open this address on the device, or scan the code:", details_));
    texts->addWidget(address_);
    fingerprint_ = style::secondary({}, details_);
    fingerprint_->setWordWrap(true);
    fingerprint_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(fingerprint_);
    texts->addWidget(style::secondary("The code works once, for 5 minutes.", details_));
    texts->addStretch();
    line->addLayout(texts, 1);
    layout->addWidget(details_);

    paired_ = new QWidget(this);
    pairedRows_ = new QVBoxLayout(paired_);
    pairedRows_->setContentsMargins(0, 6, 0, 0);
    layout->addWidget(paired_);

    connect(toggle_, &QCheckBox::toggled, this, [this](bool on) { viewers_->setEnabled(on); });
    watches_.on(viewers_->running, [this] { refresh(); });
    watches_.on(viewers_->error, [this] { refresh(); });
    watches_.on(viewers_->paired, [this] { showPaired(); });
    // Whether a browser is connected is the server's knowledge and not part of the paired list, so
    // the rows follow the server's changes too.
    watches_.on(viewers_->server().revision, [this] { showPaired(); });
    watches_.on(viewers_->server().sessions, [this] { showPaired(); });
    // A used or expired code is replaced: show the one in force.
    refreshTimer_.setInterval(2000);
    // The timer is started and stopped by refresh, so nothing is polled while the endpoint is off.
    connect(&refreshTimer_, &QTimer::timeout, this, [this] {
        viewers_->refreshPaired();
        refresh();
    });
    viewers_->refreshPaired();
    refresh();
    showPaired();
}

// Finds the button by the property showPaired sets on it, as all these buttons carry the same
// text. Null when no button has that id.
QPushButton* BrowserViewersSection::forgetButton(const std::string& deviceID) const {
    for (auto* button : paired_->findChildren<QPushButton*>()) {
        if (button->property("deviceID").toString().toStdString() == deviceID) {
            return button;
        }
    }
    return nullptr;
}

void BrowserViewersSection::showPaired() {
    while (QLayoutItem* item = pairedRows_->takeAt(0)) {
        // A layout item does not own its widget, so the two are freed separately. The widget has
        // to wait for the event loop, because a click on its Forget button may be what led here
        // and that handler is still running.
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const auto& entries = viewers_->paired.get();
    paired_->setVisible(!entries.empty());
    if (entries.empty()) {
        return;
    }
    pairedRows_->addWidget(style::secondary("Paired browsers", paired_));
    for (const auto& entry : entries) {
        auto* row = new QWidget(paired_);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        // Two browsers of one kind share a name: the start of the device id tells them apart.
        const QString name = QString::fromStdString(entry.name.empty() ? "Browser" : entry.name) + "  (" +
                             QString::fromStdString(entry.deviceID.substr(0, 8)) + ")";
        line->addWidget(style::label(name, row), 1);
        line->addWidget(
            style::secondary(viewers_->isConnected(entry.deviceID) ? "Connected" : "Not connected", row));
        auto* forget = new QPushButton("Forget", row);
        forget->setProperty("deviceID", QString::fromStdString(entry.deviceID));
        forget->setToolTip("Revoke this browser's pairing; it needs a new code to connect again");
        // The handler needs its own copy of the id, since the list that entry refers to is
        // replaced when the paired browsers are read again.
        const std::string deviceID = entry.deviceID;
        connect(forget, &QPushButton::clicked, this, [this, deviceID] { viewers_->forget(deviceID); });
        line->addWidget(forget);
        pairedRows_->addWidget(row);
    }
}

// Brings the switch, the error line and the pairing details in line with viewers_. It runs on
// every tick of the timer, so the QR code and the texts beside it are made again only when the
// address has changed.
void BrowserViewersSection::refresh() {
    const bool running = viewers_->running.get();
    {
        // The toggled signal also fires when code sets the box, and would then store the shown
        // state as the person's choice. When a start fails, for example, the box is unticked here,
        // and without the blocker that would call setEnabled(false).
        const QSignalBlocker blocker(toggle_);
        toggle_->setChecked(running);
    }
    const QString error = QString::fromStdString(viewers_->error.get());
    error_->setText(error.isEmpty() ? QString() : "Browser viewers cannot start: " + error);
    error_->setVisible(!error.isEmpty());
    details_->setVisible(running);
    if (!running) {
        refreshTimer_.stop();
        // Clearing the address makes the next start draw the code and the fingerprint again, even
        // if the address is the same as before.
        shownURL_.clear();
        return;
    }
    // Starting an active timer begins its interval anew, so calls from the observers would keep
    // putting off the next poll.
    if (!refreshTimer_.isActive()) {
        refreshTimer_.start();
    }
    const QString url = QString::fromStdString(viewers_->pairingURL());
    if (url != shownURL_) {
        shownURL_ = url;
        address_->setText(url);
        const QPixmap qr = qrPixmap(url.toStdString(), 3);
        code_->setPixmap(qr);
        // The code grows with the length of the address, so the label follows it; a null pixmap
        // shrinks the label to nothing and leaves the address as text.
        code_->setFixedSize(qr.size());
        // 32 hex pairs do not wrap by themselves: two lines of 16, as the device shows them.
        QString fingerprint = QString::fromStdString(viewers_->fingerprint());
        // With one separator between pairs, 16 pairs take 16 * 3 = 48 characters, so the break
        // falls right after the sixteenth pair's separator. Text of 48 characters or fewer stays
        // on one line.
        if (fingerprint.size() > 48) {
            fingerprint.insert(48, '\n');
        }
        fingerprint_->setText("Certificate fingerprint (SHA-256):\n" + fingerprint);
    }
}

}  // namespace orvane::app

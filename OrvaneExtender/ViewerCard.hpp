// One viewer in the extender window: its name, what its session is doing (or why the last one
// failed), Connect or Disconnect, and its display choices (extend at a resolution, or mirror a
// display) with the place of its virtual display beside the main one.
#pragma once

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <memory>

#include "OrvaneExtender/AppContext.hpp"
#include "OrvaneKit/Extend/DisplayServer.hpp"

namespace orvane::app {

// The card's status line: the model without a session, else what the session is doing.
QString viewerStatus(const DiscoveredViewer& viewer, const ViewerSession* session);
// The status line of a streaming session: its last round trip in whole milliseconds, "< 1 ms" below
// one, and "not measured yet" before the first.
QString streamingStatus(std::optional<double> rttMillis);

// The symbol that stands for a viewer: a model beginning with "iPad" the tablet, "iPhone" the phone,
// a browser viewer (one that connected to us) the tablet when it reports touch or pen input, and any
// other (a Linux computer, "Mac…", "iMac…") the computer.
QString viewerSymbol(const DiscoveredViewer& viewer, bool browser);

// A time of day as the cards show it ("14:03:12"), in local time.
QString clockTime(WallTime time);

// A display's name for the mirror picker; "Display <id>" when the system has none.
QString screenName(const DisplaySnapshot& displays, DisplayID display);

// The rows of a mirror "Display" picker: the main display (no key), every other available display
// except `excluding`, and "Disconnected display (using main)" for a stored source that is not there.
struct MirrorRow {
    QString title;
    std::optional<DisplayKey> key;
};
std::vector<MirrorRow> mirrorRows(const DisplaySnapshot& displays, const std::optional<DisplayKey>& excluding,
                                  const std::optional<DisplayKey>& stored);
// Fills the picker with the rows (only when they changed, so an open picker stays open; `signature`
// keeps what it shows) and selects the stored source.
void showMirrorRows(QComboBox& picker, QString& signature, const std::vector<MirrorRow>& rows,
                    const std::optional<DisplayKey>& stored);
std::optional<DisplayKey> mirrorKey(const QVariant& data);

class ViewerCard final : public QFrame {
    Q_OBJECT
  public:
    // The "Display" picker follows the displays as they come, go and change.
    ViewerCard(std::shared_ptr<DisplayServer> server, std::shared_ptr<DisplayServices> displays,
               DiscoveredViewer viewer, QWidget* parent = nullptr);
    ~ViewerCard() override;

    const DiscoveredViewer& viewer() const { return viewer_; }
    // Re-reads everything shown; the pickers are rebuilt only when their rows change, so an open one
    // stays open. A viewer that is not `listed` is a remembered one as it was last seen: it is marked
    // as not found on the network and offers to be forgotten.
    void refresh(const DiscoveredViewer& viewer, bool reconnectAutomatically, bool listed = true);

    QPushButton* actionButton() const { return action_; }
    QComboBox* modePicker() const { return mode_; }
    QComboBox* displayPicker() const { return display_; }
    QComboBox* resolutionPicker() const { return resolution_; }
    QComboBox* placementPicker() const { return placement_; }
    QLabel* statusLine() const { return status_; }
    QLabel* reconnectLine() const { return reconnects_; }
    QLabel* failureLine() const { return failure_; }

  private:
    void refreshControls();
    void watchDisplays();
    void store(const ViewerDisplayOptions& options);

    const std::shared_ptr<DisplayServer> server_;
    const std::shared_ptr<DisplayServices> displays_;
    std::uint64_t displaysWatch_ = 0;  // the reconfiguration callback's token, 0 for none
    DiscoveredViewer viewer_;
    QLabel* icon_;
    QLabel* name_;
    QLabel* status_;
    QLabel* reconnects_;
    QLabel* failure_;
    QPushButton* action_;
    QComboBox* mode_;
    QComboBox* display_;
    QComboBox* resolution_;
    QComboBox* placement_;
    QString displayRows_;
    QString resolutionRows_;
    bool updating_ = false;
    bool listed_ = true;
};

}  // namespace orvane::app

// The extend role's control surface, in the main window and in the tray panel: the viewers found on
// the network with their sessions and display choices, the AirPlay receivers, what this desktop lets
// the extend role do (screen capture, pointer input, pen input through /dev/uinput), and the stream
// settings of the application's one settings model.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>
#include <map>
#include <memory>
#include <vector>

#include "OrvaneExtender/AppContext.hpp"
#include "OrvaneExtender/StreamSettingsForm.hpp"
#include "OrvaneExtender/Style.hpp"
#include "OrvaneExtender/ViewerCard.hpp"

namespace orvane::app {

class ContentView final : public QScrollArea {
    Q_OBJECT
  public:
    ContentView(std::shared_ptr<AppContext> context, bool inMenu, double edgeStroke,
                QWidget* parent = nullptr);

    bool inMenu() const { return inMenu_; }
    ViewerCard* card(const std::string& viewerID) const;

    // The stream rows, for tests and the screenshots.
    StreamSettingsForm* stream() const { return stream_; }
    QSpinBox* framesPerSecond() const { return stream_->framesPerSecond(); }
    QLineEdit* field(const QString& label) const { return stream_->field(label); }
    QCheckBox* reconnectToggle() const { return stream_->reconnectToggle(); }
    QCheckBox* startAtLogin() const { return startAtLogin_; }
    QLabel* startAtLoginError() const { return loginError_; }
    // The permissions block's state labels ("Allowed", "Not allowed") and the pen input note.
    QLabel* screenCaptureState() const { return screenRow_.state; }
    QLabel* pointerInputState() const { return pointerRow_.state; }
    QLabel* penInputState() const { return penRow_.state; }
    QLabel* penInputNote() const { return penNote_; }

  private:
    QWidget* viewersBlock();
    QWidget* permissionsBlock();
    QWidget* streamBlock();
    void rebuildCards();
    void refreshCards();
    void readPermissions();
    void refreshPermissions();

    const std::shared_ptr<AppContext> context_;
    const std::shared_ptr<DisplayServer> server_;
    const bool inMenu_;
    bool screenRecording_ = false;
    bool accessibility_ = false;
    bool penInput_ = false;

    QWidget* empty_ = nullptr;
    QVBoxLayout* cards_ = nullptr;
    std::map<std::string, ViewerCard*> cardsByID_;
    // The viewers the cards show, in order: the first `listedCount_` are listed now.
    std::vector<DiscoveredViewer> shown_;
    std::size_t listedCount_ = 0;
    struct PermissionRow {
        QLabel* state;
        QPushButton* request;
    };
    PermissionRow screenRow_{};
    PermissionRow pointerRow_{};
    PermissionRow penRow_{};
    QLabel* penNote_ = nullptr;
    StreamSettingsForm* stream_ = nullptr;
    QCheckBox* startAtLogin_ = nullptr;
    QLabel* loginError_ = nullptr;
    Watches watches_;
};

}  // namespace orvane::app

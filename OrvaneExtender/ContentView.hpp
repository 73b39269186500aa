// The extend role's control surface, in the main window and in the tray panel: the viewers found on
// the network with their sessions and display choices, the AirPlay receivers, the two permissions the
// extend role needs, and the stream settings of the application's one settings model.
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

  private:
    QWidget* viewersBlock();
    QWidget* permissionsBlock();
    QWidget* streamBlock();
    void rebuildCards();
    void refreshCards();
    void refreshPermissions();

    const std::shared_ptr<AppContext> context_;
    const std::shared_ptr<DisplayServer> server_;
    const bool inMenu_;
    bool screenRecording_ = false;
    bool accessibility_ = false;

    QWidget* empty_ = nullptr;
    QVBoxLayout* cards_ = nullptr;
    std::map<std::string, ViewerCard*> cardsByID_;
    struct PermissionRow {
        QLabel* state;
        QPushButton* request;
    };
    PermissionRow screenRow_{};
    PermissionRow accessibilityRow_{};
    StreamSettingsForm* stream_ = nullptr;
    QCheckBox* startAtLogin_ = nullptr;
    QLabel* loginError_ = nullptr;
    Watches watches_;
};

}  // namespace orvane::app

// The extend role's control surface, in the main window and in the tray panel: the viewers found on
// the network with their sessions and display choices, the AirPlay receivers, the two permissions the
// extend role needs, and the stream settings, saved on every change.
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
#include "OrvaneExtender/Style.hpp"
#include "OrvaneExtender/ViewerCard.hpp"
#include "OrvaneKit/Settings/StreamSettings.hpp"

namespace orvane::app {

class ContentView final : public QScrollArea {
    Q_OBJECT
  public:
    ContentView(std::shared_ptr<AppContext> context, bool inMenu, double edgeStroke,
                QWidget* parent = nullptr);

    bool inMenu() const { return inMenu_; }
    const StreamSettings& settings() const { return settings_; }
    ViewerCard* card(const std::string& viewerID) const;

    // The stream rows, for tests and the screenshots.
    QSpinBox* framesPerSecond() const { return framesPerSecond_; }
    QLineEdit* field(const QString& label) const;
    QCheckBox* reconnectToggle() const { return reconnect_; }
    QCheckBox* startAtLogin() const { return startAtLogin_; }
    QLabel* startAtLoginError() const { return loginError_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    QWidget* viewersBlock();
    QWidget* permissionsBlock();
    QWidget* streamBlock();
    void rebuildCards();
    void refreshCards();
    void refreshPermissions();
    void reloadSettings();
    // Saves the working copy and hands it to the engines, when it changed.
    void settingsEdited(StreamSettings edited);

    const std::shared_ptr<AppContext> context_;
    const std::shared_ptr<DisplayServer> server_;
    const bool inMenu_;
    StreamSettings settings_;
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
    QSpinBox* framesPerSecond_ = nullptr;
    std::map<QString, QLineEdit*> fields_;
    QCheckBox* reconnect_ = nullptr;
    QCheckBox* startAtLogin_ = nullptr;
    QLabel* loginError_ = nullptr;
    bool loading_ = false;
    Watches watches_;
};

}  // namespace orvane::app

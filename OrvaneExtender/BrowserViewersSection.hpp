// The extender window's "Browser viewers" row: a switch for the browser-viewer endpoint and, while
// it runs, the address to open with its pairing code, the QR code of that address and the
// certificate's fingerprint; and the browsers that paired, each with a Forget button that revokes it.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>

#include "OrvaneExtender/BrowserViewers.hpp"
#include "OrvaneExtender/Style.hpp"

namespace orvane::app {

class BrowserViewersSection final : public QWidget {
    Q_OBJECT
  public:
    BrowserViewersSection(std::shared_ptr<BrowserViewers> viewers, QWidget* parent = nullptr);

    QCheckBox* toggle() const { return toggle_; }
    QLabel* address() const { return address_; }
    // The Forget button of a paired browser; null when it is not listed.
    QPushButton* forgetButton(const std::string& deviceID) const;

  private:
    void refresh();
    void showPaired();

    const std::shared_ptr<BrowserViewers> viewers_;
    QCheckBox* toggle_ = nullptr;
    QLabel* address_ = nullptr;
    QLabel* code_ = nullptr;
    QLabel* fingerprint_ = nullptr;
    QLabel* error_ = nullptr;
    QWidget* details_ = nullptr;
    QWidget* paired_ = nullptr;
    QVBoxLayout* pairedRows_ = nullptr;
    QTimer refreshTimer_;
    QString shownURL_;
    Watches watches_;
};

// The QR code of the text, dark modules on white with a quiet zone, `module` pixels per module.
QPixmap qrPixmap(const std::string& text, int module);

}  // namespace orvane::app

// The extender window's AirPlay block: one pill per receiver that starts or stops mirroring to it
// (busy while a press runs), the extend-or-mirror choice of each connected AirPlay display, and the
// last failure of each receiver.
#pragma once

#include <QComboBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>
#include <map>
#include <memory>

#include "OrvaneExtender/FlowLayout.hpp"
#include "OrvaneExtender/Style.hpp"
#include "OrvaneKit/AirPlay/AirPlayManager.hpp"

namespace orvane::app {

class AirPlaySection final : public QWidget {
    Q_OBJECT
  public:
    AirPlaySection(std::shared_ptr<AirPlayManager> airPlay, std::shared_ptr<DisplayServices> displays,
                   QWidget* parent = nullptr);

    QPushButton* pill(const std::string& name) const;

  private:
    void rebuild();
    QPushButton* makePill(const AirPlayReceiver& receiver);
    QWidget* makeOptionsRow(const AirPlayReceiver& receiver);

    const std::shared_ptr<AirPlayManager> airPlay_;
    const std::shared_ptr<DisplayServices> displays_;
    QWidget* body_ = nullptr;
    std::map<std::string, QPushButton*> pills_;
    QVBoxLayout* layout_;
    Watches watches_;
};

}  // namespace orvane::app

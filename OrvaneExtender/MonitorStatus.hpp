// The monitor role's summary in the tray panel: the role picker, what the monitor is doing, and a
// button that brings up the stream window while a computer streams.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <memory>

#include "OrvaneExtender/AppContext.hpp"
#include "OrvaneExtender/Style.hpp"
#include "OrvaneKit/Monitor/ViewerModel.hpp"

namespace orvane::app {

class MonitorStatus final : public QWidget {
    Q_OBJECT
  public:
    MonitorStatus(std::shared_ptr<AppContext> context, std::shared_ptr<ViewerModel> model,
                  QWidget* parent = nullptr);

    QPushButton* showMonitorButton() const { return showMonitor_; }

  private:
    void refresh();

    const std::shared_ptr<AppContext> context_;
    const std::shared_ptr<ViewerModel> model_;
    QLabel* status_;
    QLabel* endReason_;
    QPushButton* showMonitor_;
    Watches watches_;
};

}  // namespace orvane::app

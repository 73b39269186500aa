// The segmented control that switches the application between the monitor and the extend role, with
// the reason when the extend role was refused.
#pragma once

#include <QButtonGroup>
#include <QLabel>
#include <QWidget>
#include <memory>

#include "OrvaneExtender/RoleController.hpp"
#include "OrvaneExtender/Style.hpp"

namespace orvane::app {

class RolePicker final : public QWidget {
    Q_OBJECT
  public:
    RolePicker(std::shared_ptr<RoleController> roles, QWidget* parent = nullptr);

    QAbstractButton* button(AppRole role) const;
    QLabel* refusalLabel() const { return refusal_; }

  private:
    void refresh();

    const std::shared_ptr<RoleController> roles_;
    QButtonGroup* group_;
    QLabel* refusal_;
    Watches watches_;
};

}  // namespace orvane::app

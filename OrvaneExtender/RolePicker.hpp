// The segmented control that switches the application between the monitor and the extend role.
#pragma once

#include <QButtonGroup>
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

  private:
    void refresh();

    const std::shared_ptr<RoleController> roles_;
    QButtonGroup* group_;
    Watches watches_;
};

}  // namespace orvane::app

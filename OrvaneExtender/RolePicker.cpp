/*
 * Shows one checkable button per role and, below them, the reason the extend role was refused. A
 * click goes to the controller's setRole, and the checked button and the label are then set from
 * the controller's role and refusal, so the picker keeps no role of its own. Changes made
 * elsewhere arrive through the two subscriptions in watches_ and end in the same refresh().
 */
#include "OrvaneExtender/RolePicker.hpp"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvane::app {

RolePicker::RolePicker(std::shared_ptr<RoleController> roles, QWidget* parent)
    : QWidget(parent),
      roles_(std::move(roles)),
      group_(new QButtonGroup(this)),
      refusal_(style::warning({}, this)) {
    setAccessibleName("Role");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* layout = new QHBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    column->addLayout(layout);
    // A fixed width, so that the wrapped text gets its full height wherever the picker is placed.
    refusal_->setWordWrap(true);
    refusal_->setFixedWidth(400);
    column->addWidget(refusal_);
    for (AppRole role : allAppRoles) {
        auto* segment = new QPushButton(QString::fromUtf8(title(role).data(), int(title(role).size())), this);
        segment->setCheckable(true);
        segment->setMinimumWidth(96);
        segment->setStyleSheet(
            "QPushButton { padding: 5px 14px; border: 1px solid #9a9aa0; background: #ececef; color: "
            "#1d1d1f; }"
            "QPushButton:checked { background: #2f7df6; color: white; border-color: #2f7df6; }");
        // The role's enum value is the button's id: the click handler turns it back into a role,
        // and button() and refresh() look buttons up by it.
        group_->addButton(segment, int(role));
        layout->addWidget(segment);
    }
    layout->addStretch(1);
    group_->setExclusive(true);
    // idClicked comes from clicks only, so the setChecked call in refresh() does not lead back to
    // setRole.
    connect(group_, &QButtonGroup::idClicked, this, [this](int id) {
        roles_->setRole(AppRole(id));
        refresh();  // a refused role leaves the current one checked
    });
    watches_.on(roles_->refusal, [this] { refresh(); });
    watches_.add(roles_->observeRole([this](ChangePhase phase) {
        if (phase == ChangePhase::didChange) {
            refresh();
        }
    }));
    refresh();
}

QAbstractButton* RolePicker::button(AppRole role) const {
    return group_->button(int(role));
}

void RolePicker::refresh() {
    if (auto* current = group_->button(int(roles_->role()))) {
        current->setChecked(true);
    }
    const std::string& refused = roles_->refusal.get();
    refusal_->setText(QString::fromStdString(refused));
    refusal_->setFixedHeight(refused.empty() ? 0 : refusal_->heightForWidth(refusal_->width()));
    refusal_->setVisible(!refused.empty());
}

}  // namespace orvane::app

/*
 * Builds the monitor role's column of labels in the constructor and keeps it in step with the
 * viewer model. Watches on the status text, the end reason and the streaming flag all lead to
 * refresh(), which reads the three values afresh, so it does not matter which one changed. The
 * button hands over to the context's callback for the main window.
 */
#include "OrvaneExtender/MonitorStatus.hpp"

#include <QVBoxLayout>

#include "OrvaneExtender/MonitorView.hpp"
#include "OrvaneExtender/RolePicker.hpp"
#include "OrvaneExtender/Style.hpp"

namespace orvane::app {

MonitorStatus::MonitorStatus(std::shared_ptr<AppContext> context, std::shared_ptr<ViewerModel> model,
                             QWidget* parent)
    : QWidget(parent),
      context_(std::move(context)),
      model_(std::move(model)),
      status_(style::label(this)),
      endReason_(style::warning({}, this)),
      showMonitor_(new QPushButton("Show Monitor", this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(12);
    column->addWidget(new RolePicker(context_->roles, this), 0, Qt::AlignHCenter);
    auto* symbol = style::label(this);
    symbol->setPixmap(style::symbol("desktopcomputer", 52, style::secondaryText()));
    symbol->setAlignment(Qt::AlignCenter);
    column->addWidget(symbol);
    auto* title = style::label("Monitor", this);
    style::setPointSize(title, 20, true);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    style::setPointSize(status_, 14);
    status_->setAlignment(Qt::AlignCenter);
    column->addWidget(status_);
    endReason_->setAlignment(Qt::AlignCenter);
    column->addWidget(endReason_);
    // Read once: the instruction keeps the device name the model had when this widget was built.
    auto* instruction = style::secondary(connectInstruction(model_->deviceName()), this);
    instruction->setAlignment(Qt::AlignCenter);
    column->addWidget(instruction);
    showMonitor_->setStyleSheet(
        "QPushButton { background: #2f7df6; color: white; border-radius: 8px; padding: 6px 16px; }");
    connect(showMonitor_, &QPushButton::clicked, this, [this] {
        // The callback may be unset; a click then does nothing.
        if (context_->showMainWindow) {
            context_->showMainWindow();
        }
    });
    column->addWidget(showMonitor_, 0, Qt::AlignHCenter);
    watches_.on(model_->statusText, [this] { refresh(); });
    watches_.on(model_->lastEndReason, [this] { refresh(); });
    watches_.on(model_->isStreaming, [this] { refresh(); });
    // Gives the labels their first texts and visibility without waiting for a change.
    refresh();
}

void MonitorStatus::refresh() {
    status_->setText(QString::fromStdString(model_->statusText.get()));
    endReason_->setText(QString::fromStdString(model_->lastEndReason.get()));
    // A hidden label takes no room in the column, so an empty reason leaves no gap.
    endReason_->setVisible(!model_->lastEndReason.get().empty());
    showMonitor_->setVisible(model_->isStreaming.get());
}

}  // namespace orvane::app

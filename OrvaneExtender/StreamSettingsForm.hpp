// The extender window's stream rows: frames per second, bitrate, keyframe interval, link timeout,
// automatic reconnection, reconnect retry and AirPlay timeout, each showing the application's one
// settings model live. Numbers are shown and read in the user's locale (without group separators). A
// typed value is written when the user presses Return or leaves the field (the stepper also at each
// step); one outside the row's range, or text that is not a number, is refused with a line beside the
// field and not written. Stored values outside the ranges are shown as they are.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>

#include "OrvaneExtender/SettingsModel.hpp"
#include "OrvaneExtender/Style.hpp"

namespace orvane::app {

// A number as the rows show it, and the number a row reads from typed text (none when the text is not
// one finite number): in `locale`, without group separators.
QString settingText(double value, const QLocale& locale = QLocale());
std::optional<double> settingValue(const QString& text, const QLocale& locale = QLocale());

class StreamSettingsForm final : public QWidget {
    Q_OBJECT
  public:
    explicit StreamSettingsForm(std::shared_ptr<SettingsModel> model, QWidget* parent = nullptr);

    QSpinBox* framesPerSecond() const { return framesPerSecond_; }
    // The number field of a row, by its label ("Bitrate (Mbit/s)").
    QLineEdit* field(const QString& label) const;
    // The line beside a row's field ("Frames per second" for the stepper) that says why the typed
    // value is refused; hidden while it is accepted.
    QLabel* refusal(const QString& label) const;
    QCheckBox* reconnectToggle() const { return reconnect_; }

  protected:
    // Each time the form is shown it shows the model again, typed text that was refused included.
    void showEvent(QShowEvent* event) override;

  private:
    QWidget* withRefusal(QWidget* input, const QString& label, double lowest, double highest);
    void refuse(const QString& label, bool refused);
    void edit(const std::function<void(StreamSettings&)>& change);
    // Shows the model's values: every row, or only those that differ from what was shown last.
    void showSettings(bool everyRow);

    const std::shared_ptr<SettingsModel> model_;
    StreamSettings shown_;
    QSpinBox* framesPerSecond_ = nullptr;
    QCheckBox* reconnect_ = nullptr;
    std::map<QString, QLineEdit*> fields_;
    std::map<QString, QLabel*> refusals_;
    Watches watches_;
};

}  // namespace orvane::app

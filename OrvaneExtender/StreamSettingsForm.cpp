#include "OrvaneExtender/StreamSettingsForm.hpp"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLocale>
#include <QSignalBlocker>
#include <algorithm>
#include <cmath>
#include <limits>

namespace orvane::app {

namespace {

constexpr const char* framesLabel = "Frames per second";
constexpr int lowestFrameRate = 15;
constexpr int highestFrameRate = 120;

struct NumberRow {
    const char* label;
    double StreamSettings::*field;
    double lowest;
    double highest;
};

constexpr NumberRow numberRows[] = {
    {"Bitrate (Mbit/s)", &StreamSettings::bitrateMbps, 0.5, 1000},
    {"Keyframe interval (s)", &StreamSettings::keyframeIntervalSeconds, 0.5, 60},
    {"Link timeout (s)", &StreamSettings::linkTimeoutSeconds, 2, 600},
    {"Reconnect retry (s)", &StreamSettings::reconnectRetrySeconds, 1, 86'400},
    {"AirPlay timeout (s)", &StreamSettings::airPlayTimeoutSeconds, 1, 300},
};

// Group separators are neither written nor read: in German "2.5" is not twenty-five.
QLocale withoutGroups(QLocale locale) {
    locale.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    return locale;
}

int shownFrameRate(std::int64_t stored) {
    return int(
        std::clamp<std::int64_t>(stored, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// The frames-per-second stepper: its arrows stay within the offered range, while typed values and
// stored ones outside it are shown as they are (and refused beside it, when typed).
class FrameRateStepper final : public QSpinBox {
  public:
    explicit FrameRateStepper(QWidget* parent) : QSpinBox(parent) {
        setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    }

    void stepBy(int steps) override {
        setValue(
            int(std::clamp<std::int64_t>(std::int64_t(value()) + steps, lowestFrameRate, highestFrameRate)));
    }

  protected:
    StepEnabled stepEnabled() const override {
        StepEnabled enabled = StepNone;
        if (value() < highestFrameRate) {
            enabled |= StepUpEnabled;
        }
        if (value() > lowestFrameRate) {
            enabled |= StepDownEnabled;
        }
        return enabled;
    }
};

}  // namespace

QString settingText(double value, const QLocale& locale) {
    return withoutGroups(locale).toString(value, 'g', QLocale::FloatingPointShortest);
}

std::optional<double> settingValue(const QString& text, const QLocale& locale) {
    bool ok = false;
    const double value = withoutGroups(locale).toDouble(text.trimmed(), &ok);
    if (!ok || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

namespace {

// The typed number when it lies in the range.
std::optional<double> within(const QString& text, double lowest, double highest) {
    const auto value = settingValue(text);
    if (!value || *value < lowest || *value > highest) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

StreamSettingsForm::StreamSettingsForm(std::shared_ptr<SettingsModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), shown_(model_->get()) {
    auto* form = new QFormLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    form->setLabelAlignment(Qt::AlignLeft);
    form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);

    framesPerSecond_ = new FrameRateStepper(this);
    framesPerSecond_->setFixedWidth(80);
    framesPerSecond_->setAccessibleName(framesLabel);
    // Written when the user steps, presses Return or leaves the field, not at each key: "20" on the
    // way to a refused "200" is never written.
    framesPerSecond_->setKeyboardTracking(false);
    connect(framesPerSecond_, &QSpinBox::valueChanged, this, [this](int value) {
        const bool accepted = value >= lowestFrameRate && value <= highestFrameRate;
        refuse(framesLabel, !accepted);
        if (accepted) {
            edit([value](StreamSettings& settings) { settings.framesPerSecond = value; });
        }
    });
    connect(framesPerSecond_, &QSpinBox::textChanged, this, [this](const QString& typed) {
        if (within(typed, lowestFrameRate, highestFrameRate)) {
            refuse(framesLabel, false);
        }
    });
    form->addRow(framesLabel, withRefusal(framesPerSecond_, framesLabel, lowestFrameRate, highestFrameRate));

    for (const auto& row : numberRows) {
        auto* field = new QLineEdit(this);
        field->setFixedWidth(80);
        field->setAccessibleName(row.label);
        // A refusal goes as soon as the text is acceptable; a new one waits until the user is done.
        connect(field, &QLineEdit::textEdited, this, [this, row](const QString& typed) {
            if (within(typed, row.lowest, row.highest)) {
                refuse(row.label, false);
            }
        });
        // Return or leaving the field writes what the user typed, and shows it as the rows write it
        // ("2,50" as "2,5"); a field the user did not change writes nothing (nor refuses a stored value).
        connect(field, &QLineEdit::editingFinished, this, [this, row, field] {
            if (!field->isModified()) {
                return;
            }
            const auto value = within(field->text(), row.lowest, row.highest);
            refuse(row.label, !value);
            if (value) {
                edit([&](StreamSettings& settings) { settings.*row.field = *value; });
                field->setText(settingText(*value));
            }
        });
        fields_[row.label] = field;
        form->addRow(row.label, withRefusal(field, row.label, row.lowest, row.highest));
        if (row.field == &StreamSettings::linkTimeoutSeconds) {
            reconnect_ = new QCheckBox("Reconnect when the other computer's monitor comes back", this);
            connect(reconnect_, &QCheckBox::toggled, this, [this](bool on) {
                edit([on](StreamSettings& settings) { settings.reconnectAutomatically = on; });
            });
            form->addRow(reconnect_);
        }
    }
    watches_.add(model_->observe([this] { showSettings(false); }));
    showSettings(true);
}

QWidget* StreamSettingsForm::withRefusal(QWidget* input, const QString& label, double lowest,
                                         double highest) {
    auto* box = new QWidget(this);
    auto* line = new QHBoxLayout(box);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(10);
    line->addWidget(input);
    // On the field's own line, so that it comes and goes without moving the rows below.
    auto* refusal =
        style::warning("Enter a number from " + settingText(lowest) + " to " + settingText(highest), box);
    refusal->setWordWrap(false);
    refusal->setAccessibleName(label + " refused");
    refusal->hide();
    line->addWidget(refusal);
    line->addStretch(1);
    refusals_[label] = refusal;
    return box;
}

QLineEdit* StreamSettingsForm::field(const QString& label) const {
    const auto found = fields_.find(label);
    return found != fields_.end() ? found->second : nullptr;
}

QLabel* StreamSettingsForm::refusal(const QString& label) const {
    const auto found = refusals_.find(label);
    return found != refusals_.end() ? found->second : nullptr;
}

void StreamSettingsForm::refuse(const QString& label, bool refused) {
    refusals_.at(label)->setVisible(refused);
}

void StreamSettingsForm::edit(const std::function<void(StreamSettings&)>& change) {
    StreamSettings edited = model_->get();
    change(edited);
    model_->set(edited);
}

void StreamSettingsForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    showSettings(true);
}

void StreamSettingsForm::showSettings(bool everyRow) {
    const StreamSettings& settings = model_->get();
    // A row the user is typing in keeps the text while it reads as the model's value.
    if (everyRow || settings.framesPerSecond != shown_.framesPerSecond) {
        const QSignalBlocker blocker(framesPerSecond_);
        if (everyRow || framesPerSecond_->value() != settings.framesPerSecond) {
            framesPerSecond_->setValue(shownFrameRate(settings.framesPerSecond));
        }
        refuse(framesLabel, false);
    }
    for (const auto& row : numberRows) {
        if (!everyRow && settings.*row.field == shown_.*row.field) {
            continue;
        }
        QLineEdit* field = fields_.at(row.label);
        if (everyRow || settingValue(field->text()) != settings.*row.field) {
            field->setText(settingText(settings.*row.field));
        }
        refuse(row.label, false);
    }
    {
        const QSignalBlocker blocker(reconnect_);
        reconnect_->setChecked(settings.reconnectAutomatically);
    }
    shown_ = settings;
}

}  // namespace orvane::app

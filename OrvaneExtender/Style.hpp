// The few looks the windows share: headings, secondary and warning lines, status colours, and the
// small line drawings that stand for devices and states.
#pragma once

#include <QColor>
#include <QLabel>
#include <QPixmap>
#include <QString>
#include <functional>
#include <vector>

#include "OrvaneKit/Runtime/Observable.hpp"

namespace orvane::app::style {

QColor accent();
QColor orange();
QColor green();
QColor secondaryText();

// A label that shows its text as it is, never as HTML: names, models and reasons come from peers.
QLabel* label(const QString& text, QWidget* parent = nullptr);
QLabel* label(QWidget* parent = nullptr);
// A bold heading with a secondary subtitle under it (the subtitle left out when empty).
QWidget* heading(const QString& title, const QString& subtitle, QWidget* parent = nullptr);
QLabel* secondary(const QString& text, QWidget* parent = nullptr);
// Word-wrapped, orange: failures the user should read.
QLabel* warning(const QString& text, QWidget* parent = nullptr);
// A label kept to one line whatever its text: text wider than the label ends in "…" and shows whole
// in the tooltip, so that a long reason never makes its card taller. text() stays the whole text.
class LineLabel final : public QLabel {
  public:
    explicit LineLabel(QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;

  protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    bool cut() const;
};
// One-line forms of secondary() and warning().
QLabel* secondaryLine(const QString& text, QWidget* parent = nullptr);
QLabel* warningLine(const QString& text, QWidget* parent = nullptr);
void setPointSize(QWidget* widget, double points, bool bold = false);

// A drawing of a device or state, `size` pixels square: "ipad.landscape", "iphone", "appletv",
// "desktopcomputer", "ipad.landscape.and.iphone", "display.2", "airplayvideo", "checkmark.circle.fill".
QPixmap symbol(const QString& name, int size, QColor colour);

}  // namespace orvane::app::style

namespace orvane::app {

// Keeps a widget's subscriptions to engine values; each callback runs after a change (on the main
// queue, where the engines change them).
class Watches {
  public:
    template <class T>
    void on(Observable<T>& value, std::function<void()> changed) {
        add(value.observe([changed = std::move(changed)](ChangePhase phase) {
            if (phase == ChangePhase::didChange) {
                changed();
            }
        }));
    }
    void add(Subscription subscription) { subscriptions_.push_back(std::move(subscription)); }
    void clear() { subscriptions_.clear(); }

  private:
    std::vector<Subscription> subscriptions_;
};

}  // namespace orvane::app

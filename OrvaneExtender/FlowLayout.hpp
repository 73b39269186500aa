// A layout that places its items left to right and starts a new row when the next one would pass
// the right edge (the AirPlay receiver pills).
#pragma once

#include <QLayout>
#include <QList>
#include <QRect>
#include <vector>

namespace orvane::app {

class FlowLayout final : public QLayout {
  public:
    explicit FlowLayout(int spacing, QWidget* parent = nullptr);
    ~FlowLayout() override;

    // Which items go in which row at this width: indexes into the items, in order.
    std::vector<std::vector<int>> rows(int width) const;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

  private:
    // The size the rows take at this width (unbounded for a negative width).
    QSize sizeFor(int width) const;

    int flowSpacing_;
    QList<QLayoutItem*> items_;
};

}  // namespace orvane::app

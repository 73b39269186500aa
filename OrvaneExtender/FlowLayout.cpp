/*
 * Wraps items into rows and lets Qt ask how tall the result is for a given width. One greedy
 * packer, rows(), decides the breaks for both measuring and placing, so the height reported for a
 * width matches the rows that setGeometry later draws at it. Item sizes come from their size
 * hints.
 */
#include "OrvaneExtender/FlowLayout.hpp"

#include <algorithm>
#include <limits>

namespace orvane::app {

FlowLayout::FlowLayout(int spacing, QWidget* parent) : QLayout(parent), flowSpacing_(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

// QLayout leaves the items to its subclass, so they are deleted here; takeAt returns null once the
// list is empty, which ends the loop.
FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) {
        delete item;
    }
}

void FlowLayout::addItem(QLayoutItem* item) {
    items_.append(item);
}

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

// x already includes the gap after the last item. With spacing 8, width 100 and three items of 40,
// the second ends at 48 + 40 = 88 and fits, while the third would end at 96 + 40 = 136 and opens a
// new row.
std::vector<std::vector<int>> FlowLayout::rows(int width) const {
    std::vector<std::vector<int>> rows;
    int x = 0;
    for (int i = 0; i < items_.size(); ++i) {
        const int itemWidth = items_[i]->sizeHint().width();
        // The first item of a row stays there even when it alone is wider than the row.
        if (rows.empty() || (x > 0 && x + itemWidth > width)) {
            rows.emplace_back();
            x = 0;
        }
        rows.back().push_back(i);
        x += itemWidth + flowSpacing_;
    }
    return rows;
}

QSize FlowLayout::sizeFor(int width) const {
    const auto laidOut = rows(width < 0 ? std::numeric_limits<int>::max() : width);
    int height = 0;
    int widest = 0;
    for (std::size_t r = 0; r < laidOut.size(); ++r) {
        int rowWidth = 0;
        int tallest = 0;
        for (std::size_t k = 0; k < laidOut[r].size(); ++k) {
            const QSize hint = items_[laidOut[r][k]]->sizeHint();
            rowWidth += hint.width() + (k > 0 ? flowSpacing_ : 0);
            tallest = std::max(tallest, hint.height());
        }
        widest = std::max(widest, rowWidth);
        height += tallest + (r > 0 ? flowSpacing_ : 0);
    }
    return QSize(widest, height);
}

int FlowLayout::heightForWidth(int width) const {
    return sizeFor(width).height();
}

QSize FlowLayout::sizeHint() const {
    return sizeFor(-1);
}

// Rows can shrink to one item each, so the largest single item sets the minimum; the extra height
// of wrapping is reported through heightForWidth.
QSize FlowLayout::minimumSize() const {
    QSize smallest;
    for (const auto* item : items_) {
        smallest = smallest.expandedTo(item->minimumSize());
    }
    return smallest;
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    int y = rect.y();
    for (const auto& row : rows(rect.width())) {
        int x = rect.x();
        int tallest = 0;
        for (int index : row) {
            const QSize hint = items_[index]->sizeHint();
            items_[index]->setGeometry(QRect(QPoint(x, y), hint));
            x += hint.width() + flowSpacing_;
            tallest = std::max(tallest, hint.height());
        }
        y += tallest + flowSpacing_;
    }
}

}  // namespace orvane::app

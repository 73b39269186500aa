#include "OrvaneKit/Platform/Linux/Pixels/ChangedRegion.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>

namespace orvane::pixels {

namespace {

PixelRect bounding(const PixelRect& a, const PixelRect& b) {
    const int left = std::min(a.x, b.x);
    const int top = std::min(a.y, b.y);
    return {left, top, std::max(a.right(), b.right()) - left, std::max(a.bottom(), b.bottom()) - top};
}

std::int64_t overlap(const PixelRect& a, const PixelRect& b) {
    const int width = std::min(a.right(), b.right()) - std::max(a.x, b.x);
    const int height = std::min(a.bottom(), b.bottom()) - std::max(a.y, b.y);
    return width > 0 && height > 0 ? std::int64_t(width) * height : 0;
}

// What merging two rectangles into their bounding box costs: nothing when they overlap (which they may
// not), else the pixels it adds to what they cover.
std::int64_t mergeCost(const PixelRect& a, const PixelRect& b) {
    return overlap(a, b) > 0 ? 0 : bounding(a, b).area() - a.area() - b.area();
}

}  // namespace

ChangedRegion::ChangedRegion(int width, int height, int limit)
    : width_(std::max(width, 0)), height_(std::max(height, 0)), limit_(std::max(limit, 1)) {}

void ChangedRegion::add(PixelRect rect) {
    int left = std::max(rect.x, 0);
    int top = std::max(rect.y, 0);
    int right = std::min(rect.right(), width_);
    int bottom = std::min(rect.bottom(), height_);
    if (left >= right || top >= bottom) {
        return;
    }
    // Out to whole 2x2 blocks; an odd last column or row is a block of its own.
    left &= ~1;
    top &= ~1;
    right = std::min(right + (right & 1), width_);
    bottom = std::min(bottom + (bottom & 1), height_);
    insert({left, top, right - left, bottom - top});
}

void ChangedRegion::add(const ChangedRegion& other) {
    for (const PixelRect& rect : other.rects_) {
        add(rect);
    }
}

void ChangedRegion::addWhole() {
    rects_.clear();
    if (width_ > 0 && height_ > 0) {
        rects_.push_back({0, 0, width_, height_});
    }
}

bool ChangedRegion::whole() const {
    return rects_.size() == 1 && rects_[0] == PixelRect{0, 0, width_, height_};
}

bool ChangedRegion::intersects(const PixelRect& rect) const {
    return std::any_of(rects_.begin(), rects_.end(), [&](const PixelRect& r) { return r.intersects(rect); });
}

std::int64_t ChangedRegion::area() const {
    std::int64_t total = 0;
    for (const PixelRect& rect : rects_) {
        total += rect.area();
    }
    return total;
}

std::vector<Rect> ChangedRegion::inPicture(int width, int height) const {
    const auto asRect = [](const PixelRect& rect) {
        return Rect{{double(rect.x), double(rect.y)}, {double(rect.width), double(rect.height)}};
    };
    const PixelRect all{0, 0, std::max(width, 0), std::max(height, 0)};
    if (rects_.empty() || whole()) {
        return {asRect(all)};
    }
    const bool scaled = width != width_ || height != height_;
    const int margin = scaled ? 1 : 0;
    // Floor and ceiling of value * to / from, for values and sizes that are not negative.
    const auto down = [](int value, int to, int from) { return int(std::int64_t(value) * to / from); };
    const auto up = [](int value, int to, int from) {
        return int((std::int64_t(value) * to + from - 1) / from);
    };
    ChangedRegion picture(width, height, limit_);
    for (const PixelRect& rect : rects_) {
        const int left = down(rect.x, width, width_) - margin;
        const int top = down(rect.y, height, height_) - margin;
        const int right = up(rect.right(), width, width_) + margin;
        const int bottom = up(rect.bottom(), height, height_) + margin;
        picture.add({left, top, right - left, bottom - top});
    }
    if (picture.empty()) {
        return {asRect(all)};
    }
    std::vector<Rect> result;
    result.reserve(picture.rects().size());
    for (const PixelRect& rect : picture.rects()) {
        result.push_back(asRect(rect));
    }
    return result;
}

void ChangedRegion::insert(PixelRect rect) {
    if (std::any_of(rects_.begin(), rects_.end(), [&](const PixelRect& r) { return r.contains(rect); })) {
        return;
    }
    std::erase_if(rects_, [&](const PixelRect& r) { return rect.contains(r); });
    rects_.push_back(rect);
    // Merge pairs that overlap or whose bounding box covers nothing more than they do, then, while
    // there are too many, the pair whose bounding box adds the fewest pixels.
    while (rects_.size() > 1) {
        std::size_t first = 0;
        std::size_t second = 0;
        std::int64_t cheapest = std::numeric_limits<std::int64_t>::max();
        for (std::size_t i = 0; i < rects_.size(); ++i) {
            for (std::size_t j = i + 1; j < rects_.size(); ++j) {
                const std::int64_t cost = mergeCost(rects_[i], rects_[j]);
                if (cost < cheapest) {
                    cheapest = cost;
                    first = i;
                    second = j;
                }
            }
        }
        if (cheapest > 0 && rects_.size() <= static_cast<std::size_t>(limit_)) {
            break;
        }
        rects_[first] = bounding(rects_[first], rects_[second]);
        rects_.erase(rects_.begin() + static_cast<std::ptrdiff_t>(second));
    }
    // Most of the picture: one rectangle is cheaper to grab and convert than many.
    if (area() * 4 >= std::int64_t(width_) * height_ * 3) {
        addWhole();
    }
}

}  // namespace orvane::pixels

// The part of a picture that changed, as a short list of rectangles in whole 2x2 blocks (NV12's chroma
// covers 2x2 pixels, so a change to one pixel is a change to its block). Rectangles are clipped to the
// picture, merged when they overlap or when that costs no more pixels, and merged further, the cheapest
// pair first, to stay within a bound; when they cover most of the picture they become the whole picture.
#pragma once

#include <cstdint>
#include <vector>

#include "OrvaneKit/Platform/Geometry.hpp"

namespace orvane::pixels {

// A rectangle of a picture in pixels, origin at the top-left.
struct PixelRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    int right() const { return x + width; }
    int bottom() const { return y + height; }
    bool empty() const { return width <= 0 || height <= 0; }
    std::int64_t area() const { return empty() ? 0 : std::int64_t(width) * height; }
    bool intersects(const PixelRect& other) const {
        return !empty() && !other.empty() && x < other.right() && other.x < right() && y < other.bottom() &&
               other.y < bottom();
    }
    bool contains(const PixelRect& other) const {
        return x <= other.x && y <= other.y && other.right() <= right() && other.bottom() <= bottom();
    }
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

class ChangedRegion {
  public:
    static constexpr int defaultLimit = 16;

    // Nothing changed yet in a width x height picture.
    explicit ChangedRegion(int width = 0, int height = 0, int limit = defaultLimit);

    void add(PixelRect rect);
    void add(const ChangedRegion& other);
    void addWhole();
    void clear() { rects_.clear(); }

    bool empty() const { return rects_.empty(); }
    bool whole() const;
    bool intersects(const PixelRect& rect) const;
    // The rectangles, none overlapping another (so they can be worked on in parallel); at most the
    // limit of them.
    const std::vector<PixelRect>& rects() const { return rects_; }
    // Pixels in the rectangles.
    std::int64_t area() const;
    int width() const { return width_; }
    int height() const { return height_; }

    // The region in the pixels of the width x height picture this region's picture is scaled into:
    // each rectangle scaled, one pixel wider on every side when the sizes differ (the scaler's filter
    // reaches that far), and merged as here. The whole picture when this region is empty (nothing
    // known) or whole.
    std::vector<Rect> inPicture(int width, int height) const;

  private:
    void insert(PixelRect rect);

    int width_;
    int height_;
    int limit_;
    std::vector<PixelRect> rects_;
};

}  // namespace orvane::pixels

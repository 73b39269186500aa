/*
 * Compares each NV12 picture with a kept copy of the previous one and returns rectangles around
 * the 16-pixel tiles that differ. Each differing stretch is copied into the kept copy as it is
 * found, so the copy matches the picture when the comparison ends. A caller that knows the change
 * can update the copy without comparing. Both ways use the same copy without a lock, so calls must
 * come one at a time, in picture order.
 */
#include "OrvaneKit/Platform/Linux/Pixels/PictureDifference.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "OrvaneKit/Platform/Linux/Pixels/ChangedRegion.hpp"

namespace orvane::pixels {

namespace {

// Must stay even, so that a tile starts on a whole chroma row and its 16 chroma bytes lie under
// its 16 luma columns.
constexpr int tile = 16;

// Copies the columns [x0, x1) of rows [y0, y1) of the picture into `into`, luma and the chroma under it.
void copyPart(const PixelBuffer& from, PixelBuffer& into, int x0, int x1, int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
        std::memcpy(into.luma() + std::size_t(y) * into.lumaStride() + x0,
                    from.luma() + std::size_t(y) * from.lumaStride() + x0, std::size_t(x1 - x0));
    }
    // Two chroma bytes serve two columns, so byte offsets equal luma columns widened to even ones:
    // columns 5 to 7 become bytes 4 to 8.
    const int cx0 = x0 / 2 * 2;
    const int cx1 = std::min((x1 + 1) / 2 * 2, from.chromaWidth() * 2);
    for (int y = y0 / 2; y < std::min((y1 + 1) / 2, from.chromaHeight()); ++y) {
        std::memcpy(into.chroma() + std::size_t(y) * into.chromaStride() + cx0,
                    from.chroma() + std::size_t(y) * from.chromaStride() + cx0, std::size_t(cx1 - cx0));
    }
}

// Widens [first, last] (tile columns; first -1 for none) by the tiles of one row that differ.
void markRow(const std::uint8_t* a, const std::uint8_t* b, int bytes, int columns, int& first, int& last) {
    if (std::memcmp(a, b, std::size_t(bytes)) == 0) {
        return;
    }
    auto differs = [&](int column) {
        const int start = column * tile;
        return std::memcmp(a + start, b + start, std::size_t(std::min(tile, bytes - start))) != 0;
    };
    // Only tiles outside the range found so far can widen it. With first 3 and last 5, this loop
    // tests columns 0 to 2 and the next one runs from the right edge down to 6.
    for (int column = 0; column < (first < 0 ? columns : first); ++column) {
        if (differs(column)) {
            first = column;
            last = std::max(last, column);
            break;
        }
    }
    for (int column = columns - 1; column > last; --column) {
        if (differs(column)) {
            last = column;
            break;
        }
    }
}

}  // namespace

std::vector<Rect> PictureDifference::changed(const PixelBuffer& picture) {
    const int width = picture.width();
    const int height = picture.height();
    if (!last_ || last_->width() != width || last_->height() != height) {
        last_ = std::make_unique<PixelBuffer>(width, height);
        copyPart(picture, *last_, 0, width, 0, height);
        return {Rect{{0, 0}, {double(width), double(height)}}};
    }
    const int columns = (width + tile - 1) / tile;
    const int chromaBytes = picture.chromaWidth() * 2;
    ChangedRegion region(width, height);
    for (int top = 0; top < height; top += tile) {
        const int bottom = std::min(height, top + tile);
        // One rectangle per row of tiles, from its first changed tile to its last.
        int first = -1;
        int last = -1;
        for (int y = top; y < bottom; ++y) {
            markRow(picture.luma() + std::size_t(y) * picture.lumaStride(),
                    last_->luma() + std::size_t(y) * last_->lumaStride(), width, columns, first, last);
        }
        for (int y = top / 2; y < std::min((bottom + 1) / 2, picture.chromaHeight()); ++y) {
            markRow(picture.chroma() + std::size_t(y) * picture.chromaStride(),
                    last_->chroma() + std::size_t(y) * last_->chromaStride(), chromaBytes, columns, first,
                    last);
        }
        if (first < 0) {
            continue;
        }
        const int left = first * tile;
        const int right = std::min(width, (last + 1) * tile);
        // Tiles between the first and last are copied even if equal, which changes nothing.
        // Rectangles the region later merges may cover more, but those extra pixels already match.
        copyPart(picture, *last_, left, right, top, bottom);
        region.add(PixelRect{left, top, right - left, bottom - top});
    }
    if (region.empty()) {
        return {Rect{{0, 0}, {1, 1}}};
    }
    std::vector<Rect> rects;
    for (const PixelRect& rect : region.rects()) {
        rects.push_back(Rect{{double(rect.x), double(rect.y)}, {double(rect.width), double(rect.height)}});
    }
    return rects;
}

// Trusts the list: a change it leaves out stays stale in the copy, and a later comparison reports
// it if it still differs.
void PictureDifference::take(const PixelBuffer& picture, const std::vector<Rect>& changed) {
    const int width = picture.width();
    const int height = picture.height();
    if (!last_ || last_->width() != width || last_->height() != height) {
        last_ = std::make_unique<PixelBuffer>(width, height);
        copyPart(picture, *last_, 0, width, 0, height);
        return;
    }
    for (const Rect& rect : changed) {
        // Rounded outwards so partly covered pixels are included: 10.4 to 20.2 becomes columns 10
        // to 21.
        const int x0 = int(std::clamp(std::floor(rect.minX()), 0.0, double(width)));
        const int x1 = int(std::clamp(std::ceil(rect.maxX()), 0.0, double(width)));
        const int y0 = int(std::clamp(std::floor(rect.minY()), 0.0, double(height)));
        const int y1 = int(std::clamp(std::ceil(rect.maxY()), 0.0, double(height)));
        // A rectangle outside the picture clamps to nothing; a negative width would turn into a
        // huge byte count.
        if (x1 > x0 && y1 > y0) {
            copyPart(picture, *last_, x0, x1, y0, y1);
        }
    }
}

}  // namespace orvane::pixels

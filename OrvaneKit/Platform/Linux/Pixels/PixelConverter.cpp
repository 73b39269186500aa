#include "OrvaneKit/Platform/Linux/Pixels/PixelConverter.hpp"

#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "OrvaneKit/Platform/PixelBuffer.hpp"
#include "OrvaneKit/Platform/UsableCores.hpp"

namespace orvane::pixels {

namespace {

// BT.709 in 14-bit fixed point: luma scaled to 16...235, chroma to 16...240 around 128. libyuv and
// libswscale were measured too: libyuv's BGRX to NV12 knows only BT.601, and libswscale took three
// times as long as this loop at 1080p.
constexpr int shift = 14;
constexpr std::int32_t coefficient(double value, double range) {
    return static_cast<std::int32_t>(value * range / 255.0 * (1 << shift) + (value >= 0 ? 0.5 : -0.5));
}
constexpr double kr = 0.2126;
constexpr double kb = 0.0722;
constexpr double kg = 1 - kr - kb;
constexpr std::int32_t yr = coefficient(kr, 219), yg = coefficient(kg, 219), yb = coefficient(kb, 219);
constexpr std::int32_t ur = coefficient(-kr / (2 * (1 - kb)), 224),
                       ug = coefficient(-kg / (2 * (1 - kb)), 224), ub = coefficient(0.5, 224);
constexpr std::int32_t vr = coefficient(0.5, 224), vg = coefficient(-kg / (2 * (1 - kr)), 224),
                       vb = coefficient(-kb / (2 * (1 - kr)), 224);
constexpr std::int32_t lumaOffset = (16 << shift) + (1 << (shift - 1));
// Chroma is computed from the sum of four pixels, hence two more bits of shift.
constexpr std::int32_t chromaOffset = (512 << shift) + (1 << (shift + 1));

inline std::uint8_t luma(std::uint32_t pixel) {
    const std::int32_t b = pixel & 0xff, g = (pixel >> 8) & 0xff, r = (pixel >> 16) & 0xff;
    return static_cast<std::uint8_t>((yr * r + yg * g + yb * b + lumaOffset) >> shift);
}

// Two picture rows into two luma rows and one chroma row, written so that the compiler vectorises it.
[[gnu::always_inline]] inline void convertRowPairBody(const std::uint32_t* __restrict top,
                                                      const std::uint32_t* __restrict bottom,
                                                      std::uint8_t* __restrict lumaTop,
                                                      std::uint8_t* __restrict lumaBottom,
                                                      std::uint8_t* __restrict chroma, int width) {
    for (int x = 0; x < width; ++x) {
        lumaTop[x] = luma(top[x]);
    }
    for (int x = 0; x < width; ++x) {
        lumaBottom[x] = luma(bottom[x]);
    }
    const int pairs = width / 2;
    for (int x = 0; x < pairs; ++x) {
        const std::uint32_t a = top[2 * x], b = top[2 * x + 1], c = bottom[2 * x], d = bottom[2 * x + 1];
        const std::int32_t sumB = (a & 0xff) + (b & 0xff) + (c & 0xff) + (d & 0xff);
        const std::int32_t sumG =
            ((a >> 8) & 0xff) + ((b >> 8) & 0xff) + ((c >> 8) & 0xff) + ((d >> 8) & 0xff);
        const std::int32_t sumR =
            ((a >> 16) & 0xff) + ((b >> 16) & 0xff) + ((c >> 16) & 0xff) + ((d >> 16) & 0xff);
        chroma[2 * x] =
            static_cast<std::uint8_t>((ur * sumR + ug * sumG + ub * sumB + chromaOffset) >> (shift + 2));
        chroma[2 * x + 1] =
            static_cast<std::uint8_t>((vr * sumR + vg * sumG + vb * sumB + chromaOffset) >> (shift + 2));
    }
    if (width % 2 != 0) {  // the last column pairs with itself
        const std::uint32_t a = top[width - 1], c = bottom[width - 1];
        const std::int32_t sumB = 2 * ((a & 0xff) + (c & 0xff));
        const std::int32_t sumG = 2 * (((a >> 8) & 0xff) + ((c >> 8) & 0xff));
        const std::int32_t sumR = 2 * (((a >> 16) & 0xff) + ((c >> 16) & 0xff));
        chroma[2 * pairs] =
            static_cast<std::uint8_t>((ur * sumR + ug * sumG + ub * sumB + chromaOffset) >> (shift + 2));
        chroma[2 * pairs + 1] =
            static_cast<std::uint8_t>((vr * sumR + vg * sumG + vb * sumB + chromaOffset) >> (shift + 2));
    }
}

using RowPairConverter = void (*)(const std::uint32_t*, const std::uint32_t*, std::uint8_t*, std::uint8_t*,
                                  std::uint8_t*, int);

void convertRowPairPortable(const std::uint32_t* top, const std::uint32_t* bottom, std::uint8_t* lumaTop,
                            std::uint8_t* lumaBottom, std::uint8_t* chroma, int width) {
    convertRowPairBody(top, bottom, lumaTop, lumaBottom, chroma, width);
}

[[gnu::target("avx2")]] void convertRowPairAvx2(const std::uint32_t* top, const std::uint32_t* bottom,
                                                std::uint8_t* lumaTop, std::uint8_t* lumaBottom,
                                                std::uint8_t* chroma, int width) {
    convertRowPairBody(top, bottom, lumaTop, lumaBottom, chroma, width);
}

// The AVX2 version where the processor has it. Chosen on first use rather than through an ifunc, which
// runs before the sanitizers' runtimes are ready.
RowPairConverter rowPairConverter() {
    static const RowPairConverter chosen =
        __builtin_cpu_supports("avx2") ? convertRowPairAvx2 : convertRowPairPortable;
    return chosen;
}

// Where a conversion is split across threads: below about a megapixel waking them costs more than
// they save.
constexpr std::int64_t splitArea = 1 << 20;
// Threads by default, at most; more gain little (see the conversion benchmark).
constexpr int threadLimit = 4;

// Cuts the rectangles into `count` lists of bands of about equal area, each band whole row pairs.
std::vector<std::vector<PixelRect>> bands(const std::vector<PixelRect>& rects, std::int64_t area, int count) {
    std::vector<std::vector<PixelRect>> lists(static_cast<std::size_t>(count));
    const std::int64_t share = (area + count - 1) / count;
    std::size_t list = 0;
    std::int64_t filled = 0;
    for (const PixelRect& rect : rects) {
        int y = rect.y;
        while (y < rect.bottom()) {
            const std::int64_t rowPairArea = std::int64_t(rect.width) * 2;
            const std::int64_t wanted = std::max<std::int64_t>(share - filled, rowPairArea);
            const int rows = static_cast<int>(
                std::min<std::int64_t>((wanted + rowPairArea - 1) / rowPairArea * 2, rect.bottom() - y));
            lists[list].push_back({rect.x, y, rect.width, rows});
            filled += std::int64_t(rect.width) * rows;
            y += rows;
            if (filled >= share && list + 1 < lists.size()) {
                ++list;
                filled = 0;
            }
        }
    }
    return lists;
}

}  // namespace

void bgrxToNv12(const std::uint8_t* bgrx, int stride, int width, int height, PixelBuffer& target) {
    bgrxToNv12(bgrx, stride, width, height, {0, 0, width, height}, target);
}

void bgrxToNv12(const std::uint8_t* bgrx, int stride, int width, int height, const PixelRect& part,
                PixelBuffer& target) {
    // Out to whole 2x2 blocks, inside the picture.
    const int left = std::max(part.x, 0) & ~1;
    const int top = std::max(part.y, 0) & ~1;
    const int right = std::min(part.right() + (part.right() & 1), width);
    const int bottom = std::min(part.bottom() + (part.bottom() & 1), height);
    if (left >= right || top >= bottom) {
        return;
    }
    const int columns = right - left;
    // Rows of 32-bit pixels; X images and our scratch buffer are 4-byte aligned.
    const auto row = [&](int y) {
        return reinterpret_cast<const std::uint32_t*>(bgrx + static_cast<std::ptrdiff_t>(y) * stride) + left;
    };
    const auto lumaRow = [&](int y) {
        return target.luma() + static_cast<std::ptrdiff_t>(y) * target.lumaStride() + left;
    };
    // Two bytes (Cb, Cr) for each pair of columns, and `left` is even.
    const auto chromaRow = [&](int y) {
        return target.chroma() + static_cast<std::ptrdiff_t>(y / 2) * target.chromaStride() + left;
    };
    const RowPairConverter convertRowPair = rowPairConverter();
    const int pairedEnd = top + (bottom - top) / 2 * 2;
    for (int y = top; y < pairedEnd; y += 2) {
        convertRowPair(row(y), row(y + 1), lumaRow(y), lumaRow(y + 1), chromaRow(y), columns);
    }
    if (pairedEnd < bottom) {  // an odd last row pairs with itself
        std::vector<std::uint8_t> unused(static_cast<std::size_t>(columns));
        convertRowPair(row(pairedEnd), row(pairedEnd), lumaRow(pairedEnd), unused.data(),
                       chromaRow(pairedEnd), columns);
    }
}

PixelConverter::PixelConverter(int threads)
    : workers_(threads > 0 ? threads : std::min(usableCores(), threadLimit)) {}

PixelConverter::~PixelConverter() = default;

int PixelConverter::threads() const {
    return workers_.size();
}

void PixelConverter::convert(const std::uint8_t* bgrx, int stride, int width, int height,
                             PixelBuffer& target) {
    if (width == target.width() && height == target.height()) {
        convertParts(bgrx, stride, width, height, {{0, 0, width, height}}, target);
        return;
    }
    const int scaledStride = target.width() * 4;
    scaled_.resize(static_cast<std::size_t>(scaledStride) * static_cast<std::size_t>(target.height()));
    libyuv::ARGBScale(bgrx, stride, width, height, scaled_.data(), scaledStride, target.width(),
                      target.height(), libyuv::kFilterBox);
    convertParts(scaled_.data(), scaledStride, target.width(), target.height(),
                 {{0, 0, target.width(), target.height()}}, target);
}

void PixelConverter::convertChanges(const std::uint8_t* bgrx, int stride, int width, int height,
                                    const ChangedRegion& changed, PixelBuffer& target) {
    if (width != target.width() || height != target.height()) {
        convert(bgrx, stride, width, height, target);  // scaled: the whole picture
        return;
    }
    if (width != trackedWidth_ || height != trackedHeight_) {
        tracked_.clear();  // every target holds a picture of another size
        trackedWidth_ = width;
        trackedHeight_ = height;
    }
    for (Tracked& entry : tracked_) {
        entry.pending.add(changed);
    }
    auto entry =
        std::find_if(tracked_.begin(), tracked_.end(), [&](const Tracked& t) { return t.target == &target; });
    if (entry == tracked_.end()) {
        if (tracked_.size() >= trackedLimit) {
            tracked_.erase(tracked_.begin());  // forgotten: converted whole if it comes back
        }
        tracked_.push_back({&target, ChangedRegion(width, height)});
        entry = tracked_.end() - 1;
        entry->pending.addWhole();
    }
    convertParts(bgrx, stride, width, height, entry->pending.rects(), target);
    entry->pending.clear();
}

void PixelConverter::convertParts(const std::uint8_t* bgrx, int stride, int width, int height,
                                  const std::vector<PixelRect>& parts, PixelBuffer& target) {
    std::int64_t area = 0;
    for (const PixelRect& part : parts) {
        area += part.area();
    }
    const int count = static_cast<int>(std::min<std::int64_t>(workers_.size(), area / (splitArea / 2)));
    if (count <= 1) {
        for (const PixelRect& part : parts) {
            bgrxToNv12(bgrx, stride, width, height, part, target);
        }
        return;
    }
    const auto lists = bands(parts, area, count);
    workers_.run(count, [&](int index) {
        for (const PixelRect& band : lists[static_cast<std::size_t>(index)]) {
            bgrxToNv12(bgrx, stride, width, height, band, target);
        }
    });
}

}  // namespace orvane::pixels

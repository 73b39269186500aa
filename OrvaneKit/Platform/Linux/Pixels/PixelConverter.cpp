#include "OrvaneKit/Platform/Linux/Pixels/PixelConverter.hpp"

#include <immintrin.h>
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
// The AVX2 loop multiplies in 16 bits.
static_assert(yr < 32768 && yg < 32768 && yb < 32768 && ub < 32768 && vr < 32768 && ug > -32768 &&
              vg > -32768 && ur > -32768 && vb > -32768);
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

// Sixteen 16-bit values in each of a and b (their lanes as the 32-bit packs below leave them) to 16 bytes.
[[gnu::target("avx2")]] inline __m128i packInOrder(__m256i a, __m256i b) {
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), _MM_SHUFFLE(3, 1, 2, 0));
    const __m256i bytes =
        _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), _MM_SHUFFLE(2, 0, 2, 0));
    return _mm256_castsi256_si128(bytes);
}

// The luma of 16 BGRX pixels: each pixel's channels widened to 16 bits and multiplied with the
// coefficients in pairs (vpmaddwd), in the same 32-bit sums as the portable loop, so with the same result.
[[gnu::target("avx2")]] inline __m128i luma16(const std::uint32_t* pixels) {
    const __m256i coefficients =
        _mm256_setr_epi16(yb, yg, yr, 0, yb, yg, yr, 0, yb, yg, yr, 0, yb, yg, yr, 0);
    const __m256i offset = _mm256_set1_epi32(lumaOffset);
    const __m256i zero = _mm256_setzero_si256();
    __m256i sums[2];
    for (int half = 0; half < 2; ++half) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels + 8 * half));
        const __m256i low = _mm256_madd_epi16(_mm256_unpacklo_epi8(p, zero), coefficients);
        const __m256i high = _mm256_madd_epi16(_mm256_unpackhi_epi8(p, zero), coefficients);
        sums[half] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_hadd_epi32(low, high), offset), shift);
    }
    return packInOrder(sums[0], sums[1]);
}

// Cb and Cr of the 8 blocks of 16 pixels in two rows, interleaved, from the blocks' channel sums.
[[gnu::target("avx2")]] inline __m128i chroma8(const std::uint32_t* top, const std::uint32_t* bottom) {
    const __m256i coefficients =
        _mm256_setr_epi16(ub, ug, ur, 0, vb, vg, vr, 0, ub, ug, ur, 0, vb, vg, vr, 0);
    const __m256i offset = _mm256_set1_epi32(chromaOffset);
    const __m256i zero = _mm256_setzero_si256();
    __m256i values[2];
    for (int half = 0; half < 2; ++half) {
        const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + 8 * half));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + 8 * half));
        // Columns summed down, then each pixel with its neighbour: every 64 bits hold a block's sums.
        __m256i low = _mm256_add_epi16(_mm256_unpacklo_epi8(t, zero), _mm256_unpacklo_epi8(b, zero));
        __m256i high = _mm256_add_epi16(_mm256_unpackhi_epi8(t, zero), _mm256_unpackhi_epi8(b, zero));
        low = _mm256_add_epi16(low, _mm256_shuffle_epi32(low, _MM_SHUFFLE(1, 0, 3, 2)));
        high = _mm256_add_epi16(high, _mm256_shuffle_epi32(high, _MM_SHUFFLE(1, 0, 3, 2)));
        const __m256i cbcr =
            _mm256_hadd_epi32(_mm256_madd_epi16(low, coefficients), _mm256_madd_epi16(high, coefficients));
        values[half] = _mm256_srai_epi32(_mm256_add_epi32(cbcr, offset), shift + 2);
    }
    return packInOrder(values[0], values[1]);
}

// Sixteen columns at a time with AVX2 intrinsics, the rest with the portable loop.
[[gnu::target("avx2")]] void convertRowPairAvx2(const std::uint32_t* top, const std::uint32_t* bottom,
                                                std::uint8_t* lumaTop, std::uint8_t* lumaBottom,
                                                std::uint8_t* chroma, int width) {
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lumaTop + x), luma16(top + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lumaBottom + x), luma16(bottom + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(chroma + x), chroma8(top + x, bottom + x));
    }
    if (x < width) {
        convertRowPairBody(top + x, bottom + x, lumaTop + x, lumaBottom + x, chroma + x, width - x);
    }
}

// The AVX2 version where the processor has it. Chosen on first use rather than through an ifunc, which
// runs before the sanitizers' runtimes are ready.
RowPairConverter rowPairConverter() {
    static const RowPairConverter chosen =
        __builtin_cpu_supports("avx2") ? convertRowPairAvx2 : convertRowPairPortable;
    return chosen;
}

// A thread for each so many pixels to convert: at 1080p (a millisecond's work on one thread) waking
// others saves little, and on a busy machine costs more than it saves.
constexpr std::int64_t areaPerThread = 3 << 19;
// Threads by default, at most; more gain little (see the conversion benchmark).
constexpr int threadLimit = 4;

// Cuts the rectangles into `count` lists of bands of rows of about equal area, cut between row pairs.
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
                PixelBuffer& target, ConversionLoop loop) {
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
    const RowPairConverter convertRowPair =
        loop == ConversionLoop::portable ? convertRowPairPortable : rowPairConverter();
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
    const int count = static_cast<int>(std::min<std::int64_t>(workers_.size(), area / areaPerThread));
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

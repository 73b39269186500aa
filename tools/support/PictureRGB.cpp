/*
 * Renders an NV12 picture into an RGB view by walking the pixels of the fitted rectangle and
 * looking up the source pixel for each. Whatever lies outside that rectangle keeps the zeros the
 * buffer starts with, which gives the black borders.
 */
#include "tools/support/PictureRGB.hpp"

#include <algorithm>
#include <cmath>

#include "OrvaneKit/Platform/PixelBuffer.hpp"
#include "OrvaneKit/Platform/VideoSurface.hpp"

namespace orvane::tools {

namespace {

// Strong colours overshoot the range: luma 235 with cr at 240 gives a red of about 456, which
// becomes 255.
std::uint8_t clampByte(double value) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

std::vector<std::uint8_t> renderRGB(const PixelBuffer* picture, int width, int height) {
    // Negative sizes count as 0 before the cast, so they give an empty result instead of a huge
    // allocation.
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(std::max(width, 0)) * std::max(height, 0) * 3, 0);
    if (!picture || rgb.empty()) {
        return rgb;
    }
    const Rect fitted = aspectFitRect(Size{double(picture->width()), double(picture->height())},
                                      Rect{Point{0, 0}, Size{double(width), double(height)}});
    const int left = static_cast<int>(std::lround(fitted.minX()));
    const int top = static_cast<int>(std::lround(fitted.minY()));
    const int right = static_cast<int>(std::lround(fitted.maxX()));
    const int bottom = static_cast<int>(std::lround(fitted.maxY()));
    for (int y = top; y < bottom; ++y) {
        // The 0.5 samples at the centre of the output pixel; with 1080 rows shown on 540, row 0
        // reads source row 1. The min keeps the last row inside the picture when rounding has made
        // the rectangle slightly taller.
        const int sourceY = std::min(picture->height() - 1,
                                     static_cast<int>((y - top + 0.5) * picture->height() / fitted.height()));
        for (int x = left; x < right; ++x) {
            const int sourceX = std::min(
                picture->width() - 1, static_cast<int>((x - left + 0.5) * picture->width() / fitted.width()));
            // Stretches video range to full range: 16 becomes 0 and 235 becomes 255.
            const double luma = 1.164383 * (picture->luma()[sourceY * picture->lumaStride() + sourceX] - 16);
            // One Cb, Cr byte pair serves 2 x 2 pixels, so columns 4 and 5 both read the pair at
            // byte 4 of their chroma row.
            const std::uint8_t* pair =
                picture->chroma() + (sourceY / 2) * picture->chromaStride() + (sourceX / 2) * 2;
            const double cb = pair[0] - 128.0;
            const double cr = pair[1] - 128.0;
            std::uint8_t* out = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
            out[0] = clampByte(luma + 1.792741 * cr);
            out[1] = clampByte(luma - 0.213249 * cb - 0.532909 * cr);
            out[2] = clampByte(luma + 2.112402 * cb);
        }
    }
    return rgb;
}

}  // namespace orvane::tools

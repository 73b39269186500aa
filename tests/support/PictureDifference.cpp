/*
 * Compares two NV12 pictures byte by byte: sizes first, then the luma plane, then the chroma
 * plane, stopping at the first difference in row order.
 */
#include "tests/support/PictureDifference.hpp"

namespace orvane::test {

std::string pictureDifference(const PixelBuffer& a, const PixelBuffer& b) {
    if (a.width() != b.width() || a.height() != b.height()) {
        return "sizes differ";
    }
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.luma()[y * a.lumaStride() + x] != b.luma()[y * b.lumaStride() + x]) {
                return "luma at " + std::to_string(x) + ", " + std::to_string(y);
            }
        }
    }
    for (int y = 0; y < a.chromaHeight(); ++y) {
        // Each chroma pixel is a pair of bytes, so x counts bytes: byte 5 of a row is reported as
        // pair 2.
        for (int x = 0; x < 2 * a.chromaWidth(); ++x) {
            if (a.chroma()[y * a.chromaStride() + x] != b.chroma()[y * b.chromaStride() + x]) {
                return "chroma at " + std::to_string(x / 2) + ", " + std::to_string(y) + " (pixels / 2)";
            }
        }
    }
    return {};
}

}  // namespace orvane::test

/*
 * Turns a number of 24 bits into a grid of 16 by 2 blocks and back. The painting side asks cell
 * where a block lies and isWhite for its colour, which is one bit of the checked word, highest bit
 * first. The reading side samples the same cells in the same order, shifts the bits back into a
 * word and accepts it only when the low eight bits match the check of the upper 24.
 */
#include "FrontEnd/FrameLog/FrameCode.hpp"

namespace orvane::frontend::FrameCode {

namespace {

// A multiplicative hash, so that a misread of one or a few blocks changes the check entirely.
std::uint32_t check(std::uint32_t number) {
    return ((number * 2654435761u) >> 24) ^ 0xA5;
}

std::uint32_t word(std::uint32_t number) {
    // Without the mask, numbers above 24 bits would get a check that read cannot reproduce, as the
    // shift drops their top bits.
    number &= largestNumber;
    return (number << 8) | check(number);
}

}  // namespace

Cell cell(int index, int width, int height) {
    const int column = index % columns;
    const int row = index / columns;
    const int bandHeight = height / 4;
    // Multiplying before dividing lets neighbours share an edge at any width: at 100 pixels, block
    // 0 spans 0 to 6 and block 1 spans 6 to 12.
    const int x0 = column * width / columns;
    const int x1 = (column + 1) * width / columns;
    const int y0 = row * bandHeight / rows;
    const int y1 = (row + 1) * bandHeight / rows;
    return {x0, y0, x1 - x0, y1 - y0};
}

bool isWhite(std::uint32_t number, int index) {
    return ((word(number) >> (cells - 1 - index)) & 1u) != 0;
}

std::optional<std::uint32_t> read(const std::uint8_t* luma, std::ptrdiff_t stride, int width, int height,
                                  int pixelStep) {
    // At the minimum of 64 by 32 pixels a block is 4 by 4, which still leaves one sample in its
    // middle half.
    if (luma == nullptr || pixelStep < 1 || width < columns * 4 || height < rows * 16) {
        return std::nullopt;
    }
    std::uint32_t seen = 0;
    for (int index = 0; index < cells; ++index) {
        // The middle half of the block: its edges are where compression smears neighbours in.
        const Cell c = cell(index, width, height);
        std::uint64_t sum = 0;
        std::uint64_t count = 0;
        for (int y = c.y + c.height / 4; y < c.y + c.height * 3 / 4; y += 2) {
            const std::uint8_t* row = luma + static_cast<std::ptrdiff_t>(y) * stride;
            for (int x = c.x + c.width / 4; x < c.x + c.width * 3 / 4; x += 2) {
                sum += row[std::ptrdiff_t(x) * pixelStep];
                ++count;
            }
        }
        seen = (seen << 1) | (count > 0 && sum >= 128 * count ? 1u : 0u);
    }
    const std::uint32_t number = seen >> 8;
    if ((seen & 0xFF) != check(number)) {
        return std::nullopt;
    }
    return number;
}

}  // namespace orvane::frontend::FrameCode

// A picture number drawn as 32 large black and white blocks (24 bits of number, 8 of check) across the
// top quarter of a picture, so that a latency measurement can tell which painted picture arrived after
// compression, colour conversion and decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace orvane::frontend::FrameCode {

inline constexpr int columns = 16;
inline constexpr int rows = 2;
inline constexpr int cells = columns * rows;
inline constexpr std::uint32_t largestNumber = 0xFFFFFF;

struct Cell {
    int x;
    int y;
    int width;
    int height;
};

// Block `index` (0 to cells - 1) of a picture of width x height; the blocks tile the top quarter.
Cell cell(int index, int width, int height);

// Whether block `index` is white for `number` (taken modulo largestNumber + 1).
bool isWhite(std::uint32_t number, int index);

// The number shown in a picture given as 8-bit luma or grey rows (full or video range); none when the
// blocks do not form a number whose check matches. `pixelStep` is the distance in bytes from one pixel's
// sample to the next: 1 for luma, 4 for one channel of 32-bit pixels (a screen grab's green bytes).
std::optional<std::uint32_t> read(const std::uint8_t* luma, std::ptrdiff_t stride, int width, int height,
                                  int pixelStep = 1);

}  // namespace orvane::frontend::FrameCode

// Captured BGRX pixels (X11 grabs, wlroots screencopy buffers) to the NV12 pictures the encoder takes:
// BT.709, video range, chroma from each 2x2 block's average. Scaling, when the picture size differs from the
// grabbed size, is libyuv's box filter on the BGRX pixels first.
#pragma once

#include <cstdint>
#include <vector>

namespace orvane {
class PixelBuffer;
}

namespace orvane::pixels {

// Converts without scaling: `target` is width x height.
void bgrxToNv12(const std::uint8_t* bgrx, int stride, int width, int height, PixelBuffer& target);

class PixelConverter {
  public:
    // Scales the width x height BGRX picture to the target's size if needed, then converts it.
    void convert(const std::uint8_t* bgrx, int stride, int width, int height, PixelBuffer& target);

  private:
    std::vector<std::uint8_t> scaled_;
};

}  // namespace orvane::pixels

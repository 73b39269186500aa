// What changed in a picture since the previous one, found by comparing the two in 16 x 16 macroblock
// tiles (the luma rows and the chroma rows under them), for a capture whose source does not say:
// Mutter's PipeWire buffers carry no damage. It keeps its own copy of the last picture, brought up to
// date where a picture changed.
//
// Measured on this machine (one core, NV12, a 160 x 96 change): the comparison takes 0.1-0.2 ms at
// 1920 x 1080 and 0.6-0.8 ms at 3840 x 2160, while libx264 told the macroblocks that did not change
// spends 1.6 ms less CPU per picture at 1080p (3.9 against 2.3 ms, one thread) and 5.2 ms less at 2160p
// (17.4 against 12.2 ms): it pays at both sizes.
#pragma once

#include <memory>
#include <vector>

#include "OrvaneKit/Platform/Geometry.hpp"
#include "OrvaneKit/Platform/PixelBuffer.hpp"

namespace orvane::pixels {

class PictureDifference {
  public:
    // The rectangles, in the picture's pixels, of the tiles that differ from the previous picture
    // (one pixel when none does: a picture always changed somewhere); the whole picture for the first
    // one and one of another size. The picture is then the previous one.
    std::vector<Rect> changed(const PixelBuffer& picture);
    // The same for a picture whose change is known: only the rectangles of `changed` are taken.
    void take(const PixelBuffer& picture, const std::vector<Rect>& changed);

  private:
    std::unique_ptr<PixelBuffer> last_;
};

}  // namespace orvane::pixels

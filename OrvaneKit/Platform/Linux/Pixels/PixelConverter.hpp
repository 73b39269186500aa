// Captured BGRX pixels (X11 grabs, wlroots screencopy buffers) to the NV12 pictures the encoder takes:
// BT.709, video range, chroma from each 2x2 block's average. Scaling, when the picture size differs from the
// grabbed size, is libyuv's box filter on the BGRX pixels first. Conversions of three megapixels or more
// are split in bands of rows across a few threads of the converter's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "OrvaneKit/Platform/Linux/Pixels/ChangedRegion.hpp"
#include "OrvaneKit/Platform/Linux/Pixels/WorkerGroup.hpp"

namespace orvane {
class PixelBuffer;
}

namespace orvane::pixels {

// Converts without scaling: `target` is width x height.
void bgrxToNv12(const std::uint8_t* bgrx, int stride, int width, int height, PixelBuffer& target);
// Which loop converts: the fastest the processor runs (AVX2 intrinsics where it has them) or the
// portable one. Both give the same bytes.
enum class ConversionLoop { fastest, portable };

// The same for `part` of the picture only (out to whole 2x2 blocks); the rest of `target` is left as it
// is. Converting a picture part by part gives exactly what converting it whole does.
void bgrxToNv12(const std::uint8_t* bgrx, int stride, int width, int height, const PixelRect& part,
                PixelBuffer& target, ConversionLoop loop = ConversionLoop::fastest);

class PixelConverter {
  public:
    // `threads` at most (the caller's included); 0: as many as the process may use, up to four.
    explicit PixelConverter(int threads = 0);
    ~PixelConverter();
    PixelConverter(const PixelConverter&) = delete;
    PixelConverter& operator=(const PixelConverter&) = delete;

    // Scales the width x height BGRX picture to the target's size if needed, then converts it.
    void convert(const std::uint8_t* bgrx, int stride, int width, int height, PixelBuffer& target);

    // Brings `target` up to date with the picture, of which `changed` is what changed since the previous
    // call: converts what changed since this target was last given here, which for pooled pictures
    // that take turns is the change of several calls; a target not seen before (or only more than 16
    // targets ago) or one of another size than the picture is converted whole. Targets are told apart
    // by their address, so they must live while the converter does, as a pool's pictures do.
    void convertChanges(const std::uint8_t* bgrx, int stride, int width, int height,
                        const ChangedRegion& changed, PixelBuffer& target);

  private:
    void convertParts(const std::uint8_t* bgrx, int stride, int width, int height,
                      const std::vector<PixelRect>& parts, PixelBuffer& target);

    static constexpr std::size_t trackedLimit = 16;
    struct Tracked {
        const PixelBuffer* target;
        ChangedRegion pending;  // changed since the target was last converted
    };

    WorkerGroup workers_;
    std::vector<std::uint8_t> scaled_;
    std::vector<Tracked> tracked_;
    int trackedWidth_ = 0;
    int trackedHeight_ = 0;
};

}  // namespace orvane::pixels

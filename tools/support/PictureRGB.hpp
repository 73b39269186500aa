// What a viewer shows of an NV12 picture, as 8-bit RGB: the tools save it, the tests compare it.
#pragma once

#include <cstdint>
#include <vector>

namespace orvane {
class PixelBuffer;
}

namespace orvane::tools {

// A view of width x height as 8-bit RGB rows: the picture aspect-fit and centred, sampled at the
// nearest pixel and converted from video-range BT.709, on black. All black without a picture.
std::vector<std::uint8_t> renderRGB(const PixelBuffer* picture, int width, int height);

}  // namespace orvane::tools

// PNG encoding of pictures the tools save (the monitor's last picture) and the tests look at.
#pragma once

#include <cstdint>
#include <vector>

namespace orvane::tools {

// A PNG file of 8-bit RGB rows, width x height (colour type 2, one IDAT chunk compressed with zlib).
std::vector<std::uint8_t> encodePNG(const std::vector<std::uint8_t>& rgb, int width, int height);

}  // namespace orvane::tools

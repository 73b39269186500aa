// Where two NV12 pictures of one size first differ, for tests that expect them equal pixel for pixel.
#pragma once

#include <string>

#include "OrvaneKit/Platform/PixelBuffer.hpp"

namespace orvane::test {

// Empty when the pictures are equal (padding at the ends of rows aside), else the first difference.
std::string pictureDifference(const PixelBuffer& a, const PixelBuffer& b);

}  // namespace orvane::test

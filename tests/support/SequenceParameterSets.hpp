// Hand-written H.264 sequence parameter sets of any picture size, for tests that need a set the video
// decoder's size check reads, without a real encoder.
#pragma once

#include <cstdint>
#include <vector>

namespace orvane::test {

// A Baseline sequence set (frames only, 4:2:0) whose cropped pictures are width x height (both even and
// at least 2), with `trailing` bytes after its stop bit, which readers ignore and tests use as a tag.
std::vector<std::uint8_t> sequenceParameterSet(std::uint32_t width, std::uint32_t height,
                                               std::vector<std::uint8_t> trailing = {});

}  // namespace orvane::test

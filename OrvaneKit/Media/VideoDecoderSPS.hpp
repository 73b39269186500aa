// The picture size an H.264 sequence parameter set announces, read by the video decoder before it lets
// a decompressor use the set: the library would otherwise size its buffers by whatever a peer wrote.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace orvane {

struct SPSPictureSize {
    std::int64_t width = 0;  // the cropped size: what the pictures will measure
    std::int64_t height = 0;
    friend bool operator==(const SPSPictureSize&, const SPSPictureSize&) = default;
};

// `unit` is a bare NAL unit (header byte first, no start code or length, emulation prevention bytes
// still in). None when it is not a sequence parameter set or a field is out of its range or runs past
// the end, or the cropping leaves no picture.
std::optional<SPSPictureSize> readSPSPictureSize(std::span<const std::uint8_t> unit);

}  // namespace orvane

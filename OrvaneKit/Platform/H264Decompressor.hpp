// The H.264 decompressor the video decoder drives: set up from one sequence and one picture parameter
// set, then fed one access unit at a time in the stream's 4-byte length-prefixed layout, decoding
// synchronously with no picture held back.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "OrvaneKit/Runtime/Result.hpp"

namespace orvane {

class PixelBuffer;

enum class H264DecompressorError {
    badData,       // the library rejected the access unit
    noPicture,     // accepted, but no picture came out (for example a difference with no reference)
    outOfBuffers,  // every output picture is still held by its users
};

// Receives each decoded picture, NV12 at the size the stream codes.
using H264PictureHandler = std::function<void(std::shared_ptr<const PixelBuffer>)>;

class H264Decompressor {
  public:
    // No picture larger than this on a side is decoded: the video decoder refuses parameter sets that
    // announce one, and a backend bounds its library to the same.
    static constexpr std::int64_t maxPictureSide = 8192;

    virtual ~H264Decompressor() = default;

    // Decodes one access unit (NAL units, each after its length as 4 bytes big-endian). Every picture
    // it completes goes to `picture` before the call returns, on the calling thread; an error means
    // none did. Calls are serialised by the decompressor.
    virtual Result<void, H264DecompressorError> decode(std::span<const std::uint8_t> accessUnit,
                                                       const H264PictureHandler& picture) = 0;
};

// Makes a decompressor from bare parameter sets (no start code, no length); nullptr when they are
// rejected.
using H264DecompressorFactory = std::function<std::unique_ptr<H264Decompressor>(
    std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps)>;

}  // namespace orvane

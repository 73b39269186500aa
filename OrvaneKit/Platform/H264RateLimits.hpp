// What a compressor backend makes of H264CompressorSettings' rates and interval: the picture rate, the
// key-picture interval in pictures and the rate control's figures, brought into the ranges libraries
// take.
#pragma once

#include <cstdint>

#include "OrvaneKit/Platform/H264Compressor.hpp"

namespace orvane {

struct H264RateLimits {
    static constexpr int noKeyFrameLimit = 1 << 30;  // x264's own "infinite" key-picture interval
    // A refinement picture's quantiser below the one the rate control picks, in quantiser steps (6 halve
    // the step size): the picture is the one sent before, so what it costs is only what sharpens it.
    static constexpr int refinementQuantiserDrop = 24;

    int framesPerSecond = 60;         // 1 to 1000
    int keyFrameInterval = 120;       // pictures; noKeyFrameLimit for none
    std::int64_t averageBitRate = 0;  // bits per second
    std::int64_t maxBitRate = 0;      // the VBV buffer's fill rate, bits per second
    std::int64_t bufferSizeBits = 0;  // the VBV buffer's size

    static H264RateLimits of(const H264CompressorSettings& settings);
};

}  // namespace orvane

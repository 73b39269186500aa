// For latency measurements from outside: the number each decoded picture's block code shows (-1: none)
// and the monotonic time it came out of the decoder. The notes stay in memory until they are written,
// so that no file is written in the picture path.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "OrvaneKit/Platform/PixelBuffer.hpp"

namespace orvane::frontend {

class FrameNumberLog {
  public:
    // The code is read in the top-left width x height pixels of each picture (a painter that changes
    // only that area); 0 for the whole picture. Set before the first note.
    void readIn(int width, int height) {
        areaWidth_ = width;
        areaHeight_ = height;
    }
    // Any thread; notes the time of the call.
    void note(const PixelBuffer& picture);
    // One line per picture: the number and the time in nanoseconds of CLOCK_MONOTONIC_RAW.
    bool write(const std::string& path) const;

  private:
    int areaWidth_ = 0;
    int areaHeight_ = 0;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::int64_t, std::uint64_t>> notes_;
};

}  // namespace orvane::frontend

/*
 * Pairs the block code of each decoded picture with its time, and writes the pairs out as text in
 * the order they were noted.
 */
#include "FrontEnd/FrameLog/FrameNumberLog.hpp"

#include <algorithm>
#include <fstream>

#include "FrontEnd/FrameLog/FrameCode.hpp"
#include "OrvaneKit/Runtime/Clock.hpp"

namespace orvane::frontend {

void FrameNumberLog::note(const PixelBuffer& picture) {
    // The clock is read first, so that neither reading the blocks nor waiting for the lock adds to
    // the picture's time.
    const std::uint64_t decoded = monotonicNanos();
    const int width = areaWidth_ > 0 ? std::min(areaWidth_, picture.width()) : picture.width();
    const int height = areaHeight_ > 0 ? std::min(areaHeight_, picture.height()) : picture.height();
    const auto number = FrameCode::read(picture.luma(), picture.lumaStride(), width, height);
    std::lock_guard lock(mutex_);
    notes_.emplace_back(number ? std::int64_t(*number) : -1, decoded);
}

// The notes stay after writing, so a later call writes them all again; false when the file did not
// open or a write failed.
bool FrameNumberLog::write(const std::string& path) const {
    std::ofstream out(path, std::ios::trunc);
    std::lock_guard lock(mutex_);
    for (const auto& [number, time] : notes_) {
        out << number << ' ' << time << '\n';
    }
    return bool(out.flush());
}

}  // namespace orvane::frontend

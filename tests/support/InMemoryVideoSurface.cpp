/*
 * Holds the latest picture, a status and two counters behind one mutex. Showing a picture sets the
 * status to rendering, a failure blocks further pictures, and either flush returns it to unknown.
 * Rendering and PNG output fetch the picture through its locking getter, so conversion runs
 * without the lock.
 */
#include "tests/support/InMemoryVideoSurface.hpp"

#include <fstream>

#include "OrvaneKit/Platform/PixelBuffer.hpp"
#include "tools/support/PictureRGB.hpp"

namespace orvane::test {

void InMemoryVideoSurface::show(std::shared_ptr<const PixelBuffer> picture) {
    std::lock_guard lock(mutex_);
    if (status_ == VideoSurfaceStatus::failed || !picture) {
        return;
    }
    picture_ = std::move(picture);
    status_ = VideoSurfaceStatus::rendering;
    ++shown_;
}

VideoSurfaceStatus InMemoryVideoSurface::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

// Ends a failure too, but keeps the last picture readable.
void InMemoryVideoSurface::flush() {
    std::lock_guard lock(mutex_);
    status_ = VideoSurfaceStatus::unknown;
    ++flushes_;
}

void InMemoryVideoSurface::flushAndRemoveImage() {
    std::lock_guard lock(mutex_);
    status_ = VideoSurfaceStatus::unknown;
    picture_.reset();
    ++flushes_;
}

void InMemoryVideoSurface::fail() {
    std::lock_guard lock(mutex_);
    status_ = VideoSurfaceStatus::failed;
}

std::shared_ptr<const PixelBuffer> InMemoryVideoSurface::picture() const {
    std::lock_guard lock(mutex_);
    return picture_;
}

std::size_t InMemoryVideoSurface::shownCount() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

std::size_t InMemoryVideoSurface::flushCount() const {
    std::lock_guard lock(mutex_);
    return flushes_;
}

std::vector<std::uint8_t> InMemoryVideoSurface::renderRGB(int width, int height) const {
    // The temporary shared pointer keeps the picture alive throughout rendering, even if it is
    // replaced meanwhile.
    return tools::renderRGB(picture().get(), width, height);
}

bool InMemoryVideoSurface::writePNG(const std::string& path, int width, int height) const {
    // One non-positive dimension replaces both: 640 x 0 with a 1920 x 1080 picture gives 1920 x
    // 1080.
    if (width <= 0 || height <= 0) {
        const std::shared_ptr<const PixelBuffer> picture = this->picture();
        width = picture ? picture->width() : 1;
        height = picture ? picture->height() : 1;
    }
    const std::vector<std::uint8_t> png = encodePNG(renderRGB(width, height), width, height);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    // Flushing here makes buffered write errors count in the result.
    return static_cast<bool>(file.flush());
}

}  // namespace orvane::test

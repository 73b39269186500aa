/*
 * Holds shown pictures under one mutex through two shared pointers: show() sets both, and removing
 * the image clears only the live one. Saving and RGB conversion read the kept one, so they still
 * work after a stream has ended.
 */
#include "tools/cli/KeptPictureSurface.hpp"

#include "OrvaneKit/Platform/PixelBuffer.hpp"
#include "tools/support/FileReplacement.hpp"
#include "tools/support/PictureRGB.hpp"
#include "tools/support/Png.hpp"

namespace orvane::cli {

void KeptPictureSurface::show(std::shared_ptr<const PixelBuffer> picture) {
    // A null picture changes nothing, so it cannot wipe the kept one.
    if (!picture) {
        return;
    }
    std::lock_guard lock(mutex_);
    live_ = picture;
    kept_ = std::move(picture);
    status_ = VideoSurfaceStatus::rendering;
}

VideoSurfaceStatus KeptPictureSurface::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void KeptPictureSurface::flush() {
    std::lock_guard lock(mutex_);
    status_ = VideoSurfaceStatus::unknown;
}

void KeptPictureSurface::flushAndRemoveImage() {
    std::lock_guard lock(mutex_);
    status_ = VideoSurfaceStatus::unknown;
    live_.reset();
}

std::shared_ptr<const PixelBuffer> KeptPictureSurface::picture() const {
    std::lock_guard lock(mutex_);
    return live_;
}

std::shared_ptr<const PixelBuffer> KeptPictureSurface::kept() const {
    std::lock_guard lock(mutex_);
    return kept_;
}

bool KeptPictureSurface::hasKeptPicture() const {
    return kept() != nullptr;
}

bool KeptPictureSurface::saveKeptPicture(const std::string& path) const {
    int width = 0;
    int height = 0;
    const std::vector<std::uint8_t> rgb = keptRGB(width, height);
    // Without a picture the RGB is empty and replaceFile is not called, so an existing file stays.
    return !rgb.empty() && tools::replaceFile(path, tools::encodePNG(rgb, width, height));
}

std::vector<std::uint8_t> KeptPictureSurface::keptRGB(int& width, int& height) const {
    // One shared pointer serves for both size and pixels, so they match even if show() runs
    // meanwhile, and the conversion happens without the lock.
    const auto picture = kept();
    width = picture ? picture->width() : 0;
    height = picture ? picture->height() : 0;
    return picture ? tools::renderRGB(picture.get(), width, height) : std::vector<std::uint8_t>{};
}

}  // namespace orvane::cli

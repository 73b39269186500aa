#include "tools/cli/KeptPictureSurface.hpp"

#include <unistd.h>

#include <cstdio>

#include "OrvaneKit/Platform/PixelBuffer.hpp"

namespace orvane::cli {

void KeptPictureSurface::show(std::shared_ptr<const PixelBuffer> picture) {
    const bool showing = live_.status() != VideoSurfaceStatus::failed;
    live_.show(picture);
    if (showing) {
        kept_.show(std::move(picture));
    }
}

bool KeptPictureSurface::saveKeptPicture(const std::string& path) const {
    if (!hasKeptPicture()) {
        return false;
    }
    const std::string temporary = path + ".tmp-" + std::to_string(::getpid());
    if (!kept_.writePNG(temporary)) {
        std::remove(temporary.c_str());
        return false;
    }
    return std::rename(temporary.c_str(), path.c_str()) == 0;
}

std::vector<std::uint8_t> KeptPictureSurface::keptRGB(int& width, int& height) const {
    const auto picture = kept_.picture();
    width = picture ? picture->width() : 0;
    height = picture ? picture->height() : 0;
    return picture ? kept_.renderRGB(width, height) : std::vector<std::uint8_t>{};
}

}  // namespace orvane::cli

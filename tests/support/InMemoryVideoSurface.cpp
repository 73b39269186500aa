#include "tests/support/InMemoryVideoSurface.hpp"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "OrvaneKit/Platform/PixelBuffer.hpp"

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

namespace {

std::uint8_t clampByte(double value) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

}  // namespace

std::vector<std::uint8_t> InMemoryVideoSurface::renderRGB(int width, int height) const {
    const std::shared_ptr<const PixelBuffer> picture = this->picture();
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(std::max(width, 0)) * std::max(height, 0) * 3, 0);
    if (!picture || rgb.empty()) {
        return rgb;
    }
    const Rect fitted = aspectFitRect(Size{double(picture->width()), double(picture->height())},
                                      Rect{Point{0, 0}, Size{double(width), double(height)}});
    const int left = static_cast<int>(std::lround(fitted.minX()));
    const int top = static_cast<int>(std::lround(fitted.minY()));
    const int right = static_cast<int>(std::lround(fitted.maxX()));
    const int bottom = static_cast<int>(std::lround(fitted.maxY()));
    for (int y = top; y < bottom; ++y) {
        const int sourceY = std::min(picture->height() - 1,
                                     static_cast<int>((y - top + 0.5) * picture->height() / fitted.height()));
        for (int x = left; x < right; ++x) {
            const int sourceX = std::min(
                picture->width() - 1, static_cast<int>((x - left + 0.5) * picture->width() / fitted.width()));
            const double luma = 1.164383 * (picture->luma()[sourceY * picture->lumaStride() + sourceX] - 16);
            const std::uint8_t* pair =
                picture->chroma() + (sourceY / 2) * picture->chromaStride() + (sourceX / 2) * 2;
            const double cb = pair[0] - 128.0;
            const double cr = pair[1] - 128.0;
            std::uint8_t* out = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
            out[0] = clampByte(luma + 1.792741 * cr);
            out[1] = clampByte(luma - 0.213249 * cb - 0.532909 * cr);
            out[2] = clampByte(luma + 2.112402 * cb);
        }
    }
    return rgb;
}

bool InMemoryVideoSurface::writePNG(const std::string& path, int width, int height) const {
    if (width <= 0 || height <= 0) {
        const std::shared_ptr<const PixelBuffer> picture = this->picture();
        width = picture ? picture->width() : 1;
        height = picture ? picture->height() : 1;
    }
    const std::vector<std::uint8_t> png = encodePNG(renderRGB(width, height), width, height);
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    return static_cast<bool>(file.flush());
}

std::vector<std::uint8_t> encodePNG(const std::vector<std::uint8_t>& rgb, int width, int height) {
    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    auto put32 = [](std::vector<std::uint8_t>& out, std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            out.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    };
    auto chunk = [&](const char* type, const std::vector<std::uint8_t>& body) {
        put32(png, static_cast<std::uint32_t>(body.size()));
        const std::size_t typeAt = png.size();
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), body.begin(), body.end());
        const uLong crc = crc32(0, png.data() + typeAt, static_cast<uInt>(png.size() - typeAt));
        put32(png, static_cast<std::uint32_t>(crc));
    };
    std::vector<std::uint8_t> header;
    put32(header, static_cast<std::uint32_t>(width));
    put32(header, static_cast<std::uint32_t>(height));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, standard filters, no interlace
    chunk("IHDR", header);

    const std::size_t row = static_cast<std::size_t>(width) * 3;
    std::vector<std::uint8_t> raw;
    raw.reserve((row + 1) * height);
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);  // filter: none
        raw.insert(raw.end(), rgb.begin() + y * row, rgb.begin() + (y + 1) * row);
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> packed(packedSize);
    compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_SPEED);
    packed.resize(packedSize);
    chunk("IDAT", packed);
    chunk("IEND", {});
    return png;
}

}  // namespace orvane::test

#include "OrvaneKit/Platform/PixelBuffer.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace orvane {

namespace {
constexpr int alignment = 64;
int aligned(int bytes) {
    return (bytes + alignment - 1) / alignment * alignment;
}
}  // namespace

PixelBuffer::PixelBuffer(int width, int height)
    : width_(std::max(width, 1)),
      height_(std::max(height, 1)),
      lumaStride_(aligned(width_)),
      chromaStride_(aligned(chromaWidth() * 2)) {
    const std::size_t lumaBytes = static_cast<std::size_t>(lumaStride_) * height_;
    const std::size_t chromaBytes = static_cast<std::size_t>(chromaStride_) * chromaHeight();
    // Both strides are multiples of the alignment, so the total is too, as aligned_alloc wants.
    storage_.reset(static_cast<std::uint8_t*>(std::aligned_alloc(alignment, lumaBytes + chromaBytes)));
    if (!storage_) {
        throw std::bad_alloc();
    }
    lumaPlane_ = storage_.get();
    chromaPlane_ = lumaPlane_ + lumaBytes;
}

void PixelBuffer::Free::operator()(std::uint8_t* bytes) const {
    std::free(bytes);
}

void PixelBuffer::fill(std::uint8_t y, std::uint8_t cb, std::uint8_t cr) {
    for (int row = 0; row < height_; ++row) {
        std::memset(lumaPlane_ + static_cast<std::size_t>(row) * lumaStride_, y,
                    static_cast<std::size_t>(width_));
    }
    for (int row = 0; row < chromaHeight(); ++row) {
        std::uint8_t* line = chromaPlane_ + static_cast<std::size_t>(row) * chromaStride_;
        for (int column = 0; column < chromaWidth(); ++column) {
            line[2 * column] = cb;
            line[2 * column + 1] = cr;
        }
    }
}

std::shared_ptr<PixelBufferPool> PixelBufferPool::create(int width, int height, std::size_t capacity) {
    return std::shared_ptr<PixelBufferPool>(
        new PixelBufferPool(width, height, std::max<std::size_t>(capacity, 1)));
}

PixelBufferPool::PixelBufferPool(int width, int height, std::size_t capacity)
    : width_(std::max(width, 1)), height_(std::max(height, 1)), capacity_(capacity) {}

std::shared_ptr<PixelBuffer> PixelBufferPool::acquire() {
    std::unique_ptr<PixelBuffer> buffer;
    {
        std::lock_guard lock(mutex_);
        if (outstanding_ >= capacity_) {
            return nullptr;
        }
        ++outstanding_;
        if (!free_.empty()) {
            buffer = std::move(free_.back());
            free_.pop_back();
        }
    }
    if (!buffer) {
        buffer = std::make_unique<PixelBuffer>(width_, height_);  // allocated outside the lock
    }
    std::weak_ptr<PixelBufferPool> pool = weak_from_this();
    return std::shared_ptr<PixelBuffer>(buffer.release(), [pool](PixelBuffer* released) {
        if (auto owner = pool.lock()) {
            owner->giveBack(released);
        } else {
            delete released;
        }
    });
}

void PixelBufferPool::giveBack(PixelBuffer* buffer) {
    std::lock_guard lock(mutex_);
    --outstanding_;
    free_.emplace_back(buffer);
}

std::size_t PixelBufferPool::outstanding() const {
    std::lock_guard lock(mutex_);
    return outstanding_;
}

}  // namespace orvane

// An NV12 picture ('420v': 8-bit 4:2:0, a luma plane then one interleaved Cb/Cr plane, video range,
// BT.709) and the pool it comes from. Pictures travel from the capture to the encoder by reference;
// a pool of N buffers is what limits the pictures in flight to N.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace orvane {

class PixelBuffer {
  public:
    // Sizes are clamped to at least 1; odd sizes get a chroma plane rounded up.
    PixelBuffer(int width, int height);
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    int chromaWidth() const { return (width_ + 1) / 2; }    // Cb/Cr pairs per row
    int chromaHeight() const { return (height_ + 1) / 2; }  // chroma rows

    std::uint8_t* luma() { return lumaPlane_; }
    const std::uint8_t* luma() const { return lumaPlane_; }
    int lumaStride() const { return lumaStride_; }  // bytes per row, a multiple of 64
    std::uint8_t* chroma() { return chromaPlane_; }
    const std::uint8_t* chroma() const { return chromaPlane_; }
    int chromaStride() const { return chromaStride_; }

    // Fills the picture with one colour (video-range values; black is 16, 128, 128).
    void fill(std::uint8_t y, std::uint8_t cb, std::uint8_t cr);

  private:
    int width_;
    int height_;
    int lumaStride_;
    int chromaStride_;
    struct Free {
        void operator()(std::uint8_t* bytes) const;
    };
    std::unique_ptr<std::uint8_t[], Free> storage_;
    std::uint8_t* lumaPlane_;
    std::uint8_t* chromaPlane_;
};

class PixelBufferPool : public std::enable_shared_from_this<PixelBufferPool> {
  public:
    static std::shared_ptr<PixelBufferPool> create(int width, int height, std::size_t capacity);

    // A buffer that goes back to the pool when its last reference is dropped (also after the pool
    // itself is gone); none while `capacity` buffers are out. Contents are whatever was last drawn.
    std::shared_ptr<PixelBuffer> acquire();

    int width() const { return width_; }
    int height() const { return height_; }
    std::size_t capacity() const { return capacity_; }
    std::size_t outstanding() const;

  private:
    PixelBufferPool(int width, int height, std::size_t capacity);
    void giveBack(PixelBuffer* buffer);

    int width_;
    int height_;
    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<PixelBuffer>> free_;
    std::size_t outstanding_ = 0;
};

}  // namespace orvane

// A video surface in memory for tests: it keeps the last picture shown, can be
// put into the failed state as a surface after a rendering error, and renders what a viewer would see
// (the picture aspect-fit on black in a view of a given size) to RGB or a PNG file.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "OrvaneKit/Platform/VideoSurface.hpp"
#include "tools/support/Png.hpp"

namespace orvane::test {

class InMemoryVideoSurface final : public VideoSurface {
  public:
    void show(std::shared_ptr<const PixelBuffer> picture) override;
    VideoSurfaceStatus status() const override;
    void flush() override;
    void flushAndRemoveImage() override;

    // From now on the surface reports `failed` and ignores pictures until it is flushed.
    void fail();

    std::shared_ptr<const PixelBuffer> picture() const;  // none before the first or after a removal
    std::size_t shownCount() const;                      // pictures taken (not those ignored)
    std::size_t flushCount() const;                      // flushes of either kind

    // The view of width x height as 8-bit RGB rows: the picture aspect-fit and centred, sampled at the
    // nearest pixel and converted from video-range BT.709, on black. All black without a picture.
    std::vector<std::uint8_t> renderRGB(int width, int height) const;
    // Writes renderRGB as a PNG file; a size of 0 x 0 takes the picture's own. False on a write error.
    bool writePNG(const std::string& path, int width = 0, int height = 0) const;

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<const PixelBuffer> picture_;
    VideoSurfaceStatus status_ = VideoSurfaceStatus::unknown;
    std::size_t shown_ = 0;
    std::size_t flushes_ = 0;
};

using tools::encodePNG;

}  // namespace orvane::test

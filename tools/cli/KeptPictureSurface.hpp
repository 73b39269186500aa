// The monitor front end's video surface: it holds the picture shown until a stream ends (as a view
// would), and keeps the last picture ever shown apart from that, so that it can still be saved once
// the stream is over.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "OrvaneKit/Platform/VideoSurface.hpp"

namespace orvane::cli {

class KeptPictureSurface final : public VideoSurface {
  public:
    void show(std::shared_ptr<const PixelBuffer> picture) override;
    VideoSurfaceStatus status() const override;
    void flush() override;
    void flushAndRemoveImage() override;

    // What is on the surface now; none after a stream ended.
    std::shared_ptr<const PixelBuffer> picture() const;
    bool hasKeptPicture() const;
    // Writes the last picture shown as a PNG of its own size, so that a reader never sees half a
    // file. False without a picture or when the file cannot be written.
    bool saveKeptPicture(const std::string& path) const;
    // The last picture shown as 8-bit RGB rows at its own size; empty without one.
    std::vector<std::uint8_t> keptRGB(int& width, int& height) const;

  private:
    std::shared_ptr<const PixelBuffer> kept() const;

    mutable std::mutex mutex_;
    std::shared_ptr<const PixelBuffer> live_;
    std::shared_ptr<const PixelBuffer> kept_;
    VideoSurfaceStatus status_ = VideoSurfaceStatus::unknown;
};

}  // namespace orvane::cli

// The monitor front end's video surface: it shows pictures as the in-memory surface does (cleared when
// a stream ends), and keeps the last picture ever shown apart from that, so that it can still be saved
// once the stream is over.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "OrvaneKit/Platform/VideoSurface.hpp"
#include "tests/support/InMemoryVideoSurface.hpp"

namespace orvane::cli {

class KeptPictureSurface final : public VideoSurface {
  public:
    void show(std::shared_ptr<const PixelBuffer> picture) override;
    VideoSurfaceStatus status() const override { return live_.status(); }
    void flush() override { live_.flush(); }
    void flushAndRemoveImage() override { live_.flushAndRemoveImage(); }

    // What is on the surface now; none after a stream ended.
    std::shared_ptr<const PixelBuffer> picture() const { return live_.picture(); }
    bool hasKeptPicture() const { return kept_.picture() != nullptr; }
    // Writes the last picture shown as a PNG of its own size, through a temporary file beside `path`,
    // so a reader never sees half a file. False without a picture or when the file cannot be written.
    bool saveKeptPicture(const std::string& path) const;
    // The last picture shown as 8-bit RGB rows at its own size; empty without one.
    std::vector<std::uint8_t> keptRGB(int& width, int& height) const;

  private:
    test::InMemoryVideoSurface live_;
    test::InMemoryVideoSurface kept_;
};

}  // namespace orvane::cli

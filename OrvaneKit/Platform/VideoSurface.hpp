// Where decoded video is shown: each picture at once, whatever its time stamp, as large as fits with
// its aspect ratio kept, centred on black. The Qt surface of the application and the in-memory surface
// of the tests both follow this contract.
#pragma once

#include <algorithm>
#include <memory>

#include "OrvaneKit/Platform/Geometry.hpp"

namespace orvane {

class PixelBuffer;

enum class VideoSurfaceStatus {
    unknown,    // nothing shown since creation or the last flush
    rendering,  // the last picture was shown
    failed,     // the surface could not show a picture; it ignores pictures until flushed
};

class VideoSurface {
  public:
    virtual ~VideoSurface() = default;

    // Shows the picture now and keeps a reference to it until the next one or a removal. May be
    // called from any thread. Ignored while the status is `failed`.
    virtual void show(std::shared_ptr<const PixelBuffer> picture) = 0;
    virtual VideoSurfaceStatus status() const = 0;
    // Drops anything waiting to be shown and leaves the failed state; the picture on screen stays.
    virtual void flush() = 0;
    // A flush that also takes the picture away: the surface is black afterwards.
    virtual void flushAndRemoveImage() = 0;
};

// The part of `bounds` a picture of size `content` covers: as large as fits with its aspect ratio
// kept, centred, the rest black. An empty content or bounds covers nothing.
inline Rect aspectFitRect(Size content, Rect bounds) {
    if (!(content.width > 0) || !(content.height > 0) || !(bounds.width() > 0) || !(bounds.height() > 0)) {
        return Rect{bounds.origin, Size{0, 0}};
    }
    const double scale = std::min(bounds.width() / content.width, bounds.height() / content.height);
    const Size fitted{content.width * scale, content.height * scale};
    return Rect{Point{bounds.minX() + (bounds.width() - fitted.width) / 2,
                      bounds.minY() + (bounds.height() - fitted.height) / 2},
                fitted};
}

}  // namespace orvane

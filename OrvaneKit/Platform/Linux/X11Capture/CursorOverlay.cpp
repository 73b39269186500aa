/*
 * Keeps a copy of the server's cursor image and blends it into a grabbed picture. refreshImage()
 * and setPosition() update the image and its place separately; covered() joins them into a
 * rectangle, which draw() clips to the picture's area. Until an image has been read, draw()
 * changes nothing.
 */
#include "OrvaneKit/Platform/Linux/X11Capture/CursorOverlay.hpp"

#include <X11/extensions/Xfixes.h>

#include <algorithm>
#include <memory>

#include "OrvaneKit/Platform/Linux/XClient/XClientConnection.hpp"
#include "OrvaneKit/Platform/Linux/XClient/XResources.hpp"

namespace orvane::x11capture {

void CursorOverlay::refreshImage(XClientConnection& connection) {
    XClientConnection::ErrorTrap trap(connection);
    xclient::XPtr<XFixesCursorImage> image(XFixesGetCursorImage(connection.display()));
    if (!image || trap.firstError() != 0) {
        return;
    }
    // Size, hot spot and pixels change together, and only after the checks, since draw() indexes
    // argb_ by width_.
    width_ = image->width;
    height_ = image->height;
    hotX_ = image->xhot;
    hotY_ = image->yhot;
    argb_.resize(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_));
    // Xlib hands each pixel in an unsigned long, the ARGB value in its low 32 bits.
    for (std::size_t i = 0; i < argb_.size(); ++i) {
        argb_[i] = static_cast<std::uint32_t>(image->pixels[i]);
    }
}

void CursorOverlay::setPosition(int rootX, int rootY) {
    x_ = rootX;
    y_ = rootY;
}

RootArea CursorOverlay::covered() const {
    // A hot spot of (4, 2) at position (100, 50) puts the image's corner at (96, 48).
    return {x_ - hotX_, y_ - hotY_, width_, height_};
}

void CursorOverlay::draw(std::uint8_t* pixels, int stride, const RootArea& area) const {
    const RootArea cursor = covered();
    if (argb_.empty() || !cursor.intersects(area)) {
        return;
    }
    // Clipped in root coordinates; cursor and picture then subtract their own origins, so a cursor
    // at x 96 over an area from x 100 starts at its column 4.
    const int left = std::max(cursor.x, area.x);
    const int top = std::max(cursor.y, area.y);
    const int right = std::min(cursor.x + cursor.width, area.x + area.width);
    const int bottom = std::min(cursor.y + cursor.height, area.y + area.height);
    for (int y = top; y < bottom; ++y) {
        const std::uint32_t* source =
            argb_.data() + static_cast<std::size_t>(y - cursor.y) * static_cast<std::size_t>(width_);
        std::uint8_t* row = pixels + static_cast<std::ptrdiff_t>(y - area.y) * stride;
        for (int x = left; x < right; ++x) {
            const std::uint32_t pixel = source[x - cursor.x];
            const std::uint32_t alpha = pixel >> 24;
            if (alpha == 0) {
                continue;
            }
            std::uint8_t* target = row + static_cast<std::ptrdiff_t>(x - area.x) * 4;
            const std::uint32_t keep = 255 - alpha;
            for (int channel = 0; channel < 3; ++channel) {  // B, G, R
                const std::uint32_t cursorValue = (pixel >> (8 * channel)) & 0xff;
                // The cursor colour is already multiplied by alpha, so only the picture is scaled,
                // and 127 rounds to nearest. Colour 64 with alpha 128 over 200 gives 64 + (200 x
                // 127 + 127) / 255 = 164.
                const std::uint32_t blended = cursorValue + (target[channel] * keep + 127) / 255;
                target[channel] = static_cast<std::uint8_t>(std::min<std::uint32_t>(blended, 255));
            }
        }
    }
}

}  // namespace orvane::x11capture

// The pointer as grabbed pictures lack it: the server's current cursor image (XFixes) at the polled
// pointer position, drawn over a grabbed rectangle of the root window.
#pragma once

#include <cstdint>
#include <vector>

namespace orvane::xclient {
class XClientConnection;
}

namespace orvane::x11capture {

using xclient::XClientConnection;

// A rectangle of the root window in pixels.
struct RootArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
    bool intersects(const RootArea& other) const {
        return x < other.x + other.width && other.x < x + width && y < other.y + other.height &&
               other.y < y + height;
    }
    friend bool operator==(const RootArea&, const RootArea&) = default;
};

class CursorOverlay {
  public:
    // Reads the cursor image the server shows now; keeps the previous one when that fails.
    void refreshImage(XClientConnection& connection);
    // Where the pointer's hot spot is, in root coordinates.
    void setPosition(int rootX, int rootY);
    // The root rectangle the cursor image covers now.
    RootArea covered() const;
    // Blends the cursor over a BGRX picture of `area` (premultiplied alpha, as the server gives it).
    void draw(std::uint8_t* pixels, int stride, const RootArea& area) const;

  private:
    int width_ = 0;
    int height_ = 0;
    int hotX_ = 0;
    int hotY_ = 0;
    int x_ = 0;
    int y_ = 0;
    std::vector<std::uint32_t> argb_;  // premultiplied, one per pixel, row by row
};

}  // namespace orvane::x11capture

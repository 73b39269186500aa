// Plain geometry values shared by the engine and the platform interfaces: points, sizes and rectangles
// in doubles, compared field by field. Rectangles have their origin at the top-left corner, with y
// growing downward, as display coordinates on this platform do.
#pragma once

namespace orvane {

struct Point {
    double x = 0;
    double y = 0;

    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;
    double height = 0;

    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    Point origin;
    Size size;

    double minX() const { return origin.x; }
    double minY() const { return origin.y; }
    double maxX() const { return origin.x + size.width; }
    double maxY() const { return origin.y + size.height; }
    double width() const { return size.width; }
    double height() const { return size.height; }

    friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace orvane

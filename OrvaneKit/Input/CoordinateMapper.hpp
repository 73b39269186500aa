// The kit's small geometry: placing a viewer's normalised point on a display, mapping a point in a view
// that shows a stream back to the picture, and turning stylus angles into tilt components.
#pragma once

#include <optional>

#include "OrvaneKit/Platform/Geometry.hpp"

namespace orvane {

class CoordinateMapper {
  public:
    struct Tilt {
        double x = 0;
        double y = 0;
        friend bool operator==(const Tilt&, const Tilt&) = default;
    };

    CoordinateMapper() = delete;

    // The point inside `displayBounds` for a normalised point, each coordinate clamped to 0...1 first.
    // A coordinate of 1 lands one point inside the far edge, which belongs to the next display. A
    // coordinate that is not a number stays one.
    static Point globalPoint(Point normalized, const Rect& displayBounds);

    // The content scaled to fit the container and centred in it; the zero rectangle when any side is not
    // above 0.
    static Rect aspectFitRect(Size content, Size container);

    // Where a point of a view lies in the aspect-fit picture, as 0...1 coordinates. Without `clamp`,
    // none for a point on the letterbox bars or outside the view; with it, such points are pulled to the
    // picture's edge. None when the picture has no area or the point is not a number.
    static std::optional<Point> normalized(Point viewPoint, Size viewSize, Size contentSize, bool clamp);

    // Tilt components of a pen at `altitude` above the surface (radians, pi/2 upright) pointing at
    // `azimuth`: no tilt upright, a unit vector lying flat. An altitude that is not a number counts as
    // lying flat.
    static Tilt tilt(double altitude, double azimuth);
};

}  // namespace orvane

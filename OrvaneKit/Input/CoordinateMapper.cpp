#include "OrvaneKit/Input/CoordinateMapper.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace orvane {

namespace {

// Clamps to 0...1 and lets a value that is not a number through.
double unitClamp(double value) {
    if (value <= 0) {
        return 0;
    }
    if (value > 1) {
        return 1;
    }
    return value;
}

}  // namespace

Point CoordinateMapper::globalPoint(Point normalized, const Rect& displayBounds) {
    const double x = displayBounds.minX() + displayBounds.width() * unitClamp(normalized.x);
    const double y = displayBounds.minY() + displayBounds.height() * unitClamp(normalized.y);
    // std::min returns its first argument when the comparison fails, so a NaN stays NaN.
    return {std::min(x, displayBounds.maxX() - 1), std::min(y, displayBounds.maxY() - 1)};
}

Rect CoordinateMapper::aspectFitRect(Size content, Size container) {
    if (!(content.width > 0 && content.height > 0 && container.width > 0 && container.height > 0)) {
        return {};
    }
    const double widthScale = container.width / content.width;
    const double heightScale = container.height / content.height;
    // The side that limits the scale takes the container's length exactly, so that rounding leaves no
    // sliver of a bar (or an overlap) along it.
    const Size fitted = widthScale <= heightScale ? Size{container.width, content.height * widthScale}
                                                  : Size{content.width * heightScale, container.height};
    return {{(container.width - fitted.width) * 0.5, (container.height - fitted.height) * 0.5}, fitted};
}

std::optional<Point> CoordinateMapper::normalized(Point viewPoint, Size viewSize, Size contentSize,
                                                  bool clamp) {
    const Rect picture = aspectFitRect(contentSize, viewSize);
    if (!(picture.width() > 0 && picture.height() > 0)) {
        return std::nullopt;
    }
    const double u = (viewPoint.x - picture.minX()) / picture.width();
    const double v = (viewPoint.y - picture.minY()) / picture.height();
    if (std::isnan(u) || std::isnan(v)) {
        return std::nullopt;
    }
    if (!clamp && (u < 0 || u > 1 || v < 0 || v > 1)) {
        return std::nullopt;
    }
    return Point{unitClamp(u), unitClamp(v)};
}

CoordinateMapper::Tilt CoordinateMapper::tilt(double altitude, double azimuth) {
    constexpr double halfPi = std::numbers::pi / 2;
    const double lean = (halfPi - altitude) / halfPi;
    const double t = std::isnan(lean) ? 1 : unitClamp(lean);
    return {std::cos(azimuth) * t, std::sin(azimuth) * t};
}

}  // namespace orvane

/*
 * Checks the arithmetic that places normalized input on a display, fits content into a container,
 * maps view points back onto the fitted picture and splits a pen's lean into two tilt components.
 * The tests run tables of independent cases through static functions, so no state passes between
 * rows. NaN is answered differently by each function: it stays NaN, gives an empty rectangle,
 * gives no point, or counts as a pen lying flat.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "OrvaneKit/Input/CoordinateMapper.hpp"

using namespace orvane;

// Fractions are clamped to 0..1, scaled by the full size and then held to size - 1. So 0.5 gives
// 683, half of 1366, while 1 gives 1365, the last pixel, and not 1366.
TEST(CoordinateMapperTest, GlobalPointStaysInsideTheDisplay) {
    const Rect display{{1440, -200}, {1366, 1024}};
    const struct {
        Point normalized;
        Point expected;
    } cases[] = {
        {{0, 0}, {1440, -200}},
        {{1, 1}, {1440 + 1365, -200 + 1023}},
        {{-0.5, 2}, {1440, -200 + 1023}},
        {{0.5, 0.25}, {1440 + 683, -200 + 256}},
        {{-INFINITY, INFINITY}, {1440, -200 + 1023}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CoordinateMapper::globalPoint(c.normalized, display), c.expected)
            << c.normalized.x << ", " << c.normalized.y;
    }
    // NaN never compares equal to itself, so this case cannot go in the table.
    const Point nan = CoordinateMapper::globalPoint({std::nan(""), 0.5}, display);
    EXPECT_TRUE(std::isnan(nan.x));
}

// The smaller ratio sets the scale: 1000/1920 gives a height of 562.5 and a margin of (1000 -
// 562.5) / 2 = 218.75. Small content is enlarged too, and a size that is zero, negative or NaN
// gives an empty rectangle.
TEST(CoordinateMapperTest, AspectFitCentresTheScaledContent) {
    const struct {
        Size content, container;
        Rect expected;
    } cases[] = {
        {{1920, 1080}, {1000, 1000}, {{0, 218.75}, {1000, 562.5}}},
        {{1000, 2000}, {1000, 1000}, {{250, 0}, {500, 1000}}},
        {{100, 100}, {400, 400}, {{0, 0}, {400, 400}}},
        {{0, 1080}, {1000, 1000}, {}},
        {{1920, 1080}, {1000, -1}, {}},
        {{std::nan(""), 1080}, {1000, 1000}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CoordinateMapper::aspectFitRect(c.content, c.container), c.expected)
            << c.content.width << "x" << c.content.height << " in " << c.container.width << "x"
            << c.container.height;
    }
}

// The picture covers y from 218.75 to 781.25, edges included. Clamping moves an outside point to
// the nearest edge but cannot place NaN.
TEST(CoordinateMapperTest, NormalizedPointsOfAViewOnTheLetterboxedPicture) {
    const Size view{1000, 1000};
    const Size content{1920, 1080};
    const struct {
        Point viewPoint;
        bool clamp;
        std::optional<Point> expected;
    } cases[] = {
        {{500, 100}, false, std::nullopt},  // on the bar above the picture
        {{500, 100}, true, Point{0.5, 0}},         {{500, 500}, false, Point{0.5, 0.5}},
        {{0, 218.75}, false, Point{0, 0}},         {{1000, 781.25}, false, Point{1, 1}},
        {{1200, 500}, false, std::nullopt},        {{1200, 500}, true, Point{1, 0.5}},
        {{std::nan(""), 500}, true, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CoordinateMapper::normalized(c.viewPoint, view, content, c.clamp), c.expected)
            << c.viewPoint.x << ", " << c.viewPoint.y << " clamp " << c.clamp;
    }
    // Content without a size leaves no picture to clamp onto, so even clamping gives no point.
    EXPECT_EQ(CoordinateMapper::normalized({1, 1}, view, {0, 0}, true), std::nullopt);
}

// Tilt is linear in altitude, so pi/4 gives 0.5 and not its cosine, 0.707. The azimuth then splits
// it by cosine and sine.
TEST(CoordinateMapperTest, TiltGrowsAsThePenLeansOver) {
    constexpr double pi = std::numbers::pi;
    const struct {
        double altitude, azimuth;
        CoordinateMapper::Tilt expected;
    } cases[] = {
        {pi / 2, 1.0, {0, 0}},    {0, 0, {1, 0}},    {pi / 4, 0, {0.5, 0}},
        {0, pi / 2, {0, 1}},      {-1, pi, {-1, 0}},  // below the surface: still lying flat
        {pi, 0, {0, 0}},                              // past upright: no tilt
        {std::nan(""), 0, {1, 0}}                     // an unknown altitude counts as lying flat
    };
    for (const auto& c : cases) {
        const auto tilt = CoordinateMapper::tilt(c.altitude, c.azimuth);
        // The cosine of pi/2 is not exactly zero in floating point, hence the tolerance.
        EXPECT_NEAR(tilt.x, c.expected.x, 1e-12) << c.altitude << " " << c.azimuth;
        EXPECT_NEAR(tilt.y, c.expected.y, 1e-12) << c.altitude << " " << c.azimuth;
    }
}

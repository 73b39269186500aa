// A moving test picture for the demo and the end-to-end tests, drawn by an X client of its own into the
// root window over a rectangle of the screen (a virtual display's): four bars, red, green, blue and
// white, over the top three quarters, and a yellow square that slides across a dark grey band in the
// bottom quarter, 30 times a second unless asked for another rate. The rectangle is asked for anew before
// each picture, so it follows the display once it exists and stops drawing while it is empty.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "OrvaneKit/Platform/Geometry.hpp"

namespace orvane::tools {

class TestPattern {
  public:
    // The colours, for whoever checks a picture of it: each bar's red, green and blue.
    static constexpr std::uint32_t barColours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    static constexpr std::uint32_t bandColour = 0x404040;
    static constexpr std::uint32_t squareColour = 0xFFFF00;

    // Fills a rectangle of the drawn area (coordinates from its top left corner) with a 24-bit colour.
    using Fill = std::function<void(std::uint32_t rgb, int x, int y, int width, int height)>;
    // What a caller draws over each picture (`over`, with the picture's number from 0 and the area's
    // size) and is told once the picture is on the screen (`shown`); both on the drawing thread.
    struct Overlay {
        std::function<void(int picture, int width, int height, const Fill& fill)> over;
        std::function<void(int picture)> shown;
    };

    // Starts drawing; none when the X display cannot be opened. Drawing stops for good when the X
    // server goes away.
    static std::unique_ptr<TestPattern> start(std::function<Rect()> where, std::string displayName = {},
                                              int picturesPerSecond = 30, Overlay overlay = {});
    ~TestPattern();

    int picturesDrawn() const { return drawn_.load(); }

    // Why a picture of the whole display (8-bit RGB rows, as a viewer shows it) does not show the test
    // picture; none when it does: each bar and the band have their colour (within what compression and
    // colour conversion change) and the square is somewhere on the band.
    static std::optional<std::string> mismatch(const std::vector<std::uint8_t>& rgb, int width, int height);

  private:
    TestPattern() = default;

    std::atomic<bool> stop_{false};
    std::atomic<int> drawn_{0};
    std::thread thread_;
};

}  // namespace orvane::tools

// Draws the moving test picture over one rectangle of the X screen at a given rate, for the figures
// script: a source that changes every picture, so that the stream carries every one.
//   orvane_test_painter WIDTHxHEIGHT+X+Y PICTURES_PER_SECOND SECONDS
#include <chrono>
#include <cstdio>
#include <thread>

#include "tools/support/TestPattern.hpp"

int main(int argc, char** argv) {
    int width = 0, height = 0, x = 0, y = 0, rate = 0;
    double seconds = 0;
    if (argc != 4 || std::sscanf(argv[1], "%dx%d+%d+%d", &width, &height, &x, &y) != 4 ||
        std::sscanf(argv[2], "%d", &rate) != 1 || std::sscanf(argv[3], "%lf", &seconds) != 1 || width < 8 ||
        height < 8 || rate < 1 || seconds <= 0) {
        std::fprintf(stderr, "usage: orvane_test_painter WIDTHxHEIGHT+X+Y PICTURES_PER_SECOND SECONDS\n");
        return 2;
    }
    const orvane::Rect area{{double(x), double(y)}, {double(width), double(height)}};
    auto pattern = orvane::tools::TestPattern::start([area] { return area; }, {}, rate);
    if (!pattern) {
        std::fprintf(stderr, "orvane_test_painter: cannot open the X display\n");
        return 1;
    }
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const int drawn = pattern->picturesDrawn();
    pattern.reset();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("painter: %d pictures in %.1f s, %.1f a second\n", drawn, took, drawn / took);
    return 0;
}

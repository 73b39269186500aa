// Draws the moving test picture over one rectangle of the X screen at a given rate, for the figures
// script: a source that changes everywhere in every picture, so that the stream carries every one and
// each is heavy to code. Each picture carries its number in the frame log's block code over its top
// quarter, and squares of colours that change with every picture over the bars below it (the band
// with its sliding square stays); with NUMBERS_FILE, the
// painter writes there one line per picture shown: its number and the time, in milliseconds since
// the epoch, at which it was on the screen (for a glass-to-glass measurement through a viewer).
//   orvane_test_painter WIDTHxHEIGHT+X+Y PICTURES_PER_SECOND SECONDS [NUMBERS_FILE]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include "FrontEnd/FrameLog/FrameCode.hpp"
#include "tools/support/TestPattern.hpp"

namespace {

// The side of the coloured squares: not a multiple of 16, so that their edges cross the coder's blocks.
constexpr int squareSide = 24;

double epochMillis() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

int main(int argc, char** argv) {
    namespace FrameCode = orvane::frontend::FrameCode;
    int width = 0, height = 0, x = 0, y = 0, rate = 0;
    double seconds = 0;
    if ((argc != 4 && argc != 5) || std::sscanf(argv[1], "%dx%d+%d+%d", &width, &height, &x, &y) != 4 ||
        std::sscanf(argv[2], "%d", &rate) != 1 || std::sscanf(argv[3], "%lf", &seconds) != 1 || width < 8 ||
        height < 8 || rate < 1 || seconds <= 0) {
        std::fprintf(
            stderr,
            "usage: orvane_test_painter WIDTHxHEIGHT+X+Y PICTURES_PER_SECOND SECONDS [NUMBERS_FILE]\n");
        return 2;
    }
    const orvane::Rect area{{double(x), double(y)}, {double(width), double(height)}};
    // Kept in memory while drawing (the drawing thread alone touches it until the pattern stops).
    std::vector<std::pair<int, double>> shown;
    shown.reserve(static_cast<std::size_t>(rate * (seconds + 1)));
    orvane::tools::TestPattern::Overlay numbers{
        [](int picture, int w, int h, const orvane::tools::TestPattern::Fill& fill) {
            for (int index = 0; index < FrameCode::cells; ++index) {
                const FrameCode::Cell c = FrameCode::cell(index, w, h);
                fill(FrameCode::isWhite(static_cast<std::uint32_t>(picture), index) ? 0xFFFFFF : 0x000000,
                     c.x, c.y, c.width, c.height);
            }
            for (int top = h / 4, row = 0; top < h * 3 / 4; top += squareSide, ++row) {
                for (int left = 0, column = 0; left < w; left += squareSide, ++column) {
                    const std::uint32_t seed =
                        static_cast<std::uint32_t>(row * 1000 + column + picture * 7919);
                    fill((seed * 2654435761u) >> 8, left, top, squareSide,
                         std::min(squareSide, h * 3 / 4 - top));
                }
            }
        },
        [&shown](int picture) { shown.emplace_back(picture, epochMillis()); }};
    auto pattern = orvane::tools::TestPattern::start([area] { return area; }, {}, rate, std::move(numbers));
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
    if (argc == 5) {
        std::FILE* file = std::fopen(argv[4], "w");
        if (file == nullptr) {
            std::fprintf(stderr, "orvane_test_painter: cannot write %s\n", argv[4]);
            return 1;
        }
        for (const auto& [picture, at] : shown) {
            std::fprintf(file, "%d %.3f\n", picture, at);
        }
        std::fclose(file);
    }
    return 0;
}

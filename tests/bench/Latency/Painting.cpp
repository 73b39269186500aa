/*
 * Draws numbered test pictures, paces them and keeps their times as text. drawContent either
 * repaints everything or only a corner, and both ways go through drawPicture, which copies rows
 * out of a tile that MovingNoise fills once and then lays the FrameCode cells over them. The
 * number alone decides the background's shift and the cells' colours, so a picture can be redrawn
 * identically. PaintClock keeps its own running slot on CLOCK_MONOTONIC, so its times must not be
 * compared with those of now().
 */
#include "tests/bench/Latency/Painting.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>

#include "FrontEnd/FrameLog/FrameCode.hpp"

namespace orvane::latency {

std::uint64_t now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC_RAW, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(t.tv_nsec);
}

Arguments::Arguments(int argc, char** argv) {
    // Starts after the program name and the verb. A last name without a value is dropped, and a
    // repeated name keeps its last value.
    for (int i = 2; i + 1 < argc; i += 2) {
        values_[argv[i]] = argv[i + 1];
    }
}

double Arguments::number(const std::string& name, double fallback) const {
    const auto found = values_.find("--" + name);
    if (found == values_.end()) {
        return fallback;
    }
    double value = 0;
    const auto& text = found->second;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must parse: "60fps" stops at the "f" and ends the process with status 2.
    if (error != std::errc() || end != text.data() + text.size()) {
        std::cerr << "latency: --" << name << " takes a number, not " << text << "\n";
        std::exit(2);
    }
    return value;
}

std::string Arguments::text(const std::string& name) const {
    const auto found = values_.find("--" + name);
    if (found == values_.end()) {
        std::cerr << "latency: --" << name << " is needed\n";
        std::exit(2);
    }
    return found->second;
}

std::string Arguments::text(const std::string& name, const std::string& fallback) const {
    const auto found = values_.find("--" + name);
    return found == values_.end() ? fallback : found->second;
}

void writeLog(const std::string& path, const std::vector<Entry>& entries) {
    std::ofstream out(path);
    for (const auto& entry : entries) {
        out << entry.number << ' ' << entry.time << '\n';
    }
}

std::vector<Entry> readLog(const std::string& path) {
    std::ifstream in(path);
    std::vector<Entry> entries;
    Entry entry{};
    // Ends at the first entry that does not parse in full; a file that cannot be opened gives an
    // empty log.
    while (in >> entry.number >> entry.time) {
        entries.push_back(entry);
    }
    return entries;
}

MovingNoise::MovingNoise(int width) : width_(width + period), tile_(std::size_t(width_) * period) {
    // The fixed seed gives painters of one build the same noise on every run.
    std::mt19937 random(7);
    // Stays clear of 0 and 255, the levels of the code's blocks.
    std::uniform_int_distribution<int> grey(40, 215);
    for (int y = 0; y < period; y += 4) {
        for (int x = 0; x < period; x += 4) {
            const std::uint32_t g = static_cast<std::uint32_t>(grey(random));
            const std::uint32_t pixel = (g << 16) | (g << 8) | g;
            for (int dy = 0; dy < 4; ++dy) {
                for (int dx = 0; dx < 4; ++dx) {
                    tile_[std::size_t(y + dy) * width_ + std::size_t(x + dx)] = pixel;
                }
            }
        }
    }
    // Repeats the first 512 columns to the right, so that a row can be read from a shifted start
    // without wrapping.
    for (int y = 0; y < period; ++y) {
        for (int x = period; x < width_; ++x) {
            tile_[std::size_t(y) * width_ + std::size_t(x)] =
                tile_[std::size_t(y) * width_ + std::size_t(x % period)];
        }
    }
}

const std::uint32_t* MovingNoise::row(int y, std::uint32_t picture) const {
    const int shiftX = static_cast<int>((picture * 5) % period);
    const int shiftY = static_cast<int>((picture * 3) % period);
    // Picture 1 shifts by 5 and 3, so its row 0 is tile row 509 from column 507. The start column
    // is 1 to 512, which leaves at least the constructor's width to read; callers must not copy
    // more.
    return tile_.data() + std::size_t((y + period - shiftY) % period) * width_ + std::size_t(period - shiftX);
}

void drawPicture(std::uint8_t* pixels, std::ptrdiff_t stride, int width, int height, std::uint32_t number,
                 const MovingNoise& noise) {
    for (int row = 0; row < height; ++row) {
        std::memcpy(pixels + row * stride, noise.row(row, number), std::size_t(width) * 4);
    }
    for (int index = 0; index < frontend::FrameCode::cells; ++index) {
        const auto c = frontend::FrameCode::cell(index, width, height);
        const std::uint32_t colour = frontend::FrameCode::isWhite(number, index) ? 0xFFFFFF : 0;
        for (int row = c.y; row < c.y + c.height; ++row) {
            // Needs `pixels` and `stride` to be multiples of 4.
            auto* line = reinterpret_cast<std::uint32_t*>(pixels + row * stride);
            std::fill(line + c.x, line + c.x + c.width, colour);
        }
    }
}

bool PaintContent::parse(const std::string& name, PaintContent& content) {
    if (name != "noise" && name != "small") {
        return false;
    }
    content.small = name == "small";
    return true;
}

PaintContent::Area PaintContent::changed(int width, int height, std::uint32_t number) const {
    // The first picture also lays down the background, so it counts as a change of the whole area.
    if (!small || number <= 1) {
        return {0, 0, width, height};
    }
    return {0, 0, std::min(width, smallWidth), std::min(height, smallHeight)};
}

void drawContent(std::uint8_t* pixels, std::ptrdiff_t stride, int width, int height, std::uint32_t number,
                 const MovingNoise& noise, const PaintContent& content) {
    if (!content.small) {
        drawPicture(pixels, stride, width, height, number, noise);
        return;
    }
    if (number <= 1) {  // the still background, once
        for (int row = 0; row < height; ++row) {
            std::memcpy(pixels + row * stride, noise.row(row, 0), std::size_t(width) * 4);
        }
    }
    // Asks as for picture 2, since picture 1 would give the whole area. Later pictures leave the
    // rest alone, so the buffer must still hold the background.
    const PaintContent::Area area = content.changed(width, height, 2);
    drawPicture(pixels, stride, area.width, area.height, number, noise);
}

PaintClock::PaintClock(double fps) : interval_(static_cast<long>(1e9 / fps)) {
    clock_gettime(CLOCK_MONOTONIC, &next_);
}

timespec PaintClock::next() {
    timespec current{};
    clock_gettime(CLOCK_MONOTONIC, &current);
    // Steps at least once, so no slot is returned twice. With 10 ms slots, a last slot at 100 ms
    // and the time at 125 ms, it passes 110 and 120 and returns 130.
    do {
        next_.tv_nsec += interval_;
        // A loop, as an interval can exceed one second below 1 fps.
        while (next_.tv_nsec >= 1'000'000'000) {
            next_.tv_nsec -= 1'000'000'000;
            ++next_.tv_sec;
        }
    } while (next_.tv_sec < current.tv_sec ||
             (next_.tv_sec == current.tv_sec && next_.tv_nsec <= current.tv_nsec));
    return next_;
}

void PaintClock::sleep() {
    const timespec slot = next();
    // An absolute time, so that delays before the call do not add up; a slot already past returns
    // at once.
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &slot, nullptr);
}

}  // namespace orvane::latency

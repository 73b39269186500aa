// What the latency painters share: the command line, the paint log, the picture they paint (a moving
// noise background under the picture's number as a block code) and the rate they paint at. Times are
// CLOCK_MONOTONIC_RAW nanoseconds, the clock the monitor's arrival log uses too.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orvane::latency {

std::uint64_t now();

// "--name value" pairs after the verb; a missing option reads as `fallback`.
class Arguments {
  public:
    Arguments(int argc, char** argv);
    double number(const std::string& name, double fallback) const;
    std::string text(const std::string& name) const;
    std::string text(const std::string& name, const std::string& fallback) const;

  private:
    std::map<std::string, std::string> values_;
};

struct Entry {
    std::int64_t number;  // -1: unreadable
    std::uint64_t time;
};

void writeLog(const std::string& path, const std::vector<Entry>& entries);
std::vector<Entry> readLog(const std::string& path);

// A background that moves every picture so that the whole area changes, as a video or a scrolled
// page does: grey noise in 4-pixel blocks, shifted right and down by a few pixels per picture.
class MovingNoise {
  public:
    static constexpr int period = 512;

    explicit MovingNoise(int width);
    const std::uint32_t* row(int y, std::uint32_t picture) const;

  private:
    int width_;
    std::vector<std::uint32_t> tile_;
};

// Picture `number` over 32-bit xRGB rows of `stride` bytes: the noise, then the code's blocks over it.
void drawPicture(std::uint8_t* pixels, std::ptrdiff_t stride, int width, int height, std::uint32_t number,
                 const MovingNoise& noise);

// What a painter shows: the noise over the whole area every picture, or (small) a still background
// with only a small area at its top-left changing, the numbered picture at that area's size, as typing
// or a small video does.
struct PaintContent {
    static constexpr int smallWidth = 160;
    static constexpr int smallHeight = 96;

    bool small = false;

    // "noise" or "small"; false for anything else.
    static bool parse(const std::string& name, PaintContent& content);
    // The part of a width x height area that picture `number` changes: x, y, width, height.
    struct Area {
        int x, y, width, height;
    };
    Area changed(int width, int height, std::uint32_t number) const;
};

// Picture `number` of `content` over 32-bit xRGB rows of `stride` bytes, drawn only where it changes
// (everything for the first picture).
void drawContent(std::uint8_t* pixels, std::ptrdiff_t stride, int width, int height, std::uint32_t number,
                 const MovingNoise& noise, const PaintContent& content);

// Slots of 1 / fps on CLOCK_MONOTONIC from the moment it is made. A painter that fell behind skips to
// the next slot instead of painting the missed ones in a burst, so that it never paints faster than
// the rate.
class PaintClock {
  public:
    explicit PaintClock(double fps);
    // The next slot after the present moment.
    timespec next();
    // Sleeps until the next slot.
    void sleep();

  private:
    long interval_;
    timespec next_{};
};

}  // namespace orvane::latency

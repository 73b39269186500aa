// The input events of a pen tablet that covers the whole screen, written as kernel input_event
// records to a file descriptor: a uinput device in use, a pipe in tests. It keeps track of whether
// the pen is in range and touching, and writes what a real tablet would to get there.
#pragma once

#include <cstdint>
#include <vector>

#include "OrvaneKit/Platform/EventPoster.hpp"

namespace orvane::uinput {

class PenEventWriter {
  public:
    // Axis ranges the device announces.
    static constexpr int positionMax = 32767;  // ABS_X and ABS_Y over the whole screen
    static constexpr int pressureMax = 4095;
    static constexpr int tiltMax = 90;  // ABS_TILT_X and ABS_TILT_Y, degrees either way

    enum class Action { hover, down, drag, up };

    // The descriptor stays the caller's.
    explicit PenEventWriter(int fd) : fd_(fd) {}

    // The pen enters or leaves the tablet's range. Leaving while touching lifts the pen first.
    bool enterRange();
    bool leaveRange();
    // Enters or leaves, as the event says.
    bool post(const ProximityEvent& event) { return event.entering ? enterRange() : leaveRange(); }
    // The pen at a point given as 0...1 of the screen, with pressure 0...1 and tilt -1...1 (a tilt
    // of 1 lies flat along that axis). A pen that is not in range enters it first; down and up
    // touch and lift it.
    bool post(Action action, double x, double y, double pressure, double tiltX, double tiltY);
    // A stylus event (one that carries tablet data) on a tablet that spans `area` of the global display
    // space; false for an area of less than 2 x 2 or an event without tablet data.
    bool post(const PointerEvent& event, const Rect& area);

    bool inRange() const { return inRange_; }
    bool touching() const { return touching_; }

  private:
    struct Record {
        std::uint16_t type;
        std::uint16_t code;
        std::int32_t value;
    };
    bool write(const std::vector<Record>& records);

    int fd_;
    bool inRange_ = false;
    bool touching_ = false;
};

}  // namespace orvane::uinput

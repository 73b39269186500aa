// One system input event to post, as planned from a viewer's input: what, where (global display
// coordinates in points, origin at the top-left of the main display) and the stylus data it carries.
#pragma once

#include <cstdint>
#include <variant>

#include "OrvaneKit/Platform/EventPoster.hpp"
#include "OrvaneKit/Platform/Geometry.hpp"

namespace orvane {

struct PlannedEvent {
    struct Mouse {
        PointerEventType type = PointerEventType::mouseMoved;
        friend bool operator==(const Mouse&, const Mouse&) = default;
    };
    // In pixels, signs kept, not scaled.
    struct Scroll {
        std::int32_t dx = 0;
        std::int32_t dy = 0;
        friend bool operator==(const Scroll&, const Scroll&) = default;
    };
    // The pen enters (true) or leaves (false) the tablet's proximity.
    struct Proximity {
        bool entering = false;
        friend bool operator==(const Proximity&, const Proximity&) = default;
    };
    using Kind = std::variant<Mouse, Scroll, Proximity>;

    static Kind mouse(PointerEventType type) { return Mouse{type}; }
    static Kind scroll(std::int32_t dx, std::int32_t dy) { return Scroll{dx, dy}; }
    static Kind proximity(bool entering) { return Proximity{entering}; }

    Kind kind;
    Point position;
    bool tablet = false;
    double pressure = 0;  // 0...1
    double tiltX = 0;     // -1...1
    double tiltY = 0;     // -1...1

    friend bool operator==(const PlannedEvent&, const PlannedEvent&) = default;
};

}  // namespace orvane

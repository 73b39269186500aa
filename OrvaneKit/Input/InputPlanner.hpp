// Turns one viewer input event into the system input events to post on the streamed display. Its only
// state is whether a stylus has been announced as in proximity and not yet as having left.
#pragma once

#include <vector>

#include "OrvaneKit/Input/PlannedEvent.hpp"
#include "OrvaneKit/Platform/Geometry.hpp"
#include "OrvaneKit/Protocol/InputEvent.hpp"

namespace orvane {

struct InputPlanner {
    bool inProximity = false;

    // The events for `event` on a display with `displayBounds` (global coordinates), in posting order;
    // possibly none. Input from the network can hold anything: an event whose x or y is not a number,
    // or a scroll whose amount is not a number, plans nothing and leaves the proximity state alone;
    // infinite or overlarge scroll amounts are clamped to the signed 32-bit range.
    std::vector<PlannedEvent> plan(const InputEvent& event, const Rect& displayBounds);

    friend bool operator==(const InputPlanner&, const InputPlanner&) = default;
};

}  // namespace orvane

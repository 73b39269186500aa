// Pictures encoded again once the screen has stopped changing. Capture delivers a picture only when
// something changed, so the last picture of a change is sent once, at the quality its share of the bit
// rate bought; encoding that same picture a few times more, at a lower rate than the capture's, lets
// the encoder spend bits where it is still blurred, and a still page sharpens on the viewer's screen.
// After the last of them nothing is encoded until the next change.
#pragma once

#include <chrono>

#include "OrvaneKit/Runtime/Clock.hpp"

namespace orvane {

struct RefinementRule {
    int pictures = 3;  // encodes of the last picture after each change; 0: none
    // From the change to the first of them, and between each two.
    Duration interval = std::chrono::milliseconds(100);

    friend bool operator==(const RefinementRule&, const RefinementRule&) = default;
};

}  // namespace orvane

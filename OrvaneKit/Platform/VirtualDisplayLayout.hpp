// The one rule by which every backend that places outputs lays out this program's virtual displays:
// they are packed without holes beside the main display, each on the side its placement names, in the
// order they were made (the first made nearest the main display); the other outputs, the main display
// among them, keep their places relative to each other; and the desktop begins at (0, 0), so the main
// display moves only as far as the displays left of or above it need. A display of ours that goes leaves
// no gap: the arrangement without it packs the others again. Plain values only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "OrvaneKit/Platform/Geometry.hpp"
#include "OrvaneKit/Platform/VirtualDisplayBackend.hpp"

namespace orvane {

// One online output of the desktop as it is now (a mirror counts once per output that shows it).
struct ArrangedOutput {
    // Where it lies now; for a display of ours only the size counts.
    Rect bounds;
    // A virtual display of this program, placed by the rule.
    bool ours = false;
    // For ours: when it was made (smaller first) and where it goes beside the main display.
    std::uint64_t order = 0;
    DisplayPlacement placement = DisplayPlacement::right;
};

// The new origin of each output, in the order given. `main` indexes the main display; when it is out of
// range, or one of ours, the outputs that are not ours (or, without any, the first of ours made) stand in
// for it: right and left displays are level with its top, above and below ones with its left edge.
std::vector<Point> arrangeVirtualDisplays(const std::vector<ArrangedOutput>& outputs, std::size_t main);

}  // namespace orvane

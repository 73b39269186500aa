// The rules by which the display services change a RandR layout (mirror, unmirror, mode, place, off)
// and the ordered requests that take the server from one layout to another. Plain values only.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "OrvaneKit/Platform/Linux/XClient/RandrLayout.hpp"
#include "OrvaneKit/Platform/VirtualDisplayBackend.hpp"

namespace orvane::x11 {

using xclient::Box;
using xclient::Connection;
using xclient::CrtcState;
using xclient::ModeSpec;
using xclient::OutputState;
using xclient::ownModePrefix;
using xclient::RandrLayout;
using xclient::XId;

// Error codes of the planning steps (X error codes are below 256).
inline constexpr std::int32_t planUnknownDisplay = 1001;
inline constexpr std::int32_t planRefused = 1002;  // the server answered a request with a failure status
inline constexpr std::int32_t planNoCrtc = 1003;
inline constexpr std::int32_t planUnknownMode = 1004;
inline constexpr std::int32_t planTooLarge = 1005;

// Changes the layout so that `display` shows the region of `mirrorOf` with a mode of that size; answers 0
// or an error code. When the display's output does not list the mode yet, it is added to `modesToAdd`
// (output, mode) and to the layout.
std::int32_t planMirror(RandrLayout& layout, XId display, XId mirrorOf,
                        std::vector<std::pair<XId, XId>>& modesToAdd);
// Ends the display's mirroring: it takes its own preferred mode at the right of the desktop. A display
// that mirrors nothing stays as it is.
std::int32_t planUnmirror(RandrLayout& layout, XId display);
// Runs the mode on the display where it is now; the display must be online and list the mode.
std::int32_t planMode(RandrLayout& layout, XId display, XId mode);
// Turns on, or moves, the output on a CRTC with the mode at (x, y).
std::int32_t planPlace(RandrLayout& layout, XId display, XId mode, int x, int y);
// Turns the output off.
void planOff(RandrLayout& layout, XId display);

// One of our virtual displays: its output, when it was made (smaller first) and where it goes.
struct OwnPlacement {
    XId output = 0;
    std::uint64_t order = 0;
    orvane::DisplayPlacement placement = orvane::DisplayPlacement::right;
};
// Moves the active CRTCs by the one layout rule (arrangeVirtualDisplays): those that drive one of `ours`
// packed beside the main display, the others keeping their places relative to each other, the desktop
// beginning at (0, 0). A CRTC on the same region as one of ours mirrors it and moves with it; so a
// display of ours that comes on goes first where nothing is, at the right edge of the desktop.
void planArrange(RandrLayout& layout, const std::vector<OwnPlacement>& ours);

struct LayoutStep {
    enum class Kind { disableCrtc, setScreenSize, setCrtc };
    Kind kind = Kind::setCrtc;
    CrtcState crtc;  // disableCrtc, setCrtc
    int width = 0;   // setScreenSize
    int height = 0;
};

// The requests that take the server from `before` to `after`; none when nothing changes. CRTCs that go
// off or would not fit the new screen are turned off first, then the screen takes the size that reaches
// the right and bottom edges of the new layout's CRTCs (at least the screen's minimum; kept when no CRTC
// is on), then the changed CRTCs are set. None when that size exceeds the screen's limits. The screen size
// of `after` is updated.
std::optional<std::vector<LayoutStep>> layoutSteps(const RandrLayout& before, RandrLayout& after);

}  // namespace orvane::x11

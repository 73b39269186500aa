// A snapshot of the RandR configuration of one screen as plain values (outputs, CRTCs, modes, the
// primary output and, where asked, each output's EDID), and what the X11 backends read from it: which
// outputs are online, who mirrors whom, where the desktop ends. Nothing here talks to the server: the
// snapshot comes from readRandrLayout (RandrReader.hpp).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::xclient {

using XId = std::uint32_t;

// The prefix of every mode this program creates; the name goes on with the owner's pid.
inline constexpr std::string_view ownModePrefix = "orvane-";

struct ModeSpec {
    XId id = 0;
    std::string name;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    double refreshRate = 0;
};

struct CrtcState {
    XId id = 0;
    int x = 0;
    int y = 0;
    XId mode = 0;  // 0: off
    std::uint16_t rotation = 1;
    std::vector<XId> outputs;

    bool sameConfiguration(const CrtcState& other) const {
        return x == other.x && y == other.y && mode == other.mode && rotation == other.rotation &&
               outputs == other.outputs;
    }
};

enum class Connection { connected, disconnected, unknown };

struct OutputState {
    XId id = 0;
    std::string name;
    Connection connection = Connection::unknown;
    XId crtc = 0;
    std::vector<XId> crtcs;  // the CRTCs that can drive it
    std::vector<XId> modes;
    int preferredCount = 0;  // the first this many modes are preferred
};

struct Box {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool empty() const { return width <= 0 || height <= 0; }
    friend bool operator==(const Box&, const Box&) = default;
};

struct RandrLayout {
    int screenWidth = 0;
    int screenHeight = 0;
    int minWidth = 1;
    int minHeight = 1;
    int maxWidth = 32767;
    int maxHeight = 32767;
    XId primary = 0;
    std::vector<OutputState> outputs;  // in the server's order
    std::vector<CrtcState> crtcs;
    std::vector<ModeSpec> modes;
    // The EDID of the online outputs that have one, read only when asked (RandrRead::edid).
    std::map<XId, std::vector<std::uint8_t>> edid;

    const OutputState* output(XId id) const;
    OutputState* output(XId id);
    const CrtcState* crtc(XId id) const;
    CrtcState* crtc(XId id);
    const ModeSpec* mode(XId id) const;

    // What the CRTC scans out of the screen; empty when it is off.
    Box crtcBox(const CrtcState& crtc) const;
    // The output's CRTC, when that CRTC is on.
    const CrtcState* activeCrtcOf(XId output) const;
    Box outputBox(XId output) const;
    bool isOnline(XId output) const { return activeCrtcOf(output) != nullptr; }

    // Outputs showing the same region of the screen form a mirror set. Its leader is the primary output
    // when that is in the set, else the output with the lowest id; every other member mirrors the
    // leader, and the leader mirrors nothing.
    XId mirrorsDisplay(XId output) const;
    bool isInMirrorSet(XId output) const;

    // The primary output when it is online and mirrors nothing, else the first active output; 0 without.
    XId mainDisplay() const;
    // Online outputs, the main display first, then in the server's order.
    std::vector<XId> onlineDisplays() const;
    // The online outputs that mirror nothing, in the same order.
    std::vector<XId> activeDisplays() const;

    // The right edge of the desktop: the largest x + width of the active CRTCs that do not drive the
    // output left out; 0 without any.
    int rightEdge(XId leavingOut = 0) const;
    // The box around every active CRTC; empty when none is on.
    Box boundingBox() const;
    // The output's CRTC, or else a CRTC it can use that drives nothing; 0 when there is none.
    XId crtcFor(XId output) const;
    // Outputs a virtual display may take, best first: off, not primary, not in `claimed`, with a CRTC of
    // their own to use, and made for it (the dummy driver's DUMMYn, Intel's VIRTUALn) or disconnected. A
    // connected monitor that is switched off is never taken.
    std::vector<XId> freeVirtualOutputs(const std::vector<XId>& claimed) const;
    // The mode an output returns to when its mirroring ends: the mode this program made for it, else its
    // first preferred mode, else the mode it runs.
    XId ownPreferredMode(XId output) const;
};

}  // namespace orvane::xclient

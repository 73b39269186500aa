// The one reader of the RandR configuration for every X11 backend: a snapshot of outputs, CRTCs, modes
// and the primary output (RandrLayout), and the output properties beside it. Every request runs in
// an error trap of its own, so a configuration that changes while it is read costs an answer, never
// the connection.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "OrvaneKit/Platform/Linux/XClient/RandrLayout.hpp"

namespace orvane::xclient {

class XClientConnection;

struct RandrExtension {
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
};

// The server's RandR; none without it (or on a lost connection).
std::optional<RandrExtension> queryRandr(XClientConnection& connection);

// What a read takes beside the configuration.
struct RandrRead {
    // The EDID property of each online output.
    bool edid = false;
    // No snapshot when a request failed (an output or CRTC that went away while it was read), instead
    // of a snapshot without it.
    bool wholeOrNothing = false;
};

// The current configuration; none without RandR, when the server refuses to describe it, or when the
// connection is lost (what was read before the break is not the server's whole answer).
std::optional<RandrLayout> readRandrLayout(XClientConnection& connection, RandrRead what = {});

// An output property: the bytes of an 8-bit one, the values of a 32-bit one, the text of an 8-bit one;
// none when it is absent, has another format, or the output is unknown.
std::optional<std::vector<std::uint8_t>> readOutputBytes(XClientConnection& connection, XId output,
                                                         Atom property);
std::optional<std::vector<long>> readOutputLongs(XClientConnection& connection, XId output, Atom property);
std::optional<std::string> readOutputText(XClientConnection& connection, XId output, Atom property);

}  // namespace orvane::xclient

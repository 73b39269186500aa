// What the Wayland suites ask of the pattern client and of the viewer that shows it: whether the
// decoded picture shows its pattern, a click at the viewer's centre, and the lines the client prints;
// and a session's platform made of one compositor's backends.
#pragma once

#include <optional>
#include <sstream>
#include <string>

#include "OrvaneKit/Extend/ViewerSession.hpp"
#include "OrvaneKit/Platform/Geometry.hpp"
#include "OrvaneKit/Platform/Linux/FFmpeg/FFmpegH264Decompressor.hpp"
#include "OrvaneKit/Platform/Linux/X264/X264H264Compressor.hpp"
#include "tests/integration/Network/ChildProcess.hpp"
#include "tests/support/TestViewer.hpp"

namespace orvane::test {

// Sessions that run on `backends` (wlroots' or Mutter's) and connect through `transport`.
template <class Backends>
SessionPlatform sessionPlatform(const Backends& backends, std::shared_ptr<Transport> transport) {
    SessionPlatform platform;
    platform.transport = std::move(transport);
    platform.displays = backends.displays;
    platform.captureSource = backends.captureSource;
    platform.compressorFactory = x264H264CompressorFactory();
    platform.eventPoster = backends.eventPoster;
    return platform;
}

// A viewer on loopback that decodes what it receives, saying in its hello that its screen has this
// many pixels at this scale.
inline auto startDecodingViewer(Runtime& runtime, Transport& transport, std::int64_t pixelWidth,
                                std::int64_t pixelHeight, double scale) {
    TestViewer::Options options;
    options.hello = TestViewer::defaultHello();
    options.hello.pixelWidth = pixelWidth;
    options.hello.pixelHeight = pixelHeight;
    options.hello.scale = scale;
    options.decompressorFactory = ffmpegH264DecompressorFactory();
    return TestViewer::start(runtime, transport, options);
}

// The left half red and the right half blue at the viewer.
inline bool showsPattern(TestViewer& viewer) {
    constexpr int w = 16, h = 12;
    const auto rgb = viewer.surface()->renderRGB(w, h);
    if (rgb.size() < std::size_t{w} * h * 3) {
        return false;
    }
    const auto at = [&](int x, int y) { return &rgb[(static_cast<std::size_t>(y) * w + x) * 3]; };
    const auto* left = at(w / 4, h / 2);
    const auto* right = at(w * 3 / 4, h / 2);
    return left[0] > 200 && left[1] < 60 && left[2] < 60 && right[0] < 60 && right[1] < 60 && right[2] > 200;
}

// The first line the client printed that begins with `prefix`, without it.
inline std::optional<std::string> clientLine(ChildProcess& client, const std::string& prefix) {
    const auto line = client.lineWhere([&](const std::string& text) { return text.rfind(prefix, 0) == 0; });
    return line ? std::optional<std::string>(line->substr(prefix.size())) : std::nullopt;
}

// The viewer taps its centre; where the client saw the press, in its surface's coordinates.
inline std::optional<Point> tapCentre(TestViewer& viewer, ChildProcess& client) {
    InputEvent down;
    down.kind = InputKind::pointerDown;
    down.x = 0.5f;
    down.y = 0.5f;
    InputEvent up = down;
    up.kind = InputKind::pointerUp;
    viewer.sendInput(down);
    viewer.sendInput(up);
    const auto click = clientLine(client, "click ");
    if (!click) {
        return std::nullopt;
    }
    std::istringstream words(*click);
    Point at{-1, -1};
    words >> at.x >> at.y;
    return at;
}

}  // namespace orvane::test

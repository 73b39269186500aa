// What the Wayland suites ask of the pattern client and of the viewer that shows it: whether the
// decoded picture shows its pattern, a click at the viewer's centre, and the lines the client prints;
// a session's platform made of one compositor's backends; and waiting for what the compositor does.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "OrvaneKit/Extend/ViewerSession.hpp"
#include "OrvaneKit/Platform/Geometry.hpp"
#include "OrvaneKit/Platform/Linux/FFmpeg/FFmpegH264Decompressor.hpp"
#include "OrvaneKit/Platform/Linux/X264/X264H264Compressor.hpp"
#include "tests/integration/Network/ChildProcess.hpp"
#include "tests/integration/Wayland/CompositorTestSupport.hpp"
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

// A session on `platform` to a decoding viewer (startDecodingViewer) of this many pixels at this
// scale, started; no viewer, with the reason, when it cannot listen.
struct StartedSession {
    std::shared_ptr<TestViewer> viewer;
    std::shared_ptr<ViewerSession> session;
    std::string why;
};
inline StartedSession startSession(Runtime& runtime, Transport& transport, const SessionPlatform& platform,
                                   std::int64_t pixelWidth, std::int64_t pixelHeight, double scale) {
    auto made = startDecodingViewer(runtime, transport, pixelWidth, pixelHeight, scale);
    if (!made) {
        return {nullptr, nullptr, made.error().message};
    }
    StartedSession started{std::move(made).value(), nullptr, {}};
    started.session =
        ViewerSession::create(runtime, platform, started.viewer->loopbackEndpoint(), StreamSettings{});
    started.session->start();
    return started;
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

// The viewer taps at a fraction of its screen; where the client saw the press, in its surface's
// coordinates.
inline std::optional<Point> tap(TestViewer& viewer, ChildProcess& client, Point fraction) {
    InputEvent down;
    down.kind = InputKind::pointerDown;
    down.x = static_cast<float>(fraction.x);
    down.y = static_cast<float>(fraction.y);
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

inline std::optional<Point> tapCentre(TestViewer& viewer, ChildProcess& client) {
    return tap(viewer, client, {0.5, 0.5});
}

}  // namespace orvane::test

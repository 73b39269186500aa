#include "tools/cli/ExtendCommand.hpp"

#include <X11/Xlib.h>
#include <signal.h>

#include <charconv>
#include <iostream>
#include <map>

#include "OrvaneKit/Extend/DisplayServer.hpp"
#include "OrvaneKit/Platform/Linux/Asio/AsioConnection.hpp"
#include "OrvaneKit/Platform/Linux/Asio/AsioListener.hpp"
#include "OrvaneKit/Platform/Linux/Asio/AsioTransport.hpp"
#include "OrvaneKit/Platform/Linux/Avahi/AvahiServiceDiscovery.hpp"
#include "OrvaneKit/Platform/Linux/FFmpeg/FFmpegH264Compressor.hpp"
#include "OrvaneKit/Platform/Linux/X11Capture/X11CaptureSource.hpp"
#include "OrvaneKit/Platform/Linux/XTest/XTestEventPoster.hpp"
#include "OrvaneKit/Runtime/HeadlessMainQueue.hpp"
#include "OrvaneKit/Runtime/SystemRuntime.hpp"
#include "OrvaneKit/Settings/FileUserDefaults.hpp"
#include "tools/cli/CommandLine.hpp"
#include "tools/cli/Console.hpp"
#include "tools/cli/ServiceChecks.hpp"
#include "tools/cli/SignalWatcher.hpp"
#include "tools/cli/TestPattern.hpp"

namespace orvane::cli {

namespace {

const Command command{
    "extend",
    "orvane-extender-cli extend [options]",
    "Extends (or mirrors) this computer's screen to a viewer on the local network: browses for\n"
    "\"_orvane._tcp\" viewers and lists them; --connect streams to one of them and prints the session.",
    {
        {"list", "", "print the viewers found within --browse-seconds, then exit"},
        {"connect", "VIEWER", "connect to the viewer with this name or id"},
        {"address", "HOST:PORT", "connect to a viewer at this address, without browsing"},
        {"browse-seconds", "SECONDS", "how long to look for viewers (default: 5)"},
        {"duration", "SECONDS", "disconnect after streaming this long (default: until interrupted)"},
        {"mirror", "", "mirror the main display instead of extending to a virtual one"},
        {"test-pattern", "", "draw a moving test picture on the virtual display while streaming"},
        {"stats-seconds", "SECONDS", "how often to print the session's figures (default: 1)"},
        {"help", "", "print this text"},
    }};

std::string describeViewer(const DiscoveredViewer& viewer) {
    return "\"" + viewer.name + "\" id " + viewer.id + ", " + std::to_string(viewer.pixelWidth) + "x" +
           std::to_string(viewer.pixelHeight) + " at scale " + fixed(viewer.scale, 2) +
           (viewer.model.empty() ? "" : ", " + viewer.model) + (viewer.pencil ? ", pencil" : "");
}

std::optional<HostEndpoint> parseAddress(const std::string& text) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        return std::nullopt;
    }
    std::string host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    unsigned port = 0;
    const char* begin = text.data() + colon + 1;
    const char* end = text.data() + text.size();
    const auto [last, error] = std::from_chars(begin, end, port);
    if (error != std::errc() || last != end || port == 0 || port > 65535) {
        return std::nullopt;
    }
    return HostEndpoint{host, static_cast<std::uint16_t>(port)};
}

// Where the X pointer is, on a connection of its own.
class PointerWatch {
  public:
    PointerWatch() : display_(XOpenDisplay(nullptr)) {}
    ~PointerWatch() {
        if (display_) {
            XCloseDisplay(display_);
        }
    }
    std::optional<Point> position() {
        if (!display_) {
            return std::nullopt;
        }
        Window root = 0;
        Window child = 0;
        int x = 0;
        int y = 0;
        int windowX = 0;
        int windowY = 0;
        unsigned mask = 0;
        if (!XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &windowX, &windowY,
                           &mask)) {
            return std::nullopt;
        }
        return Point{double(x), double(y)};
    }

  private:
    Display* display_;
};

}  // namespace

int runExtend(const std::vector<std::string>& arguments) {
    int exitStatus = exitOK;
    const auto parsed = parseCommand(command, arguments, exitStatus);
    if (!parsed) {
        return exitStatus;
    }
    const auto browseSeconds = secondsOption(command, *parsed, "browse-seconds", 5);
    const auto statsSeconds = secondsOption(command, *parsed, "stats-seconds", 1);
    const auto duration = secondsOption(command, *parsed, "duration", 0);
    if (!browseSeconds || !statsSeconds || !duration) {
        return exitUsage;
    }
    const bool list = parsed->has("list");
    const auto wanted = parsed->value("connect");
    std::optional<HostEndpoint> address;
    if (auto text = parsed->value("address")) {
        address = parseAddress(*text);
        if (!address) {
            complain("extend", "--address takes HOST:PORT (a port from 1 to 65535), not \"" + *text + "\"");
            return exitUsage;
        }
    }
    if (int(list) + int(wanted.has_value()) + int(address.has_value()) > 1) {
        complain("extend", "--list, --connect and --address go one at a time");
        return exitUsage;
    }
    const bool connecting = wanted || address;
    if (connecting) {
        if (auto problem = xDisplayProblem()) {
            complain("extend", *problem);
            return exitFailure;
        }
    }
    if (!address) {
        if (auto problem = avahiProblem()) {
            complain("extend",
                     *problem + (connecting ? " (or connect without it: --address HOST:PORT)" : ""));
            return exitFailure;
        }
    }

    SignalWatcher::block();
    auto mainQueue = std::make_shared<HeadlessMainQueue>();
    SystemRuntime runtime(mainQueue);
    auto defaults = std::make_shared<FileUserDefaults>();
    auto discovery = address ? nullptr : makeAvahiServiceDiscovery();
    auto transport = makeAsioTransport(runtime, discovery);
    SessionPlatform sessions;
    sessions.transport = transport;
    if (connecting) {
        sessions.displays = makeDisplayPlatform();
        sessions.captureSource = x11capture::makeX11CaptureSource();
        sessions.compressorFactory = ffmpegH264CompressorFactory();
        sessions.eventPoster = xtest::XTestEventPoster::create();
    }
    auto server =
        DisplayServer::create(runtime, {sessions, discovery, defaults}, StreamSettings::load(*defaults));
    // The front end connects only where it is told to; remembered viewers are not reconnected by it.
    server->setAutoReconnectEnabled(false);

    int status = exitOK;
    bool stopping = false;
    std::shared_ptr<ViewerSession> ours;
    std::optional<DiscoveredViewer> target;
    std::optional<SessionState> shownState;
    std::unique_ptr<TestPattern> pattern;
    PointerWatch pointer;
    std::optional<Point> lastPointer;
    std::optional<std::chrono::steady_clock::time_point> streamingSince;
    TimerHandle durationTimer;

    const auto stopSession = [&](const std::string& why) {
        if (stopping) {
            return;
        }
        stopping = true;
        say("disconnecting: " + why);
        if (target) {
            server->disconnect(*target);
        } else if (ours) {
            ours->stop();
        } else {
            mainQueue->stop();
        }
    };

    const auto connectTo = [&](const DiscoveredViewer& viewer) {
        target = viewer;
        if (parsed->has("mirror")) {
            ViewerDisplayOptions mirror;
            mirror.mode = DisplayMode::mirror;
            server->setOptions(mirror, viewer);
        }
        say("connecting to " + describeViewer(viewer));
        server->connect(viewer);
        ours = server->session(viewer);
        if (!ours) {
            const auto failures = server->lastFailure.get();
            const auto reason = failures.find(viewer.id);
            complain("extend",
                     "cannot connect: " + (reason != failures.end() ? reason->second : "no session"));
            status = exitFailure;
            mainQueue->stop();
        }
    };

    std::vector<Subscription> subscriptions;
    std::vector<DiscoveredViewer> shownViewers;
    subscriptions.push_back(server->viewers.observe([&](ChangePhase phase) {
        if (phase != ChangePhase::didChange || server->viewers.get() == shownViewers) {
            return;
        }
        shownViewers = server->viewers.get();
        say("viewers: " + std::to_string(shownViewers.size()));
        for (const auto& viewer : shownViewers) {
            say("  " + describeViewer(viewer));
        }
        if (wanted && !target) {
            for (const auto& viewer : shownViewers) {
                if (viewer.name == *wanted || viewer.id == *wanted) {
                    connectTo(viewer);
                    break;
                }
            }
        }
    }));
    subscriptions.push_back(server->revision.observe([&](ChangePhase phase) {
        if (phase != ChangePhase::didChange || !ours) {
            return;
        }
        const SessionState state = ours->state();
        if (shownState == state) {
            return;
        }
        shownState = state;
        say("session: " + describe(state));
        if (state.kind == SessionState::Kind::streaming && !streamingSince) {
            streamingSince = std::chrono::steady_clock::now();
            if (auto hello = ours->hello()) {
                say("viewer screen: " + std::to_string(hello->pixelWidth) + "x" +
                    std::to_string(hello->pixelHeight) + " at scale " + fixed(hello->scale, 2));
            }
            const Rect bounds = ours->inputBounds();
            say("streamed display: " + std::to_string(int(bounds.width())) + "x" +
                std::to_string(int(bounds.height())) + " at " + std::to_string(int(bounds.minX())) + "," +
                std::to_string(int(bounds.minY())));
            if (parsed->has("test-pattern")) {
                std::weak_ptr<ViewerSession> weakSession = ours;
                pattern = TestPattern::start([weakSession] {
                    auto session = weakSession.lock();
                    return session && session->state().kind == SessionState::Kind::streaming
                               ? session->inputBounds()
                               : Rect{};
                });
                say(pattern ? "drawing the test picture" : "cannot draw the test picture: no X display");
            }
            if (*duration > 0) {
                durationTimer = mainQueue->postAfter(
                    seconds(*duration), [&] { stopSession("streamed for " + fixed(*duration) + " s"); });
            }
        }
        if (state.isEnded()) {
            pattern.reset();
            if (!stopping || state.reason != "disconnected") {
                status = exitFailure;
            }
            mainQueue->stop();
        }
    }));

    SessionStats lastStats;
    auto lastTick = std::chrono::steady_clock::now();
    auto statsTimer = mainQueue->postRepeating(seconds(*statsSeconds), [&] {
        const auto now = std::chrono::steady_clock::now();
        const double elapsed = std::chrono::duration<double>(now - lastTick).count();
        lastTick = now;
        if (!ours) {
            return;
        }
        const SessionStats stats = ours->stats();
        if (!(stats == lastStats)) {
            const double megabits =
                elapsed > 0 ? double(stats.bytesSent - lastStats.bytesSent) * 8 / elapsed / 1e6 : 0;
            say("stats: captured " + std::to_string(stats.framesCaptured) + ", sent " +
                std::to_string(stats.framesSent) + ", dropped " + std::to_string(stats.framesDropped) +
                ", round trip " + fixed(stats.rttMillis) + " ms, " + fixed(megabits, 2) + " Mb/s (" +
                std::to_string(stats.bytesSent) + " bytes in all)");
            lastStats = stats;
        }
        if (auto position = pointer.position(); position && position != lastPointer) {
            const Rect bounds = ours->inputBounds();
            const bool inside = position->x >= bounds.minX() && position->x < bounds.maxX() &&
                                position->y >= bounds.minY() && position->y < bounds.maxY();
            if (lastPointer) {
                say("pointer moved to " + std::to_string(int(position->x)) + "," +
                    std::to_string(int(position->y)) + (inside ? " (on the streamed display)" : ""));
            }
            lastPointer = position;
        }
    });

    SignalWatcher signals([&](int signal) {
        mainQueue->post([&, signal] {
            if (signal == SIGUSR1) {
                return;
            }
            say(std::string("stopping on ") + strsignal(signal));
            stopSession(strsignal(signal));
        });
    });

    TimerHandle browseTimer;
    if (address) {
        say("connecting to " + describe(NetworkEndpoint(*address)));
        ours = server->connect(NetworkEndpoint(*address), std::nullopt);
    } else {
        server->startBrowsing();
        say("browsing for viewers (_orvane._tcp)");
        browseTimer = mainQueue->postAfter(seconds(*browseSeconds), [&] {
            if (list) {
                mainQueue->stop();
            } else if (wanted && !target) {
                complain("extend",
                         "no viewer named \"" + *wanted + "\" found within " + fixed(*browseSeconds) + " s");
                status = exitFailure;
                mainQueue->stop();
            }
        });
    }
    mainQueue->run();

    browseTimer.cancel();
    statsTimer.cancel();
    durationTimer.cancel();
    pattern.reset();
    if (ours && !ours->state().isEnded()) {
        stopSession("exiting");
        mainQueue->runUntil([&] { return ours->state().isEnded(); }, seconds(10.0));
    }
    if (ours) {
        const SessionStats stats = ours->stats();
        const double streamed =
            streamingSince
                ? std::chrono::duration<double>(std::chrono::steady_clock::now() - *streamingSince).count()
                : 0;
        say("summary: captured " + std::to_string(stats.framesCaptured) + ", sent " +
            std::to_string(stats.framesSent) + ", dropped " + std::to_string(stats.framesDropped) +
            ", last round trip " + fixed(stats.rttMillis) + " ms, " +
            fixed(streamed > 0 ? double(stats.bytesSent) * 8 / streamed / 1e6 : 0, 2) +
            " Mb/s on average over " + fixed(streamed) + " s; " + describe(ours->state()));
    }
    server->stopBrowsing();
    subscriptions.clear();
    ours.reset();
    server.reset();
    mainQueue->runUntil([] { return AsioConnection::liveCount() == 0 && AsioListener::liveCount() == 0; },
                        seconds(3.0));
    return status;
}

}  // namespace orvane::cli

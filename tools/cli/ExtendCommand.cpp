#include "tools/cli/ExtendCommand.hpp"

#include <charconv>

#include <nlohmann/json.hpp>

#include "OrvaneKit/Extend/DisplayServer.hpp"
#include "OrvaneKit/Platform/Linux/Asio/AsioTransport.hpp"
#include "OrvaneKit/Platform/Linux/Avahi/AvahiServiceDiscovery.hpp"
#include "OrvaneKit/Platform/Linux/FFmpeg/FFmpegH264Compressor.hpp"
#include "OrvaneKit/Platform/Linux/X11Capture/X11CaptureSource.hpp"
#include "OrvaneKit/Platform/Linux/XTest/XTestEventPoster.hpp"
#include "OrvaneKit/Settings/FileUserDefaults.hpp"
#include "tools/cli/ApplicationRole.hpp"
#include "tools/cli/CommandLine.hpp"
#include "tools/cli/CommandLoop.hpp"
#include "tools/cli/Console.hpp"
#include "tools/cli/ExtenderClaim.hpp"
#include "tools/cli/ServiceChecks.hpp"
#include "tools/support/FileReplacement.hpp"
#include "tools/support/TestPattern.hpp"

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
        {"summary-json", "FILE", "at exit, write the session's figures to FILE as JSON"},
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

struct ExtendOptions {
    double browseSeconds = 5;
    double statsSeconds = 1;
    double duration = 0;  // 0: until interrupted
    bool list = false;
    std::optional<std::string> wanted;
    std::optional<HostEndpoint> address;
    bool mirror = false;
    bool testPattern = false;
    std::optional<std::string> summaryPath;

    bool connecting() const { return wanted || address; }
};

// The options of the command line; none when the program is to end at once with `exitStatus`.
std::optional<ExtendOptions> readOptions(const std::vector<std::string>& arguments, int& exitStatus) {
    const auto parsed = parseCommand(command, arguments, exitStatus);
    if (!parsed) {
        return std::nullopt;
    }
    const auto browseSeconds = secondsOption(command, *parsed, "browse-seconds", 5);
    const auto statsSeconds = secondsOption(command, *parsed, "stats-seconds", 1);
    const auto duration = secondsOption(command, *parsed, "duration", 0);
    exitStatus = exitUsage;
    if (!browseSeconds || !statsSeconds || !duration) {
        return std::nullopt;
    }
    ExtendOptions options{*browseSeconds,
                          *statsSeconds,
                          *duration,
                          parsed->has("list"),
                          parsed->value("connect"),
                          std::nullopt,
                          parsed->has("mirror"),
                          parsed->has("test-pattern"),
                          parsed->value("summary-json")};
    if (auto text = parsed->value("address")) {
        options.address = parseAddress(*text);
        if (!options.address) {
            complain("extend", "--address takes HOST:PORT (a port from 1 to 65535), not \"" + *text + "\"");
            return std::nullopt;
        }
    }
    if (int(options.list) + int(options.wanted.has_value()) + int(options.address.has_value()) > 1) {
        complain("extend", "--list, --connect and --address go one at a time");
        return std::nullopt;
    }
    exitStatus = exitOK;
    return options;
}

// One run of the command: it browses (or connects to an address), connects to the viewer asked for,
// prints the session as it goes, and ends in order: the session first (its pipeline and connection),
// then the server, then the runtime. Everything here runs on the main queue.
class ExtendRun {
  public:
    explicit ExtendRun(ExtendOptions options);
    int run();

  private:
    void viewersChanged();
    void sessionChanged();
    void startedStreaming();
    void printStats();
    void connectTo(const DiscoveredViewer& viewer);
    void stopSession(const std::string& why);
    void xServerGone();
    void finish();
    nlohmann::json summary(const SessionStats& stats, double streamedSeconds) const;

    const ExtendOptions options_;
    CommandLoop loop_{"extend"};  // first in, last out: the runtime outlives everything below
    std::shared_ptr<FileUserDefaults> defaults_ = std::make_shared<FileUserDefaults>();
    std::shared_ptr<ServiceDiscovery> discovery_;
    std::shared_ptr<DisplayServer> server_;
    std::vector<Subscription> subscriptions_;

    bool stopping_ = false;
    std::shared_ptr<ViewerSession> ours_;
    std::optional<DiscoveredViewer> target_;
    std::vector<DiscoveredViewer> shownViewers_;
    std::optional<SessionState> shownState_;
    std::optional<ViewerHello> viewerScreen_;
    Rect streamedDisplay_;
    std::optional<std::chrono::steady_clock::time_point> streamingSince_;
    std::unique_ptr<tools::TestPattern> pattern_;

    SessionStats lastStats_;
    std::chrono::steady_clock::time_point lastTick_ = std::chrono::steady_clock::now();
    std::optional<Point> lastPointer_;
    std::optional<std::pair<Point, bool>> lastPointerMove_;  // as printed, and whether on the display
    TimerHandle statsTimer_;
    TimerHandle browseTimer_;
    TimerHandle durationTimer_;
};

ExtendRun::ExtendRun(ExtendOptions options) : options_(std::move(options)) {
    discovery_ = options_.address ? nullptr : makeAvahiServiceDiscovery();
    SessionPlatform sessions;
    sessions.transport = makeAsioTransport(loop_.runtime(), discovery_);
    if (options_.connecting()) {
        sessions.displays = makeDisplayPlatform();
        sessions.captureSource = x11capture::makeX11CaptureSource();
        sessions.compressorFactory = ffmpegH264CompressorFactory();
        sessions.eventPoster = xtest::XTestEventPoster::create();
    }
    server_ = DisplayServer::create(loop_.runtime(), {sessions, discovery_, defaults_},
                                    StreamSettings::load(*defaults_));
    // The front end connects only where it is told to; remembered viewers are not reconnected by it.
    server_->setAutoReconnectEnabled(false);
}

int ExtendRun::run() {
    subscriptions_.push_back(server_->viewers.observe([this](ChangePhase phase) {
        if (phase == ChangePhase::didChange) {
            viewersChanged();
        }
    }));
    subscriptions_.push_back(server_->revision.observe([this](ChangePhase phase) {
        if (phase == ChangePhase::didChange && ours_) {
            sessionChanged();
        }
    }));
    statsTimer_ = loop_.mainQueue()->postRepeating(seconds(options_.statsSeconds), [this] { printStats(); });
    loop_.handleSignals([this](const std::string& signal) { stopSession(signal); });
    if (options_.connecting()) {
        std::string whyNot;
        if (auto watch = XServerWatch::open(whyNot)) {
            loop_.watchXServer(std::move(watch), [this] { xServerGone(); });
        }
    }

    if (options_.address) {
        say("connecting to " + describe(NetworkEndpoint(*options_.address)));
        ours_ = server_->connect(NetworkEndpoint(*options_.address), std::nullopt);
    } else {
        server_->startBrowsing();
        say("browsing for viewers (_orvane._tcp)");
        browseTimer_ = loop_.mainQueue()->postAfter(seconds(options_.browseSeconds), [this] {
            if (options_.list) {
                loop_.end(exitOK);
            } else if (options_.wanted && !target_) {
                complain("extend", "no viewer named \"" + *options_.wanted + "\" found within " +
                                       fixed(options_.browseSeconds) + " s");
                loop_.end(exitFailure);
            }
        });
    }
    loop_.run();
    finish();
    return loop_.status();
}

void ExtendRun::viewersChanged() {
    if (server_->viewers.get() == shownViewers_) {
        return;
    }
    shownViewers_ = server_->viewers.get();
    say("viewers: " + std::to_string(shownViewers_.size()));
    for (const auto& viewer : shownViewers_) {
        say("  " + describeViewer(viewer));
    }
    if (options_.wanted && !target_) {
        for (const auto& viewer : shownViewers_) {
            if (viewer.name == *options_.wanted || viewer.id == *options_.wanted) {
                connectTo(viewer);
                break;
            }
        }
    }
}

void ExtendRun::connectTo(const DiscoveredViewer& viewer) {
    target_ = viewer;
    if (options_.mirror) {
        ViewerDisplayOptions mirror;
        mirror.mode = DisplayMode::mirror;
        server_->setOptions(mirror, viewer);
    }
    say("connecting to " + describeViewer(viewer));
    server_->connect(viewer);
    ours_ = server_->session(viewer);
    if (!ours_) {
        const auto failures = server_->lastFailure.get();
        const auto reason = failures.find(viewer.id);
        complain("extend", "cannot connect: " + (reason != failures.end() ? reason->second : "no session"));
        loop_.end(exitFailure);
    }
}

void ExtendRun::sessionChanged() {
    const SessionState state = ours_->state();
    if (shownState_ == state) {
        return;
    }
    shownState_ = state;
    say("session: " + describe(state));
    if (state.kind == SessionState::Kind::streaming && !streamingSince_) {
        startedStreaming();
    }
    if (state.isEnded()) {
        pattern_.reset();
        // Only the end we asked for is a success.
        const auto cause = ours_->endCause();
        const bool asked = stopping_ && cause && cause->cause == SessionEnd::Cause::disconnected;
        loop_.end(asked ? exitOK : exitFailure);
    }
}

void ExtendRun::startedStreaming() {
    streamingSince_ = std::chrono::steady_clock::now();
    viewerScreen_ = ours_->hello();
    if (viewerScreen_) {
        say("viewer screen: " + std::to_string(viewerScreen_->pixelWidth) + "x" +
            std::to_string(viewerScreen_->pixelHeight) + " at scale " + fixed(viewerScreen_->scale, 2));
    }
    streamedDisplay_ = ours_->inputBounds();
    say("streamed display: " + std::to_string(int(streamedDisplay_.width())) + "x" +
        std::to_string(int(streamedDisplay_.height())) + " at " +
        std::to_string(int(streamedDisplay_.minX())) + "," + std::to_string(int(streamedDisplay_.minY())));
    if (options_.testPattern) {
        std::weak_ptr<ViewerSession> weakSession = ours_;
        pattern_ = tools::TestPattern::start([weakSession] {
            auto session = weakSession.lock();
            return session && session->state().kind == SessionState::Kind::streaming ? session->inputBounds()
                                                                                     : Rect{};
        });
        say(pattern_ ? "drawing the test picture" : "cannot draw the test picture: no X display");
    }
    if (options_.duration > 0) {
        durationTimer_ = loop_.mainQueue()->postAfter(seconds(options_.duration), [this] {
            stopSession("streamed for " + fixed(options_.duration) + " s");
        });
    }
}

void ExtendRun::printStats() {
    const auto now = std::chrono::steady_clock::now();
    const double elapsed = std::chrono::duration<double>(now - lastTick_).count();
    lastTick_ = now;
    if (!ours_) {
        return;
    }
    const SessionStats stats = ours_->stats();
    if (!(stats == lastStats_)) {
        const double megabits =
            elapsed > 0 ? double(stats.bytesSent - lastStats_.bytesSent) * 8 / elapsed / 1e6 : 0;
        say("stats: captured " + std::to_string(stats.framesCaptured) + ", sent " +
            std::to_string(stats.framesSent) + ", dropped " + std::to_string(stats.framesDropped) +
            ", round trip " + fixed(stats.rttMillis) + " ms, " + fixed(megabits, 2) + " Mb/s (" +
            std::to_string(stats.bytesSent) + " bytes in all)");
        lastStats_ = stats;
    }
    const auto position = loop_.xServer() ? loop_.xServer()->pointer() : std::nullopt;
    if (position && position != lastPointer_) {
        const Rect bounds = ours_->inputBounds();
        const bool inside = position->x >= bounds.minX() && position->x < bounds.maxX() &&
                            position->y >= bounds.minY() && position->y < bounds.maxY();
        if (lastPointer_) {
            say("pointer moved to " + std::to_string(int(position->x)) + "," +
                std::to_string(int(position->y)) + (inside ? " (on the streamed display)" : ""));
            lastPointerMove_ = {*position, inside};
        }
        lastPointer_ = position;
    }
}

void ExtendRun::stopSession(const std::string& why) {
    if (stopping_) {
        return;
    }
    stopping_ = true;
    say("disconnecting: " + why);
    if (target_) {
        server_->disconnect(*target_);
    } else if (ours_) {
        ours_->stop();
    } else {
        loop_.end(exitOK);
    }
}

void ExtendRun::xServerGone() {
    // A streaming session ends by itself (its capture stops); only one still on its way is stopped.
    if (!ours_ || ours_->state().kind != SessionState::Kind::streaming) {
        stopSession("no X server");
    }
}

void ExtendRun::finish() {
    browseTimer_.cancel();
    statsTimer_.cancel();
    durationTimer_.cancel();
    pattern_.reset();
    if (ours_ && !ours_->state().isEnded()) {
        stopSession("exiting");
        loop_.runUntil([this] { return ours_->state().isEnded(); }, 10.0);
    }
    loop_.xServerGone();
    if (ours_) {
        const SessionStats stats = ours_->stats();
        const double streamed =
            streamingSince_
                ? std::chrono::duration<double>(std::chrono::steady_clock::now() - *streamingSince_).count()
                : 0;
        say("summary: captured " + std::to_string(stats.framesCaptured) + ", sent " +
            std::to_string(stats.framesSent) + ", dropped " + std::to_string(stats.framesDropped) +
            ", last round trip " + fixed(stats.rttMillis) + " ms, " +
            fixed(streamed > 0 ? double(stats.bytesSent) * 8 / streamed / 1e6 : 0, 2) +
            " Mb/s on average over " + fixed(streamed) + " s; " + describe(ours_->state()));
        if (options_.summaryPath &&
            !tools::replaceFile(*options_.summaryPath, summary(stats, streamed).dump(2))) {
            complain("extend", "cannot write the summary to " + *options_.summaryPath);
            loop_.fail();
        }
    }
    server_->stopBrowsing();
    subscriptions_.clear();
    ours_.reset();
    server_.reset();
}

nlohmann::json ExtendRun::summary(const SessionStats& stats, double streamedSeconds) const {
    nlohmann::json json{
        {"state", describe(ours_->state())},
        {"framesCaptured", stats.framesCaptured},
        {"framesSent", stats.framesSent},
        {"framesDropped", stats.framesDropped},
        {"bytesSent", stats.bytesSent},
        {"lastRoundTripMillis", stats.rttMillis},
        {"streamedSeconds", streamedSeconds},
        {"averageMegabitsPerSecond",
         streamedSeconds > 0 ? double(stats.bytesSent) * 8 / streamedSeconds / 1e6 : 0},
        {"exitStatus", loop_.status()},
    };
    json["viewerScreen"] = nullptr;
    if (viewerScreen_) {
        json["viewerScreen"] = {{"pixelWidth", viewerScreen_->pixelWidth},
                                {"pixelHeight", viewerScreen_->pixelHeight},
                                {"scale", viewerScreen_->scale}};
    }
    json["streamedDisplay"] = nullptr;
    if (streamingSince_) {
        json["streamedDisplay"] = {{"x", int(streamedDisplay_.minX())},
                                   {"y", int(streamedDisplay_.minY())},
                                   {"width", int(streamedDisplay_.width())},
                                   {"height", int(streamedDisplay_.height())}};
    }
    json["lastPointerMove"] = nullptr;
    if (lastPointerMove_) {
        json["lastPointerMove"] = {{"x", int(lastPointerMove_->first.x)},
                                   {"y", int(lastPointerMove_->first.y)},
                                   {"onStreamedDisplay", lastPointerMove_->second}};
    }
    return json;
}

}  // namespace

int runExtend(const std::vector<std::string>& arguments) {
    int exitStatus = exitOK;
    auto options = readOptions(arguments, exitStatus);
    if (!options) {
        return exitStatus;
    }
    if (runningApplicationRole() == "extend") {
        complain("extend",
                 "OrvaneExtender runs in the extend role in this session (" + applicationSocketPath() +
                     "); two extenders would fight over the same viewers. Switch it to Monitor or quit it, "
                     "then start this again.");
        return exitFailure;
    }
    // Held until the command ends, so that the application does not take the extend role beside it.
    const auto claim = ExtenderClaim::take();
    if (options->connecting()) {
        if (auto problem = xDisplayProblem()) {
            complain("extend", *problem);
            return exitFailure;
        }
    }
    if (!options->address) {
        if (auto problem = avahiProblem()) {
            complain(
                "extend",
                *problem + (options->connecting() ? " (or connect without it: --address HOST:PORT)" : ""));
            return exitFailure;
        }
    }
    return ExtendRun(std::move(*options)).run();
}

}  // namespace orvane::cli

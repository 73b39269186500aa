/*
 * Runs the `extend` command: it reads the options, checks that this computer can do what they ask,
 * and then drives sessions until all have ended or the user stops them. ExtendRun owns a run;
 * changes in the server's viewer list open sessions, changes in its revision move each session's
 * Viewing along, and timers print figures and set limits. The loop holds the exit status, where a
 * failure sticks whatever ends the run later. After the loop stops, finish() waits for sessions,
 * reports on them and takes the parts down in order.
 */
#include "tools/cli/ExtendCommand.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "FrontEnd/SessionServices.hpp"
#include "OrvaneKit/Extend/DisplayServer.hpp"
#include "OrvaneKit/Settings/FileUserDefaults.hpp"
#include "tools/cli/ApplicationRole.hpp"
#include "tools/cli/CommandLine.hpp"
#include "tools/cli/CommandLoop.hpp"
#include "tools/cli/Console.hpp"
#include "tools/cli/ExtenderClaim.hpp"
#include "tools/cli/ServiceChecks.hpp"
#include "tools/cli/WebExtendCommand.hpp"
#include "tools/support/FileReplacement.hpp"
#include "tools/support/TestPattern.hpp"

namespace orvane::cli {

namespace {

// Each option gives its name, the placeholder for its value and its help text; the placeholder is
// empty for the flags, which readOptions() reads with has(). The defaults named in the help texts
// are written out again in readOptions() and ExtendOptions, so a change to one belongs in all
// three.
const Command command{
    "extend",
    "orvane-extender-cli extend [options]",
    "Extends (or mirrors) this computer's screen to a viewer on the local network: browses for\n"
    "\"_orvane._tcp\" viewers and lists them; --connect streams to one of them and prints the session.",
    {
        {"list", "", "print the viewers found within --browse-seconds, then exit"},
        {"connect", "VIEWER", "connect to the viewer with this name or id (may be given several times)"},
        {"connect-all", "", "connect to every viewer found, each on a virtual display of its own"},
        {"address", "HOST:PORT", "connect to a viewer at this address, without browsing (may be repeated)"},
        {"browse-seconds", "SECONDS", "how long to look for viewers (default: 5)"},
        {"duration", "SECONDS", "disconnect after streaming this long (default: until interrupted)"},
        {"mirror", "", "mirror the main display instead of extending to a virtual one"},
        {"test-pattern", "", "draw a moving test picture on the virtual display while streaming"},
        {"stats-seconds", "SECONDS", "how often to print the session's figures (default: 1)"},
        {"summary-json", "FILE", "at exit, write the session's figures to FILE as JSON"},
        {"web", "", "serve browser viewers instead (see extend --web --help)"},
        {"help", "", "print this text"},
    }};

// Model and pencil appear only when the viewer has them: a viewer without a model but with a
// pencil reads `"Desk" id a1, 2732x2048 at scale 2.00, pencil`.
std::string describeViewer(const DiscoveredViewer& viewer) {
    return "\"" + viewer.name + "\" id " + viewer.id + ", " + std::to_string(viewer.pixelWidth) + "x" +
           std::to_string(viewer.pixelHeight) + " at scale " + fixed(viewer.scale, 2) +
           (viewer.model.empty() ? "" : ", " + viewer.model) + (viewer.pencil ? ", pencil" : "");
}

// Splits at the last colon, so that an IPv6 host may hold colons of its own: "[::1]:7000" gives
// host "::1" and port 7000. None comes back when the colon is missing or comes first, as in
// ":7000".
std::optional<HostEndpoint> parseAddress(const std::string& text) {
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) {
        return std::nullopt;
    }
    std::string host = text.substr(0, colon);
    // The brackets only set an IPv6 address apart from its port, so they are not part of the host.
    // An empty pair, "[]", is too short to be unwrapped.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    unsigned port = 0;
    const char* begin = text.data() + colon + 1;
    const char* end = text.data() + text.size();
    const auto [last, error] = std::from_chars(begin, end, port);
    // The number must reach the end of the text: "host:80x" stops early at the x, "host:" has no
    // digits, and "host:65536" is out of range; each gives none. The range check also has to come
    // before the cast below, which would cut 65536 down to 0.
    if (error != std::errc() || last != end || port == 0 || port > 65535) {
        return std::nullopt;
    }
    return HostEndpoint{host, static_cast<std::uint16_t>(port)};
}

// readOptions() fills this by position, so a field that is added or moved here must be added or
// moved there too.
struct ExtendOptions {
    double browseSeconds = 5;
    double statsSeconds = 1;
    double duration = 0;  // 0: until interrupted
    bool list = false;
    // Names or ids as typed after --connect; a viewer matches on either.
    std::vector<std::string> wanted;
    bool connectAll = false;
    std::vector<HostEndpoint> addresses;
    bool mirror = false;
    bool testPattern = false;
    std::optional<std::string> summaryPath;

    // The two questions differ at both ends: --list browses without connecting, and --address
    // connects without browsing. runExtend() picks its checks by them, so --list needs no desktop
    // and --address alone needs no Avahi.
    bool connecting() const { return !wanted.empty() || connectAll || !addresses.empty(); }
    bool browsing() const { return list || !wanted.empty() || connectAll; }
};

// The options of the command line; none when the program is to end at once with `exitStatus`.
std::optional<ExtendOptions> readOptions(const std::vector<std::string>& arguments, int& exitStatus) {
    // When this gives nothing, exitStatus is left as parseCommand() set it, so it must not be
    // overwritten before the return.
    const auto parsed = parseCommand(command, arguments, exitStatus);
    if (!parsed) {
        return std::nullopt;
    }
    const auto browseSeconds = secondsOption(command, *parsed, "browse-seconds", 5);
    const auto statsSeconds = secondsOption(command, *parsed, "stats-seconds", 1);
    const auto duration = secondsOption(command, *parsed, "duration", 0);
    // Set once ahead of the checks, so that every early return from here on reports a usage error;
    // the last step turns it back to exitOK.
    exitStatus = exitUsage;
    if (!browseSeconds || !statsSeconds || !duration) {
        return std::nullopt;
    }
    ExtendOptions options{*browseSeconds,
                          *statsSeconds,
                          *duration,
                          parsed->has("list"),
                          parsed->values("connect"),
                          parsed->has("connect-all"),
                          {},
                          parsed->has("mirror"),
                          parsed->has("test-pattern"),
                          parsed->value("summary-json")};
    // One bad address refuses the whole command, before anything has been connected.
    for (const auto& text : parsed->values("address")) {
        const auto address = parseAddress(text);
        if (!address) {
            complain("extend", "--address takes HOST:PORT (a port from 1 to 65535), not \"" + text + "\"");
            return std::nullopt;
        }
        options.addresses.push_back(*address);
    }
    if (options.list && options.connecting()) {
        complain("extend", "--list and --connect, --connect-all or --address go one at a time");
        return std::nullopt;
    }
    exitStatus = exitOK;
    return options;
}

// One viewer the run streams to, and what it printed about it.
struct Viewing {
    std::string label;                      // how its lines start when there are several
    // Also decides how stop() ends the session: through the server for a viewer that was found, on
    // the session itself for one reached by address.
    std::optional<DiscoveredViewer> found;  // none for one reached by address
    // Null when the connection could not be made. Such an entry stays in the list and counts as
    // ended.
    std::shared_ptr<ViewerSession> session;
    // Empty until the first state is printed, so the first one differs from it whatever it is.
    std::optional<SessionState> shownState;
    std::optional<ViewerHello> viewerScreen;
    // Copied when streaming starts, so that the summary can give it after the session has ended.
    Rect streamedDisplay;
    // Set once, at the first streaming state; empty means that the session did not get that far.
    std::optional<std::chrono::steady_clock::time_point> streamingSince;
    std::unique_ptr<tools::TestPattern> pattern;
    // The figures at the last printed tick, from which the next tick's rate is worked out.
    SessionStats lastStats;
    // Set by stop() before it disconnects; without it the end of the session counts as a failure.
    bool stopping = false;
    TimerHandle durationTimer;
};

// One run of the command: it browses (or connects to addresses), connects to the viewers asked for,
// each with a session and a virtual display of its own, prints each session as it goes, and ends in
// order: the sessions first (their pipelines and connections), then the server, then the runtime.
// Everything here runs on the main queue.
class ExtendRun {
  public:
    ExtendRun(ExtendOptions options, const DesktopBackends& desktop);
    int run();

  private:
    void viewersChanged();
    void sessionsChanged();
    void sessionChanged(Viewing& viewing);
    void startedStreaming(Viewing& viewing);
    void printStats();
    void connectTo(const DiscoveredViewer& viewer);
    // How every session of the run makes its picture.
    ViewerDisplayOptions displayOptions() const;
    void stop(Viewing& viewing, const std::string& why);
    void stopAll(const std::string& why);
    void endWhenDone();
    void xServerGone();
    void finish();
    void sayFor(const Viewing& viewing, const std::string& line) const;
    nlohmann::json summary(const Viewing& viewing, const SessionStats& stats, double streamedSeconds) const;

    const ExtendOptions options_;
    CommandLoop loop_{"extend"};  // first in, last out: the runtime outlives everything below
    std::shared_ptr<FileUserDefaults> defaults_ = std::make_shared<FileUserDefaults>();
    std::shared_ptr<DisplayServer> server_;
    std::vector<Subscription> subscriptions_;

    // Once true, no further viewer is connected and endWhenDone() waits for none.
    bool stopping_ = false;
    // Set when --browse-seconds have passed. Browsing itself goes on until finish(); this only
    // ends the wait for viewers still missing.
    bool browseOver_ = false;
    // Held by pointer so that a Viewing keeps its address while the list grows: the duration timer
    // and connectTo() hold references to one. Entries stay after their session has ended, which
    // keeps a viewer from being connected twice and lets the summary cover it.
    std::vector<std::unique_ptr<Viewing>> viewings_;
    // The list as last printed, against which viewersChanged() tells a real change from a repeated
    // notice.
    std::vector<DiscoveredViewer> shownViewers_;

    // Starts at construction, so the first tick's rate covers the time since then.
    std::chrono::steady_clock::time_point lastTick_ = std::chrono::steady_clock::now();
    // The last position seen, whether or not it was printed as a move.
    std::optional<Point> lastPointer_;
    std::optional<std::pair<Point, bool>> lastPointerMove_;  // as printed, and whether on a display
    TimerHandle statsTimer_;
    TimerHandle browseTimer_;
};

ExtendRun::ExtendRun(ExtendOptions options, const DesktopBackends& desktop) : options_(std::move(options)) {
    server_ = DisplayServer::create(
        loop_.runtime(),
        frontend::sessionServices(loop_.runtime(), desktop, defaults_, {.browse = options_.browsing()}),
        StreamSettings::load(*defaults_));
    // The front end connects only where it is told to; remembered viewers are not reconnected by it.
    server_->setAutoReconnectEnabled(false);
}

int ExtendRun::run() {
    // The observers are in place before the first connection, so that no change of viewers or
    // sessions is missed. Both act only on didChange, when the new value can be read.
    subscriptions_.push_back(server_->viewers.observe([this](ChangePhase phase) {
        if (phase == ChangePhase::didChange) {
            viewersChanged();
        }
    }));
    subscriptions_.push_back(server_->revision.observe([this](ChangePhase phase) {
        if (phase == ChangePhase::didChange) {
            sessionsChanged();
        }
    }));
    statsTimer_ = loop_.mainQueue()->postRepeating(seconds(options_.statsSeconds), [this] { printStats(); });
    loop_.handleSignals([this](const std::string& signal) { stopAll(signal); });
    // A run that only lists viewers captures nothing, so the X server is of no concern to it.
    if (options_.connecting()) {
        std::string whyNot;
        // Without a watch the run still goes on: loop_.xServer() is then null, and printStats()
        // has no pointer to report.
        if (auto watch = XServerWatch::open(whyNot)) {
            loop_.watchXServer(std::move(watch), [this] { xServerGone(); });
        }
    }

    for (const auto& address : options_.addresses) {
        const std::string label = describe(NetworkEndpoint(address));
        auto viewing = std::make_unique<Viewing>();
        viewing->label = label;
        say("connecting to " + label);
        viewing->session = server_->connect(NetworkEndpoint(address), std::nullopt, displayOptions());
        // A failed address does not stop the others. Its Viewing is kept without a session, and
        // the exit status is already a failure.
        if (!viewing->session) {
            complain("extend", "cannot connect to " + label);
            loop_.fail();
        }
        viewings_.push_back(std::move(viewing));
    }
    // If no address gave a session, no session change will come to end the run, so it is checked
    // here. With --connect given as well, the run waits for the browse.
    if (!options_.addresses.empty()) {
        endWhenDone();
    }
    if (options_.browsing()) {
        server_->startBrowsing();
        say("browsing for viewers (_orvane._tcp)");
        // The limit is for finding viewers, not for streaming: sessions already made go on past
        // it.
        browseTimer_ = loop_.mainQueue()->postAfter(seconds(options_.browseSeconds), [this] {
            browseOver_ = true;
            if (options_.list) {
                loop_.end(exitOK);
                return;
            }
            for (const auto& name : options_.wanted) {
                // Only viewers found by browsing count here; an address that happens to reach the
                // same viewer does not satisfy --connect.
                const bool found = std::any_of(viewings_.begin(), viewings_.end(), [&](const auto& viewing) {
                    return viewing->found && (viewing->found->name == name || viewing->found->id == name);
                });
                if (!found) {
                    complain("extend", "no viewer named \"" + name + "\" found within " +
                                           fixed(options_.browseSeconds) + " s");
                    loop_.fail();
                    // One missing viewer ends the whole run, including sessions already streaming
                    // to the others. fail() comes first, so the status stays a failure however
                    // neatly they disconnect.
                    stopAll("a viewer asked for is missing");
                }
            }
            // Unlike --connect, --connect-all names nobody, so it fails only when nothing at all
            // was found.
            if (options_.connectAll && viewings_.empty()) {
                complain("extend", "no viewer found within " + fixed(options_.browseSeconds) + " s");
                loop_.end(exitFailure);
            }
        });
    }
    loop_.run();
    // The loop has stopped, but finish() may run the main queue again and may still change the
    // status, so the status is read after it.
    finish();
    return loop_.status();
}

// Puts the viewer's label in front when the run may have several. The options decide this ahead of
// time, so that with two --connect the first viewer's lines carry a label before the second turns
// up; the count catches two viewers that share one name.
void ExtendRun::sayFor(const Viewing& viewing, const std::string& line) const {
    const bool several =
        viewings_.size() > 1 || options_.connectAll || options_.wanted.size() + options_.addresses.size() > 1;
    say(several ? "[" + viewing.label + "] " + line : line);
}

void ExtendRun::viewersChanged() {
    // Notices that leave the list as it was print nothing and connect nothing.
    if (server_->viewers.get() == shownViewers_) {
        return;
    }
    shownViewers_ = server_->viewers.get();
    say("viewers: " + std::to_string(shownViewers_.size()));
    for (const auto& viewer : shownViewers_) {
        say("  " + describeViewer(viewer));
    }
    if (stopping_ || options_.list) {
        return;
    }
    // Matching by id keeps a viewer that drops out of the list and returns from getting a second
    // session, even if its first has ended. A name may match several ids: with --connect Desk, two
    // viewers called Desk are both connected.
    for (const auto& viewer : shownViewers_) {
        const bool known = std::any_of(viewings_.begin(), viewings_.end(), [&](const auto& viewing) {
            return viewing->found && viewing->found->id == viewer.id;
        });
        const bool wanted =
            options_.connectAll ||
            std::any_of(options_.wanted.begin(), options_.wanted.end(),
                        [&](const auto& name) { return viewer.name == name || viewer.id == name; });
        if (wanted && !known) {
            connectTo(viewer);
        }
    }
}

void ExtendRun::connectTo(const DiscoveredViewer& viewer) {
    auto viewing = std::make_unique<Viewing>();
    viewing->label = viewer.name;
    viewing->found = viewer;
    // The options must be with the server before connect(), which takes no options for a viewer
    // that was found. The default mode needs no such call.
    if (options_.mirror) {
        server_->setOptions(displayOptions(), viewer);
    }
    // Listed before the first line is printed, so that sayFor() counts it, and so that
    // viewersChanged() knows the viewer even if connecting fails.
    Viewing& added = *viewings_.emplace_back(std::move(viewing));
    sayFor(added, "connecting to " + describeViewer(viewer));
    server_->connect(viewer);
    added.session = server_->session(viewer);
    if (!added.session) {
        // The server keeps its reasons by viewer id; when it has none for this viewer, "no
        // session" stands in.
        const auto failures = server_->lastFailure.get();
        const auto reason = failures.find(viewer.id);
        complain("extend", "cannot connect: " + (reason != failures.end() ? reason->second : "no session"));
        loop_.fail();
        // Without a session there will be no state change to end the run, so the check is made
        // here.
        endWhenDone();
    }
}

ViewerDisplayOptions ExtendRun::displayOptions() const {
    ViewerDisplayOptions chosen;
    if (options_.mirror) {
        chosen.mode = DisplayMode::mirror;
    }
    return chosen;
}

// The revision does not say which session changed, so all are looked at and sessionChanged() drops
// those whose state is the one already shown.
void ExtendRun::sessionsChanged() {
    for (auto& viewing : viewings_) {
        if (viewing->session) {
            sessionChanged(*viewing);
        }
    }
}

void ExtendRun::sessionChanged(Viewing& viewing) {
    const SessionState state = viewing.session->state();
    if (viewing.shownState == state) {
        return;
    }
    // Recorded before anything is done about it, so that a notice arriving during the steps below
    // does not handle the same state again.
    viewing.shownState = state;
    sayFor(viewing, "session: " + describe(state));
    // A session that leaves the streaming state and comes back keeps its first start time, test
    // picture and duration timer.
    if (state.kind == SessionState::Kind::streaming && !viewing.streamingSince) {
        startedStreaming(viewing);
    }
    if (state.isEnded()) {
        viewing.pattern.reset();
        viewing.durationTimer.cancel();
        // Only the end we asked for is a success.
        const auto cause = viewing.session->endCause();
        // Both halves are needed: a viewer that hangs up by itself leaves `stopping` false, and a
        // connection that breaks while we disconnect has another cause. Either makes the command
        // fail.
        if (!(viewing.stopping && cause && cause->cause == SessionEnd::Cause::disconnected)) {
            loop_.fail();
        }
        endWhenDone();
    }
}

// The run ends once every session it made has ended and no viewer asked for may still turn up.
void ExtendRun::endWhenDone() {
    // An empty list counts as all ended, and so does a viewing that got no session.
    const bool allEnded = std::all_of(viewings_.begin(), viewings_.end(), [](const auto& viewing) {
        return !viewing->session || viewing->session->state().isEnded();
    });
    // With --connect A, --connect B and one --address, three viewings are expected: while only two
    // exist, the run stays open until the browse is over, even if both have ended. --connect-all
    // has no such number and waits for the browse in any case.
    const bool moreToCome =
        !stopping_ && options_.browsing() && !browseOver_ &&
        (options_.connectAll || viewings_.size() < options_.wanted.size() + options_.addresses.size());
    if (allEnded && !moreToCome) {
        // Passes on the status gathered so far, so that ending the run does not change it.
        loop_.end(loop_.status());
    }
}

void ExtendRun::startedStreaming(Viewing& viewing) {
    viewing.streamingSince = std::chrono::steady_clock::now();
    viewing.viewerScreen = viewing.session->hello();
    if (viewing.viewerScreen) {
        sayFor(viewing, "viewer screen: " + std::to_string(viewing.viewerScreen->pixelWidth) + "x" +
                            std::to_string(viewing.viewerScreen->pixelHeight) + " at scale " +
                            fixed(viewing.viewerScreen->scale, 2));
    }
    const Rect display = viewing.streamedDisplay = viewing.session->inputBounds();
    sayFor(viewing, "streamed display: " + std::to_string(int(display.width())) + "x" +
                        std::to_string(int(display.height())) + " at " + std::to_string(int(display.minX())) +
                        "," + std::to_string(int(display.minY())));
    if (options_.testPattern) {
        // The picture asks for its place again and again, so it holds the session weakly and does
        // not keep it alive. It gets an empty rectangle once the session is gone or not streaming.
        std::weak_ptr<ViewerSession> weakSession = viewing.session;
        viewing.pattern = tools::TestPattern::start([weakSession] {
            auto session = weakSession.lock();
            return session && session->state().kind == SessionState::Kind::streaming ? session->inputBounds()
                                                                                     : Rect{};
        });
        sayFor(viewing,
               viewing.pattern ? "drawing the test picture" : "cannot draw the test picture: no X display");
    }
    if (options_.duration > 0) {
        // Counted from the start of streaming, not of connecting. The reference stays good because
        // finish() cancels this timer before it clears viewings_.
        viewing.durationTimer = loop_.mainQueue()->postAfter(seconds(options_.duration), [this, &viewing] {
            stop(viewing, "streamed for " + fixed(options_.duration) + " s");
        });
    }
}

void ExtendRun::printStats() {
    const auto now = std::chrono::steady_clock::now();
    // The measured time is used rather than --stats-seconds, since a tick may come late.
    const double elapsed = std::chrono::duration<double>(now - lastTick_).count();
    lastTick_ = now;
    for (auto& viewing : viewings_) {
        if (!viewing->session) {
            continue;
        }
        const SessionStats stats = viewing->session->stats();
        if (!(stats == viewing->lastStats)) {
            // The rate covers this tick alone: 1,250,000 more bytes in 1 second are 10 Mb/s.
            // lastTick_ moves on at quiet ticks too, when the byte count stood still, so both
            // differences span the same time.
            const double megabits =
                elapsed > 0 ? double(stats.bytesSent - viewing->lastStats.bytesSent) * 8 / elapsed / 1e6 : 0;
            sayFor(*viewing, "stats: captured " + std::to_string(stats.framesCaptured) + ", sent " +
                                 std::to_string(stats.framesSent) + ", dropped " +
                                 std::to_string(stats.framesDropped) + ", round trip " +
                                 fixed(stats.rttMillis.value_or(0)) + " ms, " + fixed(megabits, 2) +
                                 " Mb/s (" + std::to_string(stats.bytesSent) + " bytes in all)");
            viewing->lastStats = stats;
        }
    }
    const auto position = loop_.xServer() ? loop_.xServer()->pointer() : std::nullopt;
    if (position && position != lastPointer_) {
        bool inside = false;
        for (const auto& viewing : viewings_) {
            if (viewing->session) {
                const Rect bounds = viewing->session->inputBounds();
                // The right and bottom edges are outside: a display 1920 wide at x 1920 holds 1920
                // to 3839, and 3840 belongs to whatever lies beside it. Being on any one session's
                // display is enough.
                inside = inside || (position->x >= bounds.minX() && position->x < bounds.maxX() &&
                                    position->y >= bounds.minY() && position->y < bounds.maxY());
            }
        }
        // The first position is only a starting point; a move is reported from the second on.
        if (lastPointer_) {
            say("pointer moved to " + std::to_string(int(position->x)) + "," +
                std::to_string(int(position->y)) + (inside ? " (on the streamed display)" : ""));
            lastPointerMove_ = {*position, inside};
        }
        lastPointer_ = position;
    }
}

void ExtendRun::stop(Viewing& viewing, const std::string& why) {
    // Several causes can ask for the same stop, such as the duration and a signal; the first one
    // gives the printed reason.
    if (viewing.stopping) {
        return;
    }
    // Set before disconnecting, so that sessionChanged() finds it however soon the end is
    // reported.
    viewing.stopping = true;
    viewing.durationTimer.cancel();
    sayFor(viewing, "disconnecting: " + why);
    if (viewing.found) {
        server_->disconnect(*viewing.found);
    } else if (viewing.session) {
        viewing.session->stop();
    }
    // Needed for a viewing without a session or with one that has already ended, since no state
    // change follows for those.
    endWhenDone();
}

void ExtendRun::stopAll(const std::string& why) {
    // Comes first, because endWhenDone(), called from each stop() below, would otherwise go on
    // waiting for viewers yet to be found.
    stopping_ = true;
    // With nothing to stop, nobody would call endWhenDone(), so the loop is ended here.
    if (viewings_.empty()) {
        say("disconnecting: " + why);
        loop_.end(loop_.status());
        return;
    }
    for (auto& viewing : viewings_) {
        stop(*viewing, why);
    }
}

void ExtendRun::xServerGone() {
    // A streaming session ends by itself (its capture stops); only one still on its way is stopped.
    for (auto& viewing : viewings_) {
        if (!viewing->session || viewing->session->state().kind != SessionState::Kind::streaming) {
            stop(*viewing, "no X server");
        }
    }
    // Still browsing with nothing connected: no session is there to end the run. The status is
    // already a failure, set by the loop before it called this.
    if (viewings_.empty()) {
        stopAll("no X server");
    }
}

void ExtendRun::finish() {
    // The wait below runs the main queue again, and these timers must not fire into a run that is
    // closing.
    browseTimer_.cancel();
    statsTimer_.cancel();
    for (auto& viewing : viewings_) {
        viewing->durationTimer.cancel();
        viewing->pattern.reset();
    }
    const auto ended = [this] {
        return std::all_of(viewings_.begin(), viewings_.end(), [](const auto& viewing) {
            return !viewing->session || viewing->session->state().isEnded();
        });
    };
    if (!ended()) {
        stopAll("exiting");
        // Sessions end through jobs on the main queue, so it has to run for them to finish. After
        // 10 seconds the summary is written whatever state they are in.
        loop_.runUntil(ended, 10.0);
    }
    // Asks once more, since the watch looks only every 0.25 s and may have missed a loss just
    // before the end. It must come before the summaries, which record the exit status.
    loop_.xServerGone();
    nlohmann::json sessions = nlohmann::json::array();
    for (const auto& viewing : viewings_) {
        if (!viewing->session) {
            continue;
        }
        const SessionStats stats = viewing->session->stats();
        // Zero for a session that never streamed, which the averages check before they divide.
        const double streamed =
            viewing->streamingSince
                ? std::chrono::duration<double>(std::chrono::steady_clock::now() - *viewing->streamingSince)
                      .count()
                : 0;
        sayFor(*viewing,
               "summary: captured " + std::to_string(stats.framesCaptured) + ", sent " +
                   std::to_string(stats.framesSent) + ", dropped " + std::to_string(stats.framesDropped) +
                   ", last round trip " + fixed(stats.rttMillis.value_or(0)) + " ms, " +
                   fixed(streamed > 0 ? double(stats.bytesSent) * 8 / streamed / 1e6 : 0, 2) +
                   " Mb/s on average over " + fixed(streamed) + " s; " + describe(viewing->session->state()));
        sessions.push_back(summary(*viewing, stats, streamed));
    }
    // Without a single session no file is written, and front() below needs at least one entry.
    if (options_.summaryPath && !sessions.empty()) {
        // The first session's figures stay at the top, as a run with one viewer writes them.
        nlohmann::json json = sessions.front();
        json["sessions"] = sessions;
        json["exitStatus"] = loop_.status();
        // A failure to write changes only the command's own exit status; there is no file to
        // record it in.
        if (!tools::replaceFile(*options_.summaryPath, json.dump(2))) {
            complain("extend", "cannot write the summary to " + *options_.summaryPath);
            loop_.fail();
        }
    }
    server_->stopBrowsing();
    // The observers go first, as they use viewings_ and server_. The sessions are let go next,
    // then the server that made them; loop_ and its runtime follow when the run itself is
    // destroyed.
    subscriptions_.clear();
    viewings_.clear();
    server_.reset();
}

nlohmann::json ExtendRun::summary(const Viewing& viewing, const SessionStats& stats,
                                  double streamedSeconds) const {
    nlohmann::json json{
        {"viewer", viewing.label},
        {"state", describe(viewing.session->state())},
        {"framesCaptured", stats.framesCaptured},
        {"framesSent", stats.framesSent},
        {"framesDropped", stats.framesDropped},
        {"bytesSent", stats.bytesSent},
        {"lastRoundTripMillis", stats.rttMillis.value_or(0)},
        {"streamedSeconds", streamedSeconds},
        {"averageMegabitsPerSecond",
         streamedSeconds > 0 ? double(stats.bytesSent) * 8 / streamedSeconds / 1e6 : 0},
        {"exitStatus", loop_.status()},
    };
    // The three parts below start as null, so that their keys are present even when there is
    // nothing to tell: no hello from the viewer, no streaming, or no pointer move.
    json["viewerScreen"] = nullptr;
    if (viewing.viewerScreen) {
        json["viewerScreen"] = {{"pixelWidth", viewing.viewerScreen->pixelWidth},
                                {"pixelHeight", viewing.viewerScreen->pixelHeight},
                                {"scale", viewing.viewerScreen->scale}};
    }
    json["streamedDisplay"] = nullptr;
    if (viewing.streamingSince) {
        json["streamedDisplay"] = {{"x", int(viewing.streamedDisplay.minX())},
                                   {"y", int(viewing.streamedDisplay.minY())},
                                   {"width", int(viewing.streamedDisplay.width())},
                                   {"height", int(viewing.streamedDisplay.height())}};
    }
    json["lastPointerMove"] = nullptr;
    // Belongs to the run rather than to this viewer: each session's entry carries the same last
    // move, and onStreamedDisplay is true if it was on any session's display.
    if (lastPointerMove_) {
        json["lastPointerMove"] = {{"x", int(lastPointerMove_->first.x)},
                                   {"y", int(lastPointerMove_->first.y)},
                                   {"onStreamedDisplay", lastPointerMove_->second}};
    }
    return json;
}

}  // namespace

int runExtend(const std::vector<std::string>& arguments) {
    // Asked before the options are read, because --web has options of its own that this command's
    // table does not list.
    if (wantsWeb(arguments)) {
        return runWebExtend(arguments);
    }
    int exitStatus = exitOK;
    auto options = readOptions(arguments, exitStatus);
    if (!options) {
        return exitStatus;
    }
    // Checked before the claim is taken and before any desktop or network work, so a refused start
    // leaves the running application undisturbed.
    if (runningApplicationRole() == "extend") {
        complain("extend",
                 "OrvaneExtender runs in the extend role in this session (" + applicationSocketPath() +
                     "); two extenders would fight over the same viewers. Switch it to Monitor or quit it, "
                     "then start this again.");
        return exitFailure;
    }
    // Held until the command ends, so that the application does not take the extend role beside it.
    const auto claim = ExtenderClaim::take();
    DesktopBackends desktop;
    // Only a run that streams needs the desktop; for --list the backends stay as constructed.
    if (options->connecting()) {
        desktop = openDesktopBackends();
        if (auto problem = desktopProblem(desktop)) {
            complain("extend", *problem);
            return exitFailure;
        }
    }
    // Avahi does the browsing, so a run with addresses alone works without it. The hint about
    // --address is left out for --list, where it would not help.
    if (options->browsing()) {
        if (auto problem = avahiProblem()) {
            complain(
                "extend",
                *problem + (options->connecting() ? " (or connect without it: --address HOST:PORT)" : ""));
            return exitFailure;
        }
    }
    // The run is a temporary, destroyed at the end of this statement and so before `claim`: the
    // role is given up only after the sessions and the server are gone.
    return ExtendRun(std::move(*options), desktop).run();
}

}  // namespace orvane::cli

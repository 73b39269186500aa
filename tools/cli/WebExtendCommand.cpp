/*
 * Turns the command line into one WebExtendRun, which joins a display server to an HTTPS endpoint
 * for browsers. The endpoint hands each arriving connection to the server, and the server's
 * observed values come back as console lines, summary entries and test patterns. run() sets up the
 * callbacks, stays in the command loop until stop() ends it, then takes everything down in a fixed
 * order. The session maps are keyed by session id, and sessionsChanged() keeps them in step with
 * the server's list.
 */
#include "tools/cli/WebExtendCommand.hpp"

#include <qrencode.h>

#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>

#include "FrontEnd/SessionServices.hpp"
#include "OrvaneKit/Extend/DisplayServer.hpp"
#include "OrvaneKit/Platform/Linux/Beast/BeastWebPlatform.hpp"
#include "OrvaneKit/Settings/FileUserDefaults.hpp"
#include "OrvaneKit/Web/WebViewerEndpoint.hpp"
#include "tools/cli/CommandLine.hpp"
#include "tools/cli/CommandLoop.hpp"
#include "tools/cli/Console.hpp"
#include "tools/cli/ServiceChecks.hpp"
#include "tools/support/FileReplacement.hpp"
#include "tools/support/TestPattern.hpp"

namespace orvane::cli {

namespace {

const Command command{
    "extend --web",
    "orvane-extender-cli extend --web [options]",
    "Lets a tablet or phone with a browser become a display of this computer: serves the viewer page\n"
    "over HTTPS and prints the address to open (with its pairing code), its QR code and the\n"
    "certificate's fingerprint. Runs until interrupted.",
    {
        {"web", "", "serve browser viewers"},
        {"web-port", "PORT", "the HTTPS port (default: the stored setting, else 47443)"},
        {"web-host", "HOST", "the host name or address to put in the printed address"},
        {"bind", "ADDRESS", "listen on this address only"},
        {"duration", "SECONDS", "stop after this long (default: until interrupted)"},
        {"test-pattern", "", "draw a moving test picture on each browser's virtual display"},
        {"print-input", "", "print every planned input event of the browsers"},
        {"summary-json", "FILE", "at exit, write the browser sessions seen to FILE as JSON"},
        {"help", "", "print this text"},
    }};

// The QR code in half-height blocks: light modules drawn, dark ones left as the terminal's dark
// background, with the quiet zone of four modules that scanners need.
std::string qrText(const std::string& text) {
    // Version 0 lets the library pick the smallest symbol that fits. The last argument keeps the
    // text case-sensitive; with 0, lower-case letters would be encoded as capitals. When encoding
    // fails the result is an empty string, so the caller still has the printed address.
    QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (!code) {
        return {};
    }
    const int margin = 4;
    const int size = code->width + 2 * margin;
    // Takes coordinates that include the margin. Anything outside the symbol counts as light,
    // which is what draws the quiet zone. Only the lowest bit of a module's byte is its colour;
    // the other bits describe its role in the symbol.
    auto dark = [&](int x, int y) {
        x -= margin;
        y -= margin;
        return x >= 0 && y >= 0 && x < code->width && y < code->width &&
               (code->data[y * code->width + x] & 1);
    };
    std::string out;
    // One text line covers two module rows. A symbol 21 modules wide gives a size of 29 and so 15
    // lines, the last of which has only a top row.
    for (int y = 0; y < size; y += 2) {
        for (int x = 0; x < size; ++x) {
            const bool top = !dark(x, y);
            // Past the last row the lower half counts as not drawn, so an odd size ends in upper
            // half blocks.
            const bool bottom = y + 1 < size ? !dark(x, y + 1) : false;
            out += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
        }
        out += '\n';
    }
    QRcode_free(code);
    return out;
}

// There is no default case, so a compiler that checks enum switches can report a new enumerator;
// at run time it would print as "move".
const char* mouseName(PointerEventType type) {
    switch (type) {
        case PointerEventType::leftMouseDown:
            return "down";
        case PointerEventType::leftMouseUp:
            return "up";
        case PointerEventType::leftMouseDragged:
            return "drag";
        case PointerEventType::mouseMoved:
            break;
    }
    return "move";
}

// One line of text for a planned event, used for both the console and the summary. Coordinates
// lose their fraction: 99.9 prints as 99.
std::string describePlanned(const PlannedEvent& event) {
    std::string kind;
    if (auto* mouse = std::get_if<PlannedEvent::Mouse>(&event.kind)) {
        kind = mouseName(mouse->type);
    } else if (auto* scroll = std::get_if<PlannedEvent::Scroll>(&event.kind)) {
        kind = "scroll " + std::to_string(scroll->dx) + "," + std::to_string(scroll->dy);
    } else {
        // std::get throws if the variant holds anything but Proximity here, so a further
        // alternative needs a branch of its own above.
        kind = std::get<PlannedEvent::Proximity>(event.kind).entering ? "proximity in" : "proximity out";
    }
    return kind + " at " + std::to_string(int(event.position.x)) + "," +
           std::to_string(int(event.position.y)) + (event.tablet ? " pen" : "") + " pressure " +
           fixed(event.pressure, 3) + " tilt " + fixed(event.tiltX, 3) + "," + fixed(event.tiltY, 3);
}

class WebExtendRun {
  public:
    WebExtendRun(const ParsedOptions& options, std::uint16_t port, DesktopBackends desktop)
        : options_(options), port_(port), desktop_(std::move(desktop)) {}
    int run();

  private:
    void viewerArrived(std::shared_ptr<Connection> connection, const std::string& deviceID);
    void sessionsChanged();
    void stop(const std::string& why);
    // Prints the address with the code in force and its QR code whenever the code changes (once used
    // or expired), and looks again every second.
    void showPairing();

    const ParsedOptions options_;
    const std::uint16_t port_;
    const DesktopBackends desktop_;
    // Declared before the server and the endpoint, which are created with its runtime, so it is
    // destroyed after them, also when run() returns early.
    CommandLoop loop_{"extend"};
    std::shared_ptr<FileUserDefaults> defaults_ = std::make_shared<FileUserDefaults>();
    std::shared_ptr<DisplayServer> server_;
    std::shared_ptr<WebViewerEndpoint> endpoint_;
    std::vector<Subscription> subscriptions_;
    std::map<std::string, std::string> shownStates_;  // by session id
    std::vector<DiscoveredViewer> shownViewers_;
    std::map<std::string, std::unique_ptr<tools::TestPattern>> patterns_;
    // One entry for each newly shown streaming state, so a session that comes back to streaming is
    // recorded again.
    nlohmann::json seen_ = nlohmann::json::array();
    // Guards input_, which the planned-input callback appends to and the summary reads.
    std::mutex inputLock_;
    nlohmann::json input_ = nlohmann::json::array();
    TimerHandle durationTimer_;
    std::string pairingHost_;
    // Empty until the first code is printed; showPairing() tells a first code from a replacement
    // by this.
    std::string shownCode_;
    TimerHandle pairingTimer_;
};

// Returns exitFailure at once when the endpoint cannot start, and otherwise the loop's status
// after the whole shutdown.
int WebExtendRun::run() {
    // Browsers come in through the endpoint: no transport out, no browsing.
    server_ = DisplayServer::create(
        loop_.runtime(),
        frontend::sessionServices(loop_.runtime(), desktop_, defaults_, {.connectOut = false}),
        StreamSettings::load(*defaults_));
    // Set before the endpoint starts, so that the callback is in place before a browser can
    // connect. Without either option no text is built for input events.
    if (options_.has("print-input") || options_.has("summary-json")) {
        const bool print = options_.has("print-input");
        // `print` is captured by value because it is local to this block, while the callback runs
        // long after.
        server_->onInputPlanned = [this, print](const std::vector<PlannedEvent>& planned) {
            std::lock_guard guard(inputLock_);
            for (const auto& event : planned) {
                if (print) {
                    say("input: " + describePlanned(event));
                }
                input_.push_back(describePlanned(event));
            }
        };
    }

    WebViewerOptions web;
    web.port = port_;
    web.bindAddress = options_.value("bind").value_or("");
    web.configFolder = FileUserDefaults::standardPath().parent_path();
    auto platform = std::make_shared<BeastWebPlatform>();
    auto started = WebViewerEndpoint::start(loop_.runtime(), platform, web);
    if (!started) {
        complain("extend", started.error());
        return exitFailure;
    }
    endpoint_ = std::move(*started);
    endpoint_->onViewer = [this](std::shared_ptr<Connection> connection, const std::string& deviceID) {
        viewerArrived(std::move(connection), deviceID);
    };
    // Affects only the printed address, not where the endpoint listens. --web-host is for cases
    // where browsers must use another name than the platform's own address, as behind a port
    // forward.
    pairingHost_ = options_.value("web-host").value_or(platform->networkAddress());
    // Also starts the one-second timer that keeps the code up to date.
    showPairing();
    say("certificate fingerprint (SHA-256): " + endpoint_->fingerprint());
    say("the pairing code works once, for 5 minutes; press Ctrl-C to stop");

    subscriptions_.push_back(server_->revision.observe([this](ChangePhase phase) {
        if (phase == ChangePhase::didChange) {
            sessionsChanged();
        }
    }));
    subscriptions_.push_back(server_->viewers.observe([this](ChangePhase phase) {
        // Comparing with the last printed list keeps a notification that leaves the viewers equal
        // from printing them again.
        if (phase == ChangePhase::didChange && server_->viewers.get() != shownViewers_) {
            shownViewers_ = server_->viewers.get();
            say("viewers: " + std::to_string(shownViewers_.size()));
            for (const auto& viewer : shownViewers_) {
                say("  \"" + viewer.name + "\" id " + viewer.id + ", " + std::to_string(viewer.pixelWidth) +
                    "x" + std::to_string(viewer.pixelHeight) + " at scale " + fixed(viewer.scale, 2) +
                    ", browser");
            }
        }
    }));
    loop_.handleSignals([this](const std::string& signal) { stop(signal); });
    // Zero, the default, sets no timer, so only a signal ends the run.
    if (auto duration = secondsOption(command, options_, "duration", 0); duration && *duration > 0) {
        durationTimer_ = loop_.mainQueue()->postAfter(seconds(*duration), [this] { stop("time is up"); });
    }
    loop_.run();

    // The loop runs once more below, so the timers go first; otherwise the pairing timer could ask
    // a stopped endpoint for a code and print it during shutdown.
    durationTimer_.cancel();
    pairingTimer_.cancel();
    // Destroying the patterns joins their drawing threads before the sessions they ask for bounds
    // are ended.
    patterns_.clear();
    // The way in is closed before the sessions end, so that no browser joins while the list is
    // being emptied.
    endpoint_->stop();
    server_->endAllSessions();
    // The subscriptions are still alive here, so sessions that end during this wait are still
    // reported by sessionsChanged().
    loop_.runUntil([this] { return server_->sessions.get().empty(); }, 10.0);
    // Must come before endpoint_ is reset, since the port is read from it. A failed write changes
    // the exit status but does not cut the shutdown short.
    if (auto path = options_.value("summary-json")) {
        std::lock_guard guard(inputLock_);
        nlohmann::json summary{{"sessions", seen_}, {"input", input_}, {"port", endpoint_->port()}};
        if (!tools::replaceFile(*path, summary.dump(2))) {
            complain("extend", "cannot write the summary to " + *path);
            loop_.fail();
        }
    }
    // The observers use server_ through `this`, so they are dropped before it is.
    subscriptions_.clear();
    endpoint_.reset();
    server_.reset();
    return loop_.status();
}

void WebExtendRun::viewerArrived(std::shared_ptr<Connection> connection, const std::string& deviceID) {
    // The address is read before the connection is moved away in the next statement; afterwards
    // the pointer is empty.
    say("browser viewer connected from " + connection->remoteEndpointText().value_or("?"));
    (void)server_->acceptInward(std::move(connection),
                                deviceID.empty() ? std::nullopt : std::optional<std::string>(deviceID));
}

// Runs on every revision of the server and finds out itself what changed, by comparing each
// session's described state with the text last printed for it.
void WebExtendRun::sessionsChanged() {
    for (const auto& session : server_->sessions.get()) {
        const SessionState state = session->state();
        const std::string text = describe(state);
        // A new id gets an empty string here, so the first non-empty description counts as a
        // change.
        auto& shown = shownStates_[session->id()];
        if (shown == text) {
            continue;
        }
        shown = text;
        say("session " + session->id().substr(0, 8) + ": " + text);
        if (state.kind == SessionState::Kind::streaming) {
            const Rect bounds = session->inputBounds();
            say("streamed display: " + std::to_string(int(bounds.width())) + "x" +
                std::to_string(int(bounds.height())) + " at " + std::to_string(int(bounds.minX())) + "," +
                std::to_string(int(bounds.minY())));
            // The hello may be absent; the summary then has an empty name and a size of 0 x 0.
            auto hello = session->hello();
            seen_.push_back({{"viewer", viewerIdentity(*session).value_or("")},
                             {"name", hello ? hello->name : ""},
                             {"pixelWidth", hello ? hello->pixelWidth : 0},
                             {"pixelHeight", hello ? hello->pixelHeight : 0},
                             {"display",
                              {{"x", int(bounds.minX())},
                               {"y", int(bounds.minY())},
                               {"width", int(bounds.width())},
                               {"height", int(bounds.height())}}}});
            if (options_.has("test-pattern")) {
                // The pattern is kept in patterns_ and holds this callback, so a shared pointer
                // here would keep an ended session alive.
                std::weak_ptr<ViewerSession> weak = session;
                patterns_[session->id()] = tools::TestPattern::start([weak] {
                    auto live = weak.lock();
                    // An empty rectangle makes the pattern skip drawing, so it pauses when the
                    // session is gone or not streaming.
                    return live && live->state().kind == SessionState::Kind::streaming ? live->inputBounds()
                                                                                       : Rect{};
                });
            }
        }
    }
    // Sessions that ended are gone from the list: drop what was kept for them.
    std::erase_if(shownStates_, [this](const auto& entry) {
        const auto& list = server_->sessions.get();
        const bool live =
            std::any_of(list.begin(), list.end(), [&](const auto& s) { return s->id() == entry.first; });
        if (!live) {
            say("session " + entry.first.substr(0, 8) + ": ended");
            // Waits for the pattern's drawing thread to finish. patterns_ is a separate map, so
            // this does not disturb the erase_if over shownStates_.
            patterns_.erase(entry.first);
        }
        return !live;
    });
}

// Calls itself again through a one-shot timer, so a new code is noticed about a second after it
// comes into force. An unchanged code prints nothing.
void WebExtendRun::showPairing() {
    if (const std::string code = endpoint_->pairingCode(); code != shownCode_) {
        const bool first = shownCode_.empty();
        shownCode_ = code;
        const std::string url = endpoint_->pairingURL(pairingHost_);
        if (!first) {
            say("browser viewers: the last pairing code was used or expired; a new one:");
        }
        say("browser viewers: open " + url);
        std::cout << qrText(url) << std::flush;
    }
    // Set again on every pass, changed code or not; leaving it out on one path would end the
    // checks for good.
    pairingTimer_ = loop_.mainQueue()->postAfter(seconds(1), [this] { showPairing(); });
}

// Only ends the loop; the cleanup follows in run(). A signal and the end of --duration both count
// as success.
void WebExtendRun::stop(const std::string& why) {
    say("stopping: " + why);
    loop_.end(exitOK);
}

}  // namespace

// Looks for the exact argument at any position, so "--web-port" alone does not select the browser
// role.
bool wantsWeb(const std::vector<std::string>& arguments) {
    return std::find(arguments.begin(), arguments.end(), "--web") != arguments.end();
}

int runWebExtend(const std::vector<std::string>& arguments) {
    int exitStatus = exitOK;
    const auto parsed = parseCommand(command, arguments, exitStatus);
    if (!parsed) {
        return exitStatus;
    }
    // The stored port is the starting value and a valid --web-port replaces it for this run;
    // nothing is stored here.
    std::uint16_t port = WebViewerOptions::storedPort(FileUserDefaults());
    if (auto text = parsed->value("web-port")) {
        const auto given = WebViewerOptions::parsePort(*text);
        if (!given) {
            complain("extend", "--web-port takes a port from 1 to 65535, not \"" + *text + "\"");
            return exitUsage;
        }
        port = *given;
    }
    // Opened only after the options are checked, so a usage error is reported without touching the
    // desktop.
    DesktopBackends desktop = openDesktopBackends();
    if (auto problem = desktopProblem(desktop)) {
        complain("extend", *problem);
        return exitFailure;
    }
    return WebExtendRun(*parsed, port, std::move(desktop)).run();
}

}  // namespace orvane::cli

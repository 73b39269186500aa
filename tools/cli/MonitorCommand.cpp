#include "tools/cli/MonitorCommand.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <iostream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "FrontEnd/FrameLog/FrameNumberLog.hpp"
#include "OrvaneKit/Media/VideoDecoder.hpp"
#include "OrvaneKit/Monitor/ViewerModel.hpp"
#include "OrvaneKit/Platform/Linux/Asio/AsioTransport.hpp"
#include "OrvaneKit/Platform/Linux/Avahi/AvahiServiceDiscovery.hpp"
#include "OrvaneKit/Platform/Linux/Desktop/DesktopBackends.hpp"
#include "OrvaneKit/Platform/Linux/FFmpeg/FFmpegH264Decompressor.hpp"
#include "OrvaneKit/Platform/PixelBuffer.hpp"
#include "OrvaneKit/Protocol/OrvaneConstants.hpp"
#include "OrvaneKit/Runtime/Utf8Text.hpp"
#include "OrvaneKit/Settings/FileUserDefaults.hpp"
#include "tools/cli/CommandLine.hpp"
#include "tools/cli/CommandLoop.hpp"
#include "tools/cli/Console.hpp"
#include "tools/cli/KeptPictureSurface.hpp"
#include "tools/cli/ListenerWatch.hpp"
#include "tools/cli/ServiceChecks.hpp"
#include "tools/support/FileReplacement.hpp"
#include "tools/support/TestPattern.hpp"

namespace orvane::cli {

namespace {

const Command command{
    "monitor",
    "orvane-extender-cli monitor [options]",
    "Shows another computer's extended screen here: advertises this computer as a viewer "
    "(\"_orvane._tcp\"),\n"
    "accepts one computer in the extend role and decodes its stream. SIGUSR1 saves the last picture.",
    {
        {"name", "NAME", "the name to advertise and send (default: this computer's name)"},
        {"no-advertise", "", "listen without publishing a DNS-SD service (the port is printed)"},
        {"png", "PATH", "where the last decoded picture goes (default: orvane-monitor-last.png)"},
        {"duration", "SECONDS", "stop after this long (default: run until interrupted)"},
        {"exit-after-stream", "", "stop once the first stream has ended"},
        {"send-test-input", "", "once streaming, send a few pointer events back (checks the input path)"},
        {"check-test-picture", "",
         "at exit, say whether the last picture shows the extender's --test-pattern"},
        {"summary-json", "FILE", "at exit, write the run's figures to FILE as JSON"},
        {"screen", "WIDTHxHEIGHT[@SCALE]",
         "the screen to describe in the hello, in pixels (default: this computer's main screen)"},
        {"frame-log", "FILE",
         "at exit, write one line per decoded picture to FILE: the number its block code shows (-1:\n"
         "none) and the monotonic time in nanoseconds it was decoded (for latency measurements)"},
        {"frame-area", "WIDTHxHEIGHT",
         "read the block code of --frame-log in the top-left WIDTHxHEIGHT pixels of each picture\n"
         "(a painter that changes only that area) instead of the whole picture"},
        {"help", "", "print this text"},
    }};

// Capture-to-decode times from the packets' time stamps, which are the sender's monotonic clock: they
// mean something only when both ends share that clock (one machine, as in the demo). Samples that
// come out negative or absurd are left out.
class DecodeLog {
  public:
    void add(std::uint64_t pts, Size size) {
        const std::uint64_t now = monotonicNanos();
        std::lock_guard lock(mutex_);
        ++frames_;
        size_ = size;
        // The order of the tests matters: the values are unsigned, so a pts later than now would
        // wrap to a huge difference. A frame stamped 5,000,000 ns ago adds 5.0 ms; one stamped 10
        // s ago or more adds no sample but still counts in frames_.
        if (pts <= now && now - pts < 10'000'000'000ull) {
            latencies_.push_back(static_cast<double>(now - pts) / 1e6);
        }
    }

    // A snapshot taken under the lock, so its values belong together. samples may be smaller than
    // frames, and the median and p95 stay 0 when there are no samples.
    struct Figures {
        std::int64_t frames = 0;
        Size size;
        std::size_t samples = 0;
        double median = 0;
        double p95 = 0;
    };

    Figures figures() const {
        std::lock_guard lock(mutex_);
        Figures figures{frames_, size_, latencies_.size(), 0, 0};
        if (!latencies_.empty()) {
            // Sorting a copy leaves the log in arrival order. It happens under the lock, so add()
            // waits meanwhile.
            auto sorted = latencies_;
            std::sort(sorted.begin(), sorted.end());
            // Both figures are picked by index without interpolation. With 10 samples the median
            // is sorted[5] and p95 is sorted[9], since 10 * 95 / 100 is 9; with one sample both
            // are sorted[0].
            figures.median = sorted[sorted.size() / 2];
            figures.p95 = sorted[std::min(sorted.size() - 1, sorted.size() * 95 / 100)];
        }
        return figures;
    }

  private:
    mutable std::mutex mutex_;
    std::int64_t frames_ = 0;
    Size size_;
    std::vector<double> latencies_;
};

std::string describeFigures(const DecodeLog::Figures& figures) {
    std::string text = std::to_string(figures.frames) + " frames decoded, picture " +
                       std::to_string(static_cast<int>(figures.size.width)) + "x" +
                       std::to_string(static_cast<int>(figures.size.height));
    // Without samples the latency part is left out, so that a median of 0 does not read as a
    // measurement.
    if (figures.samples > 0) {
        text += ", capture-to-decode latency median " + fixed(figures.median) + " ms, p95 " +
                fixed(figures.p95) + " ms (" + std::to_string(figures.samples) + " samples)";
    }
    return text;
}

// Hands pictures on to the surface that keeps them and notes, for a latency measurement from outside,
// the number each one shows and when it came out of the decoder.
class FrameNumberSurface final : public VideoSurface {
  public:
    explicit FrameNumberSurface(std::shared_ptr<VideoSurface> shown) : shown_(std::move(shown)) {}

    void show(std::shared_ptr<const PixelBuffer> picture) override {
        if (picture) {
            log.note(*picture);
        }
        shown_->show(std::move(picture));
    }
    VideoSurfaceStatus status() const override { return shown_->status(); }
    void flush() override { shown_->flush(); }
    void flushAndRemoveImage() override { shown_->flushAndRemoveImage(); }

    frontend::FrameNumberLog log;

  private:
    std::shared_ptr<VideoSurface> shown_;
};

// "1920x1080" or "1920x1080@2": a screen of that many pixels, at that scale (default 1).
std::optional<ScreenInfo> parseScreen(const std::string& text) {
    int width = 0;
    int height = 0;
    double scale = 1;
    const char* at = text.data();
    const char* end = text.data() + text.size();
    // from_chars takes no leading spaces or plus sign and does not need a terminating zero. For
    // "1920x1080@2" it stops at the x with width 1920, then at the @ with height 1080, and then
    // reads scale 2 up to the end.
    auto read = std::from_chars(at, end, width);
    if (read.ec != std::errc() || read.ptr == end || *read.ptr != 'x') {
        return std::nullopt;
    }
    read = std::from_chars(read.ptr + 1, end, height);
    // Also catches a missing height, as in "1920x".
    if (read.ec != std::errc()) {
        return std::nullopt;
    }
    if (read.ptr != end) {
        if (*read.ptr != '@') {
            return std::nullopt;
        }
        const auto scaleRead = std::from_chars(read.ptr + 1, end, scale);
        // The scale has to use up the rest of the text, so "1920x1080@2x" is refused.
        if (scaleRead.ec != std::errc() || scaleRead.ptr != end) {
            return std::nullopt;
        }
    }
    // The size limits apply to pixels, before the scale is divided out. The scale test is written
    // as a negated range so that NaN, which from_chars accepts for a double, is refused too.
    if (width < 1 || height < 1 || width > 16384 || height > 16384 || !(scale >= 1 && scale <= 4)) {
        return std::nullopt;
    }
    // The text gives pixels but Size is in scaled units: 1920x1080@2 becomes 960 by 540 at scale
    // 2.
    return ScreenInfo{Size{double(width) / scale, double(height) / scale}, scale};
}

// Points on the picture, normalised, that the test input visits: a move, a drag and a click.
std::vector<InputEvent> testInput() {
    return {
        {InputKind::pointerMove, 0.25f, 0.25f}, {InputKind::pointerMove, 0.5f, 0.5f},
        {InputKind::pointerDown, 0.5f, 0.5f},   {InputKind::pointerDrag, 0.6f, 0.55f},
        {InputKind::pointerUp, 0.6f, 0.55f},    {InputKind::pointerMove, 0.75f, 0.75f},
    };
}

struct MonitorOptions {
    std::optional<std::string> name;
    std::string pngPath;
    bool advertise = true;
    bool exitAfterStream = false;
    bool sendTestInput = false;
    bool checkTestPicture = false;
    double duration = 0;  // 0: until interrupted
    std::optional<std::string> summaryPath;
    std::optional<ScreenInfo> screen;
    std::optional<std::string> frameLogPath;
    std::optional<ScreenInfo> frameArea;  // where the code is read; the whole picture when absent
};

// One run of the command: it listens (and advertises) until a signal, --duration or the end of the
// first stream, then stops the server, saves the last picture and reports. Everything here runs on the
// main queue.
class MonitorRun {
  public:
    explicit MonitorRun(MonitorOptions options);
    int run();

  private:
    void statusChanged();
    void listenerChanged(const ListenerState& state);
    void listenAgain();
    void streamingChanged();
    void sendTestInput();
    void printDecoder();
    void finish();
    nlohmann::json summary(const DecodeLog::Figures& figures, bool saved,
                           const std::optional<std::optional<std::string>>& testPicture) const;

    const MonitorOptions options_;
    CommandLoop loop_{"monitor"};  // first in, last out: the runtime outlives everything below
    std::shared_ptr<FileUserDefaults> defaults_ = std::make_shared<FileUserDefaults>();
    // A monitor streams nothing out: of the desktop it takes the System only.
    std::shared_ptr<System> system_ = openDesktopBackends({}, DesktopParts::systemOnly).system;
    std::shared_ptr<KeptPictureSurface> surface_ = std::make_shared<KeptPictureSurface>();
    std::shared_ptr<DecodeLog> decodeLog_ = std::make_shared<DecodeLog>();
    std::shared_ptr<FrameNumberSurface> frameLog_;
    ViewerHello hello_;
    std::shared_ptr<ViewerModel> model_;
    std::vector<Subscription> subscriptions_;

    bool announced_ = false;
    bool streamed_ = false;
    bool showing_ = false;
    std::optional<std::uint16_t> port_;
    bool listenerFailed_ = false;
    TimerHandle listenAgainTimer_;
    int testEventsSent_ = 0;
    std::int64_t lastReported_ = 0;
    TimerHandle statsTimer_;
    TimerHandle durationTimer_;
    std::vector<TimerHandle> testInputTimers_;
};

MonitorRun::MonitorRun(MonitorOptions options) : options_(std::move(options)) {
    auto discovery = options_.advertise ? makeAvahiServiceDiscovery() : nullptr;
    auto transport = std::make_shared<ListenerWatch>(
        makeAsioTransport(loop_.runtime(), discovery),
        // Weakly: the main queue's jobs may hold the transport.
        [weakMain = std::weak_ptr<HeadlessMainQueue>(loop_.mainQueue()), this](const ListenerState& state) {
            if (auto mainQueue = weakMain.lock()) {
                mainQueue->post([this, state] { listenerChanged(state); });
            }
        });
    hello_ = ViewerModel::currentDeviceHello(*system_, *defaults_, options_.screen);
    if (options_.name) {
        hello_.name = *options_.name;
    }
    std::shared_ptr<VideoSurface> shownOn = surface_;
    if (options_.frameLogPath) {
        frameLog_ = std::make_shared<FrameNumberSurface>(surface_);
        if (const auto& area = options_.frameArea) {
            frameLog_->log.readIn(int(area->pointSize.width), int(area->pointSize.height));
        }
        shownOn = frameLog_;
    }
    model_ = ViewerModel::create(
        {&loop_.runtime(), transport, system_, defaults_, shownOn, ffmpegH264DecompressorFactory()},
        StreamSettings::load(*defaults_), options_.advertise, hello_);
    model_->decoder()->onDecoded = [decodeLog = decodeLog_](std::uint64_t pts, Size size) {
        decodeLog->add(pts, size);
    };
}

int MonitorRun::run() {
    say("monitor \"" + hello_.name + "\" (" + hello_.model + ", " + std::to_string(hello_.pixelWidth) + "x" +
        std::to_string(hello_.pixelHeight) + " at scale " + scaleText(hello_.scale) + ", id " +
        hello_.deviceID + ")");
    subscriptions_.push_back(model_->statusText.observe([this](ChangePhase phase) {
        if (phase == ChangePhase::didChange) {
            statusChanged();
        }
    }));
    subscriptions_.push_back(model_->macName.observe([this](ChangePhase phase) {
        if (phase == ChangePhase::didChange) {
            say("mac: " + model_->macName.get());
        }
    }));
    subscriptions_.push_back(model_->takeovers.observe([this](ChangePhase phase) {
        if (phase == ChangePhase::didChange) {
            say("takeover: " + model_->macName.get() + " took the monitor over");
        }
    }));
    subscriptions_.push_back(model_->lastEndReason.observe([this](ChangePhase phase) {
        if (phase == ChangePhase::didChange && !model_->lastEndReason.get().empty()) {
            say("ended: " + shownText(model_->lastEndReason.get()));
        }
    }));
    subscriptions_.push_back(model_->isStreaming.observe([this](ChangePhase phase) {
        if (phase == ChangePhase::didChange) {
            streamingChanged();
        }
    }));
    statsTimer_ = loop_.mainQueue()->postRepeating(seconds(2.0), [this] { printDecoder(); });
    loop_.handleSignals([this](const std::string&) { loop_.end(exitOK); },
                        [this] {
                            say(surface_->saveKeptPicture(options_.pngPath)
                                    ? "picture saved to " + options_.pngPath
                                    : "no picture to save yet");
                        });
    // The monitor needs no X server, but one it shows on (and keeps awake) that goes away ends it.
    if (const char* display = std::getenv("DISPLAY"); display && *display) {
        std::string whyNot;
        if (auto watch = XServerWatch::open(whyNot)) {
            loop_.watchXServer(std::move(watch), [this] { loop_.end(exitFailure); });
        }
    }
    if (options_.duration > 0) {
        durationTimer_ = loop_.mainQueue()->postAfter(seconds(options_.duration), [this] {
            say("stopping after " + fixed(options_.duration) + " s");
            loop_.end(exitOK);
        });
    }

    if (auto started = model_->server()->start(); !started) {
        complain("monitor", "cannot listen: " + started.error().message);
        subscriptions_.clear();
        model_.reset();
        return exitFailure;
    }
    loop_.run();
    finish();
    return loop_.status();
}

void MonitorRun::statusChanged() {
    const std::string& status = model_->statusText.get();
    say("status: " + status);
    if (status == ViewerModel::waitingText && !announced_) {
        announced_ = true;
        // The port is asked for only now because with port 0 the system chooses it when the
        // listener is bound.
        port_ = model_->server()->port();
        say("listening on port " + (port_ ? std::to_string(*port_) : std::string("?")) +
            (options_.advertise
                 ? " as \"" + hello_.name + "\" (" + std::string(OrvaneConstants::bonjourType) + ")"
                 : ""));
    }
    // The model is also waiting before anyone has connected; streamed_ keeps that first wait from
    // ending the run.
    if (status == ViewerModel::waitingText && streamed_ && options_.exitAfterStream) {
        loop_.end(exitOK);
    }
}

// Accepting for good is what a monitor is for: a listener that failed (its socket broken under it,
// a hard accept error) is replaced, and tried again every second until a new one is ready.
void MonitorRun::listenerChanged(const ListenerState& state) {
    // Further failures while one is being handled are ignored, since the retry timer is already
    // running and a second chain of retries would start beside it.
    if (state.kind == ListenerState::Kind::failed && !listenerFailed_) {
        listenerFailed_ = true;
        say("listener failed (" + state.error + "): listening again");
        listenAgain();
    } else if (state.kind == ListenerState::Kind::ready && listenerFailed_) {
        listenerFailed_ = false;
        listenAgainTimer_.cancel();
        port_ = state.port;
        say("listening again on port " + std::to_string(state.port));
    }
}

void MonitorRun::listenAgain() {
    model_->server()->restartIfNeeded();
    // Each round asks for a restart and then checks a second later, renewing itself until
    // listenerChanged() clears the flag.
    listenAgainTimer_ = loop_.mainQueue()->postAfter(seconds(1.0), [this] {
        if (listenerFailed_) {
            listenAgain();
        }
    });
}

void MonitorRun::streamingChanged() {
    const bool now = model_->isStreaming.get();
    if (now == showing_) {
        return;  // each waiting says "not streaming" again
    }
    showing_ = now;
    say(std::string("streaming: ") + (now ? "yes" : "no"));
    // This has to come before streamed_ is updated below: it is still false only at the first
    // stream, so later streams get no test input.
    if (now && !streamed_ && options_.sendTestInput) {
        sendTestInput();
    }
    streamed_ = streamed_ || now;
}

void MonitorRun::sendTestInput() {
    const auto events = testInput();
    for (std::size_t i = 0; i < events.size(); ++i) {
        // The six events go out 0.3 s apart, the first after 1.0 s and the last after 1.0 + 0.3 *
        // 5 = 2.5 s. The handles are kept so that finish() can cancel those still waiting.
        testInputTimers_.push_back(
            loop_.mainQueue()->postAfter(seconds(1.0 + 0.3 * static_cast<double>(i)),
                                         [this, event = events[i], last = i + 1 == events.size()] {
                                             // The stream may end between two events, so each one
                                             // checks again. If it is over by the last event, no
                                             // line is printed, but the summary still has the
                                             // count sent.
                                             if (model_->isStreaming.get()) {
                                                 model_->send(event);
                                                 ++testEventsSent_;
                                                 if (last) {
                                                     say("sent " + std::to_string(testEventsSent_) +
                                                         " pointer events to the extending computer");
                                                 }
                                             }
                                         }));
    }
}

void MonitorRun::printDecoder() {
    const auto figures = decodeLog_->figures();
    // Called every two seconds, but silent while no new frame has come, so an idle monitor does
    // not repeat itself.
    if (figures.frames != lastReported_) {
        lastReported_ = figures.frames;
        say("decoder: " + describeFigures(figures));
    }
}

void MonitorRun::finish() {
    statsTimer_.cancel();
    durationTimer_.cancel();
    listenAgainTimer_.cancel();
    for (const auto& timer : testInputTimers_) {
        timer.cancel();
    }
    model_->server()->stop();
    loop_.runUntil([this] { return model_->statusText.get() == ViewerModel::stoppedText; }, 3.0);
    loop_.xServerGone();
    const auto figures = decodeLog_->figures();
    say("summary: " + describeFigures(figures));
    const bool saved = surface_->saveKeptPicture(options_.pngPath);
    say(saved ? "last picture saved to " + options_.pngPath : "no picture was decoded: nothing saved");
    std::optional<std::optional<std::string>> testPicture;  // outer: checked; inner: the problem
    if (options_.checkTestPicture) {
        int width = 0;
        int height = 0;
        const auto rgb = surface_->keptRGB(width, height);
        testPicture = tools::TestPattern::mismatch(rgb, width, height);
        say(*testPicture ? "test picture: not seen (" + **testPicture + ")" : "test picture: seen");
    }
    if (options_.summaryPath &&
        !tools::replaceFile(*options_.summaryPath, summary(figures, saved, testPicture).dump(2))) {
        complain("monitor", "cannot write the summary to " + *options_.summaryPath);
        loop_.fail();
    }
    if (frameLog_ && !frameLog_->log.write(*options_.frameLogPath)) {
        complain("monitor", "cannot write the frame log to " + *options_.frameLogPath);
        loop_.fail();
    }
    subscriptions_.clear();
    model_.reset();
}

nlohmann::json MonitorRun::summary(const DecodeLog::Figures& figures, bool saved,
                                   const std::optional<std::optional<std::string>>& testPicture) const {
    nlohmann::json json{
        {"name", hello_.name},
        {"advertised", options_.advertise},
        {"serviceType", OrvaneConstants::bonjourType},
        {"framesDecoded", figures.frames},
        {"pictureWidth", int(figures.size.width)},
        {"pictureHeight", int(figures.size.height)},
        {"latencySamples", figures.samples},
        {"latencyMedianMillis", figures.median},
        {"latencyP95Millis", figures.p95},
        {"pointerEventsSent", testEventsSent_},
        {"exitStatus", loop_.status()},
    };
    json["port"] = port_ ? nlohmann::json(*port_) : nlohmann::json();
    // Whoever streamed last, after any takeover.
    const std::string& mac = model_->macName.get();
    json["mac"] = mac.empty() ? nlohmann::json() : nlohmann::json(mac);
    json["takeovers"] = model_->takeovers.get();
    json["endReason"] = model_->lastEndReason.get().empty()
                            ? nlohmann::json()
                            : nlohmann::json(shownText(model_->lastEndReason.get()));
    json["savedPicture"] = saved ? nlohmann::json(options_.pngPath) : nlohmann::json();
    json["testPicture"] = nullptr;
    if (testPicture) {
        json["testPicture"] = {
            {"seen", !testPicture->has_value()},
            {"problem", testPicture->has_value() ? nlohmann::json(**testPicture) : nlohmann::json()}};
    }
    return json;
}

}  // namespace

int runMonitor(const std::vector<std::string>& arguments) {
    int exitStatus = exitOK;
    const auto parsed = parseCommand(command, arguments, exitStatus);
    if (!parsed) {
        return exitStatus;
    }
    const auto duration = secondsOption(command, *parsed, "duration", 0);
    if (!duration) {
        return exitUsage;
    }
    MonitorOptions options{parsed->value("name"),
                           parsed->value("png").value_or("orvane-monitor-last.png"),
                           !parsed->has("no-advertise"),
                           parsed->has("exit-after-stream"),
                           parsed->has("send-test-input"),
                           parsed->has("check-test-picture"),
                           *duration,
                           parsed->value("summary-json"),
                           std::nullopt,
                           parsed->value("frame-log"),
                           std::nullopt};
    if (auto text = parsed->value("screen")) {
        options.screen = parseScreen(*text);
        if (!options.screen) {
            complain("monitor", "--screen takes WIDTHxHEIGHT or WIDTHxHEIGHT@SCALE (scale 1 to 4), not \"" +
                                    *text + "\"");
            return exitUsage;
        }
    }
    if (auto text = parsed->value("frame-area")) {
        options.frameArea = parseScreen(*text);
        if (!options.frameArea || options.frameArea->scale != 1) {
            complain("monitor", "--frame-area takes WIDTHxHEIGHT, not \"" + *text + "\"");
            return exitUsage;
        }
    }
    if (options.name && options.name->empty()) {
        complain("monitor", "--name takes a name that is not empty");
        return exitUsage;
    }
    if (options.advertise) {
        if (auto problem = avahiProblem()) {
            complain("monitor", *problem + " (or listen without it: --no-advertise)");
            return exitFailure;
        }
    }
    return MonitorRun(std::move(options)).run();
}

}  // namespace orvane::cli

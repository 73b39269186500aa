#include "tools/cli/MonitorCommand.hpp"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <mutex>

#include "OrvaneKit/Media/VideoDecoder.hpp"
#include "OrvaneKit/Monitor/ViewerModel.hpp"
#include "OrvaneKit/Platform/Linux/Asio/AsioConnection.hpp"
#include "OrvaneKit/Platform/Linux/Asio/AsioListener.hpp"
#include "OrvaneKit/Platform/Linux/Asio/AsioTransport.hpp"
#include "OrvaneKit/Platform/Linux/Avahi/AvahiServiceDiscovery.hpp"
#include "OrvaneKit/Platform/Linux/FFmpeg/FFmpegH264Decompressor.hpp"
#include "OrvaneKit/Platform/Linux/System/LinuxSystem.hpp"
#include "OrvaneKit/Protocol/OrvaneConstants.hpp"
#include "OrvaneKit/Runtime/HeadlessMainQueue.hpp"
#include "OrvaneKit/Runtime/SystemRuntime.hpp"
#include "OrvaneKit/Settings/FileUserDefaults.hpp"
#include "tools/cli/CommandLine.hpp"
#include "tools/cli/Console.hpp"
#include "tools/cli/KeptPictureSurface.hpp"
#include "tools/cli/ServiceChecks.hpp"
#include "tools/cli/SignalWatcher.hpp"
#include "tools/cli/TestPattern.hpp"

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
        if (pts <= now && now - pts < 10'000'000'000ull) {
            latencies_.push_back(static_cast<double>(now - pts) / 1e6);
        }
    }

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
            auto sorted = latencies_;
            std::sort(sorted.begin(), sorted.end());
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
    if (figures.samples > 0) {
        text += ", capture-to-decode latency median " + fixed(figures.median) + " ms, p95 " +
                fixed(figures.p95) + " ms (" + std::to_string(figures.samples) + " samples)";
    }
    return text;
}

// Points on the picture, normalised, that the test input visits: a move, a drag and a click.
std::vector<InputEvent> testInput() {
    return {
        {InputKind::pointerMove, 0.25f, 0.25f}, {InputKind::pointerMove, 0.5f, 0.5f},
        {InputKind::pointerDown, 0.5f, 0.5f},   {InputKind::pointerDrag, 0.6f, 0.55f},
        {InputKind::pointerUp, 0.6f, 0.55f},    {InputKind::pointerMove, 0.75f, 0.75f},
    };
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
    const std::string pngPath = parsed->value("png").value_or("orvane-monitor-last.png");
    const bool advertise = !parsed->has("no-advertise");
    const bool exitAfterStream = parsed->has("exit-after-stream");
    const bool sendTestInput = parsed->has("send-test-input");
    if (parsed->value("name") && parsed->value("name")->empty()) {
        complain("monitor", "--name takes a name that is not empty");
        return exitUsage;
    }
    if (advertise) {
        if (auto problem = avahiProblem()) {
            complain("monitor", *problem + " (or listen without it: --no-advertise)");
            return exitFailure;
        }
    }

    SignalWatcher::block();
    auto mainQueue = std::make_shared<HeadlessMainQueue>();
    SystemRuntime runtime(mainQueue);
    auto defaults = std::make_shared<FileUserDefaults>();
    auto system = std::make_shared<LinuxSystem>();
    auto discovery = advertise ? makeAvahiServiceDiscovery() : nullptr;
    auto transport = makeAsioTransport(runtime, discovery);
    auto surface = std::make_shared<KeptPictureSurface>();

    ViewerHello hello = ViewerModel::currentDeviceHello(*system, *defaults);
    if (auto name = parsed->value("name")) {
        hello.name = *name;
    }
    auto model =
        ViewerModel::create({&runtime, transport, system, defaults, surface, ffmpegH264DecompressorFactory()},
                            StreamSettings::load(*defaults), advertise, hello);
    auto decodeLog = std::make_shared<DecodeLog>();
    model->decoder()->onDecoded = [decodeLog](std::uint64_t pts, Size size) { decodeLog->add(pts, size); };

    say("monitor \"" + hello.name + "\" (" + hello.model + ", " + std::to_string(hello.pixelWidth) + "x" +
        std::to_string(hello.pixelHeight) + " at scale " + scaleText(hello.scale) + ", id " + hello.deviceID +
        ")");
    bool announced = false;
    bool streamed = false;
    bool showing = false;
    std::vector<Subscription> subscriptions;
    subscriptions.push_back(model->statusText.observe([&](ChangePhase phase) {
        if (phase != ChangePhase::didChange) {
            return;
        }
        say("status: " + model->statusText.get());
        if (model->statusText.get() == ViewerModel::waitingText && !announced) {
            announced = true;
            const auto port = model->server()->port();
            say("listening on port " + (port ? std::to_string(*port) : std::string("?")) +
                (advertise ? " as \"" + hello.name + "\" (" + std::string(OrvaneConstants::bonjourType) + ")"
                           : ""));
        }
        if (model->statusText.get() == ViewerModel::waitingText && streamed && exitAfterStream) {
            mainQueue->stop();
        }
    }));
    subscriptions.push_back(model->macName.observe([&](ChangePhase phase) {
        if (phase == ChangePhase::didChange) {
            say("mac: " + model->macName.get());
        }
    }));
    subscriptions.push_back(model->lastEndReason.observe([&](ChangePhase phase) {
        if (phase == ChangePhase::didChange && !model->lastEndReason.get().empty()) {
            say("ended: " + model->lastEndReason.get());
        }
    }));
    subscriptions.push_back(model->isStreaming.observe([&](ChangePhase phase) {
        if (phase != ChangePhase::didChange) {
            return;
        }
        const bool now = model->isStreaming.get();
        if (now == showing) {
            return;  // each waiting says "not streaming" again
        }
        showing = now;
        say(std::string("streaming: ") + (now ? "yes" : "no"));
        if (now && !streamed && sendTestInput) {
            std::weak_ptr<ViewerModel> weakModel = model;
            const auto events = testInput();
            for (std::size_t i = 0; i < events.size(); ++i) {
                mainQueue->postAfter(seconds(1.0 + 0.3 * static_cast<double>(i)),
                                     [weakModel, event = events[i], i, count = events.size()] {
                                         if (auto alive = weakModel.lock();
                                             alive && alive->isStreaming.get()) {
                                             alive->send(event);
                                             if (i + 1 == count) {
                                                 say("sent " + std::to_string(count) +
                                                     " pointer events to the extending computer");
                                             }
                                         }
                                     });
            }
        }
        streamed = streamed || now;
    }));

    std::int64_t lastReported = 0;
    auto statsTimer = mainQueue->postRepeating(seconds(2.0), [&] {
        const auto figures = decodeLog->figures();
        if (figures.frames != lastReported) {
            lastReported = figures.frames;
            say("decoder: " + describeFigures(figures));
        }
    });
    SignalWatcher signals([&](int signal) {
        mainQueue->post([&, signal] {
            if (signal == SIGUSR1) {
                say(surface->saveKeptPicture(pngPath) ? "picture saved to " + pngPath
                                                      : "no picture to save yet");
            } else {
                say(std::string("stopping on ") + strsignal(signal));
                mainQueue->stop();
            }
        });
    });
    if (*duration > 0) {
        mainQueue->postAfter(seconds(*duration), [&] {
            say("stopping after " + fixed(*duration) + " s");
            mainQueue->stop();
        });
    }

    if (auto started = model->server()->start(); !started) {
        complain("monitor", "cannot listen: " + started.error().message);
        return exitFailure;
    }
    mainQueue->run();

    statsTimer.cancel();
    model->server()->stop();
    mainQueue->runUntil([&] { return model->statusText.get() == ViewerModel::stoppedText; }, seconds(3.0));
    const auto figures = decodeLog->figures();
    say("summary: " + describeFigures(figures));
    if (surface->saveKeptPicture(pngPath)) {
        say("last picture saved to " + pngPath);
    } else {
        say("no picture was decoded: nothing saved");
    }
    if (parsed->has("check-test-picture")) {
        int width = 0;
        int height = 0;
        const auto rgb = surface->keptRGB(width, height);
        const auto problem = TestPattern::mismatch(rgb, width, height);
        say(problem ? "test picture: not seen (" + *problem + ")" : "test picture: seen");
    }
    subscriptions.clear();
    model.reset();
    // Sockets let go of on the runtime's threads before they stop.
    mainQueue->runUntil([] { return AsioConnection::liveCount() == 0 && AsioListener::liveCount() == 0; },
                        seconds(3.0));
    return exitOK;
}

}  // namespace orvane::cli

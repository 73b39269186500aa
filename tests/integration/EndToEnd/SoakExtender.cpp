// The extend role of scripts/soak: one long-lived process that connects to a viewer at an address,
// waits until it has sent a picture, disconnects, waits until the session has ended, and does it again, for a
// number of cycles or a time limit, whichever comes first. It prints the resident memory, descriptors
// and threads of itself and of the processes it is told to watch after the first cycle, after every
// 1,000 and at the end, each time after a few idle seconds.
//
//   orvane_soak_extender HOST PORT CYCLES MAX_SECONDS [NAME=PID ...]
// Exit status: 0 when every cycle streamed and ended as asked.
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "FrontEnd/SessionServices.hpp"
#include "OrvaneKit/Extend/DisplayServer.hpp"
#include "OrvaneKit/Runtime/HeadlessMainQueue.hpp"
#include "OrvaneKit/Runtime/SystemRuntime.hpp"
#include "OrvaneKit/Settings/MemoryUserDefaults.hpp"
#include "tests/integration/EndToEnd/ProcessFigures.hpp"

namespace {

using namespace orvane;

std::string figuresOf(const std::string& name, pid_t pid) {
    return name + " (pid " + std::to_string(pid) + "): " + test::describe(test::figuresOf(pid));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::cerr << "usage: orvane_soak_extender HOST PORT CYCLES MAX_SECONDS [NAME=PID ...]\n";
        return 2;
    }
    const HostEndpoint endpoint{argv[1], static_cast<std::uint16_t>(std::stoi(argv[2]))};
    const long cycles = std::stol(argv[3]);
    const double maxSeconds = std::stod(argv[4]);
    std::vector<std::pair<std::string, pid_t>> watched{{"extender", ::getpid()}};
    for (int i = 5; i < argc; ++i) {
        const std::string pair = argv[i];
        watched.emplace_back(pair.substr(0, pair.find('=')), std::stoi(pair.substr(pair.find('=') + 1)));
    }
    auto mainQueue = std::make_shared<HeadlessMainQueue>();
    const auto report = [&](const std::string& when) {
        // Idle for two of the runtime's trim checks first: what a session left free is given back by
        // then, so the figures show what the process keeps, not what the last cycle freed a moment ago.
        mainQueue->runUntil([] { return false; }, seconds(2 * SystemRuntime::Options().trimCheckSeconds));
        for (const auto& [name, pid] : watched) {
            std::cout << when << ": " << figuresOf(name, pid) << std::endl;
        }
    };

    int exitStatus = 0;
    {
        SystemRuntime runtime(mainQueue);
        auto server =
            DisplayServer::create(runtime,
                                  frontend::sessionServices(runtime, openDesktopBackends(),
                                                            std::make_shared<MemoryUserDefaults>(), {}),
                                  StreamSettings{});
        server->setAutoReconnectEnabled(false);

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(maxSeconds);
        long done = 0;
        long failed = 0;
        report("before the first cycle");
        while (done < cycles && std::chrono::steady_clock::now() < deadline) {
            auto session = server->connect(NetworkEndpoint(endpoint), std::nullopt);
            const bool streamed = mainQueue->runUntil(
                [&] {
                    return session->state().kind != SessionState::Kind::connecting &&
                           session->state().kind != SessionState::Kind::creatingDisplay;
                },
                seconds(15.0));
            // A cycle streams at least one picture before it disconnects.
            const bool wasStreaming =
                streamed && session->state().kind == SessionState::Kind::streaming &&
                mainQueue->runUntil([&] { return session->stats().framesSent > 0; }, seconds(5.0));
            session->stop();
            const bool ended = mainQueue->runUntil([&] { return session->state().isEnded(); }, seconds(15.0));
            const auto cause = session->endCause();
            if (!wasStreaming || !ended || !cause || cause->cause != SessionEnd::Cause::disconnected) {
                ++failed;
                std::cout << "cycle " << done + 1 << ": " << describe(session->state()) << std::endl;
            }
            session.reset();
            // Let the server drop the ended session before the next one.
            mainQueue->runUntil([] { return false; }, seconds(0.01));
            ++done;
            if (done == 1) {
                report("after the first cycle");
            } else if (done % 1000 == 0) {
                report("after " + std::to_string(done) + " cycles");
            }
            if (done % 100 == 0) {
                std::cout << done << " cycles, " << failed << " failed" << std::endl;
            }
        }
        if (done % 1000 != 0) {
            report("after " + std::to_string(done) + " cycles");
        }
        std::cout << "cycles: " << done << " of " << cycles << ", failed: " << failed << std::endl;
        exitStatus = failed == 0 && done == cycles ? 0 : 1;
        server.reset();
        mainQueue->runUntil([] { return false; }, seconds(0.5));
    }
    return exitStatus;
}

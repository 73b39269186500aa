// What a command runs on: this thread as the main queue (all of a command's own work runs there, so a
// command object needs no lock), the runtime's queues and sockets, the signals as jobs on the main
// queue, and the exit status. Made before anything else of the command, since the runtime's threads
// must start with the signals blocked.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "OrvaneKit/Runtime/HeadlessMainQueue.hpp"
#include "OrvaneKit/Runtime/SystemRuntime.hpp"
#include "tools/cli/CommandLine.hpp"
#include "tools/cli/SignalWatcher.hpp"
#include "tools/cli/XServerWatch.hpp"

namespace orvane::cli {

class CommandLoop {
  public:
    explicit CommandLoop(std::string command);
    ~CommandLoop();
    CommandLoop(const CommandLoop&) = delete;
    CommandLoop& operator=(const CommandLoop&) = delete;

    const std::shared_ptr<HeadlessMainQueue>& mainQueue() const { return mainQueue_; }
    SystemRuntime& runtime() { return runtime_; }

    // SIGINT, SIGTERM and SIGHUP say "stopping on ..." and call `onStop`; SIGUSR1 calls `onUser`. So
    // does standard output that can no longer be written, once: SIGPIPE is ignored, so that a reader
    // that goes away (`... | head -5`) ends the command in order instead of killing it.
    void handleSignals(std::function<void(const std::string& signal)> onStop,
                       std::function<void()> onUser = {});
    // Asks the X server a few times a second whether it is still there; when it is gone, says so in
    // one line and calls `onGone` once.
    void watchXServer(std::unique_ptr<XServerWatch> watch, std::function<void()> onGone);
    XServerWatch* xServer() const { return xServer_.get(); }
    // Whether the watched X server is gone, asking it once more; says so if nobody has yet.
    bool xServerGone();

    // Runs the main queue until end().
    void run() { mainQueue_->run(); }
    // Ends the run with `status`; a failure stays a failure.
    void end(int status);
    void fail() { status_ = exitFailure; }
    int status() const { return status_; }
    // Runs the main queue until the predicate holds, for up to `limit` seconds.
    bool runUntil(const std::function<bool()>& predicate, double limit);

  private:
    struct SignalsBlocked {
        SignalsBlocked();
    };
    void reportGone();

    std::string command_;
    SignalsBlocked blocked_;
    std::shared_ptr<HeadlessMainQueue> mainQueue_;
    SystemRuntime runtime_;
    int status_ = exitOK;
    std::unique_ptr<XServerWatch> xServer_;
    bool xServerReported_ = false;
    std::function<void()> onXServerGone_;
    TimerHandle xServerTimer_;
    std::function<void(const std::string&)> onStop_;
    std::function<void()> onUser_;
    std::optional<SignalWatcher> signals_;
};

}  // namespace orvane::cli

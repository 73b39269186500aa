#include "tools/cli/CommandLoop.hpp"

#include <signal.h>
#include <string.h>

#include "tools/cli/Console.hpp"

namespace orvane::cli {

CommandLoop::SignalsBlocked::SignalsBlocked() {
    SignalWatcher::block();
    // Write errors are noticed where they happen (Console, sockets) and end the command in order.
    ::signal(SIGPIPE, SIG_IGN);
}

CommandLoop::CommandLoop(std::string command)
    : command_(std::move(command)), mainQueue_(std::make_shared<HeadlessMainQueue>()), runtime_(mainQueue_) {}

CommandLoop::~CommandLoop() {
    onOutputLost({});
    // A command's last reports may still wait there, holding what they report on (a session whose end
    // came after the command stopped listening): they go now, before the runtime.
    mainQueue_->dropPending();
}

void CommandLoop::handleSignals(std::function<void(const std::string&)> onStop,
                                std::function<void()> onUser) {
    onStop_ = std::move(onStop);
    onUser_ = std::move(onUser);
    // The watcher's thread and a failing say() only post: the handlers run on the main queue, which
    // runs only while this loop (and so the command that owns it) is alive.
    signals_.emplace([this](int signal) {
        mainQueue_->post([this, signal] {
            if (signal == SIGUSR1) {
                if (onUser_) {
                    onUser_();
                }
                return;
            }
            say(std::string("stopping on ") + strsignal(signal));
            onStop_(strsignal(signal));
        });
    });
    onOutputLost([this] {
        mainQueue_->post([this] {
            complain(command_, "standard output is closed; stopping");
            onStop_("standard output closed");
        });
    });
}

void CommandLoop::watchXServer(std::unique_ptr<XServerWatch> watch, std::function<void()> onGone) {
    xServer_ = std::move(watch);
    onXServerGone_ = std::move(onGone);
    xServerTimer_ = mainQueue_->postRepeating(seconds(0.25), [this] {
        if (xServerGone()) {
            xServerTimer_.cancel();
            if (auto onGone = std::exchange(onXServerGone_, nullptr)) {
                onGone();
            }
        }
    });
}

bool CommandLoop::xServerGone() {
    if (!xServer_ || !xServer_->isGone()) {
        return false;
    }
    if (!xServerReported_) {
        xServerReported_ = true;
        complain(command_, "lost the connection to the X server \"" + xServer_->name() + "\"");
    }
    status_ = exitFailure;
    return true;
}

void CommandLoop::end(int status) {
    if (status != exitOK) {
        status_ = status;
    }
    mainQueue_->stop();
}

bool CommandLoop::runUntil(const std::function<bool()>& predicate, double limit) {
    return mainQueue_->runUntil(predicate, seconds(limit));
}

}  // namespace orvane::cli

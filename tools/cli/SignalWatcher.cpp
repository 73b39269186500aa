/*
 * Blocks a fixed set of signals and lets one thread collect them with sigwait, handing each to the
 * handler until SIGUSR2 ends its loop.
 */
#include "tools/cli/SignalWatcher.hpp"

#include <signal.h>

namespace orvane::cli {

namespace {

// SIGUSR2 only ends the watcher itself.
sigset_t watchedSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) {
        sigaddset(&set, signal);
    }
    return set;
}

}  // namespace

void SignalWatcher::block() {
    const sigset_t set = watchedSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalWatcher::SignalWatcher(std::function<void(int)> handler) : handler_(std::move(handler)) {
    thread_ = std::thread([this] {
        const sigset_t set = watchedSet();
        while (true) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0 || signal == SIGUSR2) {
                return;
            }
            handler_(signal);
        }
    });
}

SignalWatcher::~SignalWatcher() {
    // The signal stays pending while a handler runs, so that call finishes before join() returns;
    // destroying the watcher from its own handler would make it join itself.
    pthread_kill(thread_.native_handle(), SIGUSR2);
    thread_.join();
}

}  // namespace orvane::cli

// Turns SIGINT, SIGTERM, SIGHUP and SIGUSR1 into calls on a thread of its own (sigwait), so the
// handler may post to queues and take locks. block() must run before any other thread starts, so that
// every thread inherits the blocked set and none of them takes the signals instead.
#pragma once

#include <pthread.h>

#include <functional>
#include <thread>

namespace orvane::cli {

class SignalWatcher {
  public:
    // Blocks the watched signals in the calling thread (and the threads it starts from now on).
    static void block();

    explicit SignalWatcher(std::function<void(int signal)> handler);
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

  private:
    std::function<void(int)> handler_;
    std::thread thread_;
};

}  // namespace orvane::cli

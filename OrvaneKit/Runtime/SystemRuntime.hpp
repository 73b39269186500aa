// The runtime of the application and tools: one io_context served by a few named threads (serial
// queues are strands over it, and the Asio network backend runs its sockets there), and a separate
// worker pool for jobs that may block.
//
// Memory that sessions and connection floods leave free goes back to the system: the C library keeps
// at most maxMallocArenas arenas (unless MALLOC_ARENA_MAX says otherwise), and every
// trimCheckSeconds the runtime trims the heap once more than trimThresholdBytes of it are free, so
// that resident memory follows what is in use after a session or a flood ends.
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <memory>
#include <thread>
#include <vector>

#include "OrvaneKit/Runtime/IoLifetime.hpp"
#include "OrvaneKit/Runtime/Runtime.hpp"
#include "OrvaneKit/Runtime/SerialQueue.hpp"

namespace orvane {

class SystemRuntime final : public Runtime {
  public:
    struct Options {
        unsigned ioThreads = 0;      // 0: min(4, cores), at least 2
        unsigned workerThreads = 0;  // 0: 4
        // 0 never trims (ORVANE_TRIM_SECONDS in the environment sets it too, for measuring).
        double trimCheckSeconds = 2.0;
    };
    static constexpr int maxMallocArenas = 2;
    static constexpr std::size_t trimThresholdBytes = 8u << 20;

    explicit SystemRuntime(std::shared_ptr<MainQueue> mainQueue)
        : SystemRuntime(std::move(mainQueue), Options{}) {}
    SystemRuntime(std::shared_ptr<MainQueue> mainQueue, Options options);
    // Stops the threads after the jobs under way, then destroys the io_context with the jobs, timers
    // and socket operations still waiting (and what they hold). Queues and sockets that outlive the
    // runtime do nothing from then on.
    ~SystemRuntime() override;

    const Clock& clock() const override { return *systemClock(); }
    const std::shared_ptr<MainQueue>& mainQueue() const override { return mainQueue_; }
    std::shared_ptr<Queue> makeSerialQueue(std::string label) override {
        return makeSerial(std::move(label));
    }
    const std::shared_ptr<Queue>& workers() const override { return workers_; }

    // The concrete queue, for backends that bind Asio I/O objects to its strand.
    std::shared_ptr<SerialQueue> makeSerial(std::string label);
    // How backends reach the io_context: only while the runtime lives.
    const std::shared_ptr<IoLifetime>& ioLifetime() const { return lifetime_; }

  private:
    void checkTrim(double seconds);

    std::shared_ptr<MainQueue> mainQueue_;
    std::unique_ptr<asio::io_context> io_;  // the sole owner
    std::shared_ptr<IoLifetime> lifetime_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::vector<std::thread> ioThreads_;
    std::shared_ptr<asio::thread_pool> pool_;
    std::shared_ptr<Queue> workers_;
    std::unique_ptr<asio::steady_timer> trimTimer_;
};

}  // namespace orvane

// Serial queues and the worker pool on Asio: a serial queue is a strand over the shared io_context
// thread pool, its timers are steady timers bound to that strand.
#pragma once

#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "OrvaneKit/Runtime/IoLifetime.hpp"
#include "OrvaneKit/Runtime/Queue.hpp"

namespace orvane {

template <class Executor>
class AsioQueue : public Queue {
  public:
    // keepAlive holds what the executor refers to (the io_context or pool) for as long as the queue lives.
    AsioQueue(std::string label, Executor executor, std::shared_ptr<void> keepAlive = nullptr)
        : label_(std::move(label)), executor_(std::move(executor)), keepAlive_(std::move(keepAlive)) {}

    const std::string& label() const override { return label_; }
    void post(Job job) override;
    TimerHandle postAfter(Duration delay, Job job) override;
    TimerHandle postRepeating(Duration interval, Job job) override;
    bool isCurrent() const override { return executor_.running_in_this_thread(); }

    const Executor& executor() const { return executor_; }

  private:
    std::string label_;
    Executor executor_;
    std::shared_ptr<void> keepAlive_;
};

// Jobs that may run side by side.
using WorkerQueue = AsioQueue<asio::thread_pool::executor_type>;

extern template class AsioQueue<asio::thread_pool::executor_type>;

// One job at a time, in the order posted, on any of the io_context's threads. The queue does not keep
// the io_context alive: once the runtime has ended, posts and timers do nothing, and the jobs still
// waiting went with the context.
class SerialQueue final : public Queue {
  public:
    using Strand = asio::strand<asio::io_context::executor_type>;

    // A queue on a strand made inside lifetime->use().
    SerialQueue(std::string label, Strand strand, std::shared_ptr<IoLifetime> lifetime);
    ~SerialQueue() override;

    const std::string& label() const override { return label_; }
    void post(Job job) override;
    TimerHandle postAfter(Duration delay, Job job) override;
    TimerHandle postRepeating(Duration interval, Job job) override;
    bool isCurrent() const override;

    // The strand, for binding Asio I/O objects to it; only inside lifetime()->use().
    const Strand& executor() const { return *strand_; }
    const std::shared_ptr<IoLifetime>& lifetime() const { return lifetime_; }

  private:
    TimerHandle schedule(Duration interval, Duration firstDelay, Job job);

    std::string label_;
    std::optional<Strand> strand_;  // let go of when the runtime ends
    std::shared_ptr<IoLifetime> lifetime_;
    std::uint64_t holder_;
};

}  // namespace orvane

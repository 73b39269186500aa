// Serial queues and the worker pool on Asio: a serial queue is a strand over the shared io_context
// thread pool, its timers are steady timers bound to that strand.
#pragma once

#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <memory>
#include <string>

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

// One job at a time, in the order posted, on any of the io_context's threads.
using SerialQueue = AsioQueue<asio::strand<asio::io_context::executor_type>>;
// Jobs that may run side by side.
using WorkerQueue = AsioQueue<asio::thread_pool::executor_type>;

extern template class AsioQueue<asio::strand<asio::io_context::executor_type>>;
extern template class AsioQueue<asio::thread_pool::executor_type>;

}  // namespace orvane

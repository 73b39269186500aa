// Where the kit's work runs: serial queues, the main queue and the shared worker pool all take jobs
// through this one interface, so an engine does not care whether it runs on threads or in a test's
// virtual time.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "OrvaneKit/Runtime/Clock.hpp"

namespace orvane {

using Job = std::function<void()>;

// The shared state of one scheduled job: its cancelled flag, and a hook through which a backend
// releases the job's resources early.
class TimerControl {
  public:
    virtual ~TimerControl() = default;
    void cancel() {
        if (!cancelled_.exchange(true)) {
            onCancel();
        }
    }
    bool isCancelled() const { return cancelled_.load(); }

  protected:
    virtual void onCancel() {}

  private:
    std::atomic<bool> cancelled_{false};
};

// A scheduled job that can be called off. Cancelling is safe from any thread and idempotent; once
// cancel() has returned, the job does not start again (a run already under way finishes). Dropping
// the handle does not cancel.
class TimerHandle {
  public:
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<TimerControl> control) : control_(std::move(control)) {}

    void cancel() const {
        if (control_) {
            control_->cancel();
        }
    }
    bool isCancelled() const { return control_ && control_->isCancelled(); }
    explicit operator bool() const { return control_ != nullptr; }

  private:
    std::shared_ptr<TimerControl> control_;
};

class Queue {
  public:
    virtual ~Queue() = default;

    virtual const std::string& label() const = 0;

    // Runs the job soon. On a serial queue, jobs run one at a time in the order they were posted.
    virtual void post(Job job) = 0;

    // Runs the job once, after the delay.
    virtual TimerHandle postAfter(Duration delay, Job job) = 0;

    // Runs the job every interval, the first time one interval from now. Deadlines are fixed at
    // start + k * interval (no leeway, no drift); a tick that would fall behind is skipped rather than
    // run twice in a row. An interval of zero is raised to one millisecond.
    virtual TimerHandle postRepeating(Duration interval, Job job) = 0;

    // True while the caller runs as a job of this queue.
    virtual bool isCurrent() const = 0;
};

// The main thread's queue: the Qt event loop in the application, our own loop in tools and tests.
class MainQueue : public Queue {};

}  // namespace orvane

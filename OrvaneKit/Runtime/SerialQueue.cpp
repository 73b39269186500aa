#include "OrvaneKit/Runtime/SerialQueue.hpp"

#include <algorithm>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>

namespace orvane {

namespace {

constexpr Duration minimumInterval = std::chrono::milliseconds(1);
// Longer delays are treated as this one, so that adding them to the clock cannot overflow.
constexpr Duration longestDelay = std::chrono::hours(24 * 365 * 100);

// Owns the steady timer of one scheduled job. Only the pending wait holds it, so it goes when the job
// is done or when the io_context is destroyed with its waits; the handle holds just the control,
// which reaches the timer weakly. Cancelling posts the timer's own cancel to the executor, because
// an Asio timer is not safe to touch from another thread.
template <class Executor>
class AsioTimer final : public std::enable_shared_from_this<AsioTimer<Executor>> {
  public:
    class Control final : public TimerControl {
      public:
        std::weak_ptr<AsioTimer> timer;
        // The io_context's, for a timer on a serial queue: the timer is reached only while the context
        // exists, so that a cancel never holds the last reference to it once the context is gone.
        std::shared_ptr<IoLifetime> lifetime;

      protected:
        void onCancel() override {
            const auto cancel = [this](auto&&...) {
                if (auto owner = timer.lock()) {
                    owner->cancelSoon();
                }
            };
            if (lifetime) {
                lifetime->use(cancel);
            } else {
                cancel();
            }
        }
    };

    // Starts the wait and answers the control for the job's handle; on a serial queue, inside
    // lifetime->use().
    static std::shared_ptr<Control> start(const Executor& executor, Job job, Duration interval,
                                          Duration firstDelay,
                                          std::shared_ptr<IoLifetime> lifetime = nullptr) {
        auto timer = std::shared_ptr<AsioTimer>(new AsioTimer(executor, std::move(job), interval));
        timer->control_->timer = timer;
        timer->control_->lifetime = std::move(lifetime);
        timer->deadline_ = std::chrono::steady_clock::now() + std::min(firstDelay, longestDelay);
        timer->arm();
        return timer->control_;
    }

  private:
    AsioTimer(const Executor& executor, Job job, Duration interval)
        : control_(std::make_shared<Control>()),
          executor_(executor),
          timer_(executor),
          job_(std::move(job)),
          interval_(interval) {}

    bool isCancelled() const { return control_->isCancelled(); }

    void cancelSoon() {
        std::weak_ptr<AsioTimer> weak = this->shared_from_this();
        asio::post(executor_, [weak] {
            if (auto self = weak.lock()) {
                self->timer_.cancel();
            }
        });
    }

    void arm() {
        timer_.expires_at(deadline_);
        timer_.async_wait([self = this->shared_from_this()](const std::error_code& error) {
            if (error || self->isCancelled()) {
                return;
            }
            self->job_();
            if (self->interval_ == Duration::zero() || self->isCancelled()) {
                return;
            }
            // Fixed deadlines: the next tick is one interval after the previous deadline, not after
            // the job ended. Ticks that already passed are skipped, never run back to back.
            const auto now = std::chrono::steady_clock::now();
            self->deadline_ += self->interval_;
            if (self->deadline_ <= now) {
                const auto behind = (now - self->deadline_) / self->interval_ + 1;
                self->deadline_ += behind * self->interval_;
            }
            self->arm();
        });
    }

    std::shared_ptr<Control> control_;
    Executor executor_;
    asio::steady_timer timer_;
    Job job_;
    Duration interval_;
    std::chrono::steady_clock::time_point deadline_;
};

}  // namespace

template <class Executor>
void AsioQueue<Executor>::post(Job job) {
    asio::post(executor_, std::move(job));
}

template <class Executor>
TimerHandle AsioQueue<Executor>::postAfter(Duration delay, Job job) {
    return TimerHandle(AsioTimer<Executor>::start(executor_, std::move(job), Duration::zero(),
                                                  std::max(delay, Duration::zero())));
}

template <class Executor>
TimerHandle AsioQueue<Executor>::postRepeating(Duration interval, Job job) {
    interval = std::clamp(interval, minimumInterval, longestDelay);
    return TimerHandle(AsioTimer<Executor>::start(executor_, std::move(job), interval, interval));
}

template class AsioQueue<asio::thread_pool::executor_type>;

SerialQueue::SerialQueue(std::string label, Strand strand, std::shared_ptr<IoLifetime> lifetime)
    : label_(std::move(label)),
      strand_(std::move(strand)),
      lifetime_(std::move(lifetime)),
      holder_(lifetime_->enroll([this] { strand_.reset(); })) {}

SerialQueue::~SerialQueue() {
    lifetime_->withdraw(holder_, [this] { strand_.reset(); });
}

void SerialQueue::post(Job job) {
    lifetime_->use([&](asio::io_context&) { asio::post(*strand_, std::move(job)); });
}

TimerHandle SerialQueue::schedule(Duration interval, Duration firstDelay, Job job) {
    TimerHandle handle;
    const bool started = lifetime_->use([&](asio::io_context&) {
        handle =
            TimerHandle(AsioTimer<Strand>::start(*strand_, std::move(job), interval, firstDelay, lifetime_));
    });
    if (!started) {
        handle = TimerHandle(std::make_shared<TimerControl>());  // a job that never runs
    }
    return handle;
}

TimerHandle SerialQueue::postAfter(Duration delay, Job job) {
    return schedule(Duration::zero(), std::max(delay, Duration::zero()), std::move(job));
}

TimerHandle SerialQueue::postRepeating(Duration interval, Job job) {
    return schedule(std::clamp(interval, minimumInterval, longestDelay),
                    std::clamp(interval, minimumInterval, longestDelay), std::move(job));
}

bool SerialQueue::isCurrent() const {
    bool current = false;
    lifetime_->use([&](asio::io_context&) { current = strand_->running_in_this_thread(); });
    return current;
}

}  // namespace orvane

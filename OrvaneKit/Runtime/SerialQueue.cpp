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

// Owns the steady timer of one scheduled job. The pending wait holds the state alive; cancelling
// posts the timer's own cancel to the executor, because an Asio timer is not safe to touch from
// another thread.
template <class Executor>
class AsioTimer final : public TimerControl, public std::enable_shared_from_this<AsioTimer<Executor>> {
  public:
    AsioTimer(const Executor& executor, Job job, Duration interval)
        : executor_(executor), timer_(executor), job_(std::move(job)), interval_(interval) {}

    void start(Duration firstDelay) {
        deadline_ = std::chrono::steady_clock::now() + std::min(firstDelay, longestDelay);
        arm();
    }

  protected:
    void onCancel() override {
        std::weak_ptr<AsioTimer> weak = this->shared_from_this();
        asio::post(executor_, [weak] {
            if (auto self = weak.lock()) {
                self->timer_.cancel();
            }
        });
    }

  private:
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
    auto timer = std::make_shared<AsioTimer<Executor>>(executor_, std::move(job), Duration::zero());
    timer->start(std::max(delay, Duration::zero()));
    return TimerHandle(timer);
}

template <class Executor>
TimerHandle AsioQueue<Executor>::postRepeating(Duration interval, Job job) {
    interval = std::clamp(interval, minimumInterval, longestDelay);
    auto timer = std::make_shared<AsioTimer<Executor>>(executor_, std::move(job), interval);
    timer->start(interval);
    return TimerHandle(timer);
}

template class AsioQueue<asio::strand<asio::io_context::executor_type>>;
template class AsioQueue<asio::thread_pool::executor_type>;

}  // namespace orvane

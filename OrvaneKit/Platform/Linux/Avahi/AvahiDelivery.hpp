// Carries a participant's results from the poll thread to the owner's queue. Once cancelled, nothing
// more reaches the handler, and the handler (with what it holds) is let go at once. The queue is held
// weakly: jobs waiting in it hold this object, and a queue that nobody runs any more must not be
// kept alive by them.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "OrvaneKit/Runtime/Queue.hpp"

namespace orvane::avahi {

template <class Handler>
class Delivery : public std::enable_shared_from_this<Delivery<Handler>> {
  public:
    Delivery(const std::shared_ptr<Queue>& queue, Handler handler)
        : queue_(queue), handler_(std::move(handler)) {}

    template <class Value>
    void post(Value value) {
        auto queue = queue_.lock();
        if (!queue) {
            return;
        }
        queue->post([self = this->shared_from_this(), value = std::move(value)]() mutable {
            Handler handler;
            {
                std::lock_guard lock(self->mutex_);
                handler = self->handler_;
            }
            if (handler) {
                handler(std::move(value));
            }
        });
    }

    void cancel() {
        Handler released;
        std::lock_guard lock(mutex_);
        released = std::exchange(handler_, nullptr);
    }

  private:
    const std::weak_ptr<Queue> queue_;
    std::mutex mutex_;
    Handler handler_;
};

}  // namespace orvane::avahi

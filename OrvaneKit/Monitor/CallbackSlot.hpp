// A callback member that its owner calls on its own queue while anyone may replace it from another
// thread: assignment and the copy taken for a call are made under a small lock, and the call itself
// runs outside it, so a callback may replace itself.
#pragma once

#include <functional>
#include <mutex>
#include <type_traits>
#include <utility>

namespace orvane {

template <class Signature>
class CallbackSlot;

template <class R, class... Args>
class CallbackSlot<R(Args...)> {
  public:
    using Function = std::function<R(Args...)>;

    CallbackSlot() = default;
    explicit CallbackSlot(Function function) : function_(std::move(function)) {}
    CallbackSlot(const CallbackSlot&) = delete;
    CallbackSlot& operator=(const CallbackSlot&) = delete;

    CallbackSlot& operator=(Function function) {
        std::lock_guard lock(mutex_);
        function_ = std::move(function);
        return *this;
    }

    Function get() const {
        std::lock_guard lock(mutex_);
        return function_;
    }

    explicit operator bool() const {
        std::lock_guard lock(mutex_);
        return static_cast<bool>(function_);
    }

    // Calls the current function; without one, answers a default value (nothing for void).
    R operator()(Args... args) const {
        auto function = get();
        if (!function) {
            if constexpr (std::is_void_v<R>) {
                return;
            } else {
                return R{};
            }
        }
        return function(std::forward<Args>(args)...);
    }

  private:
    mutable std::mutex mutex_;
    Function function_;
};

}  // namespace orvane

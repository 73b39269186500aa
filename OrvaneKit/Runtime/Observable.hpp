// A value that user interfaces watch: observers are told just before every assignment (as the kit's
// engines promise) and just after it (so a view can read the new value at once). Changes are made on
// the main queue by the engines that own the values; observers run on the thread that makes the
// change, synchronously. No Qt here: the application adapts these to its own signals.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace orvane {

// Keeps an observer registered while it lives; destroying or resetting it unregisters.
class Subscription {
  public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, nullptr)) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }

    void reset() {
        if (auto cancel = std::exchange(cancel_, nullptr)) {
            cancel();
        }
    }

  private:
    std::function<void()> cancel_;
};

enum class ChangePhase { willChange, didChange };

// The observer list, shared with subscriptions so that one outliving the observable does no harm.
class ChangeNotifier {
  public:
    using Observer = std::function<void(ChangePhase)>;

    ChangeNotifier() : state_(std::make_shared<State>()) {}

    Subscription subscribe(Observer observer) {
        std::uint64_t id;
        {
            std::lock_guard lock(state_->mutex);
            id = state_->nextID++;
            state_->observers.emplace_back(id, std::make_shared<Observer>(std::move(observer)));
        }
        std::weak_ptr<State> weak = state_;
        return Subscription([weak, id] {
            if (auto state = weak.lock()) {
                std::lock_guard lock(state->mutex);
                std::erase_if(state->observers, [id](const auto& entry) { return entry.first == id; });
            }
        });
    }

    void notify(ChangePhase phase) const {
        std::vector<std::shared_ptr<Observer>> observers;
        {
            std::lock_guard lock(state_->mutex);
            for (const auto& entry : state_->observers) {
                observers.push_back(entry.second);
            }
        }
        // Called outside the lock, so an observer may subscribe or unsubscribe.
        for (const auto& observer : observers) {
            (*observer)(phase);
        }
    }

  private:
    struct State {
        std::mutex mutex;
        std::uint64_t nextID = 0;
        std::vector<std::pair<std::uint64_t, std::shared_ptr<Observer>>> observers;
    };
    std::shared_ptr<State> state_;
};

template <class T>
class Observable {
  public:
    Observable() = default;
    explicit Observable(T initial) : value_(std::move(initial)) {}

    const T& get() const { return value_; }
    operator const T&() const { return value_; }

    // Tells observers before and after, also when the new value equals the old one.
    void set(T value) {
        notifier_.notify(ChangePhase::willChange);
        value_ = std::move(value);
        notifier_.notify(ChangePhase::didChange);
    }
    Observable& operator=(T value) {
        set(std::move(value));
        return *this;
    }

    // Changes the value in place (a map or list member), with the same notifications.
    template <class Mutator>
    void modify(Mutator&& mutator) {
        notifier_.notify(ChangePhase::willChange);
        std::forward<Mutator>(mutator)(value_);
        notifier_.notify(ChangePhase::didChange);
    }

    Subscription observe(ChangeNotifier::Observer observer) {
        return notifier_.subscribe(std::move(observer));
    }

  private:
    T value_{};
    ChangeNotifier notifier_;
};

}  // namespace orvane

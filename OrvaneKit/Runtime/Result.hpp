// A value or the error that kept it from being made: what the kit's operations that "fail with" an
// error return, and what completion callbacks of asynchronous operations receive.
#pragma once

#include <cassert>
#include <functional>
#include <type_traits>
#include <utility>
#include <variant>

namespace orvane {

// Wraps an error so that Result<T, E> can be built from it even when T and E are the same type.
template <class E>
struct Failure {
    E error;
};

template <class E>
Failure<std::decay_t<E>> failure(E&& error) {
    return {std::forward<E>(error)};
}

template <class T, class E>
class [[nodiscard]] Result {
  public:
    using ValueType = T;
    using ErrorType = E;

    Result(T value) : storage_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure<E> failed) : storage_(std::in_place_index<1>, std::move(failed.error)) {}

    bool ok() const { return storage_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(storage_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(storage_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(storage_));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const E& error() const {
        assert(!ok());
        return std::get<1>(storage_);
    }

    template <class U>
    T valueOr(U&& fallback) const& {
        return ok() ? std::get<0>(storage_) : static_cast<T>(std::forward<U>(fallback));
    }

    friend bool operator==(const Result&, const Result&) = default;

  private:
    std::variant<T, E> storage_;
};

// The result of an operation that produces nothing but may fail. Default-constructed, it is a success.
template <class E>
class [[nodiscard]] Result<void, E> {
  public:
    using ValueType = void;
    using ErrorType = E;

    Result() = default;
    Result(Failure<E> failed) : error_(std::move(failed.error)), ok_(false) {}

    bool ok() const { return ok_; }
    explicit operator bool() const { return ok_; }
    const E& error() const {
        assert(!ok_);
        return error_;
    }

    friend bool operator==(const Result&, const Result&) = default;

  private:
    E error_{};
    bool ok_ = true;
};

// The callback an asynchronous operation that "may fail" completes with, exactly once.
template <class T, class E>
using Completion = std::function<void(Result<T, E>)>;

}  // namespace orvane

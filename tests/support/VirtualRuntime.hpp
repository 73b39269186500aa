// A runtime in virtual time for tests: every queue's jobs wait until the test runs them, on the
// test's own thread, at the virtual moment they fall due. Other threads may post at any time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "OrvaneKit/Runtime/Runtime.hpp"

namespace orvane::test {

class VirtualClock final : public Clock {
  public:
    std::uint64_t monotonicNanos() const override;
    WallTime wallNow() const override;

    // Moves both readings forward.
    void advance(Duration by);
    // Moves only the wall clock, as a user changing the date would.
    void shiftWall(Duration by);

  private:
    friend class VirtualRuntime;
    mutable std::mutex mutex_;
    std::uint64_t monotonic_ = 1'000'000'000;                        // one second after boot
    WallTime wall_ = WallTime(std::chrono::seconds(1'800'000'000));  // a fixed day in 2027
};

class VirtualRuntime final : public Runtime {
  public:
    VirtualRuntime();
    ~VirtualRuntime() override;

    const Clock& clock() const override { return *clock_; }
    VirtualClock& virtualClock() { return *clock_; }
    const std::shared_ptr<MainQueue>& mainQueue() const override { return main_; }
    std::shared_ptr<Queue> makeSerialQueue(std::string label) override;
    const std::shared_ptr<Queue>& workers() const override { return workers_; }

    // Runs every job that is due now, also those they post for now; answers how many ran.
    std::size_t runUntilIdle();
    // Moves time forward by the duration, running each job at its due moment, in due order.
    void advance(Duration by);
    void advance(double secondsToAdvance) { advance(seconds(secondsToAdvance)); }
    // Moves time job by job until the predicate holds, for at most the limit; answers the predicate.
    bool advanceUntil(const std::function<bool()>& predicate, Duration limit);
    // Jobs waiting, due or not (cancelled ones excluded).
    std::size_t pendingCount() const;

    struct Core;

  private:
    std::shared_ptr<VirtualClock> clock_;
    std::shared_ptr<Core> core_;
    std::shared_ptr<MainQueue> main_;
    std::shared_ptr<Queue> workers_;
};

}  // namespace orvane::test

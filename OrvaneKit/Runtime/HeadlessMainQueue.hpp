// The main queue of tools and tests: an event loop of our own that runs on the thread calling run()
// or runUntil(). Other threads post to it at any time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "OrvaneKit/Runtime/Queue.hpp"

namespace orvane {

class HeadlessMainQueue final : public MainQueue {
  public:
    HeadlessMainQueue();
    ~HeadlessMainQueue() override;

    const std::string& label() const override { return label_; }
    void post(Job job) override;
    TimerHandle postAfter(Duration delay, Job job) override;
    TimerHandle postRepeating(Duration interval, Job job) override;
    bool isCurrent() const override;

    // Runs jobs until stop() is called.
    void run();
    // Runs jobs until the predicate holds (checked before the first job, after each one and every
    // millisecond while idle) or the timeout passes; answers whether the predicate held. A stop() also ends
    // it, answering the predicate's value at that moment.
    bool runUntil(const std::function<bool()>& predicate, Duration timeout);
    // Runs what is due now and returns.
    void runPending();
    // Ends run() or runUntil() as soon as the job under way returns. Safe from any thread.
    void stop();
    // Destroys the jobs and timers still waiting, and what they hold, without running them: for a loop
    // that has run for the last time, so that what they hold goes while the runtime still lives.
    void dropPending();

  private:
    struct Timed;
    using SteadyTime = std::chrono::steady_clock::time_point;

    static bool laterFirst(const std::shared_ptr<Timed>& a, const std::shared_ptr<Timed>& b);
    bool runLoop(const std::function<bool()>& predicate, SteadyTime until, bool waitForWork,
                 bool pollPredicate);
    TimerHandle schedule(SteadyTime due, Duration interval, Job job);

    const std::string label_ = "main";
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> ready_;
    std::vector<std::shared_ptr<Timed>> timers_;  // a heap ordered by due time, then sequence
    std::uint64_t sequence_ = 0;
    bool stopRequested_ = false;
    std::thread::id loopThread_;
};

}  // namespace orvane

/*
 * Runs posted jobs and timers one at a time on the thread that calls run, runUntil or runPending.
 * Other threads add work under mutex_ and signal wake_; immediate jobs go to ready_, timers to a
 * heap in timers_ ordered by due time. The three run methods are one loop with different settings
 * for deadline, waiting and polling, and it moves due timers to ready_ before taking the next job.
 * Jobs and predicates are called with the mutex released, so they may use the queue themselves.
 */
#include "OrvaneKit/Runtime/HeadlessMainQueue.hpp"

#include <algorithm>

namespace orvane {

namespace {
// About 3.15e18 ns, which still fits a signed 64-bit count when added to the current time; an
// unclamped delay could overflow.
constexpr Duration longestDelay = std::chrono::hours(24 * 365 * 100);
constexpr Duration predicatePollInterval = std::chrono::milliseconds(1);
}  // namespace

struct HeadlessMainQueue::Timed {
    SteadyTime due;
    std::uint64_t sequence;
    Duration interval;  // zero for a one-shot job
    Job job;
    std::shared_ptr<TimerControl> control;
};

HeadlessMainQueue::HeadlessMainQueue() : loopThread_(std::this_thread::get_id()) {}

HeadlessMainQueue::~HeadlessMainQueue() = default;

void HeadlessMainQueue::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(job));
    }
    wake_.notify_all();
}

TimerHandle HeadlessMainQueue::postAfter(Duration delay, Job job) {
    delay = std::clamp(delay, Duration::zero(), longestDelay);
    return schedule(std::chrono::steady_clock::now() + delay, Duration::zero(), std::move(job));
}

TimerHandle HeadlessMainQueue::postRepeating(Duration interval, Job job) {
    // The lower bound matters: an interval of zero would mark a one-shot job and would be the
    // divisor when runLoop skips missed firings.
    interval = std::clamp(interval, Duration(std::chrono::milliseconds(1)), longestDelay);
    return schedule(std::chrono::steady_clock::now() + interval, interval, std::move(job));
}

TimerHandle HeadlessMainQueue::schedule(SteadyTime due, Duration interval, Job job) {
    auto control = std::make_shared<TimerControl>();
    {
        std::lock_guard lock(mutex_);
        auto timed = std::make_shared<Timed>(Timed{due, sequence_++, interval, std::move(job), control});
        timers_.push_back(std::move(timed));
        std::push_heap(timers_.begin(), timers_.end(), laterFirst);
    }
    wake_.notify_all();
    return TimerHandle(control);
}

// True on the constructing thread until a loop starts elsewhere; after a loop returns, its thread
// still counts as current.
bool HeadlessMainQueue::isCurrent() const {
    std::lock_guard lock(mutex_);
    return loopThread_ == std::this_thread::get_id();
}

void HeadlessMainQueue::run() {
    runLoop([] { return false; }, SteadyTime::max(), true, false);
}

bool HeadlessMainQueue::runUntil(const std::function<bool()>& predicate, Duration timeout) {
    timeout = std::clamp(timeout, Duration::zero(), longestDelay);
    return runLoop(predicate, std::chrono::steady_clock::now() + timeout, true, true);
}

// Also runs jobs that those jobs post, and returns once nothing is ready.
void HeadlessMainQueue::runPending() {
    runLoop([] { return false; }, std::chrono::steady_clock::now(), false, false);
}

// The request stays set until a loop consumes it, so a stop made before a loop starts ends that
// loop before its first job. Jobs still queued remain for a later run.
void HeadlessMainQueue::stop() {
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    wake_.notify_all();
}

void HeadlessMainQueue::dropPending() {
    // Destroyed unlocked, and again until none is left: what they hold may post while it goes.
    while (true) {
        // Declared outside the locked block so that they are destroyed after the lock is released;
        // a destructor that posts needs mutex_ itself.
        std::deque<Job> ready;
        std::vector<std::shared_ptr<Timed>> timers;
        {
            std::lock_guard lock(mutex_);
            if (ready_.empty() && timers_.empty()) {
                return;
            }
            ready.swap(ready_);
            timers.swap(timers_);
        }
    }
}

bool HeadlessMainQueue::runLoop(const std::function<bool()>& predicate, SteadyTime until, bool waitForWork,
                                bool pollPredicate) {
    {
        std::lock_guard lock(mutex_);
        loopThread_ = std::this_thread::get_id();
    }
    while (true) {
        if (predicate()) {
            return true;
        }
        Job job;
        {
            std::unique_lock lock(mutex_);
            while (true) {
                if (stopRequested_) {
                    stopRequested_ = false;
                    lock.unlock();
                    return predicate();
                }
                const auto now = std::chrono::steady_clock::now();
                // Timers that are due move to the ready list in deadline order, so that a job posted
                // now never overtakes one that fell due earlier.
                while (!timers_.empty() && timers_.front()->due <= now) {
                    std::pop_heap(timers_.begin(), timers_.end(), laterFirst);
                    auto timed = std::move(timers_.back());
                    timers_.pop_back();
                    if (timed->control->isCancelled()) {
                        continue;
                    }
                    if (timed->interval == Duration::zero()) {
                        // Cancellation is checked again when the job's turn comes, since an
                        // earlier job may have cancelled the timer after it fell due.
                        ready_.push_back([control = timed->control, job = std::move(timed->job)] {
                            if (!control->isCancelled()) {
                                job();
                            }
                        });
                        continue;
                    }
                    // The job is copied because the timer goes back into the heap for its next
                    // firing, before this one has run.
                    ready_.push_back([control = timed->control, job = timed->job] {
                        if (!control->isCancelled()) {
                            job();
                        }
                    });
                    // Missed firings are skipped and the rhythm is kept. With interval 10, due 100
                    // and now 135, due becomes 110, then gains (25 / 10 + 1) * 10 = 30 and lands
                    // on 140.
                    timed->due += timed->interval;
                    if (timed->due <= now) {
                        timed->due += ((now - timed->due) / timed->interval + 1) * timed->interval;
                    }
                    timed->sequence = sequence_++;
                    timers_.push_back(std::move(timed));
                    std::push_heap(timers_.begin(), timers_.end(), laterFirst);
                }
                if (!ready_.empty()) {
                    job = std::move(ready_.front());
                    ready_.pop_front();
                    break;
                }
                // The deadline counts only when no job is ready, so ready work runs even after a
                // timeout of zero.
                if (!waitForWork || now >= until) {
                    lock.unlock();
                    return predicate();
                }
                auto wakeAt = until;
                if (pollPredicate) {
                    // The predicate may be made true by another thread without a post: look again soon.
                    wakeAt = std::min(wakeAt, now + predicatePollInterval);
                }
                if (!timers_.empty()) {
                    wakeAt = std::min(wakeAt, timers_.front()->due);
                }
                wake_.wait_until(lock, wakeAt);
                // Leaves with an empty job, so that the outer loop evaluates the predicate without
                // the lock.
                if (pollPredicate) {
                    break;
                }
            }
            if (!job) {
                continue;
            }
        }
        job();
    }
}

// std::push_heap keeps the largest element first; "larger" here means due later.
bool HeadlessMainQueue::laterFirst(const std::shared_ptr<Timed>& a, const std::shared_ptr<Timed>& b) {
    if (a->due != b->due) {
        return a->due > b->due;
    }
    // For equal due times the lower sequence number, scheduled earlier, runs first.
    return a->sequence > b->sequence;
}

}  // namespace orvane

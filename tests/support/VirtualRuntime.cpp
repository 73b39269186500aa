/*
 * Keeps the jobs of all queues in one map ordered by due time and runs them one at a time on the
 * thread that calls runUntilIdle, advance or advanceUntil. Queues hold no jobs themselves: posting
 * adds an entry to the shared Core, and runOne takes the earliest, moves the clock to its due time
 * and calls it. Since a single thread runs everything, every queue behaves serially, the workers
 * included.
 */
#include "tests/support/VirtualRuntime.hpp"

#include <algorithm>
#include <map>
#include <tuple>

namespace orvane::test {

std::uint64_t VirtualClock::monotonicNanos() const {
    std::lock_guard lock(mutex_);
    return monotonic_;
}

WallTime VirtualClock::wallNow() const {
    std::lock_guard lock(mutex_);
    return wall_;
}

// A negative duration counts as zero, so the monotonic reading cannot go back; shiftWall may move
// the wall clock either way.
void VirtualClock::advance(Duration by) {
    std::lock_guard lock(mutex_);
    monotonic_ += static_cast<std::uint64_t>(std::max(by, Duration::zero()).count());
    wall_ += std::chrono::duration_cast<WallTime::duration>(std::max(by, Duration::zero()));
}

void VirtualClock::shiftWall(Duration by) {
    std::lock_guard lock(mutex_);
    wall_ += std::chrono::duration_cast<WallTime::duration>(by);
}

namespace {
// A hundred years is about 3.15e18 ns, well below the 1.8e19 a 64-bit count holds, so adding a
// capped delay to the clock's reading does not wrap.
constexpr std::uint64_t longestDelayNanos = 100ull * 365 * 24 * 3600 * 1'000'000'000ull;

std::uint64_t nanos(Duration d) {
    return std::min(static_cast<std::uint64_t>(std::max(d, Duration::zero()).count()), longestDelayNanos);
}
}  // namespace

// Shared by the runtime and its queues, so a queue that outlives the runtime can still be posted
// to, though nothing runs its jobs then.
struct VirtualRuntime::Core {
    struct Entry {
        // Only compared by address in isCurrent, not dereferenced, so an entry may outlive its
        // queue.
        const Queue* queue;
        Job job;
        std::shared_ptr<TimerControl> control;  // null for plain posts
        std::uint64_t interval;                 // zero for one-shot jobs
    };

    explicit Core(std::shared_ptr<VirtualClock> clock) : clock(std::move(clock)) {}

    void add(std::uint64_t due, Entry entry) {
        std::lock_guard lock(mutex);
        // The sequence number keeps keys unique and breaks ties in posting order: (5, 0) runs
        // before (5, 1), while a later (3, 2) runs before both.
        entries.emplace(std::make_pair(due, sequence++), std::move(entry));
    }

    // Takes the first job due at or before `limit`, moving the clock to its due moment.
    bool runOne(std::uint64_t limit) {
        Entry entry;
        {
            std::lock_guard lock(mutex);
            auto it = entries.begin();
            // Cancelled entries are dropped as they reach the front, without moving the clock to
            // their due time.
            while (it != entries.end() && it->second.control && it->second.control->isCancelled()) {
                it = entries.erase(it);
            }
            if (it == entries.end() || it->first.first > limit) {
                return false;
            }
            const auto due = it->first.first;
            entry = std::move(it->second);
            entries.erase(it);
            const auto now = clock->monotonicNanos();
            // A job can be overdue if the clock was moved directly; it then runs at the present
            // time.
            if (due > now) {
                clock->advance(Duration(due - now));
            }
            if (entry.interval != 0) {
                // Queued again before the job runs, with the same control, so a job that cancels
                // its own timer also stops the next round. Missed rounds are skipped: due at 20
                // with interval 10 and the clock at 55, the next is at 65.
                entries.emplace(std::make_pair(std::max(due, now) + entry.interval, sequence++), entry);
            }
        }
        // The job runs without the mutex, so it can post. The previous queue is restored
        // afterwards because a job may itself drive the runtime.
        const Queue* previous = current;
        current = entry.queue;
        entry.job();
        current = previous;
        return true;
    }

    std::shared_ptr<VirtualClock> clock;
    mutable std::mutex mutex;
    std::map<std::pair<std::uint64_t, std::uint64_t>, Entry> entries;
    std::uint64_t sequence = 0;
    const Queue* current = nullptr;  // only read and written on the thread that runs jobs
};

namespace {

template <class Base>
class VirtualQueue final : public Base {
  public:
    VirtualQueue(std::string label, std::shared_ptr<VirtualRuntime::Core> core)
        : label_(std::move(label)), core_(std::move(core)) {}

    const std::string& label() const override { return label_; }
    void post(Job job) override {
        core_->add(core_->clock->monotonicNanos(), {this, std::move(job), nullptr, 0});
    }
    TimerHandle postAfter(Duration delay, Job job) override {
        auto control = std::make_shared<TimerControl>();
        core_->add(core_->clock->monotonicNanos() + nanos(delay), {this, std::move(job), control, 0});
        return TimerHandle(control);
    }
    TimerHandle postRepeating(Duration interval, Job job) override {
        // At least one millisecond, because an interval of zero marks a one-shot entry. The first
        // run comes after one full step, not at once.
        const auto step = std::max<std::uint64_t>(nanos(interval), 1'000'000);
        auto control = std::make_shared<TimerControl>();
        core_->add(core_->clock->monotonicNanos() + step, {this, std::move(job), control, step});
        return TimerHandle(control);
    }
    bool isCurrent() const override { return core_->current == this; }

  private:
    std::string label_;
    std::shared_ptr<VirtualRuntime::Core> core_;
};

}  // namespace

// Members are initialised in the order the class declares them: the core needs the clock, and the
// queues need the core.
VirtualRuntime::VirtualRuntime()
    : clock_(std::make_shared<VirtualClock>()),
      core_(std::make_shared<Core>(clock_)),
      main_(std::make_shared<VirtualQueue<MainQueue>>("main", core_)),
      workers_(std::make_shared<VirtualQueue<Queue>>("orvane.workers", core_)) {}

VirtualRuntime::~VirtualRuntime() {
    // Jobs may hold queues that hold the core: break the cycle.
    std::map<std::pair<std::uint64_t, std::uint64_t>, Core::Entry> dropped;
    {
        std::lock_guard lock(core_->mutex);
        // The entries are destroyed only after the lock is released, since destroying a job may
        // run code that posts and so takes the same mutex.
        dropped.swap(core_->entries);
    }
}

std::shared_ptr<Queue> VirtualRuntime::makeSerialQueue(std::string label) {
    return std::make_shared<VirtualQueue<Queue>>(std::move(label), core_);
}

// Does not return while jobs keep posting others for now; repeating timers do end it, as their
// next round lies at least a millisecond ahead.
std::size_t VirtualRuntime::runUntilIdle() {
    std::size_t ran = 0;
    while (core_->runOne(clock_->monotonicNanos())) {
        ++ran;
    }
    return ran;
}

void VirtualRuntime::advance(Duration by) {
    // The target is fixed at the start. With the clock at 1 s, advancing 3 s past a job due at 2 s
    // runs it at 2 s and then moves the clock on to 4 s.
    const auto target = clock_->monotonicNanos() + nanos(by);
    while (core_->runOne(target)) {
    }
    const auto now = clock_->monotonicNanos();
    if (target > now) {
        clock_->advance(Duration(target - now));
    }
}

bool VirtualRuntime::advanceUntil(const std::function<bool()>& predicate, Duration limit) {
    const auto target = clock_->monotonicNanos() + nanos(limit);
    // Asked before each job, so if it already holds nothing runs and time stands still. When no
    // job is left within the limit, the clock goes to the target and the predicate is asked once
    // more.
    while (!predicate()) {
        if (!core_->runOne(target)) {
            const auto now = clock_->monotonicNanos();
            if (target > now) {
                clock_->advance(Duration(target - now));
            }
            return predicate();
        }
    }
    return true;
}

std::size_t VirtualRuntime::pendingCount() const {
    std::lock_guard lock(core_->mutex);
    // Cancelled entries behind the front are still in the map, so they have to be left out here.
    return static_cast<std::size_t>(
        std::count_if(core_->entries.begin(), core_->entries.end(),
                      [](const auto& e) { return !(e.second.control && e.second.control->isCancelled()); }));
}

}  // namespace orvane::test

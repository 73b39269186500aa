/*
 * Checks the queues and clocks that the rest of the program runs on: the real runtime with its
 * serial queues, the main queue that is pumped by the thread calling it, and the virtual runtime
 * whose time is moved by hand. Tests on real threads wait through runUntil with a generous limit
 * and pass results through atomics. The virtual ones compare exact times. The last two tests let
 * handles and queues outlive their runtime.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "OrvaneKit/Runtime/HeadlessMainQueue.hpp"
#include "OrvaneKit/Runtime/SystemRuntime.hpp"
#include "tests/support/VirtualRuntime.hpp"

using namespace orvane;
using namespace std::chrono_literals;

namespace {

// The order of the members matters: runtime is built from main, so main has to be declared first.
struct SystemRuntimeTest : ::testing::Test {
    std::shared_ptr<HeadlessMainQueue> main = std::make_shared<HeadlessMainQueue>();
    SystemRuntime runtime{main};
};

TEST_F(SystemRuntimeTest, SerialQueueRunsJobsOneAtATimeInPostOrder) {
    auto queue = runtime.makeSerialQueue("orvane.test");
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::vector<int> order;
    std::atomic<int> done{0};
    constexpr int perThread = 500;
    std::vector<std::thread> posters;
    std::mutex postMutex;  // posts from two threads, each thread's own order must hold
    for (int t = 0; t < 2; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                // The value tells both poster and position: 730 is job 230 of poster 1, since 730
                // / 500 is 1.
                queue->post([&, value = t * perThread + i] {
                    // fetch_add answers the count before adding, so anything but 0 means another
                    // job is still inside.
                    if (running.fetch_add(1) != 0) {
                        overlapped = true;
                    }
                    EXPECT_TRUE(queue->isCurrent());
                    order.push_back(value);  // only ever touched by the queue's jobs
                    running.fetch_sub(1);
                    // Counted after the push, so once done reaches the total, the test thread can
                    // read order without a lock.
                    done.fetch_add(1);
                });
            }
        });
    }
    for (auto& poster : posters) {
        poster.join();
    }
    ASSERT_TRUE(main->runUntil([&] { return done.load() == 2 * perThread; }, 10s));
    // The last counted job may still be returning at this point. This one can only run after it
    // has ended.
    queue->post([&] { done.fetch_add(1); });
    ASSERT_TRUE(main->runUntil([&] { return done.load() == 2 * perThread + 1; }, 10s));
    EXPECT_FALSE(overlapped.load());
    EXPECT_FALSE(queue->isCurrent());
    // Each poster's jobs keep their relative order.
    for (int t = 0; t < 2; ++t) {
        // Starts below 0, the first value of poster 0, so that EXPECT_GT also holds for the first
        // job.
        int last = -1;
        for (int value : order) {
            if (value / perThread == t) {
                EXPECT_GT(value, last);
                last = value;
            }
        }
    }
}

TEST_F(SystemRuntimeTest, TimersFireAfterTheirDelayAndCancelledOnesNever) {
    auto queue = runtime.makeSerialQueue("orvane.test");
    std::atomic<bool> fired{false};
    std::atomic<bool> cancelledFired{false};
    std::atomic<int> ticks{0};
    const auto start = std::chrono::steady_clock::now();
    std::atomic<std::int64_t> firedAfterMs{-1};
    // The returned handle is dropped here, and the timer must fire all the same: letting go of a
    // handle does not cancel.
    queue->postAfter(30ms, [&] {
        // Stored before fired is set, so the wait below cannot end while this still holds -1.
        firedAfterMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        fired = true;
    });
    auto cancelled = queue->postAfter(20ms, [&] { cancelledFired = true; });
    cancelled.cancel();
    auto repeating = queue->postRepeating(5ms, [&] { ticks.fetch_add(1); });
    ASSERT_TRUE(main->runUntil([&] { return fired.load() && ticks.load() >= 3; }, 10s));
    repeating.cancel();
    // Let a tick that was already due drain, then no more may come.
    std::this_thread::sleep_for(20ms);
    // The count is taken only after the pause, because a tick may have been under way during
    // cancel(). The next 30 ms would have room for about six more.
    const int ticksAfterCancel = ticks.load();
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(ticks.load(), ticksAfterCancel);
    EXPECT_GE(firedAfterMs.load(), 30);
    EXPECT_FALSE(cancelledFired.load());
    EXPECT_TRUE(repeating.isCancelled());
}

TEST_F(SystemRuntimeTest, WorkerPoolRunsJobsSideBySide) {
    std::atomic<int> inside{0};
    std::atomic<bool> sawTwo{false};
    std::atomic<int> done{0};
    for (int i = 0; i < 2; ++i) {
        runtime.workers()->post([&] {
            inside.fetch_add(1);
            const auto until = std::chrono::steady_clock::now() + 5s;
            while (inside.load() < 2 && std::chrono::steady_clock::now() < until) {
                std::this_thread::yield();
            }
            sawTwo = sawTwo || inside.load() == 2;
            done.fetch_add(1);
        });
    }
    ASSERT_TRUE(main->runUntil([&] { return done.load() == 2; }, 10s));
    EXPECT_TRUE(sawTwo.load());
}

TEST(HeadlessMainQueueTest, RunsPostsAndTimersInDueOrderOnItsThread) {
    HeadlessMainQueue main;
    std::vector<std::string> order;
    // Posted before the shorter timer on purpose: the due time must decide, not the order of
    // posting.
    main.postAfter(20ms, [&] { order.push_back("late"); });
    main.postAfter(10ms, [&] { order.push_back("early"); });
    main.post([&] {
        EXPECT_TRUE(main.isCurrent());
        order.push_back("now");
    });
    std::thread other([&] { main.post([&] { order.push_back("other thread"); }); });
    // Joining before the queue runs fixes the order: this post is surely in the queue behind
    // "now". Its job still runs on the test's thread, so the vector needs no lock.
    other.join();
    ASSERT_TRUE(main.runUntil([&] { return order.size() == 4; }, 5s));
    EXPECT_EQ(order, (std::vector<std::string>{"now", "other thread", "early", "late"}));
}

TEST(HeadlessMainQueueTest, RunUntilAnswersFalseAtTheTimeoutAndStopEndsRun) {
    HeadlessMainQueue main;
    EXPECT_FALSE(main.runUntil([] { return false; }, 20ms));

    int ticks = 0;
    auto timer = main.postRepeating(2ms, [&] {
        // Stops from inside the third tick, so run() returns before a fourth can be counted.
        if (++ticks == 3) {
            main.stop();
        }
    });
    std::thread watchdog;
    main.run();  // returns only through stop()
    EXPECT_EQ(ticks, 3);
    timer.cancel();
    // Time for about five more periods of 2 ms, in which the cancelled timer must stay silent.
    main.runUntil([] { return false; }, 10ms);
    EXPECT_EQ(ticks, 3);
}

TEST(HeadlessMainQueueTest, DropPendingDestroysWaitingJobsUnrunAlsoThoseTheirDestructionPosts) {
    auto main = std::make_shared<HeadlessMainQueue>();
    bool ran = false;
    auto held = std::make_shared<int>(0);
    // Its destruction posts once more, as a session let go by a dropped report does.
    auto poster = std::shared_ptr<int>(new int(0), [&](int* value) {
        delete value;
        // Posted while dropPending is destroying jobs. If that took only the jobs it found at the
        // start, this one would be left over and set ran in runUntil below.
        main->post([&, held] { ran = true; });
    });
    main->post([&, poster] { ran = true; });
    main->postAfter(1ms, [&, held] { ran = true; });
    main->postRepeating(1ms, [&, held] { ran = true; });
    // Now the job posted above holds the last reference, so the deleter runs when that job is
    // destroyed.
    poster.reset();
    std::weak_ptr<int> watched = held;
    // From here only the waiting timer jobs keep the integer alive, and the weak pointer shows
    // whether they were really destroyed.
    held.reset();

    main->dropPending();
    EXPECT_TRUE(watched.expired());
    main->runUntil([] { return false; }, 10ms);
    EXPECT_FALSE(ran);
}

TEST(VirtualRuntimeTest, TimeMovesOnlyWhenTheTestAdvancesIt) {
    test::VirtualRuntime runtime;
    auto queue = runtime.makeSerialQueue("orvane.session");
    const auto startNanos = runtime.clock().monotonicNanos();
    const auto startWall = runtime.clock().wallNow();
    bool timedOut = false;
    auto connectTimer = queue->postAfter(seconds(10.0), [&] { timedOut = true; });

    runtime.advance(9.9);
    EXPECT_FALSE(timedOut);
    // The two steps must add up to exactly ten seconds, and a timer due at that very moment counts
    // as due.
    runtime.advance(0.1);
    EXPECT_TRUE(timedOut);
    EXPECT_EQ(runtime.clock().monotonicNanos() - startNanos, 10'000'000'000u);
    EXPECT_EQ(runtime.clock().wallNow() - startWall, 10s);

    bool cancelledRan = false;
    auto other = queue->postAfter(1s, [&] { cancelledRan = true; });
    runtime.advance(0.5);
    other.cancel();
    runtime.advance(1.0);
    EXPECT_FALSE(cancelledRan);
    // A cancelled timer must leave no entry behind, not merely stay silent.
    EXPECT_EQ(runtime.pendingCount(), 0u);
}

TEST(VirtualRuntimeTest, RepeatingTimersTickOnFixedDeadlinesAndKnowTheirQueue) {
    test::VirtualRuntime runtime;
    auto queue = runtime.makeSerialQueue("orvane.session");
    std::vector<std::uint64_t> tickTimes;
    const auto start = runtime.clock().monotonicNanos();
    TimerHandle timer;
    // The callback captures the handle by reference, which is why the handle is declared first: it
    // is assigned before the first tick can use it.
    timer = queue->postRepeating(seconds(2.0), [&] {
        EXPECT_TRUE(queue->isCurrent());
        EXPECT_FALSE(runtime.mainQueue()->isCurrent());
        tickTimes.push_back(runtime.clock().monotonicNanos() - start);
        if (tickTimes.size() == 3) {
            timer.cancel();
        }
    });
    // One call crosses many deadlines, yet each tick must read its own time on the clock: 2, 4 and
    // 6 seconds, not 60.
    runtime.advance(60.0);
    EXPECT_EQ(tickTimes, (std::vector<std::uint64_t>{2'000'000'000, 4'000'000'000, 6'000'000'000}));

    int posted = 0;
    runtime.mainQueue()->post([&] {
        ++posted;
        runtime.mainQueue()->post([&] { ++posted; });
    });
    // The job posted by the first job is run and counted in the same call.
    EXPECT_EQ(runtime.runUntilIdle(), 2u);
    EXPECT_EQ(posted, 2);
    // The condition already holds, so a time limit of zero is enough.
    EXPECT_TRUE(runtime.advanceUntil([&] { return posted == 2; }, 0s));
}

TEST(ClockTest, SecondsConvertsSettingsValuesSafely) {
    struct Case {
        double input;
        Duration expected;
    };
    // Negative values and NaN become zero, and values too large for Duration become its maximum.
    // Converting such doubles to an integer directly would be undefined behaviour.
    const Case cases[] = {
        {0.1, 100ms},
        {2.5, 2500ms},
        {0.0, 0ns},
        {-3.0, 0ns},
        {std::nan(""), 0ns},
        {std::numeric_limits<double>::infinity(), Duration::max()},
        {1e300, Duration::max()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(seconds(c.input), c.expected) << c.input;
    }
    const auto a = monotonicNanos();
    const auto b = monotonicNanos();
    // Two reads close together may give the same value, so equality is allowed.
    EXPECT_LE(a, b);
}

}  // namespace

namespace {

TEST(SystemRuntimeLifetimeTest, ATimerHandleMayOutliveTheRuntimeAndItsQueue) {
    TimerHandle kept;
    {
        auto main = std::make_shared<HeadlessMainQueue>();
        SystemRuntime runtime(main);
        auto queue = runtime.makeSerialQueue("orvane.test");
        // An hour, so that the timer is certainly still waiting when the runtime ends.
        kept = queue->postAfter(std::chrono::hours(1), [] {});
    }
    kept.cancel();  // the timer went with the io_context: ASan checks nothing is reached
}

// The runtime owns its io_context alone: ending it destroys the work still waiting (and what that work
// holds) without anyone draining the loop, and a queue that outlives it takes no more work.
TEST(SystemRuntimeLifetimeTest, TheRuntimeEndsWithItsWaitingWorkAndQueuesThatOutliveItDoNothing) {
    auto token = std::make_shared<int>(0);  // held by every job below
    std::shared_ptr<Queue> outliving;
    TimerHandle repeating;
    {
        auto main = std::make_shared<HeadlessMainQueue>();
        SystemRuntime runtime(main);
        outliving = runtime.makeSerialQueue("orvane.test");
        outliving->postAfter(std::chrono::hours(1), [token] {});
        repeating = outliving->postRepeating(std::chrono::hours(1), [token] {});
        // A job that waits on the queue behind one that is still running when the runtime ends.
        std::atomic<bool> started{false};
        outliving->post([&started] {
            // The job touches started only before it sleeps, because that variable is destroyed
            // before the runtime at the end of this scope.
            started = true;
            std::this_thread::sleep_for(50ms);
        });
        outliving->post([token] {});
        // Without this wait the scope could end before the first job runs, and the next one would
        // not be waiting behind a running job.
        while (!started) {
            std::this_thread::yield();
        }
    }
    EXPECT_EQ(token.use_count(), 1) << "work that waited kept what it holds after the runtime ended";

    bool ran = false;
    outliving->post([token, &ran] { ran = true; });
    const TimerHandle late = outliving->postAfter(0ms, [token, &ran] { ran = true; });
    // Both calls must have let go of their jobs at once: a job kept by the dead queue would still
    // hold the token.
    EXPECT_EQ(token.use_count(), 1);
    EXPECT_FALSE(outliving->isCurrent());
    late.cancel();
    repeating.cancel();
    outliving.reset();
    EXPECT_FALSE(ran);
}

}  // namespace

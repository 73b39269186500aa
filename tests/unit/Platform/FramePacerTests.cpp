#include <gtest/gtest.h>

#include <random>

#include "OrvaneKit/Platform/FramePacer.hpp"

namespace orvane {
namespace {

constexpr std::uint64_t ms = 1'000'000;
constexpr std::uint64_t interval = 1'000'000'000 / 60;

// A source painting at exactly the rate with up to 6 ms of jitter either way: a rule of "not sooner
// than one interval after the last" drops about half of the early ones; the pacer drops none.
TEST(FramePacer, JitteredPaintsAtTheRateAllGo) {
    FramePacer pacer(interval);
    std::mt19937 random(3);
    std::uniform_int_distribution<std::int64_t> jitter(-6 * std::int64_t(ms), 6 * std::int64_t(ms));
    int dropped = 0;
    for (std::uint64_t i = 1; i <= 6000; ++i) {
        const std::uint64_t now = 10 * 1'000'000'000ull + i * interval + std::uint64_t(jitter(random));
        dropped += pacer.admit(now) ? 0 : 1;
    }
    EXPECT_EQ(dropped, 0);
}

// Offered far more than the rate, in bursts or steadily, it never lets more than the rate plus the
// burst through in any second, and the average stays at the rate.
TEST(FramePacer, FasterSourcesAreHeldToTheRate) {
    for (const std::uint64_t step : {1 * ms, 5 * ms, 9 * ms, interval - 1}) {
        FramePacer pacer(interval);
        std::vector<std::uint64_t> passed;
        for (std::uint64_t now = 0; now < 10 * 1'000'000'000ull; now += step) {
            if (pacer.admit(now)) {
                passed.push_back(now);
            }
        }
        for (std::size_t i = 62; i < passed.size(); ++i) {
            EXPECT_GE(passed[i] - passed[i - 62], 1'000'000'000ull) << "step " << step;
        }
        EXPECT_NEAR(double(passed.size()), 600.0, 3.0) << "step " << step;
    }
}

TEST(FramePacer, SaysWhenTheNextPictureMayGo) {
    FramePacer pacer(10 * ms, 2);
    EXPECT_EQ(pacer.nextAllowed(100 * ms), 100 * ms);
    EXPECT_TRUE(pacer.admit(100 * ms));
    EXPECT_TRUE(pacer.admit(100 * ms));
    EXPECT_EQ(pacer.nextAllowed(100 * ms), 110 * ms);
    EXPECT_FALSE(pacer.admit(104 * ms));
    EXPECT_EQ(pacer.nextAllowed(104 * ms), 110 * ms);
    // After a long pause the credit is two pictures, no more.
    EXPECT_TRUE(pacer.admit(500 * ms));
    EXPECT_TRUE(pacer.admit(500 * ms));
    EXPECT_FALSE(pacer.admit(500 * ms));
    // A clock read that went backwards refills nothing.
    EXPECT_FALSE(pacer.admit(400 * ms));
    EXPECT_EQ(pacer.nextAllowed(400 * ms), 510 * ms);
}

}  // namespace
}  // namespace orvane

/*
 * Drives PairingCodes with predictable bytes and with times passed in as nanosecond counts, so
 * nothing waits on a real clock. Codes come from current, and redeem judges them for an address.
 * Failures are counted per address, and both a code's age and a refusal depend on the time given.
 */
#include "OrvaneKit/Web/PairingCodes.hpp"

#include <gtest/gtest.h>

namespace orvane {
namespace {

constexpr std::uint64_t second = 1'000'000'000ULL;

// Bytes counting up from a start, so codes are known and differ from call to call.
PairingCodes::RandomSource counting(std::uint8_t start = 0) {
    // Shared, so that copies of the returned function go on from one counter; it wraps from 255 to
    // 0.
    auto next = std::make_shared<std::uint8_t>(start);
    return [next](std::size_t count) {
        std::vector<std::uint8_t> bytes(count);
        for (auto& byte : bytes) {
            byte = (*next)++;
        }
        return bytes;
    };
}

TEST(PairingCodes, CodesHaveEightCharactersWithoutLookAlikes) {
    PairingCodes codes(counting(200));  // reaches the bytes above 247 that must be skipped
    // 301 seconds is just over a code's life, so each round gets a fresh one.
    for (int round = 0; round < 40; ++round) {
        const std::string code = codes.current(round * 301 * second);
        ASSERT_EQ(code.size(), 8u);
        for (char c : code) {
            EXPECT_EQ(std::string_view("01OIL").find(c), std::string_view::npos) << code;
            EXPECT_NE(PairingCodes::alphabet.find(c), std::string_view::npos) << code;
        }
    }
}

TEST(PairingCodes, CodeIsUsedOnceAndExpiresAfterFiveMinutes) {
    PairingCodes codes(counting());
    const std::string first = codes.current(0);
    EXPECT_EQ(codes.current(299 * second), first);
    EXPECT_EQ(codes.redeem(first, "10.0.0.2", 10 * second), PairingCodes::Verdict::accepted);
    EXPECT_EQ(codes.redeem(first, "10.0.0.2", 11 * second), PairingCodes::Verdict::expired);

    const std::string second_ = codes.current(20 * second);
    EXPECT_NE(second_, first);
    // Made at 20 s, the code is exactly 300 s old at 320 s: the limit itself already counts as
    // expired.
    EXPECT_EQ(codes.redeem(second_, "10.0.0.2", 320 * second), PairingCodes::Verdict::expired);
    EXPECT_NE(codes.current(320 * second), second_);
}

TEST(PairingCodes, MoreThanFiveFailuresInAMinuteRefuseTheAddressForAMinute) {
    PairingCodes codes(counting());
    const std::string code = codes.current(0);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(codes.redeem("WRONG234", "10.0.0.2", (10 + i) * second), PairingCodes::Verdict::wrong);
    }
    EXPECT_FALSE(codes.isThrottled("10.0.0.2", 15 * second));
    // The sixth failure is still answered with wrong, but it starts the refusal: 16 s + 60 s = 76
    // s, which leaves 6 s at 70 s.
    EXPECT_EQ(codes.redeem("WRONG234", "10.0.0.2", 16 * second), PairingCodes::Verdict::wrong);
    // The right code no longer helps that address; another address is not affected.
    EXPECT_EQ(codes.redeem(code, "10.0.0.2", 17 * second), PairingCodes::Verdict::throttled);
    EXPECT_FALSE(codes.isThrottled("10.0.0.3", 17 * second));
    EXPECT_TRUE(codes.isThrottled("10.0.0.2", 75 * second));
    EXPECT_EQ(codes.throttledFor("10.0.0.2", 70 * second), 6 * second);
    // The refused attempt at 17 s neither spent the code nor prolonged the wait.
    EXPECT_EQ(codes.redeem(code, "10.0.0.2", 77 * second), PairingCodes::Verdict::accepted);
}

TEST(PairingCodes, SpentCodesAreToldApartFromWrongOnesAndAreNoGuesses) {
    PairingCodes codes(counting());
    const std::string used = codes.current(0);
    ASSERT_EQ(codes.redeem(used, "10.0.0.2", 1 * second), PairingCodes::Verdict::accepted);
    const std::string expired = codes.current(2 * second);
    const std::string inForce = codes.current(400 * second);
    ASSERT_NE(inForce, expired);
    // A tablet that opens an old address again and again is told so, and is not throttled for it.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(codes.redeem(used, "10.0.0.2", (401 + i) * second), PairingCodes::Verdict::expired);
        EXPECT_EQ(codes.redeem(expired, "10.0.0.2", (401 + i) * second), PairingCodes::Verdict::expired);
    }
    // The twenty stale attempts within ten seconds would have throttled the address had they
    // counted as failures.
    EXPECT_EQ(codes.redeem("WRONG234", "10.0.0.2", 420 * second), PairingCodes::Verdict::wrong);
    EXPECT_EQ(codes.redeem(inForce, "10.0.0.2", 421 * second), PairingCodes::Verdict::accepted);
}

TEST(PairingCodes, FailuresSpreadOverMoreThanAMinuteDoNotThrottle) {
    PairingCodes codes(counting());
    (void)codes.current(0);
    // Failures fall 15 s apart, from 0 to 165 s, so a minute holds five at most, even with both
    // ends counted. A refusal begun by the last one would still show at 180 s.
    for (int i = 0; i < 12; ++i) {
        codes.recordFailure("10.0.0.2", static_cast<std::uint64_t>(i) * 15 * second);
    }
    EXPECT_FALSE(codes.isThrottled("10.0.0.2", 180 * second));
}

}  // namespace
}  // namespace orvane

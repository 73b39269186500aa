// The one-time codes that let a browser pair: eight characters without look-alike letters, valid for
// five minutes and one use, and a throttle that refuses an address for a minute once it has failed
// more than five times in a minute (wrong codes and unknown tokens count alike). Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class PairingCodes {
  public:
    // No 0/O, 1/I/L: a code is read off a screen and typed or scanned on another device.
    static constexpr std::string_view alphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
    static constexpr std::size_t codeLength = 8;
    static constexpr std::uint64_t lifetimeNanos = 300'000'000'000ULL;
    static constexpr std::size_t maxFailures = 5;
    static constexpr std::uint64_t failureWindowNanos = 60'000'000'000ULL;
    static constexpr std::uint64_t lockoutNanos = 60'000'000'000ULL;

    using RandomSource = std::function<std::vector<std::uint8_t>(std::size_t count)>;

    // A code that was in force once (used or expired) is told apart from a wrong one, and is no guess:
    // it does not count as a failure.
    enum class Verdict { accepted, wrong, expired, throttled };
    // How many spent codes are remembered to tell them apart from wrong ones.
    static constexpr std::size_t spentCodesKept = 16;

    explicit PairingCodes(RandomSource random);

    // The code in force at `now`: a new one when there is none, it has expired or it was used.
    std::string current(std::uint64_t now);
    // Uses the code when it is the one in force and the address is not throttled; a refusal counts
    // as a failure of the address.
    Verdict redeem(std::string_view code, const std::string& address, std::uint64_t now);
    // Whether the address is refused at `now`, whatever it presents.
    bool isThrottled(const std::string& address, std::uint64_t now);
    // How long the address is still refused at `now`; 0 when it is not.
    std::uint64_t throttledFor(const std::string& address, std::uint64_t now);
    // Counts a failed attempt (a wrong code or token) of the address.
    void recordFailure(const std::string& address, std::uint64_t now);

  private:
    struct Attempts {
        std::deque<std::uint64_t> failures;
        std::optional<std::uint64_t> refusedUntil;
    };

    std::string makeCode();
    void spendLocked();
    std::uint64_t throttledLocked(const std::string& address, std::uint64_t now);
    void failLocked(const std::string& address, std::uint64_t now);

    const RandomSource random_;
    std::mutex lock_;
    std::optional<std::string> code_;
    std::uint64_t issuedAt_ = 0;
    std::deque<std::string> spent_;
    std::map<std::string, Attempts> attempts_;
};

}  // namespace orvane

/*
 * Keeps one pairing code in force and, for each address, the recent failures that can lead to a
 * lockout. current() makes or renews the code, redeem() uses it up, and a miss goes to
 * failLocked(). Methods ending in Locked expect the caller to hold lock_, which is not recursive.
 * Times must come from one clock that never runs backwards, since the differences are unsigned.
 */
#include "OrvaneKit/Web/PairingCodes.hpp"

#include <algorithm>

namespace orvane {

PairingCodes::PairingCodes(RandomSource random) : random_(std::move(random)) {}

std::string PairingCodes::makeCode() {
    // Rejection sampling keeps every character equally likely: 248 is the largest multiple of 31
    // below 256.
    constexpr unsigned limit = 256 - 256 % alphabet.size();
    std::string code;
    while (code.size() < codeLength) {
        for (std::uint8_t byte : random_(codeLength * 2)) {
            // Byte 35 gives 35 % 31 = 4, the letter E, while byte 250 is dropped; the length test
            // discards the bytes left over.
            if (byte < limit && code.size() < codeLength) {
                code += alphabet[byte % alphabet.size()];
            }
        }
    }
    return code;
}

void PairingCodes::spendLocked() {
    spent_.push_back(*code_);
    if (spent_.size() > spentCodesKept) {
        spent_.pop_front();
    }
    code_.reset();
}

std::string PairingCodes::current(std::uint64_t now) {
    std::lock_guard guard(lock_);
    if (code_ && now - issuedAt_ >= lifetimeNanos) {
        spendLocked();
    }
    if (!code_) {
        code_ = makeCode();
        issuedAt_ = now;
    }
    return *code_;
}

PairingCodes::Verdict PairingCodes::redeem(std::string_view code, const std::string& address,
                                           std::uint64_t now) {
    std::lock_guard guard(lock_);
    // Tested before the code, so a refused address cannot use up the code even when it is right.
    if (throttledLocked(address, now) > 0) {
        return Verdict::throttled;
    }
    if (code_ && code == *code_) {
        // current() may not have run since the code ran out, so its age is tested here too.
        const bool inForce = now - issuedAt_ < lifetimeNanos;
        spendLocked();
        return inForce ? Verdict::accepted : Verdict::expired;
    }
    if (std::find(spent_.begin(), spent_.end(), code) != spent_.end()) {
        return Verdict::expired;
    }
    failLocked(address, now);
    return Verdict::wrong;
}

bool PairingCodes::isThrottled(const std::string& address, std::uint64_t now) {
    return throttledFor(address, now) > 0;
}

std::uint64_t PairingCodes::throttledFor(const std::string& address, std::uint64_t now) {
    std::lock_guard guard(lock_);
    return throttledLocked(address, now);
}

void PairingCodes::recordFailure(const std::string& address, std::uint64_t now) {
    std::lock_guard guard(lock_);
    failLocked(address, now);
}

std::uint64_t PairingCodes::throttledLocked(const std::string& address, std::uint64_t now) {
    auto found = attempts_.find(address);
    if (found == attempts_.end() || !found->second.refusedUntil) {
        return 0;
    }
    if (now < *found->second.refusedUntil) {
        return *found->second.refusedUntil - now;
    }
    attempts_.erase(found);
    return 0;
}

// Failures 60 s old or more leave the window first. With failures at 0, 10, 20, 30, 40 and 50 s,
// the sixth makes the size 6 > 5 and refuses the address until 110 s.
void PairingCodes::failLocked(const std::string& address, std::uint64_t now) {
    Attempts& attempts = attempts_[address];
    while (!attempts.failures.empty() && now - attempts.failures.front() >= failureWindowNanos) {
        attempts.failures.pop_front();
    }
    attempts.failures.push_back(now);
    if (attempts.failures.size() > maxFailures) {
        attempts.refusedUntil = now + lockoutNanos;
        attempts.failures.clear();
    }
}

}  // namespace orvane

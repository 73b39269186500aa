/*
 * Hands out one short-lived pairing code at a time and limits wrong guesses per address. Asking
 * for the current code creates one when none is live; redeeming it uses it up. Callers supply the
 * time in nanoseconds, and it must not run backwards, because the ages are unsigned differences.
 * The methods ending in Locked expect lock_ to be held already.
 */
#include "OrvaneKit/Web/PairingCodes.hpp"

namespace orvane {

PairingCodes::PairingCodes(RandomSource random) : random_(std::move(random)) {}

std::string PairingCodes::makeCode() {
    // Rejection sampling keeps every character equally likely: 248 is the largest multiple of 31
    // below 256.
    constexpr unsigned limit = 256 - 256 % alphabet.size();
    std::string code;
    while (code.size() < codeLength) {
        // With 31 characters, byte 35 picks index 4 (35 % 31), while byte 250 is dropped; the
        // outer loop draws again if too few bytes pass.
        for (std::uint8_t byte : random_(codeLength * 2)) {
            if (byte < limit && code.size() < codeLength) {
                code += alphabet[byte % alphabet.size()];
            }
        }
    }
    return code;
}

std::string PairingCodes::current(std::uint64_t now) {
    std::lock_guard guard(lock_);
    if (!code_ || now - issuedAt_ >= lifetimeNanos) {
        code_ = makeCode();
        issuedAt_ = now;
    }
    return *code_;
}

PairingCodes::Verdict PairingCodes::redeem(std::string_view code, const std::string& address,
                                           std::uint64_t now) {
    std::lock_guard guard(lock_);
    // Comes before the comparison, so even the right code is turned down during a lockout.
    if (throttledLocked(address, now)) {
        return Verdict::throttled;
    }
    if (code_ && now - issuedAt_ < lifetimeNanos && code == *code_) {
        // A code works once; the next call to current makes a new one.
        code_.reset();
        return Verdict::accepted;
    }
    failLocked(address, now);
    return Verdict::refused;
}

bool PairingCodes::isThrottled(const std::string& address, std::uint64_t now) {
    std::lock_guard guard(lock_);
    return throttledLocked(address, now);
}

void PairingCodes::recordFailure(const std::string& address, std::uint64_t now) {
    std::lock_guard guard(lock_);
    failLocked(address, now);
}

bool PairingCodes::throttledLocked(const std::string& address, std::uint64_t now) {
    auto found = attempts_.find(address);
    if (found == attempts_.end() || !found->second.refusedUntil) {
        return false;
    }
    if (now < *found->second.refusedUntil) {
        return true;
    }
    // The lockout has run out, so the address starts over with no failures counted.
    attempts_.erase(found);
    return false;
}

void PairingCodes::failLocked(const std::string& address, std::uint64_t now) {
    Attempts& attempts = attempts_[address];
    while (!attempts.failures.empty() && now - attempts.failures.front() >= failureWindowNanos) {
        attempts.failures.pop_front();
    }
    attempts.failures.push_back(now);
    // The limit itself is still tolerated; the failure after it, within the window, starts the
    // lockout.
    if (attempts.failures.size() > maxFailures) {
        attempts.refusedUntil = now + lockoutNanos;
        attempts.failures.clear();
    }
}

}  // namespace orvane

#include "OrvaneKit/Runtime/IoLifetime.hpp"

namespace orvane {

std::uint64_t IoLifetime::enroll(std::function<void()> release) {
    std::lock_guard lock(holdersMutex_);
    const std::uint64_t holder = nextHolder_++;
    holders_.emplace(holder, std::move(release));
    return holder;
}

void IoLifetime::withdraw(std::uint64_t holder, const std::function<void()>& release) {
    std::lock_guard lock(holdersMutex_);
    const auto it = holders_.find(holder);
    if (it == holders_.end()) {
        return;  // the end released it already
    }
    holders_.erase(it);
    release();
}

void IoLifetime::end() {
    {
        std::unique_lock lock(mutex_);
        ended_ = true;
    }
    std::lock_guard lock(holdersMutex_);
    // One at a time: a release may withdraw other holders from the map.
    while (!holders_.empty()) {
        const auto first = holders_.begin();
        const std::function<void()> release = std::move(first->second);
        holders_.erase(first);
        release();
    }
}

}  // namespace orvane

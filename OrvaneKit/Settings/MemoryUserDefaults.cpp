/*
 * Keeps the defaults in a map for the life of the object; one mutex covers each read and write,
 * and a read returns a copy, so later changes cannot alter it.
 */
#include "OrvaneKit/Settings/MemoryUserDefaults.hpp"

#include <utility>

namespace orvane {

std::optional<DefaultsValue> MemoryUserDefaults::value(std::string_view key) const {
    std::lock_guard lock(mutex_);
    const auto it = values_.find(key);
    if (it == values_.end()) {
        return std::nullopt;
    }
    return it->second;
}

void MemoryUserDefaults::setValue(std::string_view key, std::optional<DefaultsValue> value) {
    std::lock_guard lock(mutex_);
    if (!value) {
        if (const auto it = values_.find(key); it != values_.end()) {
            values_.erase(it);
        }
        return;
    }
    values_.insert_or_assign(std::string(key), std::move(*value));
}

}  // namespace orvane

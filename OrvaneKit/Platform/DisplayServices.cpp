/*
 * Keeps one process-wide list of display backends, ordered by priority as each registers, and
 * opens the first that can serve. The choice runs on a copy of the list, so a backend's `open` is
 * called with the registry's lock free.
 */
#include "OrvaneKit/Platform/DisplayServices.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "OrvaneKit/Platform/VirtualDisplayBackend.hpp"
#include "OrvaneKit/Runtime/KitLog.hpp"

namespace orvane {

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<DisplayBackendEntry> entries;
};

// Built on first use: backends register from their static initialisers, in any order.
Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

void registerDisplayBackend(DisplayBackendEntry entry) {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.entries.push_back(std::move(entry));
    // Stable, so backends of equal priority keep the order in which they registered.
    std::stable_sort(reg.entries.begin(), reg.entries.end(),
                     [](const auto& a, const auto& b) { return a.priority > b.priority; });
}

DisplayPlatform makeDisplayPlatform(std::string_view preferred) {
    std::vector<DisplayBackendEntry> entries;
    {
        auto& reg = registry();
        std::lock_guard lock(reg.mutex);
        entries = reg.entries;
    }
    for (const auto& entry : entries) {
        if (!preferred.empty() && entry.name != preferred) {
            continue;
        }
        std::string whyNot;
        // A backend that opens but brings no services is passed over like one that did not open,
        // and the loop goes on to the next entry.
        if (auto platform = entry.open(whyNot); platform && platform->services) {
            kitLog(LogLevel::info, "display backend: %s (%s), virtual displays %s", entry.name.c_str(),
                   platform->services->backendName().c_str(),
                   platform->virtualDisplays ? "available" : "not available");
            return std::move(*platform);
        }
        kitLog(LogLevel::info, "display backend %s passed over: %s", entry.name.c_str(), whyNot.c_str());
    }
    // The name is printed with an explicit length because a string_view need not end in a null
    // character.
    kitLog(LogLevel::error, "no display backend available%s%.*s", preferred.empty() ? "" : " named ",
           static_cast<int>(preferred.size()), preferred.data());
    return {};
}

}  // namespace orvane

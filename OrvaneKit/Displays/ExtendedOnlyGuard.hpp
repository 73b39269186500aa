// Keeps guarded virtual displays out of mirror sets: a guarded display mirrors nothing, and only exempt
// displays may mirror a guarded one.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace orvane {

class ExtendedOnlyGuard {
  public:
    // The displays whose mirroring must be stopped, ascending. `mirrorTargets` maps each display to
    // the display it mirrors (0 for none).
    static std::vector<std::uint32_t> mirrorsToBreak(
        const std::map<std::uint32_t, std::uint32_t>& mirrorTargets, const std::set<std::uint32_t>& guarded,
        const std::set<std::uint32_t>& exempt);
};

}  // namespace orvane

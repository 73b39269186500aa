#include "OrvaneKit/Displays/ExtendedOnlyGuard.hpp"

namespace orvane {

std::vector<std::uint32_t> ExtendedOnlyGuard::mirrorsToBreak(
    const std::map<std::uint32_t, std::uint32_t>& mirrorTargets, const std::set<std::uint32_t>& guarded,
    const std::set<std::uint32_t>& exempt) {
    std::vector<std::uint32_t> broken;
    for (const auto& [display, target] : mirrorTargets) {
        if (target == 0) {
            continue;
        }
        // A guarded display mirrors nothing, exempt or not; an exempt display may mirror a guarded one.
        if (guarded.contains(display) || (guarded.contains(target) && !exempt.contains(display))) {
            broken.push_back(display);  // map order: already ascending and unique
        }
    }
    return broken;
}

}  // namespace orvane

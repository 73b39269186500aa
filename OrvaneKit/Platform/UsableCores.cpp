/*
 * Counts the cores in the calling thread's affinity mask.
 */
#include "OrvaneKit/Platform/UsableCores.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace orvane {

int usableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        return std::max(CPU_COUNT(&set), 1);
    }
    // Reached when the mask cannot be read; hardware_concurrency() may answer 0.
    return static_cast<int>(std::max(std::thread::hardware_concurrency(), 1u));
}

}  // namespace orvane

// How many cores this process may run on, for sizing the thread sets of backends.
#pragma once

namespace orvane {

// The cores of the process's affinity mask (taskset, cgroup cpusets), at least 1: a process pinned to
// two cores that starts four threads only makes them take turns.
int usableCores();

}  // namespace orvane
